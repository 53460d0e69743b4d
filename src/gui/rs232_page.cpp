#include "gui/rs232_page.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/decode/hex_dump_view.h"
#include "core/serial/serial_port.h"
#include "core/shell/ui.h"
#include "core/util/format.h"

namespace talvo::gui {

namespace {

const char* const kBaudRates[] = {"2400",   "4800",   "9600",   "14400", "19200",
                                  "28800",  "38400",  "56000",  "57600", "115200",
                                  "128000", "256000", "460800", "921600"};

// Open Log File reads this much at a time, and decodes for about this long before it lets the
// window run again.
constexpr size_t kOpenReadSize = 256 * 1024;
constexpr qint64 kOpenSliceMs = 20;
// Find looks at this many rows between window events.
constexpr size_t kFindSlice = 100000;

// Longest wait at Start for the reader of the previous capture to end (it checks for a stop
// every 1500 ms).
constexpr qint64 kReaderEndWaitMs = 4000;

QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setEditable(false);  // typing in the lists is ignored
  list->addItems(items);
  list->setCurrentIndex(-1);
  return list;
}

QFont LogFont() {
  QFont font("DejaVu Sans Mono");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(13);
  return font;
}

}  // namespace

// The hand-off from the reader thread. The reader waits until the page has consumed the chunk
// (its buffer is reused afterwards). Rather than a plain blocking queued call, which would call
// into a page that may be gone by the time the reader gets to it, the page is looked up under a
// lock: a destroyed page is null here, its posted call is dropped, and the waiting reader is woken.
struct TRs232Page::Gate {
  std::mutex m;
  std::condition_variable cv;
  TRs232Page* page = nullptr;
};

