/*
 * Exercises the serial capture thread against a pseudo-terminal and against fake ports that count
 * or block calls. Each thread is created, given a capture directory and wait time-out, configured
 * with device, line codes, port number and a delivery callback, opened, then stopped and waited
 * on. Deliveries carry a chunk pointer and an lParam with the length in the high 16 bits and the
 * port number in the low 16. After each chunk the thread waits for SetBusy(false) before
 * delivering the next. Every received byte also goes to a raw capture file named after the device.
 */
#include "core/serial/com_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "core/serial/linux_serial_port.h"
#include "core/serial/serial_test_support.h"
#include "support/file_size_limit.h"

namespace talvo {
namespace {

using core::TCOMThread;
using testing::PtyPair;
using testing::ReadAll;
using testing::TempDir;
using testing::WaitUntil;

// Collects deliveries; checks every chunk's framing as it arrives.
class Consumer {
 public:
  explicit Consumer(int port) : port_(port) {}

  TCOMThread::DeliverFn Fn(std::shared_ptr<TCOMThread>* thread, bool holdBusy = false) {
    // lParam is split as length = high 16 bits and port = low 16 bits, e.g. 0x20000005 gives 8192
    // bytes from port 5. The lock is needed because this runs on the reader thread while the test
    // polls Size and Chunks.
    return [this, thread, holdBusy](const uint8_t* chunk, uint32_t lParam) {
      uint32_t length = lParam >> 16;
      std::lock_guard<std::mutex> g(m_);
      if (length == 0 || length > core::kComChunkMax) ++badChunks;
      if ((lParam & 0xFFFF) != static_cast<uint32_t>(port_)) ++badChunks;
      // The thread must leave a zero byte just past each chunk, so the buffer always holds one
      // byte beyond the delivered length.
      if (chunk[length] != 0) ++badChunks;
      data.insert(data.end(), chunk, chunk + length);
      ++chunks;
      // The window clears the flag once it has consumed the chunk, unless told to hold it.
      if (!holdBusy) (*thread)->SetBusy(false);
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(m_);
    return data.size();
  }
  size_t Chunks() {
    std::lock_guard<std::mutex> g(m_);
    return chunks;
  }

  // Only Size and Chunks lock; tests read these fields directly only after the thread has ended or
  // the wait has shown delivery is done.
  std::vector<uint8_t> data;
  size_t chunks = 0;
  int badChunks = 0;

 private:
  int port_;
  std::mutex m_;
};

// Seeded, so each test's data is the same on every run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

class ComThreadPtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pty.slavePath.empty()); }
  // The thread is kept in the fixture, so the callback's pointer reaches the live shared_ptr and
  // TearDown can stop it. Configure's arguments are device, baud, parity code, data bits, stop-bit
  // selector, port number and callback.
  std::shared_ptr<TCOMThread> Open(Consumer& consumer, bool holdBusy = false) {
    thread = TCOMThread::Create();
    thread->SetCaptureDirectory(dir.path());
    thread->SetWaitTimeoutMs(100);
    thread->Configure(pty.slavePath, 115200, 0, 8, 1, kPort, consumer.Fn(&thread, holdBusy));
    EXPECT_EQ(thread->OpenPort(), 1);
    return thread;
  }
  // Any thread a test leaves running is stopped and given up to 20 s to end.
  void TearDown() override {
    if (thread) {
      thread->RequestStop(true);
      EXPECT_TRUE(thread->WaitForEnd(20000));
    }
  }

  // The raw capture file is named after the whole device name.
  std::string RawFile() const {
    return dir.File("UartDataBuff_" + core::PortDisplayName(pty.slavePath) + ".bin");
  }

  static constexpr int kPort = 5;
  PtyPair pty;
  TempDir dir;
  std::shared_ptr<TCOMThread> thread;
};

