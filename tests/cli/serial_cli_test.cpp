// The serial commands of talvo-cli, run as a real process: eventlog on a small capture and
// pattern file, a one-second capture from the simulated UART, and the usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "core/serial/event_log_decoder.h"
#include "sim/uart/sim_uart.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

using talvo::testing::CliRun;
using talvo::testing::SlurpFile;
using talvo::testing::SplitLines;

using SerialCli = talvo::testing::CliTest;

// Three events in three colours (one as the file names it, NAVY), and bytes no pattern knows.
const char kPatterns[] =
    "; test patterns\r\n"
    "{SetMsgColor = GREEN}\r\n"
    "A0 01   \"Boot block %04X\"   2\r\n"
    "{SetMsgColor = NAVY}\r\n"
    "B1      \"Temp %d C\"   1\r\n"
    "{ResetMsgColor}\r\n"
    "C2      \"Reset\"\r\n";
const std::string kCapture(
    "\xA0\x01\x12\x34"
    "\x00\x11"
    "\xB1\x2A"
    "\xC2"
    "\x00\x99",
    11);

TEST_F(SerialCli, EventlogPrintsColourAndTextRowsInBothModes) {
  const std::string patterns = File("LogSetting.dat", kPatterns);
  const std::string capture = File("capture.bin", kCapture);
  const std::vector<std::vector<std::string>> finalRows = {
      {"GREEN", "Boot block 1234"}, {"RED", "00  11  "}, {"NAVY", "Temp 42 C"},
      {"DEFAULT", "Reset"},         {"RED", "00  99  "},
  };
  auto tabbed = [](const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& r : rows) out += r[0] + "\t" + r[1] + "\n";
    return out;
  };

  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--final"}}) {
    std::vector<std::string> args = {"eventlog", "--patterns", patterns};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(capture);
    CliRun r = Cli(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, tabbed(finalRows));
  }

  // Live decoding leaves the unrecognised tail pending: it is not shown.
  CliRun s = Cli({"eventlog", "--patterns", patterns, "--streaming", capture});
  EXPECT_EQ(s.exit, 0) << s.err;
  EXPECT_EQ(s.out, tabbed({finalRows.begin(), finalRows.end() - 1}));

  CliRun j = Cli({"eventlog", "--patterns", patterns, "--json", capture});
  EXPECT_EQ(j.exit, 0) << j.err;
  EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json(finalRows));

  CliRun l = Cli({"eventlog", "--patterns", patterns, "--json-lines", capture});
  EXPECT_EQ(l.exit, 0) << l.err;
  const std::vector<std::string> jsonLines = SplitLines(l.out);
  ASSERT_EQ(jsonLines.size(), finalRows.size());
  for (size_t i = 0; i < finalRows.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(jsonLines[i]), nlohmann::json(finalRows[i])) << i;
  }
}

// The command decodes as it reads: on captures larger than its read size, with events cut by
// every read, its rows are those of the whole capture decoded in one buffer, in the very text the
// command printed when it held all rows before printing (one JSON array with one-space indent).
TEST_F(SerialCli, StreamedRowsEqualTheOneBufferDecodeOnLargeCaptures) {
  const std::string patterns = File("LogSetting.dat", talvo::sim::UartLogSetting());
  talvo::core::EventLogDecoder decoder;
  ASSERT_EQ(decoder.LoadLogPatterns(patterns), 0);
  struct Rows : talvo::core::EventLogSink {
    void AddLine(int, std::string_view name, std::string_view text) override {
      rows.push_back({std::string(name), std::string(text)});
    }
    std::vector<std::vector<std::string>> rows;
  };
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    std::vector<uint8_t> bytes = talvo::sim::GenerateUartStream(seed, (3 << 20) + seed * 777);
    // Non-ASCII text must come out as the JSON library writes it.
    bytes.insert(bytes.end(), {0x00, 0xFF, 0x7F});
    const std::string capture = File("big.bin", std::string(bytes.begin(), bytes.end()));
    Rows expected;
    decoder.LogRenderPos = 0;
    decoder.DecodeEventLog(bytes.data(), bytes.size(), talvo::core::kLogFinal, expected);
    std::string tab;
    for (const auto& r : expected.rows) tab += r[0] + "\t" + r[1] + "\n";

    CliRun t = Cli({"eventlog", "--patterns", patterns, capture});
    EXPECT_EQ(t.exit, 0) << t.err;
    EXPECT_TRUE(t.out == tab) << "TAB rows differ";
    CliRun j = Cli({"eventlog", "--patterns", patterns, "--json", capture});
    EXPECT_EQ(j.exit, 0) << j.err;
    EXPECT_TRUE(j.out == nlohmann::json(expected.rows)
                                 .dump(1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n")
        << "JSON text differs";
  }
  // No rows: an empty array, as before.
  const std::string none = File("none.bin", "");
  CliRun e = Cli({"eventlog", "--patterns", patterns, "--json", none});
  EXPECT_EQ(e.exit, 0) << e.err;
  EXPECT_EQ(e.out, "[]\n");
}

TEST_F(SerialCli, CaptureFromTheSimulatedUartWritesTheCaptureFolder) {
  CliRun r = CliHere({"capture", "--sim", "--seconds", "1", "--baud", "115200"});
  ASSERT_EQ(r.exit, 0) << r.err;

  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(r.err, m, std::regex("Capture folder: (RS232Info_pts(\\d+)_\\d{4}_0000)")))
      << r.err;
  const fs::path folder = dir_ / m[1].str();
  const std::string port = m[2].str();
  ASSERT_TRUE(fs::is_directory(folder));

  // One second at 11520 bytes a second stays under a rollover: the stop file holds it all.
  std::vector<fs::path> stops, rolled;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::regex_match(name, std::regex(R"(Log_\d{6}_0000_Stop\.bin)")))
      stops.push_back(e.path());
    if (std::regex_match(name, std::regex(R"(Log_\d{6}_\d{4}\.bin)"))) rolled.push_back(e.path());
  }
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(rolled.empty());
  const std::string stopBytes = SlurpFile(stops[0]);
  EXPECT_GT(stopBytes.size(), 1000u);
  const std::string raw = SlurpFile(dir_ / ("UartDataBuff_pts" + port + ".bin"));
  ASSERT_GE(raw.size(), stopBytes.size());
  EXPECT_EQ(raw.compare(0, stopBytes.size(), stopBytes), 0);
  // Checked against what the simulated UART (seed 1) really sent, not only against the
  // program's own raw file: the capture is one unbroken run of that stream (what the line held
  // before the port opened was purged).
  const auto sent = talvo::sim::GenerateUartStream(1, raw.size() + 256 * 1024);
  const std::vector<uint8_t> rawBytes(raw.begin(), raw.end());
  ASSERT_GT(rawBytes.size(), 512u);
  auto at = std::search(sent.begin(), sent.end(), rawBytes.begin(), rawBytes.begin() + 512);
  ASSERT_NE(at, sent.end()) << "the capture does not start on the UART's stream";
  ASSERT_GE(static_cast<size_t>(sent.end() - at), rawBytes.size());
  EXPECT_TRUE(std::equal(rawBytes.begin(), rawBytes.end(), at));

  // TotalLog.txt is the final decode of the captured bytes; the command printed the same lines
  // with their colours, and decoding the stop file again gives the same rows.
  const std::string total = SlurpFile(folder / "TotalLog.txt");
  ASSERT_FALSE(total.empty());
  CliRun again = Cli({"eventlog", "--patterns", std::string(TALVO_BIN_DIR) + "/LogSetting.dat",
                      stops[0].string()});
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(r.out, again.out);
  std::string expectedTotal;
  for (const std::string& row : SplitLines(again.out)) {
    expectedTotal += row.substr(row.find('\t') + 1) + "\r\n";
  }
  EXPECT_EQ(total, expectedTotal);
  EXPECT_GE(SplitLines(r.out).size(), 20u);
}