TRs232Page::TRs232Page(core::Ui& ui, std::string programFolder, QWidget* parent)
    : QWidget(parent), ui_(ui), gate_(std::make_shared<Gate>()) {
  setObjectName("TRs232Page");
  gate_->page = this;
  core::Rs232View& view = *this;
  capture_ = std::make_unique<core::Rs232Capture>(ui, view, std::move(programFolder), ".");
  store_ = std::make_unique<core::EventLogStore>(capture_->Decoder());

  GB_RS232_SerialOptions = new QGroupBox("Serial Options", this);
  GB_RS232_SerialOptions->setObjectName("GB_RS232_SerialOptions");
  auto* options = new QGridLayout(GB_RS232_SerialOptions);
  CMBB_RS232_COMList = NewList(GB_RS232_SerialOptions, "CMBB_RS232_COMList", {});
  CMBB_RS232_COMList->setMinimumWidth(180);
  CMBB_RS232_Baudrate = NewList(GB_RS232_SerialOptions, "CMBB_RS232_Baudrate", [] {
    QStringList items;
    for (const char* rate : kBaudRates) items << rate;
    return items;
  }());
  CMBB_RS232_Parity =
      NewList(GB_RS232_SerialOptions, "CMBB_RS232_Parity", {"none (N)", "odd (O)", "even (E)"});
  // Only the character sizes a serial port can carry: there is no 9-bit setting to offer.
  QStringList dataBits;
  for (int bits = core::kMinDataBits; bits <= core::kMaxDataBits; ++bits) {
    dataBits << QString::number(bits);
  }
  CMBB_RS232_Databit = NewList(GB_RS232_SerialOptions, "CMBB_RS232_Databit", dataBits);
  CMBB_RS232_StopBit = NewList(GB_RS232_SerialOptions, "CMBB_RS232_StopBit", {"1", "1.5", "2"});
  EDT_RS232_PortPath = new QLineEdit(GB_RS232_SerialOptions);
  EDT_RS232_PortPath->setObjectName("EDT_RS232_PortPath");
  EDT_RS232_PortPath->setPlaceholderText("other port path, e.g. /dev/pts/3");
  int row = 0;
  auto add = [&](const char* caption, QWidget* w) {
    options->addWidget(new QLabel(caption, GB_RS232_SerialOptions), row, 0);
    options->addWidget(w, row, 1);
    ++row;
  };
  add("Port", CMBB_RS232_COMList);
  add("Other port", EDT_RS232_PortPath);
  add("Baud rate", CMBB_RS232_Baudrate);
  add("Parity", CMBB_RS232_Parity);
  add("Data bits", CMBB_RS232_Databit);
  add("Stop bits", CMBB_RS232_StopBit);

  BTN_RS232_Scan = new QPushButton("Scan Ports", this);
  BTN_RS232_Scan->setObjectName("BTN_RS232_Scan");
  BTN_RS232_StartStop = new QPushButton("Start", this);
  BTN_RS232_StartStop->setObjectName("BTN_RS232_StartStop");
  BTN_RS232_StartStop->setEnabled(false);  // until a scan finds a port
  BTN_RS232_OpenFile = new QPushButton("Open Log File", this);
  BTN_RS232_OpenFile->setObjectName("BTN_RS232_OpenFile");
  CHK_CommandList_RS232 = new QCheckBox("Event_Log", this);
  CHK_CommandList_RS232->setObjectName("CHK_CommandList_RS232");
  CHK_CommandList_RS232->setChecked(true);
  LBL_RS232_RecByte = new QLabel("0 bytes", this);
  LBL_RS232_RecByte->setObjectName("LBL_RS232_RecByte");
  LBL_RS232_TotalByte = new QLabel("0 bytes", this);
  LBL_RS232_TotalByte->setObjectName("LBL_RS232_TotalByte");

  auto* side = new QVBoxLayout;
  side->addWidget(GB_RS232_SerialOptions);
  side->addWidget(BTN_RS232_Scan);
  side->addWidget(BTN_RS232_StartStop);
  side->addWidget(BTN_RS232_OpenFile);
  side->addWidget(CHK_CommandList_RS232);
  auto* bytes = new QGridLayout;
  bytes->addWidget(new QLabel("Received:", this), 0, 0);
  bytes->addWidget(LBL_RS232_RecByte, 0, 1);
  bytes->addWidget(new QLabel("Total:", this), 1, 0);
  bytes->addWidget(LBL_RS232_TotalByte, 1, 1);
  side->addLayout(bytes);
  side->addStretch(1);

  RichEditRS232 = new TEventLogView(*store_, this);
  RichEditRS232->setObjectName("RichEditRS232");
  RichEditRS232->onStatus = [this](const QString& text) {
    ui_.SetStatus(text.toStdString());
    ui_.StartStatusClearTimer();
  };
  MM_ShowRS232Log = new QPlainTextEdit(this);
  MM_ShowRS232Log->setObjectName("MM_ShowRS232Log");
  MM_ShowRS232Log->setReadOnly(true);
  MM_ShowRS232Log->setUndoRedoEnabled(false);
  MM_ShowRS232Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  MM_ShowRS232Log->setFont(LogFont());
  MM_ShowRS232Log->setVisible(false);
  // Find, the filter by kind of event, and the progress of Open Log File, above the views.
  EDT_RS232_Find = new QLineEdit(this);
  EDT_RS232_Find->setObjectName("EDT_RS232_Find");
  EDT_RS232_Find->setPlaceholderText("Find in the log");
  EDT_RS232_Find->setClearButtonEnabled(true);
  BTN_RS232_FindPrev = new QPushButton("Find Previous", this);
  BTN_RS232_FindPrev->setObjectName("BTN_RS232_FindPrev");
  BTN_RS232_FindNext = new QPushButton("Find Next", this);
  BTN_RS232_FindNext->setObjectName("BTN_RS232_FindNext");
  CMBB_RS232_Kind = new QComboBox(this);
  CMBB_RS232_Kind->setObjectName("CMBB_RS232_Kind");
  CMBB_RS232_Kind->setToolTip("Show only the events of one colour");
  CMBB_RS232_Kind->addItem("All events", -1);
  for (int colour = 0; colour <= 13; ++colour) {
    QPixmap swatch(12, 12);
    swatch.fill(QColor::fromRgb(static_cast<QRgb>(core::LogColourRgb(colour))));
    CMBB_RS232_Kind->addItem(QIcon(swatch), core::LogColourName(colour), colour);
  }
  PB_RS232_Open = new QProgressBar(this);
  PB_RS232_Open->setObjectName("PB_RS232_Open");
  PB_RS232_Open->setRange(0, 1000);
  PB_RS232_Open->setVisible(false);
  BTN_RS232_OpenCancel = new QPushButton("Cancel", this);
  BTN_RS232_OpenCancel->setObjectName("BTN_RS232_OpenCancel");
  BTN_RS232_OpenCancel->setVisible(false);
  auto* tools = new QHBoxLayout;
  tools->addWidget(EDT_RS232_Find, 1);
  tools->addWidget(BTN_RS232_FindPrev);
  tools->addWidget(BTN_RS232_FindNext);
  tools->addWidget(new QLabel("Kind:", this));
  tools->addWidget(CMBB_RS232_Kind);
  tools->addWidget(PB_RS232_Open);
  tools->addWidget(BTN_RS232_OpenCancel);

  // Both views share one cell: the memo lies exactly over the event log.
  auto* views = new QGridLayout;
  views->addLayout(tools, 0, 0);
  views->addWidget(RichEditRS232, 1, 0);
  views->addWidget(MM_ShowRS232Log, 1, 0);
  views->setRowStretch(1, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(side);
  layout->addLayout(views, 1);

  TM_RS232Update = new QTimer(this);
  TM_RS232Update->setObjectName("TM_RS232Update");
  TM_RS232Update->setInterval(2000);

  openTimer_ = new QTimer(this);
  openTimer_->setInterval(0);
  connect(openTimer_, &QTimer::timeout, this, &TRs232Page::RunOpenSlice);

  connect(BTN_RS232_Scan, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_ScanClick);
  connect(BTN_RS232_StartStop, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_StartStopClick);
  connect(BTN_RS232_OpenFile, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_OpenFileClick);
  connect(CHK_CommandList_RS232, &QCheckBox::clicked, this,
          &TRs232Page::CHK_CommandList_RS232Click);
  connect(TM_RS232Update, &QTimer::timeout, this, &TRs232Page::TM_RS232UpdateTimer);
  connect(BTN_RS232_OpenCancel, &QPushButton::clicked, this,
          &TRs232Page::BTN_RS232_OpenCancelClick);
  connect(BTN_RS232_FindNext, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_FindNextClick);
  connect(BTN_RS232_FindPrev, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_FindPrevClick);
  connect(EDT_RS232_Find, &QLineEdit::returnPressed, this, &TRs232Page::BTN_RS232_FindNextClick);
  connect(CMBB_RS232_Kind, &QComboBox::currentIndexChanged, this,
          &TRs232Page::CMBB_RS232_KindChange);

  if (QWidget* top = window(); top != this) top->installEventFilter(this);

  chooseLogFile = [this](std::string& path) {
    return ui_.OpenFileDialog("bin (*.bin);;*.* (*)", path);
  };
}

TRs232Page::~TRs232Page() {
  {
    std::lock_guard<std::mutex> g(gate_->m);
    gate_->page = nullptr;
  }
  gate_->cv.notify_all();
  // capture_ goes next: it tells a running reader to stop.
}

bool TRs232Page::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == window() &&
      BTN_RS232_StartStop->text() == "Stop") {
    StopCapture();
  }
  return QWidget::eventFilter(watched, event);
}