// A separate writer thread is used because a 300 KiB write can fill the pty buffer and block until
// the reader drains it. At most 8192 bytes per chunk means at least 307200 / 8192 = 37 chunks
// (integer division). After the stop, the port state reads 0.
TEST_F(ComThreadPtyTest, BytesArriveInOrderInChunksOfAtMost8192NoneTwiceNoneSkipped) {
  Consumer consumer(kPort);
  Open(consumer);
  auto data = RandomBytes(300 * 1024, 1);
  std::thread writer([&] { pty.WriteAll(data); });
  ASSERT_TRUE(WaitUntil([&] { return consumer.Size() >= data.size(); }));
  writer.join();
  thread->RequestStop(true);
  ASSERT_TRUE(thread->WaitForEnd(20000));
  EXPECT_EQ(consumer.badChunks, 0);
  EXPECT_EQ(consumer.data, data);
  EXPECT_GE(consumer.chunks, data.size() / core::kComChunkMax);
  // The raw capture file holds exactly what arrived.
  EXPECT_EQ(ReadAll(RawFile()), data);
  int state = 1;
  thread->GetPortState(state);
  EXPECT_EQ(state, 0);
}

// The consumer never clears busy, so only the first chunk (at most the first 1000 bytes) is
// delivered. The capture file must still reach all 40000 bytes.
TEST_F(ComThreadPtyTest, BusyFlagHoldsDeliveryWhileCapturingGoesOn) {
  Consumer consumer(kPort);
  Open(consumer, /*holdBusy=*/true);
  auto data = RandomBytes(40000, 2);
  ASSERT_TRUE(pty.WriteAll(data, 0, 1000));
  ASSERT_TRUE(WaitUntil([&] { return consumer.Chunks() == 1; }));
  ASSERT_TRUE(pty.WriteAll(data, 1000));
  // Everything reaches the capture file while the window still holds the first chunk.
  std::string file = RawFile();
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(file).size() == data.size(); }));
  EXPECT_EQ(consumer.Chunks(), 1u);
  EXPECT_LE(consumer.Size(), 1000u);
  // Released, the backlog follows in order, even though no new byte arrives to wake the reader.
  thread->SetBusy(false);
  // Busy is cleared again on every poll, because this consumer never clears it after each chunk as
  // the window would.
  ASSERT_TRUE(WaitUntil([&] {
    thread->SetBusy(false);
    return consumer.Size() >= data.size();
  }));
  EXPECT_EQ(consumer.data, data);
  EXPECT_EQ(consumer.badChunks, 0);
}

// The real port on a pseudo-terminal whose other end goes away, counting every call the reader
// makes on it.
class CountingPort : public core::SerialPort {
 public:
  CountingPort() : inner_(core::CreateLinuxSerialPort()) {}
  bool Open(const std::string& path) override { return inner_->Open(path); }
  bool Configure(const core::SerialLineSettings& s) override { return inner_->Configure(s); }
  void Purge() override { inner_->Purge(); }
  int WaitForData(int timeoutMs) override {
    ++calls;
    return inner_->WaitForData(timeoutMs);
  }
  size_t QueuedBytes() override {
    ++calls;
    return inner_->QueuedBytes();
  }
  long Read(uint8_t* buffer, size_t n) override {
    ++calls;
    return inner_->Read(buffer, n);
  }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  std::atomic<long> calls{0};

 private:
  std::unique_ptr<core::SerialPort> inner_;
};

