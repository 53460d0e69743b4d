// The RS232 page in the main window, offscreen, on the simulated UART's pseudo-terminal: the tab
// click's preparation, Start and Stop with the files of a capture, the decoded coloured view, the
// failures a person meets, and a saved log opened again. Controls are found by their names.
#include "gui/rs232_page.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>

#include "core/decode/hex_dump_view.h"
#include "core/serial/event_log_decoder.h"
#include "core/serial/serial_port.h"
#include "core/shell/tab_sheet.h"
#include "core/util/format.h"
#include "gui/main_form.h"
#include "gui/window_fixture.h"
#include "sim/sim_platform.h"
#include "sim/uart/sim_uart.h"

namespace talvo::gui {
namespace {

namespace fs = std::filesystem;

struct Line {
  QRgb colour;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << core::format("#%06X ", l.colour & 0xFFFFFF) << l.text;
}

// What the pattern file makes of bytes, decoded here apart from the page.
class Expected : public core::EventLogSink {
 public:
  void AddLine(int colour, std::string_view, std::string_view text) override {
    lines.push_back(
        {static_cast<QRgb>(core::LogColourRgb(colour)) | 0xFF000000u, std::string(text)});
    total += std::string(text) + "\r\n";
  }
  std::vector<Line> lines;
  std::string total;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Memos keep lines without CR and without the last line end.
std::string AsMemo(std::string_view dump) {
  std::string out;
  for (char c : dump) {
    if (c != '\r') out += c;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Rs232Page : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteFile("LogSetting.dat", sim::UartLogSetting());
    patterns.LoadLogPatterns((folder / "LogSetting.dat").string());
  }
  void TearDown() override {
    form.reset();
    if (uart) uart->Stop();
    WindowTest::TearDown();
  }

  // The window with the simulated UART offered, and a tab click on the RS232 page.
  TRs232Page& Open(uint32_t bytesPerSecond = 11520) {
    sim::SimUart::Options so;
    so.seed = 21;
    so.bytesPerSecond = bytesPerSecond;
    uart = std::make_unique<sim::SimUart>(so);
    EXPECT_TRUE(uart->Start());
    CreateForm();
    form->Rs232Page->SetExtraPorts({uart->SlavePath()});
    form->FormCreate();
    EXPECT_TRUE(form->IsPageVisible(kPageRs232));
    form->PC_Main->setCurrentIndex(kPageRs232);
    EXPECT_EQ(form->ActivePageIndex(), kPageRs232);
    return *form->Rs232Page;
  }

  // Lets the window run until cond holds (deliveries from the reader arrive as window events).
  bool RunUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
      if (clock.elapsed() > timeoutMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  // The rows the log view shows (those the filter lets through), with their colours.
  static std::vector<Line> Shown(const TRs232Page& page) {
    std::vector<Line> out;
    const core::EventLogStore& store = page.LogStore();
    std::string text;
    for (size_t v = 0; v < store.VisibleCount(); ++v) {
      const size_t row = store.VisibleRow(v);
      store.RowText(row, text);
      out.push_back(
          {static_cast<QRgb>(core::LogColourRgb(store.RowColour(row))) | 0xFF000000u, text});
    }
    return out;
  }

  Expected Decode(const std::string& bytes, int mode = core::kLogFinal) {
    Expected e;
    patterns.DecodeEventLog(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mode, e);
    return e;
  }

  std::vector<fs::path> Files(const fs::path& dir, const std::string& pattern) {
    std::vector<fs::path> out;
    const std::regex re(pattern);
    for (const auto& e : fs::directory_iterator(dir)) {
      if (std::regex_match(e.path().filename().string(), re)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<sim::SimUart> uart;
  core::EventLogDecoder patterns;
};

TEST_F(Rs232Page, TabClickScansAndGivesTheListsTheirDefaults) {
  TRs232Page& page = Open();
  auto* ports = Find<QComboBox>("CMBB_RS232_COMList");
  ASSERT_GE(ports->count(), 1);
  // The simulated UART is offered and, being the port named to the page, selected.
  EXPECT_EQ(ports->currentText().toStdString(), uart->SlavePath());
  EXPECT_TRUE(Find<QPushButton>("BTN_RS232_StartStop")->isEnabled());
  EXPECT_EQ(Find<QComboBox>("CMBB_RS232_Baudrate")->currentText(), "921600");
  EXPECT_EQ(Find<QComboBox>("CMBB_RS232_Parity")->currentText(), "none (N)");
  EXPECT_EQ(Find<QComboBox>("CMBB_RS232_Databit")->currentText(), "8");
  EXPECT_EQ(Find<QComboBox>("CMBB_RS232_StopBit")->currentText(), "1");
  for (const char* name : {"CMBB_RS232_COMList", "CMBB_RS232_Baudrate", "CMBB_RS232_Parity",
                           "CMBB_RS232_Databit", "CMBB_RS232_StopBit"}) {
    QComboBox* list = Find<QComboBox>(name);
    EXPECT_FALSE(list->isEditable()) << name;
    EXPECT_EQ(list->parentWidget(), Find<QWidget>("GB_RS232_SerialOptions")) << name;
  }
  EXPECT_EQ(Find<QWidget>("TS_RS232"), page.parentWidget());

  // A choice the person made survives the next tab click; the scan runs again.
  page.CMBB_RS232_Baudrate->setCurrentIndex(9);
  form->PC_Main->setCurrentIndex(0);
  uart->Stop();  // the port is gone: the next scan must not offer it
  form->PC_Main->setCurrentIndex(kPageRs232);
  EXPECT_EQ(page.CMBB_RS232_Baudrate->currentText(), "115200");
  EXPECT_EQ(ports->findText(QString::fromStdString(uart->SlavePath())), -1);
}

TEST_F(Rs232Page, StartCapturesDecodedColouredLinesAndStopWritesTheCaptureFiles) {
  // Slow enough that the capture stays below one rollover for the length of the test.
  TRs232Page& page = Open(8000);
  page.CMBB_RS232_Baudrate->setCurrentIndex(9);
  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Stop") << Status();
  EXPECT_EQ(Status(), "Read Uart information......");
  EXPECT_TRUE(page.BTN_RS232_StartStop->isEnabled());
  EXPECT_FALSE(page.GB_RS232_SerialOptions->isEnabled());
  EXPECT_FALSE(page.BTN_RS232_Scan->isEnabled());
  EXPECT_FALSE(page.BTN_RS232_OpenFile->isEnabled());
  EXPECT_TRUE(page.TM_RS232Update->isActive());

  // The capture folder is in the current directory, which the tab click made the program's.
  const std::string folderName = page.Capture().CaptureFolder();
  EXPECT_TRUE(std::regex_match(folderName, std::regex("RS232Info_pts[0-9]+_[0-9]{4}_0000")))
      << folderName;
  const fs::path captureDir = folder / folderName;
  EXPECT_TRUE(fs::is_directory(captureDir));

  // Lines arrive decoded and coloured as the pattern file says, whatever the chunking was.
  ASSERT_TRUE(RunUntil([&] { return page.LogStore().VisibleCount() >= 60; })) << Status();
  const std::string held(reinterpret_cast<const char*>(page.Capture().CaptureBuffer()),
                         page.Capture().FillLevel());
  const Expected sofar =
      Decode(held.substr(0, page.Capture().Decoder().LogRenderPos), core::kLogFinal);
  EXPECT_EQ(Shown(page), sofar.lines);
  std::set<QRgb> colours;
  for (const Line& l : sofar.lines) colours.insert(l.colour);
  EXPECT_GE(colours.size(), 3u);  // more than one colour made it to the view
  // The view follows the newest line.
  EXPECT_TRUE(page.RichEditRS232->Following());
  EXPECT_EQ(page.RichEditRS232->verticalScrollBar()->value(),
            page.RichEditRS232->verticalScrollBar()->maximum());

  // With Event_Log off, the timer shows a fresh hex dump of what the buffer holds.
  page.CHK_CommandList_RS232->click();
  EXPECT_FALSE(page.RichEditRS232->isVisibleTo(&page));
  EXPECT_TRUE(page.MM_ShowRS232Log->isVisibleTo(&page));
  const uint32_t seen = page.Capture().FillLevel();
  ASSERT_TRUE(RunUntil([&] { return page.Capture().FillLevel() != seen; }));
  page.TM_RS232UpdateTimer();
  // The timer lets the window run after showing the dump, so more bytes may have come since: the
  // dump is that of the buffer as it was then, a prefix of what it holds now.
  const auto* buffer = page.Capture().CaptureBuffer();
  const std::string dumpShown = page.MM_ShowRS232Log->toPlainText().toStdString();
  bool prefixDump = false;
  for (uint32_t n = page.Capture().FillLevel(); n > seen && !prefixDump; --n) {
    prefixDump = dumpShown == AsMemo(core::HexDumpText(std::vector<uint8_t>(buffer, buffer + n)));
  }
  EXPECT_TRUE(prefixDump) << dumpShown;
  EXPECT_TRUE(page.MM_ShowRS232Log->isVisibleTo(&page));
  page.CHK_CommandList_RS232->click();
  EXPECT_TRUE(page.RichEditRS232->isVisibleTo(&page));

  // A tab click while capturing neither scans nor clears the memo.
  const int portCount = page.CMBB_RS232_COMList->count();
  int master = -1, slave = -1;
  char other[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, other, nullptr, nullptr), 0);
  page.EDT_RS232_PortPath->setText(other);  // a scan would offer this one
  form->PC_Main->setCurrentIndex(0);
  form->PC_Main->setCurrentIndex(kPageRs232);
  EXPECT_EQ(page.CMBB_RS232_COMList->count(), portCount);
  EXPECT_EQ(page.MM_ShowRS232Log->toPlainText().toStdString(), dumpShown);
  EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Stop");
  page.EDT_RS232_PortPath->clear();
  ::close(slave);
  ::close(master);

  page.BTN_RS232_StartStop->click();
  EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Start");
  EXPECT_EQ(Status(), "Stop......");
  EXPECT_TRUE(page.GB_RS232_SerialOptions->isEnabled());
  EXPECT_TRUE(page.BTN_RS232_Scan->isEnabled());
  EXPECT_TRUE(page.BTN_RS232_OpenFile->isEnabled());
  EXPECT_FALSE(page.TM_RS232Update->isActive());
  EXPECT_FALSE(page.Capture().Capturing());

  // Below 32 KiB nothing rolled over: the stop file holds the whole buffer, which is what the
  // reader received first, and TotalLog.txt the final decode of it, once.
  ASSERT_LT(page.Capture().FillLevel(), core::kRolloverLimit);
  EXPECT_TRUE(Files(captureDir, R"(Log_\d{6}_\d{4}\.bin)").empty());
  const auto stops = Files(captureDir, R"(Log_\d{6}_0000_Stop\.bin)");
  ASSERT_EQ(stops.size(), 1u);
  const std::string stopBytes = ReadAll(stops[0]);
  EXPECT_EQ(stopBytes.size(), page.Capture().FillLevel());
  const std::string raw =
      ReadAll(folder / ("UartDataBuff_" + core::PortDisplayName(uart->SlavePath()) + ".bin"));
  ASSERT_GE(raw.size(), stopBytes.size());
  EXPECT_TRUE(raw.compare(0, stopBytes.size(), stopBytes) == 0);
  // Both are one unbroken run of what the simulated UART really sent (seed 21); what the line
  // held before the port opened was purged.
  const auto sent = sim::GenerateUartStream(21, uart->BytesWritten() + 65536);
  const std::vector<uint8_t> rawBytes(raw.begin(), raw.end());
  ASSERT_GT(rawBytes.size(), 256u);
  const auto at = std::search(sent.begin(), sent.end(), rawBytes.begin(), rawBytes.begin() + 256);
  ASSERT_NE(at, sent.end());
  ASSERT_GE(static_cast<size_t>(sent.end() - at), rawBytes.size());
  EXPECT_TRUE(std::equal(rawBytes.begin(), rawBytes.end(), at));
  const Expected whole = Decode(stopBytes);
  EXPECT_EQ(ReadAll(captureDir / "TotalLog.txt"), whole.total);
  EXPECT_EQ(Shown(page), whole.lines);
  EXPECT_EQ(page.MM_ShowRS232Log->toPlainText().toStdString(),
            AsMemo(core::HexDumpText(std::vector<uint8_t>(stopBytes.begin(), stopBytes.end()))));

  // A second capture the same day gets the next folder.
  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Stop");
  EXPECT_EQ(page.Capture().CaptureFolder(), folderName.substr(0, folderName.size() - 4) + "0001");
  page.BTN_RS232_StartStop->click();
  EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Start");

  // Closing the window during a capture ends it as Stop does: nothing captured is lost.
  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Stop");
  const fs::path third = folder / page.Capture().CaptureFolder();
  ASSERT_TRUE(RunUntil([&] { return page.Capture().FillLevel() > 0; }));
  form->close();
  EXPECT_FALSE(page.Capture().Capturing());
  EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Start");
  const auto closed = Files(third, R"(Log_\d{6}_0000_Stop\.bin)");
  ASSERT_EQ(closed.size(), 1u);
  const std::string closedBytes = ReadAll(closed[0]);
  EXPECT_EQ(ReadAll(third / "TotalLog.txt"), Decode(closedBytes).total);
}

TEST_F(Rs232Page, DataBitsOfferOnlyWhatAPortCanCarry) {
  TRs232Page& page = Open();
  QStringList items;
  for (int i = 0; i < page.CMBB_RS232_Databit->count(); ++i) {
    items << page.CMBB_RS232_Databit->itemText(i);
  }
  EXPECT_EQ(items, (QStringList{"5", "6", "7", "8"}));
}

TEST_F(Rs232Page, AStartThatCannotCaptureSaysWhyAndStaysIdle) {
  struct Case {
    const char* what;
    std::function<void(TRs232Page&, std::unique_ptr<core::SerialPort>&)> arrange;
    const char* status;
  } cases[] = {
      {"another program holds the port",
       [&](TRs232Page&, std::unique_ptr<core::SerialPort>& holder) {
         holder = core::CreateLinuxSerialPort();
         ASSERT_TRUE(holder->Open(uart->SlavePath()));
       },
       "Open Comport fail......"},
      {"a typed port that does not exist",
       [](TRs232Page& p, auto&) { p.EDT_RS232_PortPath->setText("/dev/talvo-no-such-port"); },
       "Open Comport fail......"},
      {"no baud rate chosen",
       [](TRs232Page& p, auto&) { p.CMBB_RS232_Baudrate->setCurrentIndex(-1); },
       "Please check your options......"},
      {"no stop bits chosen",
       [](TRs232Page& p, auto&) { p.CMBB_RS232_StopBit->setCurrentIndex(-1); },
       "Please check your options......"},
  };
  TRs232Page& page = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form->PC_Main->setCurrentIndex(0);
    form->PC_Main->setCurrentIndex(kPageRs232);  // a fresh scan and defaults
    ASSERT_EQ(page.CMBB_RS232_COMList->currentText().toStdString(), uart->SlavePath());
    std::unique_ptr<core::SerialPort> holder;
    c.arrange(page, holder);
    page.BTN_RS232_StartStop->click();
    EXPECT_EQ(Status(), c.status);
    EXPECT_TRUE(form->TM_StatusBarClear->isActive());
    EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Start");
    EXPECT_TRUE(page.BTN_RS232_StartStop->isEnabled());
    EXPECT_TRUE(page.GB_RS232_SerialOptions->isEnabled());
    EXPECT_TRUE(page.BTN_RS232_Scan->isEnabled());
    EXPECT_FALSE(page.TM_RS232Update->isActive());
    EXPECT_FALSE(page.Capture().Capturing());
    // The capture folder comes only with an open port.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string().rfind("RS232Info_", 0), 0u) << entry.path();
    }
    page.EDT_RS232_PortPath->clear();
    if (holder) {
      // A scan while the port is held does not offer it.
      page.BTN_RS232_Scan->click();
      EXPECT_EQ(page.CMBB_RS232_COMList->findText(QString::fromStdString(uart->SlavePath())), -1);
      holder->Close();
    }
  }
}

// The UART goes away mid-capture (a USB adapter pulled): the page says so on the status line
// while the capture is still on, and what came before stays in the buffer.
TEST_F(Rs232Page, AHangUpIsToldOnThePage) {
  TRs232Page& page = Open(8000);
  page.CMBB_RS232_Baudrate->setCurrentIndex(9);
  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Stop") << Status();
  ASSERT_TRUE(RunUntil([&] { return page.Capture().FillLevel() > 0; })) << Status();
  const std::string port = uart->SlavePath();
  uart->Stop();
  ASSERT_TRUE(RunUntil([&] { return Status().rfind(port + " hung up", 0) == 0; })) << Status();
  EXPECT_GT(page.Capture().FillLevel(), 0u);
  page.BTN_RS232_StartStop->click();
  EXPECT_EQ(page.BTN_RS232_StartStop->text(), "Start");
  EXPECT_EQ(Status().rfind(port + " hung up", 0), 0u) << Status();
}

TEST_F(Rs232Page, OpenLogFileDecodesASavedCaptureInFinalMode) {
  std::vector<uint8_t> stream = sim::GenerateUartStream(5, 6000);
  // The saved log ends in bytes no pattern starts with: final mode shows them as a red line.
  for (uint8_t b : {0x00, 0x13, 0x37}) stream.push_back(b);
  const std::string bytes(stream.begin(), stream.end());
  WriteFile("saved.bin", bytes);
  TRs232Page& page = Open();
  const std::string cwd = QDir::currentPath().toStdString();

  std::vector<std::string> asked;
  page.chooseLogFile = [&](std::string& path) {
    asked.push_back(path);
    path = (folder / "saved.bin").string();
    return true;
  };
  page.BTN_RS232_OpenFile->click();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(RunUntil([&] { return !page.OpeningLog(); }));
  const Expected expected = Decode(bytes);
  ASSERT_FALSE(expected.lines.empty());
  EXPECT_EQ(expected.lines.back().colour, 0xFFFF0000u);
  EXPECT_NE(expected.lines.back().text.find("00  13  37"), std::string::npos)
      << expected.lines.back().text;
  EXPECT_EQ(Shown(page), expected.lines);
  EXPECT_EQ(page.LBL_RS232_TotalByte->text().toStdString(),
            core::format("%zu bytes", bytes.size()));
  EXPECT_EQ(QDir::currentPath().toStdString(), cwd);

  // The Event_Log box switches between the decoded view and the hex dump.
  page.CHK_CommandList_RS232->click();
  EXPECT_FALSE(page.CHK_CommandList_RS232->isChecked());
  EXPECT_FALSE(page.RichEditRS232->isVisibleTo(&page));
  EXPECT_TRUE(page.MM_ShowRS232Log->isVisibleTo(&page));
  EXPECT_EQ(page.MM_ShowRS232Log->toPlainText().toStdString(), AsMemo(core::HexDumpText(stream)));
  page.CHK_CommandList_RS232->click();
  EXPECT_TRUE(page.RichEditRS232->isVisibleTo(&page));
  EXPECT_FALSE(page.MM_ShowRS232Log->isVisibleTo(&page));

  // A cancelled dialog leaves the view as it was and only resets the byte labels.
  page.chooseLogFile = [](std::string&) { return false; };
  page.BTN_RS232_OpenFile->click();
  EXPECT_EQ(page.LBL_RS232_TotalByte->text(), "0 bytes");
  EXPECT_EQ(Shown(page), expected.lines);
}

// A capture that rolls over several times: the view keeps the whole capture's log (not only the
// last buffer), "Total:" counts every byte, following the end pauses while the person reads
// further up and resumes at the bottom, and a search finds rows from before the rollovers.
TEST_F(Rs232Page, TheLogViewKeepsTheWholeCaptureAcrossRollovers) {
  TRs232Page& page = Open(90000);
  TEventLogView& view = *page.RichEditRS232;
  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Stop") << Status();
  ASSERT_TRUE(RunUntil([&] { return page.LogStore().VisibleCount() > 50; }));

  // The person scrolls up: the view stays where they are while rows keep arriving.
  view.verticalScrollBar()->setValue(10);
  EXPECT_FALSE(view.Following());
  ASSERT_TRUE(RunUntil([&] { return page.Capture().LogSequence() >= 3; })) << Status();
  EXPECT_EQ(view.verticalScrollBar()->value(), 10);
  EXPECT_FALSE(view.Following());
  // Back at the bottom, it follows again.
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  EXPECT_TRUE(view.Following());
  const size_t rowsNow = page.LogStore().VisibleCount();
  ASSERT_TRUE(RunUntil([&] { return page.LogStore().VisibleCount() > rowsNow + 20; }));
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());

  page.BTN_RS232_StartStop->click();
  ASSERT_EQ(page.BTN_RS232_StartStop->text(), "Start");
  const fs::path captureDir = folder / page.Capture().CaptureFolder();
  const auto rolled = Files(captureDir, R"(Log_\d{6}_\d{4}\.bin)");
  ASSERT_GE(rolled.size(), 3u);
  // The view holds exactly what TotalLog.txt holds: every rollover's text and the last buffer's.
  const std::string total = ReadAll(captureDir / "TotalLog.txt");
  std::vector<std::string> totalLines;
  for (size_t at = 0; at < total.size();) {
    const size_t end = total.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    totalLines.push_back(total.substr(at, end - at));
    at = end + 2;
  }
  std::vector<std::string> shownTexts;
  for (const Line& l : Shown(page)) shownTexts.push_back(l.text);
  EXPECT_EQ(shownTexts, totalLines);
  // "Total:" is every byte of the capture: the rolled-over files and the stop file together.
  uint64_t bytes = 0;
  for (const auto& f : rolled) bytes += fs::file_size(f);
  const auto stops = Files(captureDir, R"(Log_\d{6}_\d{4}_Stop\.bin)");
  ASSERT_EQ(stops.size(), 1u);
  bytes += fs::file_size(stops[0]);
  EXPECT_EQ(page.LBL_RS232_TotalByte->text().toStdString(),
            core::format("%llu bytes", static_cast<unsigned long long>(bytes)));

  // Find: a text of the first rolled-over buffer is found from the end (wrapping round), Find
  // Previous goes back to its last occurrence, and a text nowhere in the log says so.
  const std::string needle = totalLines[1];
  std::vector<size_t> hits;
  for (size_t i = 0; i < totalLines.size(); ++i) {
    if (totalLines[i].find(needle) != std::string::npos) hits.push_back(i);
  }
  const size_t lastRow = totalLines.size() - 1;
  view.SelectRows(lastRow, lastRow);
  page.EDT_RS232_Find->setText(QString::fromStdString(needle));
  page.BTN_RS232_FindNext->click();
  EXPECT_EQ(view.CurrentRow(), static_cast<long long>(hits.front()));
  EXPECT_FALSE(view.Following());  // the found row is in view, near the top of the log
  page.BTN_RS232_FindPrev->click();
  EXPECT_EQ(view.CurrentRow(), static_cast<long long>(hits.back()));
  page.EDT_RS232_Find->setText("no such event text");
  page.BTN_RS232_FindNext->click();
  EXPECT_EQ(Status(), "\"no such event text\" not found");

  // Rows selected and copied are the rows' text, one a line.
  view.SelectRows(2, 4);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(&view, &copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            totalLines[2] + "\n" + totalLines[3] + "\n" + totalLines[4] + "\n");
}

// A log far larger than the capture buffer: the first rows are shown at once, the rest is read in
// slices with progress and Cancel; the hex view says it shows only the start; the filter by kind
// shows one colour's rows.
TEST_F(Rs232Page, OpenLogFileOfALargeLogShowsRowsAtOnceAndCanBeCancelled) {
  std::vector<uint8_t> stream = sim::GenerateUartStream(8, 8u << 20);
  const std::string bytes(stream.begin(), stream.end());
  WriteFile("large.bin", bytes);
  TRs232Page& page = Open();
  ASSERT_TRUE(page.OpenCaptureFile((folder / "large.bin").string()));
  EXPECT_TRUE(page.OpeningLog());
  EXPECT_GT(page.LogStore().RowCount(), 0u);  // first rows already there
  EXPECT_TRUE(page.PB_RS232_Open->isVisibleTo(&page));
  EXPECT_TRUE(page.BTN_RS232_OpenCancel->isVisibleTo(&page));
  EXPECT_FALSE(page.BTN_RS232_OpenFile->isEnabled());
  EXPECT_FALSE(page.BTN_RS232_StartStop->isEnabled());
  page.BTN_RS232_OpenCancel->click();
  EXPECT_FALSE(page.OpeningLog());
  EXPECT_FALSE(page.BTN_RS232_OpenCancel->isVisibleTo(&page));
  EXPECT_TRUE(page.BTN_RS232_OpenFile->isEnabled());
  EXPECT_NE(Status().find("cancelled"), std::string::npos) << Status();
  // How far the open got before the Cancel depends on the machine's speed; it never gets further
  // than a whole open.
  const size_t rowsAtCancel = page.LogStore().RowCount();

  ASSERT_TRUE(page.OpenCaptureFile((folder / "large.bin").string()));
  ASSERT_TRUE(RunUntil([&] { return !page.OpeningLog(); }, 120000));
  EXPECT_LE(rowsAtCancel, page.LogStore().RowCount());
  EXPECT_EQ(page.LBL_RS232_TotalByte->text().toStdString(),
            core::format("%zu bytes", bytes.size()));
  // The hex view shows the first 1 MiB and says so.
  page.CHK_CommandList_RS232->click();
  ASSERT_TRUE(page.MM_ShowRS232Log->isVisibleTo(&page));
  const std::string memo = page.MM_ShowRS232Log->toPlainText().toStdString();
  EXPECT_EQ(memo.substr(0, memo.find('\n')),
            core::format("Showing the first %u bytes of %zu (the log view has them all)",
                         core::kCaptureBufferSize, bytes.size()));
  EXPECT_EQ(memo.substr(memo.find('\n') + 1),
            AsMemo(core::HexDumpText(
                std::vector<uint8_t>(stream.begin(), stream.begin() + core::kCaptureBufferSize))));

  page.CHK_CommandList_RS232->click();
  const Expected expected = Decode(bytes);
  ASSERT_EQ(page.LogStore().RowCount(), expected.lines.size());
  // Spot checks over the whole log (comparing 3 million rows one by one is the core tests' job).
  for (size_t i = 0; i < expected.lines.size(); i += expected.lines.size() / 50) {
    std::string text;
    page.LogStore().RowText(i, text);
    EXPECT_EQ(text, expected.lines[i].text) << i;
  }

  // Kind: RED shows the unrecognised runs only.
  page.CMBB_RS232_Kind->setCurrentIndex(page.CMBB_RS232_Kind->findText("RED"));
  std::vector<Line> red;
  for (const Line& l : expected.lines) {
    if (l.colour == 0xFFFF0000u) red.push_back(l);
  }
  ASSERT_FALSE(red.empty());
  EXPECT_EQ(Shown(page), red);
  page.CMBB_RS232_Kind->setCurrentIndex(0);
  EXPECT_EQ(page.LogStore().VisibleCount(), expected.lines.size());
}

}  // namespace
}  // namespace talvo::gui