void TRs232Page::SetExtraPorts(std::vector<std::string> paths) { extraPorts_ = std::move(paths); }

void TRs232Page::PrepareOnPageChange() {
  if (BTN_RS232_StartStop->text() == "Start") {
    BTN_RS232_ScanClick();
    // Lists the person has not chosen from yet get 921600 baud, no parity, 8 data bits, 1 stop.
    const std::pair<QComboBox*, int> defaults[] = {{CMBB_RS232_Baudrate, 13},
                                                   {CMBB_RS232_Parity, 0},
                                                   {CMBB_RS232_Databit, 3},
                                                   {CMBB_RS232_StopBit, 0}};
    for (const auto& [list, index] : defaults) {
      if (list->currentIndex() < 0) list->setCurrentIndex(index);
    }
    MM_ShowRS232Log->clear();
  }
  MM_ShowRS232Log->setGeometry(RichEditRS232->geometry());
}

// --- port scan ------------------------------------------------------------------------------

void TRs232Page::BTN_RS232_ScanClick() {
  CMBB_RS232_COMList->clear();
  std::vector<std::string> extra = extraPorts_;
  const std::string typed = EDT_RS232_PortPath->text().trimmed().toStdString();
  if (!typed.empty()) extra.push_back(typed);
  // The ports named to the page (the simulated UART, a typed path) come first, so the one the
  // person asked for is the one selected.
  std::vector<std::string> ports = core::ScanComPorts(extra);
  std::stable_partition(ports.begin(), ports.end(), [&](const std::string& port) {
    return std::find(extra.begin(), extra.end(), port) != extra.end();
  });
  for (const std::string& port : ports) CMBB_RS232_COMList->addItem(QString::fromStdString(port));
  if (CMBB_RS232_COMList->count() > 0) {
    CMBB_RS232_COMList->setCurrentIndex(0);
    BTN_RS232_StartStop->setEnabled(true);
  } else {
    CMBB_RS232_COMList->setCurrentIndex(-1);
  }
}

