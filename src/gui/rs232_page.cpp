#include "gui/rs232_page.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/decode/hex_dump_view.h"
#include "core/serial/serial_port.h"
#include "core/shell/ui.h"

namespace talvo::gui {

namespace {

const char* const kBaudRates[] = {"2400",   "4800",   "9600",   "14400", "19200",
                                  "28800",  "38400",  "56000",  "57600", "115200",
                                  "128000", "256000", "460800", "921600"};

// Lines are appended to the view in batches of this many while a long decode runs.
constexpr size_t kLineBatch = 4096;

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
  CMBB_RS232_Databit =
      NewList(GB_RS232_SerialOptions, "CMBB_RS232_Databit", {"5", "6", "7", "8", "9"});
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

  RichEditRS232 = new QPlainTextEdit(this);
  RichEditRS232->setObjectName("RichEditRS232");
  RichEditRS232->setReadOnly(true);
  RichEditRS232->setUndoRedoEnabled(false);
  RichEditRS232->setLineWrapMode(QPlainTextEdit::NoWrap);
  RichEditRS232->setFont(LogFont());
  MM_ShowRS232Log = new QPlainTextEdit(this);
  MM_ShowRS232Log->setObjectName("MM_ShowRS232Log");
  MM_ShowRS232Log->setReadOnly(true);
  MM_ShowRS232Log->setUndoRedoEnabled(false);
  MM_ShowRS232Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  MM_ShowRS232Log->setFont(LogFont());
  MM_ShowRS232Log->setVisible(false);
  // Both views share one cell: the memo lies exactly over the event log.
  auto* views = new QGridLayout;
  views->addWidget(RichEditRS232, 0, 0);
  views->addWidget(MM_ShowRS232Log, 0, 0);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(side);
  layout->addLayout(views, 1);

  TM_RS232Update = new QTimer(this);
  TM_RS232Update->setObjectName("TM_RS232Update");
  TM_RS232Update->setInterval(2000);

  for (int i = 0; i < static_cast<int>(formats_.size()); ++i) {
    formats_[i].setForeground(QColor::fromRgb(static_cast<QRgb>(core::LogColourRgb(i))));
  }

  connect(BTN_RS232_Scan, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_ScanClick);
  connect(BTN_RS232_StartStop, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_StartStopClick);
  connect(BTN_RS232_OpenFile, &QPushButton::clicked, this, &TRs232Page::BTN_RS232_OpenFileClick);
  connect(CHK_CommandList_RS232, &QCheckBox::clicked, this,
          &TRs232Page::CHK_CommandList_RS232Click);
  connect(TM_RS232Update, &QTimer::timeout, this, &TRs232Page::TM_RS232UpdateTimer);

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
  while (!capture_->WaitForReaderEnd(10) && clock.elapsed() < kReaderEndWaitMs) ui_.PumpEvents();

  stopPending_ = false;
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
  ui_.PumpEvents();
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
  // The bytes held, not the unused 0xFF tail of the buffer.
  std::string_view dump = core::HexDumpView(capture_->CaptureBuffer(), capture_->FillLevel());
  if (capture_->FillLevel() == 0) dump = {};
  QString text = QString::fromLatin1(dump.data(), static_cast<qsizetype>(dump.size()));
  text.remove(QLatin1Char('\r'));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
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
  if (capture_->Capturing()) return false;  // a saved log is opened between captures
  // The decoder lets the window run while it works: nothing else may start meanwhile.
  const bool startEnabled = BTN_RS232_StartStop->isEnabled();
  BTN_RS232_StartStop->setEnabled(false);
  BTN_RS232_OpenFile->setEnabled(false);
  BTN_RS232_Scan->setEnabled(false);
  const int result = capture_->OpenCaptureFile(path);
  FlushLines();
  BTN_RS232_StartStop->setEnabled(startEnabled);
  BTN_RS232_OpenFile->setEnabled(true);
  BTN_RS232_Scan->setEnabled(true);
  if (result != 0) return false;
  if (capture_->FillLevel() != 0) ShowHexDump();
  return true;
}

// --- core::Rs232View ------------------------------------------------------------------------

void TRs232Page::AddLine(int colour, std::string_view, std::string_view text) {
  pending_.push_back(
      {colour, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))});
  if (pending_.size() >= kLineBatch) FlushLines();
}

void TRs232Page::FlushLines() {
  if (pending_.empty()) return;
  QTextCursor cursor(RichEditRS232->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const PendingLine& line : pending_) {
    if (!logEmpty_) cursor.insertBlock();
    const size_t index = static_cast<size_t>(line.colour);
    cursor.insertText(
        line.text, index < formats_.size() ? formats_[index] : formats_[core::kLogColourDefault]);
    logEmpty_ = false;
  }
  cursor.endEditBlock();
  pending_.clear();
  // The view follows its caret, which stays at the newest line.
  RichEditRS232->setTextCursor(cursor);
  RichEditRS232->ensureCursorVisible();
}

void TRs232Page::ClearEventLog() {
  pending_.clear();
  RichEditRS232->clear();
  logEmpty_ = true;
}

void TRs232Page::SetRecByteText(const std::string& text) {
  LBL_RS232_RecByte->setText(QString::fromStdString(text));
}

void TRs232Page::SetTotalByteText(const std::string& text) {
  LBL_RS232_TotalByte->setText(QString::fromStdString(text));
}

}  // namespace talvo::gui
