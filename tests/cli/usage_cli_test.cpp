// How talvo-cli meets a person typing commands: malformed values are usage errors naming their
// option, program options go before or after the command, a mistyped command is named, and the
// window program answers --help without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

using UsageCli = testing::CliTest;

// Each case must fail as a usage error (exit 2) whose stderr names the option and prints nothing
// on stdout. The cases cover malformed hex, empty values, numbers out of range such as a zero page
// count or negative seconds, and options the command does not take.
TEST_F(UsageCli, MalformedOrOutOfRangeValuesAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    // The text that must appear in stderr. For most cases it is the option whose value is bad.
    const char* option;
  } cases[] = {
      {{"--sim", "erase-block", "--block", "O1A"}, "--block"},    // letter O, not zero
      {{"--sim", "erase-block", "--block", "10000"}, "--block"},  // five digits, not cut to four
      {{"--sim", "erase-block", "--block", ""}, "--block"},
      {{"--sim", "read-page", "--block", "10", "--page", "ZZZZ"}, "--page"},
      {{"--sim", "read-page", "--block", "10", "--page", "0", "--chunk", "100"}, "--chunk"},
      {{"--sim", "write-page", "--block", "10", "--page", "0", "--fill", "GG"}, "--fill"},
      {{"--sim", "write-page", "--block", "10", "--page", "0", "--pages", "0"}, "--pages"},
      {{"--sim", "write-page", "--block", "10", "--page", "0", "--pages", "abc"}, "--pages"},
      {{"--sim", "write-page", "--block", "10", "--page", "0", "--option", "0xB5"}, "--option"},
      {{"--sim", "read-page", "--block", "10", "--page", "0", "--chce", "12345"}, "--chce"},
      {{"--sim", "dbs", "--page", "-1"}, "--page"},
      {{"--sim", "dps", "--block", "1G"}, "--block"},
      {{"--sim", "info", "--page", "2", "--device", "9"}, "--device"},
      {{"--sim", "capture", "--seconds", "-1"}, "--seconds"},
      {{"--sim", "capture", "--seconds", "1", "--databits", "9"}, "--databits"},
      {{"--sim", "capture", "--seconds", "1", "--baud", "fast"}, "--baud"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // SCOPED_TRACE attaches the joined command line to every failure inside the loop, since all
    // cases share one set of checks.
    SCOPED_TRACE(shown);
    // CliHere runs the program with dir_ as its working directory, so any file a command writes
    // before failing lands where the listing below looks.
    auto r = CliHere(c.args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Nothing was captured or dumped on the way.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    // After all the cases, only the run's stdout and stderr capture files may sit in dir_.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "stdout" || name == "stderr") << name;
  }
}

// The same program options given before or after the command must produce byte-identical output.
TEST_F(UsageCli, ProgramOptionsAreTakenAfterTheCommandToo) {
  auto before = Cli({"--sim", "--json", "scan"});
  auto after = Cli({"scan", "--sim", "--json"});
  ASSERT_EQ(before.exit, 0) << before.err;
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  // Output that starts with '[' shows --json took effect even when it was given after the command.
  EXPECT_EQ(after.out.rfind("[", 0), 0u);
  // Program options may also follow the command's own options.
  auto info = Cli({"info", "--page", "2", "--sim", "--json"});
  EXPECT_EQ(info.exit, 0) << info.err;
  EXPECT_EQ(info.out.rfind("[", 0), 0u);
}

TEST_F(UsageCli, UnknownCommandIsNamedWithTheListOfCommands) {
  auto r = Cli({"--sim", "erase-blok", "--block", "10"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("Unknown command 'erase-blok'"), std::string::npos) << r.err;
  for (const char* command : {"erase-block", "read-page", "scan", "info", "capture"}) {
    // Each command name is listed on its own line, indented by two spaces. Matching "\n  name\n"
    // therefore checks the list's layout, not just that the word occurs.
    EXPECT_NE(r.err.find("\n  " + std::string(command) + "\n"), std::string::npos) << command;
  }
}

// The expected line is built from the version and build name given to the test build, and ends in
// a single newline.
TEST_F(UsageCli, VersionNamesProgramVersionAndBuild) {
  auto r = Cli({"--version"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, std::string("talvo-cli ") + TALVO_VERSION_FOR_TESTS + " (build " +
                       TALVO_INTERNAL_NAME_FOR_TESTS + ")\n");
}

TEST_F(UsageCli, ScanOfRealDisksThatFindsNoDriveSaysWhyAndFails) {
  // No disk of a development machine carries the tool's controller.
  auto r = Cli({"scan"});
  // Finding no drive is a run-time failure (exit 1), unlike the usage errors, which exit 2.
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The message must give the reason, the capability and group hints, and the simulated command to
  // try instead.
  for (const char* part :
       {"No supported drive was found.", "CAP_SYS_RAWIO", "disk group", "talvo-cli --sim scan"}) {
    EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
  }
}

// Tab captions match regardless of case, and the numeric index 2 gives the same output as the
// caption.
TEST_F(UsageCli, InfoPageTakesTabCaptionsInAnyCase) {
  auto byName = Cli({"--sim", "info", "--page", "Smart Data"});
  ASSERT_EQ(byName.exit, 0) << byName.err;
  for (const char* page : {"Smart Info", "smart info", "SMART DATA", "2"}) {
    auto r = Cli({"--sim", "info", "--page", page});
    EXPECT_EQ(r.exit, 0) << page << ": " << r.err;
    EXPECT_EQ(r.out, byName.out) << page;
  }
  // A caption prefix is not accepted, and the error quotes the full caption "Smart Info".
  auto bad = Cli({"--sim", "info", "--page", "Smart"});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_NE(bad.err.find("(\"Smart Info\")"), std::string::npos) << bad.err;
}

TEST_F(UsageCli, DumpsNameThePathWhereTheFileIs) {
  for (const char* command : {"dbs", "dps"}) {
    auto r = CliHere({"--sim", command});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string file = std::string(command) == "dbs" ? "TempDBS.bin" : "TempDPS.bin";
    // canonical resolves the path to its real absolute form and throws if the file is missing. So
    // this also checks that the dump exists where the message says.
    const auto path = std::filesystem::canonical(dir_ / file);
    EXPECT_NE(r.err.find(file + ": " + path.string() + "\n"), std::string::npos) << r.err;
  }
}

TEST_F(UsageCli, TabsAndLineEndsInsideAValueAreEscaped) {
  // IDENTIFY words 10-19 (serial number): "A<TAB>B<LF>", first character in each word's high byte.
  std::string id(512, '\0');
  id[4] = 0x37;  // a record the decoder takes as valid
  id[5] = static_cast<char>(0xC8);
  // IDENTIFY words are little-endian, so word 10 is bytes 20-21 and its first character goes in
  // byte 21: 'A' then tab. Word 11 gives 'B' then line feed.
  id[21] = 'A';
  id[20] = '\t';
  id[23] = 'B';
  id[22] = '\n';
  auto r = Cli({"decode", "identify", File("identify.bin", id)});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The value's tab and line feed come out as the two-character escapes \t and \n, which keeps
  // label and value on one line.
  EXPECT_NE(r.out.find("WORD 10-19: Serial Number\tA\\tB\\n\n"), std::string::npos) << r.out;
  // Every line keeps its two columns.
  for (const std::string& line : testing::SplitLines(r.out)) {
    // A raw tab or newline inside a value would break the rule of exactly one tab per line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
  }
}

// A port that fails to open ends with exit 1 and the port error, before any capture folder is
// made.
TEST_F(UsageCli, CaptureOnAPortThatDoesNotOpenLeavesNoFolder) {
  auto r = CliHere({"capture", "--port", "/dev/talvo-no-such-port", "--seconds", "1"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Open Comport fail......"), std::string::npos) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    // No entry in the working directory may start with RS232Info_.
    EXPECT_NE(entry.path().filename().string().rfind("RS232Info_", 0), 0u) << entry.path();
  }
}

// talvo-tools run without any display: option errors and --help are answered before the window
// system starts.
testing::CliRun RunTools(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  // With the display variables unset, the window program has no display to connect to. Only
  // answers given before the window system starts can therefore succeed.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                    std::string(TALVO_BIN_DIR) + "/talvo-tools'";
  for (const auto& a : args) cmd += " '" + a + "'";
  const auto out = dir / "stdout", err = dir / "stderr";
  // Output goes to files in dir, and stdin comes from /dev/null so the program cannot wait on
  // input.
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  testing::CliRun r;
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status. A run ended by a signal maps to -1, which fails every
  // exit-code expectation.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::SlurpFile(out);
  r.err = testing::SlurpFile(err);
  return r;
}

// The test is skipped when the window program binary was not built.
TEST_F(UsageCli, WindowProgramAnswersHelpAndBadPagesWithoutADisplay) {
  // A build without the window program (the sanitizer pass over the core) has nothing to run.
  if (!std::filesystem::exists(std::string(TALVO_BIN_DIR) + "/talvo-tools")) {
    GTEST_SKIP() << "talvo-tools is not built here";
  }
  auto help = RunTools({"--help"}, dir_);
  EXPECT_EQ(help.exit, 0) << help.err;
  EXPECT_NE(help.out.find("--simulate"), std::string::npos) << help.out;
  // An index above the range, a negative one and a word must all be refused with exit 2 and the
  // same message.
  for (const char* page : {"99", "-1", "two"}) {
    auto bad =
        RunTools({"--simulate", "--screenshot", (dir_ / "x.png").string(), "--page", page}, dir_);
    EXPECT_EQ(bad.exit, 2) << page;
    EXPECT_NE(bad.err.find("--page takes a page index from 0 to 25"), std::string::npos) << bad.err;
    // The screenshot must not be written when the page is refused.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
  }
  // A misspelled program option is an error that names it.
  auto unknown = RunTools({"--simulat"}, dir_);
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_NE(unknown.err.find("simulat"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace talvo