// --- start and stop -------------------------------------------------------------------------

void TRs232Page::BTN_RS232_StartStopClick() {
  if (BTN_RS232_StartStop->text() == "Start") {
    StartCapture();
  } else {
    StopCapture();
  }
}

void TRs232Page::SetIdleControls(bool idle) {
  GB_RS232_SerialOptions->setEnabled(idle);
  BTN_RS232_OpenFile->setEnabled(idle);
  BTN_RS232_Scan->setEnabled(idle);
  BTN_RS232_StartStop->setText(idle ? "Start" : "Stop");
}

void TRs232Page::StartCapture() {
  BTN_RS232_StartStop->setEnabled(false);
  MM_ShowRS232Log->clear();

  // A list without a selection reaches the core as a value it refuses with
  // "Please check your options......".
  core::Rs232Options o;
  o.port = CMBB_RS232_COMList->currentIndex() < 0 ? std::string()
                                                  : CMBB_RS232_COMList->currentText().toStdString();
  // A typed port is the one asked for: it is opened or the open fails, never replaced by
  // another port from the list.
  const QString typed = EDT_RS232_PortPath->text().trimmed();
  if (!typed.isEmpty()) o.port = typed.toStdString();
  o.baudRate =
      CMBB_RS232_Baudrate->currentIndex() < 0 ? 0 : CMBB_RS232_Baudrate->currentText().toUInt();
  o.parityIndex = CMBB_RS232_Parity->currentIndex();
  o.dataBits =
      CMBB_RS232_Databit->currentIndex() < 0 ? 0 : CMBB_RS232_Databit->currentText().toInt();
  o.stopBitIndex = CMBB_RS232_StopBit->currentIndex();

  // After a Stop the previous reader lets go of its port within one wait for data. A Start right
  // after a Stop waits for that, letting the window run, instead of failing on a port this very
  // program still holds.
  QElapsedTimer clock;
  clock.start();
  while (!capture_->WaitForReaderEnd(10) && clock.elapsed() < kReaderEndWaitMs) {
    ui_.PumpEventsInLoop();
  }

  stopPending_ = false;
  // A new capture's history starts empty (the opened log, if any, goes).
  showingFile_ = false;
  store_->Clear();
  RichEditRS232->Reset();
  const int result = capture_->Start(o, MakeRoute());
  FlushLines();
  if (result == 0) {
    SetIdleControls(false);
    TM_RS232Update->start();
  }
  BTN_RS232_StartStop->setEnabled(true);
}

void TRs232Page::StopCapture() {
  capture_->Stop();
  if (capture_->Capturing()) {
    // The click came in while a chunk was being decoded: the core ends the capture as soon as
    // that chunk is done, and the page follows then.
    stopPending_ = true;
    return;
  }
  FinishStop();
}

void TRs232Page::FinishStop() {
  stopPending_ = false;
  FlushLines();
  if (capture_->FillLevel() != 0) ShowHexDump();
  TM_RS232Update->stop();
  SetIdleControls(true);
  BTN_RS232_StartStop->setEnabled(true);
}

