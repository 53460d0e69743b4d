#include "core/serial/rs232_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>

#include "core/serial/serial_test_support.h"
#include "core/shell/ui.h"
#include "core/util/format.h"
#include "sim/uart/sim_uart.h"
#include "support/file_size_limit.h"

namespace talvo {
namespace {

using core::Rs232Capture;
using core::Rs232Options;
using testing::ReadAll;
using testing::TempDir;
using testing::WaitUntil;

// The reader thread may call in (PumpEvents, status) while the test looks.
class LockedUi : public core::NullUi {
 public:
  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> g(m);
    statuses.push_back(text);
  }
  void PumpEvents() override {}
  std::vector<std::string> Statuses() {
    std::lock_guard<std::mutex> g(m);
    return statuses;
  }
  std::mutex m;
  std::vector<std::string> statuses;
};

class RecordingView : public core::Rs232View {
 public:
  void AddLine(int, std::string_view, std::string_view text) override {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(text);
  }
  void ClearEventLog() override {
    std::lock_guard<std::mutex> g(m);
    lines.clear();
  }
  void SetTotalByteText(const std::string& text) override {
    std::lock_guard<std::mutex> g(m);
    total = text;
  }
  std::mutex m;
  std::vector<std::string> lines;
  std::string total;
};

// A port that never receives anything: the tests hand chunks to OnComData themselves, exactly as
// the reader would, with sizes they choose.
class SilentPort : public core::SerialPort {
 public:
  bool Open(const std::string&) override { return open_ = true; }
  bool Configure(const core::SerialLineSettings&) override { return true; }
  void Purge() override {}
  int WaitForData(int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
    return 0;
  }
  size_t QueuedBytes() override { return 0; }
  long Read(uint8_t*, size_t) override { return -1; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  bool open_ = false;
};

std::tm FixedTime(int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 2;  // March
  tm.tm_mday = 14;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

std::string Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::string(v.begin() + from, v.begin() + from + n);
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The decoded text of bytes in final mode, as TotalLog.txt holds it.
std::string FinalText(const std::string& patterns, const std::vector<uint8_t>& bytes) {
  core::EventLogDecoder d;
  d.LoadLogPatterns(patterns);
  testing::LineRecorder rec;
  d.DecodeEventLog(bytes.data(), bytes.size(), core::kLogFinal, rec);
  std::string out;
  for (const auto& l : rec.lines) out += l.text + "\r\n";
  return out;
}

// A line that has hung up: every wait says so.
class HungUpPort : public core::SerialPort {
 public:
  bool Open(const std::string&) override { return open_ = true; }
  bool Configure(const core::SerialLineSettings&) override { return true; }
  void Purge() override {}
  int WaitForData(int) override { return kWaitHungUp; }
  size_t QueuedBytes() override { return 0; }
  long Read(uint8_t*, size_t) override { return -1; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  bool open_ = false;
};

class Rs232CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("LogSetting.dat", sim::UartLogSetting());
    capture.SetPortFactory([] { return std::make_unique<SilentPort>(); });
    capture.SetReaderWaitMs(5);
    capture.SetClock([this] { return FixedTime(10, 20, clockSecond); });
  }
  void TearDown() override { EXPECT_TRUE(capture.WaitForReaderEnd(20000)); }

  void StartSilent() {
    Rs232Options o;
    o.port = "/dev/ttyFAKE7";
    ASSERT_EQ(capture.Start(o), 0);
    ASSERT_EQ(capture.CaptureFolder(), "RS232Info_ttyFAKE7_0314_0000");
  }
  // Hands bytes over in chunks of the sizes given (cycled), as data messages of port 7.
  void Feed(const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes,
            const std::function<void(size_t offset, size_t length)>& before = {}) {
    size_t off = 0;
    for (size_t i = 0; off < bytes.size(); ++i) {
      size_t n = std::min(sizes[i % sizes.size()], bytes.size() - off);
      if (before) before(off, n);
      std::vector<uint8_t> chunk(bytes.begin() + off, bytes.begin() + off + n);
      chunk.push_back(0);
      capture.OnComData(chunk.data(), core::MakeComDataParam(static_cast<uint32_t>(n), 7));
      off += n;
    }
  }
  std::string Folder() const { return work.File(capture.CaptureFolder()); }
  std::string LogFile(int second, int seq, bool stop = false) const {
    return Folder() + core::format("/Log_1020%02d_%04d%s.bin", second, seq, stop ? "_Stop" : "");
  }

  TempDir home, work;
  LockedUi ui;
  RecordingView view;
  int clockSecond = 30;
  Rs232Capture capture{ui, view, home.path(), work.path()};
};

TEST_F(Rs232CaptureTest, RecognisedEventsRollOverAtTheDecodedPrefix) {
  std::vector<sim::UartRecord> records;
  auto stream = sim::GenerateUartStream(3, 100 * 1024, &records, /*unknownBytes=*/false);
  std::vector<size_t> ends;
  for (const auto& r : records) ends.push_back(r.offset + r.length);
  // The decoded prefix when `received` bytes have arrived: the end of the last whole event.
  auto decodedPrefix = [&](size_t received) {
    auto it = std::upper_bound(ends.begin(), ends.end(), received);
    return it == ends.begin() ? size_t{0} : *(it - 1);
  };
  StartSilent();
  std::vector<size_t> expected;
  size_t base = 0;
  Feed(stream, {8192, 5000, 777, 8192, 6001}, [&](size_t off, size_t n) {
    if (off + n - base >= core::kRolloverLimit) {
      size_t cut = decodedPrefix(off) - base;
      expected.push_back(cut);
      base += cut;
    }
  });
  ASSERT_GE(expected.size(), 2u);
  EXPECT_EQ(capture.FillLevel(), stream.size() - base);
  capture.Stop();

  size_t off = 0;
  for (size_t seq = 0; seq < expected.size(); ++seq) {
    SCOPED_TRACE(seq);
    auto file = ReadAll(LogFile(30, static_cast<int>(seq)));
    ASSERT_EQ(file.size(), expected[seq]);
    EXPECT_EQ(AsString(file), Slice(stream, off, expected[seq]));
    off += expected[seq];
  }
  EXPECT_FALSE(std::filesystem::exists(LogFile(30, static_cast<int>(expected.size()))));
  EXPECT_EQ(AsString(ReadAll(LogFile(30, static_cast<int>(expected.size()), true))),
            Slice(stream, off, stream.size() - off));
  // Every event reached the text log once, in order.
  EXPECT_EQ(AsString(ReadAll(Folder() + "/TotalLog.txt")),
            FinalText(home.File("LogSetting.dat"), stream));
  EXPECT_EQ(ui.Statuses().back(), "Stop......");
}

TEST_F(Rs232CaptureTest, StreamWithNoRecognisedEventRollsOverThePendingBytes) {
  std::mt19937 rng(9);
  std::vector<uint8_t> noise(12 * 8192);
  for (auto& b : noise) b = static_cast<uint8_t>(rng() % 0x80);  // no event starts below 0x80
  StartSilent();
  // Whole 8192-byte chunks: at each rollover the tail pending since the last one is cut. The
  // rollover limit must not shrink towards 0 on the way (it would never stop rolling over).
  Feed(noise, {8192});
  capture.Stop();
  for (int seq = 0; seq < 3; ++seq) {
    EXPECT_EQ(AsString(ReadAll(LogFile(30, seq))), Slice(noise, seq * 24576, 24576)) << seq;
  }
  EXPECT_EQ(AsString(ReadAll(LogFile(30, 3, true))), Slice(noise, 3 * 24576, 24576));
  // Rolled-over pending bytes are never shown; Stop shows the rest as one hex line.
  std::vector<uint8_t> rest(noise.begin() + 3 * 24576, noise.end());
  EXPECT_EQ(AsString(ReadAll(Folder() + "/TotalLog.txt")),
            FinalText(home.File("LogSetting.dat"), rest));
}

TEST_F(Rs232CaptureTest, BelowTheLimitEverythingGoesToTheStopFile) {
  auto stream = sim::GenerateUartStream(4, 20000);
  StartSilent();
  Feed(stream, {4096, 1500});
  EXPECT_EQ(view.total, core::format("%lu bytes", static_cast<unsigned long>(stream.size())));
  capture.Stop();
  EXPECT_FALSE(std::filesystem::exists(LogFile(30, 0)));
  EXPECT_EQ(ReadAll(LogFile(30, 0, true)), stream);
  std::string text = FinalText(home.File("LogSetting.dat"), stream);
  EXPECT_EQ(AsString(ReadAll(Folder() + "/TotalLog.txt")), text);  // appended once
  // The view shows the final decode of the whole buffer.
  std::string shown;
  for (const auto& l : view.lines) shown += l + "\r\n";
  EXPECT_EQ(shown, text);
}

TEST_F(Rs232CaptureTest, RolloverFileThatCannotBeCreatedDoesNotStallTheCapture) {
  auto stream = sim::GenerateUartStream(5, 80 * 1024, nullptr, false);
  StartSilent();
  // Something already sits where the first log file would go.
  ASSERT_EQ(::mkdir(LogFile(30, 0).c_str(), 0755), 0);
  bool failedOnce = false;
  Feed(stream, {8192}, [&](size_t, size_t) {
    if (!failedOnce) {
      for (const auto& s : ui.Statuses()) failedOnce |= s.find("fail") != std::string::npos;
      if (failedOnce) clockSecond = 31;  // the next attempt gets a name that is free
    }
  });
  capture.Stop();
  ASSERT_TRUE(failedOnce);
  EXPECT_EQ(ui.Statuses().front(), "Read Uart information......");
  bool said = false;
  for (const auto& s : ui.Statuses()) {
    said |= s == core::format("Create %s fail......", LogFile(30, 0).c_str());
  }
  EXPECT_TRUE(said);
  // No byte was lost or doubled: the logs that were written, then the stop file, are the stream.
  std::string all;
  for (int seq = 0; std::filesystem::is_regular_file(LogFile(31, seq)); ++seq) {
    all += AsString(ReadAll(LogFile(31, seq)));
  }
  EXPECT_GT(all.size(), 0u);
  all += AsString(ReadAll(LogFile(31, static_cast<int>(capture.LogSequence()), true)));
  EXPECT_EQ(all, AsString(stream));
  EXPECT_EQ(AsString(ReadAll(Folder() + "/TotalLog.txt")),
            FinalText(home.File("LogSetting.dat"), stream));
}

// The decoder lets window events run; a Stop click or a timer tick that arrives then calls back
// in on the same thread while the chunk is being handled.
TEST_F(Rs232CaptureTest, StopClickedWhileAChunkIsHandledHappensAfterIt) {
  struct ClickingUi : LockedUi {
    void PumpEvents() override {
      if (!target || clicked) return;
      clicked = true;
      target->RefreshCaptureView();
      target->Stop();
      stillCapturingAfterClick = target->Capturing();
    }
    Rs232Capture* target = nullptr;
    bool clicked = false;
    bool stillCapturingAfterClick = false;
  } clicking;
  Rs232Capture cap(clicking, view, home.path(), work.path());
  cap.SetPortFactory([] { return std::make_unique<SilentPort>(); });
  cap.SetReaderWaitMs(5);
  cap.SetClock([] { return FixedTime(9, 0, 0); });
  Rs232Options o;
  o.port = "/dev/ttyFAKE7";
  ASSERT_EQ(cap.Start(o), 0);
  auto stream = sim::GenerateUartStream(8, 3000);
  stream.push_back(0);
  clicking.target = &cap;
  cap.OnComData(stream.data(), core::MakeComDataParam(static_cast<uint32_t>(stream.size() - 1), 7));
  stream.pop_back();
  EXPECT_TRUE(clicking.clicked);
  EXPECT_TRUE(clicking.stillCapturingAfterClick);  // deferred, not done mid-chunk
  EXPECT_FALSE(cap.Capturing());
  std::string folder = work.File(cap.CaptureFolder());
  EXPECT_EQ(ReadAll(folder + "/Log_090000_0000_Stop.bin"), stream);
  EXPECT_EQ(AsString(ReadAll(folder + "/TotalLog.txt")),
            FinalText(home.File("LogSetting.dat"), stream));
  EXPECT_TRUE(cap.WaitForReaderEnd(20000));
}

// A hang-up is told on the status line while the capture runs and stays there after Stop.
TEST_F(Rs232CaptureTest, AHangUpIsToldOnTheStatusLine) {
  capture.SetPortFactory([] { return std::make_unique<HungUpPort>(); });
  StartSilent();
  const std::string told = "/dev/ttyFAKE7 hung up: nothing more arrives";
  auto toldYet = [&] {
    for (const auto& s : ui.Statuses()) {
      if (s.rfind(told, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] {
    capture.RefreshCaptureView();  // the page's timer tick
    return toldYet();
  }));
  capture.Stop();
  EXPECT_EQ(ui.Statuses().back().rfind(told, 0), 0u) << ui.Statuses().back();
  EXPECT_TRUE(capture.ReaderTrouble());
}

// A log file that a full disk cut short never keeps the name of a whole one.
TEST_F(Rs232CaptureTest, ALogFileCutShortIsNamedPartial) {
  auto stream = sim::GenerateUartStream(13, 40 * 1024, nullptr, false);
  StartSilent();
  {
    test::ScopedFileSizeLimit full(1000);
    Feed(stream, {8192});
  }
  capture.Stop();
  bool partial = false;
  for (const auto& e : std::filesystem::directory_iterator(Folder())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Log_", 0) != 0) continue;
    const bool isPartial = name.size() > 8 && name.substr(name.size() - 8) == ".partial";
    partial |= isPartial;
    if (!isPartial) {
      // A whole log file is all there: longer than what the full disk let through.
      EXPECT_GT(std::filesystem::file_size(e.path()), 1000u) << name;
    }
  }
  EXPECT_TRUE(partial);
}

TEST_F(Rs232CaptureTest, NoLogFileCanBeCreatedYetTheCaptureGoesOnWithABoundedBuffer) {
  auto stream = sim::GenerateUartStream(12, 1536 * 1024, nullptr, false);
  StartSilent();
  std::filesystem::remove_all(Folder());  // every file of the capture now fails
  size_t chunks = 0;
  Feed(stream, {8192}, [&](size_t, size_t) {
    ++chunks;
    ASSERT_LE(capture.FillLevel() + core::kComChunkMax, core::kCaptureBufferSize);
  });
  EXPECT_EQ(chunks, (stream.size() + 8191) / 8192);
  EXPECT_TRUE(capture.Capturing());
  bool toldLeftOut = false;
  for (const auto& s : ui.Statuses()) {
    toldLeftOut |= s.find("bytes left out of the log files (kept in " + work.path() +
                          "/UartDataBuff_ttyFAKE7.bin)") != std::string::npos;
  }
  EXPECT_TRUE(toldLeftOut);
  // Decoding went on to the last chunk: its last event is on view.
  core::EventLogDecoder d;
  d.LoadLogPatterns(home.File("LogSetting.dat"));
  testing::LineRecorder all;
  d.DecodeEventLog(stream.data(), stream.size(), core::kLogFinal, all);
  EXPECT_EQ(view.lines.back(), all.lines.back().text);
  capture.Stop();
}

TEST_F(Rs232CaptureTest, ChunksOfAnotherPortAreIgnored) {
  StartSilent();
  uint8_t chunk[] = {0xA1, 0x02, 0};
  capture.OnComData(chunk, core::MakeComDataParam(2, 8));
  EXPECT_EQ(capture.FillLevel(), 0u);
  capture.OnComData(chunk, core::MakeComDataParam(2, 7));
  EXPECT_EQ(capture.FillLevel(), 2u);
  EXPECT_EQ(view.lines, std::vector<std::string>{"SATA link down"});
  capture.Stop();
  // After Stop no reader runs: a late chunk changes nothing.
  capture.OnComData(chunk, core::MakeComDataParam(2, 7));
  EXPECT_EQ(capture.FillLevel(), 2u);
}

TEST_F(Rs232CaptureTest, StartingTwiceTheSameDayMakesTwoFolders) {
  StartSilent();
  capture.Stop();
  Rs232Options o;
  o.port = "/dev/ttyFAKE7";
  ASSERT_EQ(capture.Start(o), 0);
  EXPECT_EQ(capture.CaptureFolder(), "RS232Info_ttyFAKE7_0314_0001");
  capture.Stop();
  EXPECT_TRUE(std::filesystem::is_directory(work.File("RS232Info_ttyFAKE7_0314_0000")));
  EXPECT_TRUE(std::filesystem::is_directory(work.File("RS232Info_ttyFAKE7_0314_0001")));
}

TEST_F(Rs232CaptureTest, BadOptionsAndUnopenablePortsAreReported) {
  struct Case {
    Rs232Options options;
    bool realPort;
    const char* status;
  } cases[] = {
      {{"", 115200, 0, 8, 0}, false, "Please check your options......"},
      {{"/dev/ttyFAKE7", 115200, 3, 8, 0}, false, "Please check your options......"},
      {{"/dev/ttyFAKE7", 115200, 0, 4, 0}, false, "Please check your options......"},
      {{"/dev/no_such_tty_here3", 115200, 0, 8, 0}, true, "Open Comport fail......"},
  };
  for (const auto& c : cases) {
    Rs232Capture cap(ui, view, home.path(), work.path());
    if (!c.realPort) cap.SetPortFactory([] { return std::make_unique<SilentPort>(); });
    EXPECT_EQ(cap.Start(c.options), -1);
    EXPECT_EQ(ui.Statuses().back(), c.status);
    EXPECT_FALSE(cap.Capturing());
  }
}

TEST_F(Rs232CaptureTest, OpenCaptureFileDecodesASavedLogInFinalMode) {
  auto stream = sim::GenerateUartStream(6, 5000);
  std::vector<uint8_t> withTail = stream;
  withTail.push_back(0x11);  // an unrecognised byte at the end is shown
  std::string saved = work.Write("saved.bin", AsString(withTail));
  core::EventLogStore store(capture.Decoder());
  auto reader = capture.OpenCaptureFile(saved, store);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Size(), withTail.size());
  while (reader->Step(1000)) {
  }
  EXPECT_FALSE(reader->Failed());
  std::string shown, text;
  for (size_t row = 0; row < store.RowCount(); ++row) {
    store.RowText(row, text);
    shown += text + "\r\n";
  }
  EXPECT_EQ(text, "11  ");
  EXPECT_EQ(shown, FinalText(home.File("LogSetting.dat"), withTail));
  EXPECT_FALSE(capture.OpenCaptureFile(work.File("missing.bin"), store));
}

// End to end: the simulated UART on a pseudo-terminal, the real port and reader thread.
TEST(Rs232LiveTest, CaptureFromTheSimulatedUartKeepsEveryByteInOrder) {
  TempDir home, work;
  home.Write("LogSetting.dat", sim::UartLogSetting());
  sim::SimUart::Options so;
  so.seed = 11;
  so.bytesPerSecond = 4 * 1024 * 1024;
  sim::SimUart uart(so);
  ASSERT_TRUE(uart.Start());
  LockedUi ui;
  RecordingView view;
  Rs232Capture capture(ui, view, home.path(), work.path());
  capture.SetReaderWaitMs(50);
  Rs232Options o;
  o.port = uart.SlavePath();
  o.baudRate = 921600;
  ASSERT_EQ(capture.Start(o), 0);
  std::string folder = work.File(capture.CaptureFolder());
  // Wait for a few rollovers.
  ASSERT_TRUE(WaitUntil([&] { return capture.LogSequence() >= 3; }));
  capture.Stop();
  ASSERT_TRUE(capture.WaitForReaderEnd(20000));
  uart.Stop();

  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.rfind("Log_", 0) == 0) logs.push_back(name);
  }
  std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
    // By sequence number, the stop file last.
    return a.substr(11) < b.substr(11);
  });
  ASSERT_GE(logs.size(), 4u);
  EXPECT_NE(logs.back().find("_Stop.bin"), std::string::npos);
  std::vector<uint8_t> logged;
  for (const auto& name : logs) {
    auto part = ReadAll(folder + "/" + name);
    logged.insert(logged.end(), part.begin(), part.end());
  }
  // Checked against what the simulated UART really sent, not against the program's own raw file
  // (both could drop the same bytes): the raw capture is one unbroken run of the UART's stream
  // (what the line held before the port opened was purged), and the page got a prefix of it.
  const auto sent = sim::GenerateUartStream(so.seed, uart.BytesWritten());
  auto raw = ReadAll(work.File("UartDataBuff_" + core::PortDisplayName(uart.SlavePath()) + ".bin"));
  ASSERT_GE(raw.size(), logged.size());
  ASSERT_GT(raw.size(), 4096u);
  auto at = std::search(sent.begin(), sent.end(), raw.begin(), raw.begin() + 4096);
  ASSERT_NE(at, sent.end()) << "the capture does not start on the UART's stream";
  ASSERT_LE(static_cast<size_t>(sent.end() - at), sent.size());
  ASSERT_GE(static_cast<size_t>(sent.end() - at), raw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), at)) << "bytes lost or changed in the capture";
  EXPECT_TRUE(std::equal(logged.begin(), logged.end(), at)) << "bytes lost on the way to the logs";
  EXPECT_EQ(AsString(ReadAll(folder + "/TotalLog.txt")),
            FinalText(home.File("LogSetting.dat"), logged));
}

}  // namespace
}  // namespace talvo