// With a 20 ms wait, the 200 ms sleep spans about ten waits; at most two calls may follow the
// reported hang-up. The bytes received before it must be both delivered and captured in full.
TEST_F(ComThreadPtyTest, AHangUpIsReportedAndWaitedOutWithoutSpinningKeepingTheBytes) {
  Consumer consumer(kPort);
  auto owned = std::make_unique<CountingPort>();
  CountingPort* port = owned.get();
  thread = TCOMThread::Create(std::move(owned));
  thread->SetCaptureDirectory(dir.path());
  thread->SetWaitTimeoutMs(20);
  thread->Configure(pty.slavePath, 115200, 0, 8, 1, kPort, consumer.Fn(&thread));
  ASSERT_EQ(thread->OpenPort(), 1);
  auto data = RandomBytes(5000, 3);
  ASSERT_TRUE(pty.WriteAll(data));
  ASSERT_TRUE(WaitUntil([&] { return consumer.Size() >= data.size(); }));
  // The writer goes away (a USB adapter pulled): the slave sees a hang-up. The test's own slave
  // descriptor goes too, so nothing keeps the line up.
  ::close(pty.master);
  pty.master = -1;
  ::close(pty.slave);
  pty.slave = -1;
  ASSERT_TRUE(WaitUntil([&] { return thread->HungUp(); }));
  const long atHangUp = port->calls.load();
  // Ten waits' time: a reader spinning on POLLHUP makes thousands of calls in it; one waiting
  // for the stop makes none.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(port->calls.load() - atHangUp, 2);
  thread->RequestStop(true);
  ASSERT_TRUE(thread->WaitForEnd(20000));
  EXPECT_EQ(consumer.data, data);
  EXPECT_EQ(ReadAll(RawFile()), data);
}

// A full disk: the file keeps what it took under a name that says it is partial, the first failed
// write is told, and every byte still reaches the window.
TEST_F(ComThreadPtyTest, AFullDiskKeepsTheBytesGoingToTheWindow) {
  Consumer consumer(kPort);
  auto data = RandomBytes(20000, 4);
  {
    test::ScopedFileSizeLimit full(4096);
    Open(consumer);
    ASSERT_TRUE(pty.WriteAll(data));
    ASSERT_TRUE(WaitUntil([&] { return consumer.Size() >= data.size(); }));
    thread->RequestStop(true);
    ASSERT_TRUE(thread->WaitForEnd(20000));
  }
  EXPECT_EQ(consumer.data, data);
  EXPECT_EQ(consumer.badChunks, 0);
  const std::string error = thread->FileError();
  EXPECT_NE(error.find(RawFile() + ".partial"), std::string::npos) << error;
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(RawFile()));
  const auto partial = ReadAll(RawFile() + ".partial");
  EXPECT_EQ(partial.size(), 4096u);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
}