core::Rs232Capture::Route TRs232Page::MakeRoute() {
  std::shared_ptr<Gate> gate = gate_;
  return [gate](const uint8_t* chunk, uint32_t lParam) {
    auto done = std::make_shared<bool>(false);  // guarded by gate->m
    {
      std::lock_guard<std::mutex> g(gate->m);
      if (gate->page == nullptr) return;
      QMetaObject::invokeMethod(
          gate->page,
          [gate, chunk, lParam, done] {
            TRs232Page* page = nullptr;
            {
              std::lock_guard<std::mutex> g(gate->m);
              page = gate->page;
            }
            if (page != nullptr) page->OnComData(chunk, lParam);
            {
              std::lock_guard<std::mutex> g(gate->m);
              *done = true;
            }
            gate->cv.notify_all();
          },
          Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> l(gate->m);
    gate->cv.wait(l, [&] { return *done || gate->page == nullptr; });
  };
}

void TRs232Page::OnComData(const uint8_t* chunk, uint32_t lParam) {
  capture_->OnComData(chunk, lParam);
  FlushLines();
  if (stopPending_ && !capture_->Capturing()) FinishStop();
}

// --- views ----------------------------------------------------------------------------------

void TRs232Page::TM_RS232UpdateTimer() {
  if (!capture_->RefreshCaptureView()) return;
  CHK_CommandList_RS232Click();  // the view the toggle chose, with a fresh hex dump
  ui_.PumpEventsInLoop();        // a pump of the running capture, like those after each chunk
}

void TRs232Page::CHK_CommandList_RS232Click() {
  RichEditRS232->setVisible(false);
  MM_ShowRS232Log->setVisible(false);
  if (CHK_CommandList_RS232->isChecked()) {
    RichEditRS232->setVisible(true);
  } else {
    ShowHexDump();
    MM_ShowRS232Log->setVisible(true);
  }
}

void TRs232Page::ShowHexDump() {
  // The bytes held, not the unused 0xFF tail of the buffer; for an opened log its first 1 MiB.
  const uint8_t* bytes = showingFile_ ? fileHead_.data() : capture_->CaptureBuffer();
  const size_t size = showingFile_ ? fileHead_.size() : capture_->FillLevel();
  std::string_view dump = core::HexDumpView(bytes, size);
  if (size == 0) dump = {};
  QString text = QString::fromLatin1(dump.data(), static_cast<qsizetype>(dump.size()));
  text.remove(QLatin1Char('\r'));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  if (showingFile_ && fileSize_ > fileHead_.size()) {
    // Said first, so nobody takes the dump for the whole log.
    text.prepend(QString::fromStdString(
                     core::format("Showing the first %zu bytes of %llu (the log view has them all)",
                                  fileHead_.size(), static_cast<unsigned long long>(fileSize_))) +
                 "\n");
  }
  MM_ShowRS232Log->setPlainText(text);
}

// --- open a saved log -----------------------------------------------------------------------

void TRs232Page::BTN_RS232_OpenFileClick() {
  const QString before = QDir::currentPath();
  LBL_RS232_RecByte->setText("0 bytes");
  LBL_RS232_TotalByte->setText("0 bytes");
  std::string path;
  if (chooseLogFile && chooseLogFile(path)) OpenCaptureFile(path);
  // The dialog may have moved the current directory; captures must not follow it.
  QDir::setCurrent(before);
}

bool TRs232Page::OpenCaptureFile(const std::string& path) {
  if (capture_->Capturing() || openReader_) return false;  // between captures, one at a time
  std::unique_ptr<core::EventLogFileReader> reader = capture_->OpenCaptureFile(path, *store_);
  RichEditRS232->Reset();  // the store was emptied
  if (!reader) return false;
  openReader_ = std::move(reader);
  openPath_ = path;
  showingFile_ = true;
  fileSize_ = openReader_->Size();
  fileHead_ = openReader_->Head(core::kCaptureBufferSize);
  // Nothing else may start while the log is read; Cancel ends the reading.
  startWasEnabled_ = BTN_RS232_StartStop->isEnabled();
  BTN_RS232_StartStop->setEnabled(false);
  BTN_RS232_OpenFile->setEnabled(false);
  BTN_RS232_Scan->setEnabled(false);
  PB_RS232_Open->setValue(0);
  PB_RS232_Open->setVisible(true);
  BTN_RS232_OpenCancel->setVisible(true);
  // The first slice now: a small log is done at once, a large one shows its first rows.
  RunOpenSlice();
  if (openReader_) openTimer_->start();
  return true;
}

void TRs232Page::RunOpenSlice() {
  if (!openReader_) return;
  QElapsedTimer clock;
  clock.start();
  bool more = true;
  while (more && clock.elapsed() < kOpenSliceMs) more = openReader_->Step(kOpenReadSize);
  RichEditRS232->RowsChanged();
  const uint64_t size = std::max<uint64_t>(openReader_->Size(), 1);
  PB_RS232_Open->setValue(static_cast<int>(openReader_->Done() * 1000 / size));
  if (!more) FinishOpen(false);
}

void TRs232Page::BTN_RS232_OpenCancelClick() {
  if (openReader_) FinishOpen(true);
}

void TRs232Page::FinishOpen(bool cancelled) {
  openTimer_->stop();
  const bool failed = openReader_->Failed();
  const uint64_t done = openReader_->Done();
  openReader_.reset();
  PB_RS232_Open->setVisible(false);
  BTN_RS232_OpenCancel->setVisible(false);
  BTN_RS232_StartStop->setEnabled(startWasEnabled_);
  BTN_RS232_OpenFile->setEnabled(true);
  BTN_RS232_Scan->setEnabled(true);
  RichEditRS232->RowsChanged();
  if (failed) {
    ui_.SetStatus(core::format("Read %s fail......", openPath_.c_str()));
    ui_.StartStatusClearTimer();
  } else if (cancelled) {
    ui_.SetStatus(core::format("Open Log File cancelled after %llu of %llu bytes",
                               static_cast<unsigned long long>(done),
                               static_cast<unsigned long long>(fileSize_)));
    ui_.StartStatusClearTimer();
  } else {
    fileSize_ = done;
  }
  LBL_RS232_TotalByte->setText(QString::fromStdString(
      core::format("%llu bytes", static_cast<unsigned long long>(fileSize_))));
  // The hex dump of the log's first megabyte is made when the hex view is shown (unchecking
  // Event_Log makes it); meanwhile the memo holds nothing of an earlier log.
  if (CHK_CommandList_RS232->isChecked()) {
    MM_ShowRS232Log->clear();
  } else if (fileSize_ != 0) {
    ShowHexDump();
  }
}

// --- find and filter ------------------------------------------------------------------------

void TRs232Page::BTN_RS232_FindNextClick() { FindInLog(true); }
void TRs232Page::BTN_RS232_FindPrevClick() { FindInLog(false); }

void TRs232Page::FindInLog(bool forward) {
  const std::string text = EDT_RS232_Find->text().toStdString();
  const size_t rows = store_->VisibleCount();
  if (text.empty() || rows == 0 || finding_) return;
  finding_ = true;
  const long long current = RichEditRS232->CurrentRow();
  size_t from;
  if (current < 0) {
    from = forward ? static_cast<size_t>(RichEditRS232->FirstShownRow()) : rows - 1;
  } else {
    from = static_cast<size_t>(
        forward ? (current + 1) % static_cast<long long>(rows)
                : (current == 0 ? static_cast<long long>(rows) - 1 : current - 1));
  }
  size_t next = from, looked = 0;
  long long found = -2;
  // A long log is searched in slices, letting the window run between them.
  while ((found = store_->Find(text, next, forward, kFindSlice, next, looked)) == -2) {
    ui_.PumpEvents();
  }
  finding_ = false;
  if (found >= 0) {
    RichEditRS232->SelectRows(found, found);
  } else {
    ui_.SetStatus(core::format("\"%s\" not found", text.c_str()));
    ui_.StartStatusClearTimer();
  }
}

void TRs232Page::CMBB_RS232_KindChange() {
  store_->SetColourFilter(CMBB_RS232_Kind->currentData().toInt());
  RichEditRS232->Reset();
}

// --- core::Rs232View ------------------------------------------------------------------------

void TRs232Page::AddEventBytes(int record, const uint8_t* bytes, size_t length) {
  store_->AddRow(record, bytes, length);
}

// The rows are kept as bytes (AddEventBytes); the text is built again when a row is drawn.
void TRs232Page::AddLine(int, std::string_view, std::string_view) {}

void TRs232Page::FlushLines() { RichEditRS232->RowsChanged(); }

// The same bytes are about to be decoded again (Stop decodes the last buffer in final mode): the
// rows shown for them since the last rollover go, the history before it stays.
void TRs232Page::ClearEventLog() {
  store_->DropUncommitted();
  RichEditRS232->RowsChanged();
}

void TRs232Page::EventLogRolledOver() { store_->Commit(); }

void TRs232Page::SetRecByteText(const std::string& text) {
  LBL_RS232_RecByte->setText(QString::fromStdString(text));
}

void TRs232Page::SetTotalByteText(const std::string& text) {
  LBL_RS232_TotalByte->setText(QString::fromStdString(text));
}

}  // namespace talvo::gui