// A full disk during a capture: the raw file stops short under a name that says so, the command
// says which file and why, and exits 1 rather than 0. (The limit is inherited by the command.)
TEST_F(SerialCli, AFullDiskDuringACaptureExitsOne) {
  CliRun r;
  {
    talvo::test::ScopedFileSizeLimit full(4096);
    r = CliHere({"capture", "--sim", "--seconds", "1", "--sim-rate", "20000"});
  }
  EXPECT_EQ(r.exit, 1) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(UartDataBuff_pts\\d+\\.bin)\\.partial")))
      << r.err;
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / m[1].str()));  // no partial file under the whole one's name
  EXPECT_EQ(fs::file_size(dir_ / (m[1].str() + ".partial")), 4096u);
}

// The line hangs up mid-capture (the other end of the pseudo-terminal goes away): the command says
// so, stops and exits 1, and the bytes received before are kept.
TEST_F(SerialCli, AHangUpDuringACaptureIsToldAndExitsOne) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The command must not inherit this end: the line hangs up only once every master is closed.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  struct termios tio;
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  const std::string slavePath = name;
  const fs::path raw =
      dir_ / ("UartDataBuff_pts" + slavePath.substr(slavePath.rfind('/') + 1) + ".bin");
  CliRun r;
  std::thread run([&] { r = CliHere({"capture", "--port", slavePath, "--seconds", "30"}); });
  // Once the command has the port (its raw file exists), bytes go out and then the writer leaves.
  auto until = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 20000 && !cond(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  };
  ASSERT_TRUE(until([&] { return fs::exists(raw); }));
  const std::string bytes(3000, 'Q');
  ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(until([&] { return fs::exists(raw) && fs::file_size(raw) == bytes.size(); }));
  ::close(slave);
  ::close(master);
  run.join();  // the hang-up ends the capture well before its 30 seconds
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find(slavePath + " hung up"), std::string::npos) << r.err;
  EXPECT_EQ(SlurpFile(raw), bytes);
}

TEST_F(SerialCli, BadArgumentsExitTwoAndAPortThatWillNotOpenExitsOne) {
  const std::string patterns = File("LogSetting.dat", kPatterns);
  const std::string capture = File("capture.bin", kCapture);
  const std::string missing = (dir_ / "missing.bin").string();
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"eventlog", capture}, 2},                 // no pattern file
      {{"eventlog", "--patterns", patterns}, 2},  // no capture
      {{"eventlog", "--patterns", patterns, "--final", "--streaming", capture}, 2},
      {{"eventlog", "--patterns", missing, capture}, 2},
      {{"eventlog", "--patterns", patterns, missing}, 2},
      {{"capture", "--sim"}, 2},           // no --seconds
      {{"capture", "--seconds", "1"}, 2},  // no port, no --sim
      {{"capture", "--sim", "--seconds", "1", "--parity", "mark"}, 2},
      {{"capture", "--sim", "--seconds", "1", "--stopbits", "3"}, 2},
      {{"capture", "--sim", "--seconds", "1", "--databits", "4"}, 2},
      {{"capture", "--port", missing, "--seconds", "1"}, 1},  // will not open
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    CliRun r = CliHere(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
