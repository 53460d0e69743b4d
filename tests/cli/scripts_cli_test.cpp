// fa, wpro and diagnose of talvo-cli on the simulated farm, run as a real process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

using ScriptsCli = testing::CliTest;

// True when any line of `text` equals `line`, either exactly or followed by "\r". Some commands
// end their lines with "\r", as diagnose does.
bool HasLine(const std::string& text, const std::string& line) {
  for (const auto& l : testing::SplitLines(text)) {
    if (l == line || l == line + "\r") return true;
  }
  return false;
}

TEST_F(ScriptsCli, FaListAndRun) {
  auto list = Cli({"--sim", "fa", "list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  // Each line of the list is a command name, a tab, and its setting.
  EXPECT_TRUE(HasLine(list.out, "Read Firmware Info\tSetting: (F0/B0)")) << list.out;

  // --param takes "label=value", where the label is the parameter's full text, parentheses
  // included. The value 0x1 is printed back as "Sensor\t0x01".
  auto run = Cli({"--sim", "fa", "run", "Read Thermal Sensor", "--param",
                  "Sensor (0 = controller, 1-4 = NAND)=0x1"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(HasLine(run.out, "Sensor\t0x01")) << run.out;
  EXPECT_NE(run.err.find("Command Successful"), std::string::npos);

  // The echo command shows the block the drive received: the data-length byte at 12.
  auto echo = Cli({"--sim", "fa", "run", "Echo Command Block (ISP only)", "--length", "3"});
  ASSERT_EQ(echo.exit, 0) << echo.err;
  // --length 3 shows up as the byte 03 at offset 12 of the echoed block.
  EXPECT_NE(echo.out.find("00000000 F0 B4 34 12 12 34 89 AB CD EF 00 00 03"), std::string::npos)
      << echo.out;

  // A command marked for ROM debug only is refused on the ISP-mode drive with exit 1, not 2.
  auto refused = Cli({"--sim", "fa", "run", "ROM Debug Status (ROM debug only)"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("ISP mode can't support this CMD"), std::string::npos);
}

// Data-out commands are refused with exit 1 until --yes is given. A --length of 0 is also refused,
// with "Data Length Fail....".
TEST_F(ScriptsCli, FaDataOutNeedsItsFileAndConfirmation) {
  const std::string data = File("data.bin", std::string(512, 'Z'));
  auto unconfirmed = Cli({"--sim", "fa", "run", "Write Scratch Buffer", "--file", data});
  EXPECT_EQ(unconfirmed.exit, 1);
  auto sent = Cli({"--sim", "fa", "run", "Write Scratch Buffer", "--file", data, "--yes"});
  EXPECT_EQ(sent.exit, 0) << sent.err;
  auto zero =
      Cli({"--sim", "fa", "run", "Write Scratch Buffer", "--file", data, "--yes", "--length", "0"});
  EXPECT_EQ(zero.exit, 1);
  EXPECT_NE(zero.err.find("Data Length Fail...."), std::string::npos);
}

TEST_F(ScriptsCli, BadValuesAreUsageErrors) {
  // Every case has to exit 2 with a message on stderr. Record 0 is refused here, while record 1 is
  // accepted in WproSearchAndShow.
  const std::vector<std::vector<std::string>> cases = {
      {"--sim", "fa", "run", "No Such Command"},
      {"--sim", "fa", "run", "Read Thermal Sensor", "--param", "Nope=1"},
      {"--sim", "fa", "run", "Read Thermal Sensor", "--param",
       "Sensor (0 = controller, 1-4 = NAND)=zz"},
      {"--sim", "fa", "run", "Read Firmware Info", "--length", "2049"},
      {"--sim", "wpro", "show", "System Log", "--record", "0"},
      {"--sim", "diagnose", "--device", "x"},
  };
  for (const auto& args : cases) {
    auto r = Cli(args);
    EXPECT_EQ(r.exit, 2) << args.back() << "\n" << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(ScriptsCli, WproSearchAndShow) {
  // The search writes WPROBuff/WPROInfo.ini. CliHere is used so that folder can be checked under
  // dir_.
  auto search = CliHere({"--sim", "wpro", "search"});
  ASSERT_EQ(search.exit, 0) << search.err;
  // Three blocks are listed in found order, each followed by a tab and a mark. Only 0x000E carries
  // "selected".
  EXPECT_EQ(testing::SplitLines(search.out),
            (std::vector<std::string>{"0x000D\t", "0x000C\t", "0x000E\tselected"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "WPROBuff" / "WPROInfo.ini"));

  auto show = CliHere({"--sim", "wpro", "show", "System Log", "--record", "1"});
  ASSERT_EQ(show.exit, 0) << show.err;
  // The System Log has three records, numbered from 1, so record 4 below is a usage error.
  EXPECT_NE(show.err.find("Record 1/3"), std::string::npos) << show.err;
  EXPECT_TRUE(HasLine(show.out, "Signature\tSYSLOG"));
  auto beyond = CliHere({"--sim", "wpro", "show", "System Log", "--record", "4"});
  EXPECT_EQ(beyond.exit, 2);
}

TEST_F(ScriptsCli, DiagnoseExitsByVerdict) {
  // The demo farm's first drive runs with its system flag clear: a firmware-critical drive.
  auto r = CliHere({"--sim", "diagnose"});
  // The Critical_For_FW verdict makes the command exit 1.
  EXPECT_EQ(r.exit, 1) << r.err;
  const auto lines = testing::SplitLines(r.out);
  ASSERT_GE(lines.size(), 3u);
  // Every diagnose line ends in "\r", so exact comparisons include it.
  EXPECT_EQ(lines[0], "==========================================\r");
  EXPECT_EQ(lines.back(), "Critical_For_FW\r");
  EXPECT_TRUE(HasLine(r.out, "Check System Flag................Fail"));

  // With no drive 7, nothing is checked. The run still exits 1 and prints that as its last line.
  auto none = CliHere({"--sim", "diagnose", "--device", "7"});
  EXPECT_EQ(none.exit, 1);
  EXPECT_EQ(testing::SplitLines(none.out).back(), "No drive checked\r");
}

}  // namespace
}  // namespace talvo