// A link placed at the raw file name beforehand must be replaced by a regular file holding the
// data, leaving its target's text unchanged.
TEST_F(ComThreadPtyTest, ALinkAtTheRawFileNameIsReplacedNotFollowed) {
  const std::string victim = dir.Write("victim.txt", "keep me");
  std::filesystem::create_symlink(victim, RawFile());
  Consumer consumer(kPort);
  Open(consumer);
  auto data = RandomBytes(1000, 5);
  ASSERT_TRUE(pty.WriteAll(data));
  ASSERT_TRUE(WaitUntil([&] { return consumer.Size() >= data.size(); }));
  thread->RequestStop(true);
  ASSERT_TRUE(thread->WaitForEnd(20000));
  EXPECT_EQ(ReadAll(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(std::filesystem::is_symlink(RawFile()));
  EXPECT_EQ(ReadAll(RawFile()), data);
}

// Settings are {baud, data bits, parity code, stop-bits code}. Parity 1 sets PARENB|PARODD, parity
// 2 sets PARENB alone, and stop code 2 sets CSTOPB. Each case starts from CRTSCTS, CS8, PARENB,
// ICANON and ECHO, so the checks show old bits cleared. 256000 has no termios constant and is
// marked custom, so its speed is not read back.
TEST(LineSettingsTest, CodesBecomeTermiosSettings) {
  struct Case {
    core::SerialLineSettings s;
    tcflag_t cflag;
    speed_t speed;
    bool custom;
  } cases[] = {
      {{115200, 8, 0, 0}, CS8, B115200, false},
      {{9600, 7, 2, 2}, CS7 | PARENB | CSTOPB, B9600, false},
      {{2400, 5, 1, 0}, CS5 | PARENB | PARODD, B2400, false},
      {{921600, 6, 0, 2}, CS6 | CSTOPB, B921600, false},
      {{256000, 8, 0, 0}, CS8, 0, true},
  };
  for (const auto& c : cases) {
    struct termios tio {};
    tio.c_cflag = CRTSCTS | CS8 | PARENB;  // hardware flow control must go
    tio.c_lflag = ICANON | ECHO;
    bool custom = false;
    ASSERT_TRUE(core::BuildLineSettings(c.s, tio, custom)) << c.s.baudRate;
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.cflag);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(custom, c.custom);
    if (!c.custom) {
      EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    }
  }
  struct termios tio {};
  bool custom = false;
  // Nine data bits and a baud with no supported mapping are both rejected.
  EXPECT_FALSE(core::BuildLineSettings({9600, 9, 0, 0}, tio, custom));
  EXPECT_FALSE(core::BuildLineSettings({12345, 8, 0, 0}, tio, custom));
}

// The attributes are read back through the test's own slave descriptor. Stop selector 2 must give
// CSTOPB, with flow control and canonical echo off.
TEST_F(ComThreadPtyTest, OpenPortPutsThePortInRawModeWithItsSettings) {
  auto t = TCOMThread::Create();
  t->SetCaptureDirectory(dir.path());
  t->SetWaitTimeoutMs(50);
  // A pseudo-terminal keeps speed and stop bits (it forces 8 bits without parity).
  t->Configure(pty.slavePath, 9600, 0, 8, 2, kPort, {});
  ASSERT_EQ(t->OpenPort(), 1);
  struct termios tio;
  ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
  t->RequestStop(true);
  ASSERT_TRUE(t->WaitForEnd(20000));
}

// Every failure returns 0 from OpenPort, leaves the state at 0 and starts no thread, so a
// zero-time WaitForEnd succeeds. For the pseudo-terminal cases a fresh port then opens it, showing
// the failed attempt closed what it opened.
TEST_F(ComThreadPtyTest, PortThatCannotBeOpenedOrConfiguredFails) {
  core::SerialPort* held = nullptr;
  auto holder = core::CreateLinuxSerialPort();
  held = holder.get();
  struct Case {
    const char* what;
    std::string path;
    uint32_t baud;
    int dataBits;
    bool holdFirst;
  } cases[] = {
      {"missing device", "/dev/no_such_tty_here", 9600, 8, false},
      {"not a serial device", dir.Write("plain.bin", "x"), 9600, 8, false},
      {"held by another program", pty.slavePath, 9600, 8, true},
      {"nine data bits", pty.slavePath, 9600, 9, false},
      {"unsupported baud rate", pty.slavePath, 12345, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.holdFirst) {
      ASSERT_TRUE(held->Open(c.path));
    }
    auto t = TCOMThread::Create();
    t->SetCaptureDirectory(dir.path());
    t->Configure(c.path, c.baud, 0, c.dataBits, 1, kPort, {});
    EXPECT_EQ(t->OpenPort(), 0);
    int state = 1;
    t->GetPortState(state);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(t->WaitForEnd(0));  // never started
    held->Close();
    // Nothing was left open: the port can be had again.
    if (c.path == pty.slavePath) {
      auto again = core::CreateLinuxSerialPort();
      EXPECT_TRUE(again->Open(c.path));
    }
  }
  // The baud rates of the page's list that termios has no constant for are accepted.
  for (uint32_t baud : {14400u, 28800u, 56000u, 128000u, 256000u, 921600u}) {
    auto p = core::CreateLinuxSerialPort();
    ASSERT_TRUE(p->Open(pty.slavePath));
    EXPECT_TRUE(p->Configure({baud, 8, 0, 0})) << baud;
  }
}

// Only candidates that open are listed: a missing device never is, and the pseudo-terminal drops
// out while another port holds it.
TEST_F(ComThreadPtyTest, ScanListsPortsThatOpenAndLeavesOutHeldOnes) {
  auto ports = core::ScanComPorts({pty.slavePath, "/dev/no_such_tty_here"});
  EXPECT_NE(std::find(ports.begin(), ports.end(), pty.slavePath), ports.end());
  EXPECT_EQ(std::find(ports.begin(), ports.end(), "/dev/no_such_tty_here"), ports.end());
  auto holder = core::CreateLinuxSerialPort();
  ASSERT_TRUE(holder->Open(pty.slavePath));
  ports = core::ScanComPorts({pty.slavePath});
  EXPECT_EQ(std::find(ports.begin(), ports.end(), pty.slavePath), ports.end());
}

// The number is taken from the trailing digits, -1 when there are none. "/dev/pts/7" becomes
// "pts7", and the by-id path keeps only its last part.
TEST(PortNamesTest, NumberAndNameComeFromTheDeviceName) {
  struct Case {
    const char* path;
    int number;
    const char* name;
  } cases[] = {
      {"/dev/ttyUSB0", 0, "ttyUSB0"},
      {"/dev/ttyS12", 12, "ttyS12"},
      {"/dev/pts/7", 7, "pts7"},
      {"/dev/serial/by-id/usb-FTDI", -1, "usb-FTDI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::PortNumberFromName(c.path), c.number) << c.path;
    EXPECT_EQ(core::PortDisplayName(c.path), c.name) << c.path;
  }
}

// A port with no data that counts its waits, to see when the reader notices a stop.
class QuietPort : public core::SerialPort {
 public:
  bool Open(const std::string&) override { return open_ = true; }
  bool Configure(const core::SerialLineSettings& s) override {
    settings = s;
    return true;
  }
  void Purge() override {}
  int WaitForData(int timeoutMs) override {
    std::unique_lock<std::mutex> g(m);
    ++waits;
    if (stopAsked) ++waitsAfterStop;
    cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return wakeUp; });
    wakeUp = false;
    return 0;
  }
  size_t QueuedBytes() override { return 0; }
  long Read(uint8_t*, size_t) override { return -1; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  std::mutex m;
  std::condition_variable cv;
  int waits = 0;
  int waitsAfterStop = 0;
  bool stopAsked = false;
  bool wakeUp = false;
  core::SerialLineSettings settings;

 private:
  bool open_ = false;
};

// All four devices have port number 3, yet each path uses the device's display name, so no two
// share a file. The path is available before OpenPort.
TEST(ComThreadTest, PortsWithTheSameNumberGetRawFilesOfTheirOwn) {
  std::set<std::string> names;
  for (const char* device : {"/dev/ttyS3", "/dev/ttyUSB3", "/dev/ttyACM3", "/dev/pts/3"}) {
    auto t = TCOMThread::Create(std::make_unique<QuietPort>());
    t->SetCaptureDirectory("/captures");
    t->Configure(device, 9600, 0, 8, 1, 3, {});
    names.insert(t->CaptureFilePath());
  }
  EXPECT_EQ(names, (std::set<std::string>{
                       "/captures/UartDataBuff_ttyS3.bin", "/captures/UartDataBuff_ttyUSB3.bin",
                       "/captures/UartDataBuff_ttyACM3.bin", "/captures/UartDataBuff_pts3.bin"}));
}

// With a 60 s wait, a stop that needed a second time-out would exceed the 20 s WaitForEnd. The
// test waits for the first wait to begin, flags the stop, requests it, then wakes the pending wait
// as a time-out would. At most one wait may be counted after the flag.
TEST(ComThreadTest, StopIsHonouredWithinOneWait) {
  TempDir dir;
  auto owned = std::make_unique<QuietPort>();
  QuietPort* port = owned.get();
  auto t = TCOMThread::Create(std::move(owned));
  t->SetCaptureDirectory(dir.path());
  t->SetWaitTimeoutMs(60000);  // a stop must not need a wait to time out more than once
  t->Configure("quiet", 9600, 0, 8, 1, 1, {});
  ASSERT_EQ(t->OpenPort(), 1);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(port->m);
    return port->waits >= 1;
  }));
  {
    std::lock_guard<std::mutex> g(port->m);
    port->stopAsked = true;
  }
  t->RequestStop(true);
  {
    // The wait in progress ends (as the time-out would); no further wait may start.
    std::lock_guard<std::mutex> g(port->m);
    port->wakeUp = true;
  }
  port->cv.notify_all();
  ASSERT_TRUE(t->WaitForEnd(20000));
  EXPECT_LE(port->waitsAfterStop, 1);
  EXPECT_FALSE(port->IsOpen());
  int state = 1;
  t->GetPortState(state);
  EXPECT_EQ(state, 0);
}

// A line that is never quiet: data is always queued.
class FloodedPort : public core::SerialPort {
 public:
  bool Open(const std::string&) override { return open_ = true; }
  bool Configure(const core::SerialLineSettings&) override { return true; }
  void Purge() override {}
  int WaitForData(int) override { return 1; }
  size_t QueuedBytes() override { return 64; }
  long Read(uint8_t* buffer, size_t n) override {
    std::memset(buffer, 0x5A, n);
    reads.fetch_add(1);
    return static_cast<long>(n);
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  std::atomic<int> reads{0};

 private:
  bool open_ = false;
};

// The callback clears busy on each delivery, so the reader never pauses. After 100 reads the stop
// must still end the thread, though data never stops arriving.
TEST(ComThreadTest, StopIsHonouredOnALineThatNeverFallsQuiet) {
  TempDir dir;
  auto owned = std::make_unique<FloodedPort>();
  FloodedPort* port = owned.get();
  auto t = TCOMThread::Create(std::move(owned));
  t->SetCaptureDirectory(dir.path());
  TCOMThread* raw = t.get();
  t->Configure("flooded", 9600, 0, 8, 1, 1,
               [raw](const uint8_t*, uint32_t) { raw->SetBusy(false); });
  ASSERT_EQ(t->OpenPort(), 1);
  ASSERT_TRUE(WaitUntil([&] { return port->reads.load() > 100; }));
  t->RequestStop(true);
  EXPECT_TRUE(t->WaitForEnd(20000));
}

// Selector 0 leaves the stored stop code as it was, 1 gives code 0, and 2 gives code 2. For {2,
// 0}, the first call sets 2 and the second keeps it.
TEST(ComThreadTest, StopBitSelectorAndLineSettingsAsConfigured) {
  struct Case {
    std::vector<int> selectors;  // Configure calls in order
    int stopBitsCode;
  } cases[] = {
      {{0}, 0},     // "1": unchanged from the initial one stop bit
      {{1}, 0},     // "1.5": one stop bit
      {{2}, 2},     // "2"
      {{2, 0}, 2},  // an unknown selector leaves the stored code
      {{2, 1}, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto owned = std::make_unique<QuietPort>();
    QuietPort* port = owned.get();
    auto t = TCOMThread::Create(std::move(owned));
    t->SetCaptureDirectory(dir.path());
    t->SetWaitTimeoutMs(10);
    // The same other arguments are given on every call; the port sees the last stored settings
    // when OpenPort configures it.
    for (int s : c.selectors) t->Configure("quiet", 57600, 2, 7, s, 1, {});
    ASSERT_EQ(t->OpenPort(), 1);
    EXPECT_EQ(port->settings.stopBitsCode, c.stopBitsCode);
    EXPECT_EQ(port->settings.baudRate, 57600u);
    EXPECT_EQ(port->settings.parity, 2);
    EXPECT_EQ(port->settings.dataBits, 7);
    t->RequestStop(true);
    ASSERT_TRUE(t->WaitForEnd(20000));
  }
}

// OpenPort still returns 1 when the capture directory is missing. The thread then ends by itself
// with the port closed and no wait made, and FileError names the capture file.
TEST(ComThreadTest, CaptureFileThatCannotBeCreatedEndsTheThreadAndClosesThePort) {
  auto owned = std::make_unique<QuietPort>();
  QuietPort* port = owned.get();
  auto t = TCOMThread::Create(std::move(owned));
  t->SetCaptureDirectory("/nonexistent_dir_for_capture");
  t->Configure("quiet", 9600, 0, 8, 1, 1, {});
  ASSERT_EQ(t->OpenPort(), 1);
  ASSERT_TRUE(t->WaitForEnd(20000));
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->waits, 0);
  EXPECT_NE(t->FileError().find("UartDataBuff_quiet.bin"), std::string::npos) << t->FileError();
}

}  // namespace
}  // namespace talvo
