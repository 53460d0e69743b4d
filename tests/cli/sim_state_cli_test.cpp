// The simulated farm's state folder (--sim-state DIR) across real talvo-cli processes: what one
// process writes the next reads, a killed writer leaves each page old or new, and a second process
// on a folder in use is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "core/decode/hex_dump_view.h"
#include "core/util/format.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

std::string View(size_t length, uint8_t value) {
  return core::HexDumpText(std::vector<uint8_t>(length, value));
}
std::string PageText(uint8_t value) {
  return "Raw:\r\n" + View(1024, value) + "Spare:\r\n" + View(512, 0xFF);
}

bool Until(const std::function<bool()>& cond) {
  for (int i = 0; i < 60000 && !cond(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class SimStateCli : public testing::CliTest {
 protected:
  void TearDown() override {
    if (writer_ > 0) {
      ::kill(writer_, SIGKILL);
      ::waitpid(writer_, nullptr, 0);
    }
    CliTest::TearDown();
  }
  std::string State() const { return (dir_ / "state").string(); }
  testing::CliRun WithState(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim-state", State()});
    return Cli(args);
  }
  // Starts talvo-cli in the background (output discarded); the test ends it.
  void StartWriter(const std::vector<std::string>& args) {
    writer_ = ::fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string program = std::string(TALVO_BIN_DIR) + "/talvo-cli";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  int PageFiles() const {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(State(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().rfind("page-", 0) == 0) ++n;
    }
    return n;
  }
  pid_t writer_ = -1;
};

TEST_F(SimStateCli, WhatOneProcessChangesTheNextReadsBack) {
  // The first vendor drive's block 0x0C holds the factory's records; block 0x10 is blank.
  const auto factory = Cli({"--sim", "read-page", "--block", "0C", "--page", "0"});
  ASSERT_EQ(factory.exit, 0) << factory.err;
  ASSERT_NE(factory.out, PageText(0xFF)) << "block 0x0C must hold factory data for this test";

  struct Step {
    std::vector<std::string> args;
  } writes[] = {
      {{"write-page", "--block", "10", "--page", "2", "--fill", "5A"}},
      {{"erase-block", "--block", "0C"}},
      {{"lba-write", "--lba", "1000", "--count", "3", "--fill", "A7"}},
      {{"mem-write", "--addr", "40002000", "--sectors", "2", "--fill", "C3"}},
  };
  for (const auto& w : writes) {
    const auto r = WithState(w.args);
    ASSERT_EQ(r.exit, 0) << w.args[0] << ": " << r.err;
  }
  struct Check {
    std::vector<std::string> args;
    std::string expected;  // what the writes above were given
  } checks[] = {
      {{"read-page", "--block", "10", "--page", "2"}, PageText(0x5A)},
      {{"read-page", "--block", "0C", "--page", "0"}, PageText(0xFF)},
      {{"lba-read", "--lba", "1000", "--count", "3"}, View(3 * 512, 0xA7)},
      {{"mem-read", "--addr", "40002000", "--sectors", "2"}, View(1024, 0xC3)},
  };
  for (const auto& c : checks) {
    const auto r = WithState(c.args);
    ASSERT_EQ(r.exit, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.args[0];
  }
  // The firmware revision a microcode download set and the code mode last too (the image's
  // revision is SIMFW200; Reset CPU leaves the controller in ROM code).
  ASSERT_EQ(
      WithState({"microcode", std::string(TALVO_BIN_DIR) + "/sim_microcode_SIMFW200.bin"}).exit, 0);
  ASSERT_EQ(WithState({"reset-cpu", "--force"}).exit, 0);
  const auto scan = WithState({"scan"});
  EXPECT_NE(scan.out.find("ASPI:0\nROM Code Mode\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("Firmware Rev: SIMFW200\n"), std::string::npos) << scan.out;

  // Without the folder the farm starts fresh.
  const auto freshScan = Cli({"--sim", "scan"});
  EXPECT_NE(freshScan.out.find("ASPI:0\nISP Code Mode\n"), std::string::npos) << freshScan.out;
  EXPECT_NE(freshScan.out.find("Firmware Rev: SIMFW100\n"), std::string::npos) << freshScan.out;
  const auto fresh = Cli({"--sim", "read-page", "--block", "10", "--page", "2"});
  EXPECT_EQ(fresh.out, PageText(0xFF));
  const auto freshFactory = Cli({"--sim", "read-page", "--block", "0C", "--page", "0"});
  EXPECT_EQ(freshFactory.out, factory.out);
}

TEST_F(SimStateCli, AKilledWriterLeavesEachPageOldOrNew) {
  constexpr int kPages = 40;
  // A slow drive (the default farm's first vendor drive, disk 1) keeps the write going long
  // after its first pages are saved.
  StartWriter({"--sim-state", State(), "--sim-fault", "slow=10@1", "write-page", "--block", "10",
               "--page", "0", "--pages", std::to_string(kPages), "--fill", "3C"});
  ASSERT_TRUE(Until([&] { return PageFiles() >= 2; }));
  ASSERT_EQ(::kill(writer_, SIGKILL), 0);
  ASSERT_EQ(::waitpid(writer_, nullptr, 0), writer_);
  writer_ = -1;

  int written = 0;
  for (int page = 0; page < kPages; ++page) {
    const auto read =
        WithState({"read-page", "--block", "10", "--page", core::format("%04X", page)});
    ASSERT_EQ(read.exit, 0) << read.err;
    const bool isNew = read.out == PageText(0x3C);
    EXPECT_TRUE(isNew || read.out == PageText(0xFF)) << "page " << page << " is torn";
    // The pages were written in order: once one is old, every later one is too.
    if (isNew) {
      EXPECT_EQ(written, page) << "page " << page << " is new after an old one";
      ++written;
    }
  }
  EXPECT_GE(written, 1);
  EXPECT_LT(written, kPages) << "the writer ended before it was killed";
}

TEST_F(SimStateCli, ASecondProcessOnAFolderInUseIsRefused) {
  StartWriter({"--sim-state", State(), "--sim-fault", "slow=10@1", "write-page", "--block", "10",
               "--page", "0", "--pages", "40", "--fill", "3C"});
  ASSERT_TRUE(Until([&] { return PageFiles() >= 1; }));
  const auto second = WithState({"read-page", "--block", "10", "--page", "0"});
  EXPECT_EQ(second.exit, 2);
  EXPECT_NE(second.err.find("--sim-state"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find(State() + " is in use by another process"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.out, "");
}

TEST_F(SimStateCli, DamagedOrForeignStateIsRefusedNamingTheFile) {
  ASSERT_EQ(WithState({"write-page", "--block", "10", "--page", "2", "--fill", "5A"}).exit, 0);
  // The default farm's first drive with the vendor firmware is disk 1.
  const fs::path driveFile = fs::path(State()) / "disk1" / "drive.bin";
  ASSERT_TRUE(fs::exists(driveFile));
  const std::string good = testing::SlurpFile(driveFile);

  // A farm whose drives differ: the folder holds another drive's state.
  const auto foreign = Cli({"--sim-farm", std::string(TALVO_SOURCE_DIR) + "/data/sim/lab8.json",
                            "--sim-state", State(), "scan"});
  EXPECT_EQ(foreign.exit, 2) << foreign.err;
  EXPECT_NE(foreign.err.find("another drive"), std::string::npos) << foreign.err;

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not a state file", "hello, this is not a drive" + std::string(200, '\0')},
      {"trailing bytes", good + "x"},
  };
  for (const auto& c : cases) {
    std::ofstream(driveFile, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto r = WithState({"read-page", "--block", "10", "--page", "2"});
    EXPECT_EQ(r.exit, 2) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("--sim-state: " + driveFile.string()), std::string::npos)
        << c.what << ": " << r.err;
  }
}

// A disk that takes no more (a file size limit plays it): the command's own work goes on, the run
// ends with exit 1 saying the state was not saved, and the folder keeps the state before.
TEST_F(SimStateCli, AStateThatCannotBeSavedIsToldAndTheFolderKeepsTheOldOne) {
  const std::string cmd = "trap '' XFSZ; ulimit -f 8; exec '" + std::string(TALVO_BIN_DIR) +
                          "/talvo-cli' --sim-state '" + State() +
                          "' write-page --block 10 --page 2 --fill 5A >'" +
                          (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
  const int status = std::system(("bash -c \"" + cmd + "\"").c_str());
  const std::string err = testing::SlurpFile(dir_ / "stderr");
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << err;
  EXPECT_NE(err.find("--sim-state: the drives' state could not be saved: " + State() + "/disk1/"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  const auto after = WithState({"read-page", "--block", "10", "--page", "2"});
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.out, PageText(0xFF));
  for (const auto& e : fs::directory_iterator(fs::path(State()) / "disk1")) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

TEST_F(SimStateCli, TheWindowProgramUsesTheFolderAndIsRefusedOneInUse) {
  const std::string tools = std::string(TALVO_BIN_DIR) + "/talvo-tools";
  // A build without the window program (the sanitizer pass over the core) has nothing to run.
  if (!fs::exists(tools)) GTEST_SKIP() << "talvo-tools is not built here";
  auto runTools = [&] {
    const std::string cmd = "env QT_QPA_PLATFORM=offscreen '" + tools + "' --sim-state '" +
                            State() + "' --screenshot '" + (dir_ / "x.png").string() + "' >'" +
                            (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() +
                            "' </dev/null";
    const int status = std::system(cmd.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                          testing::SlurpFile(dir_ / "stderr"));
  };
  ASSERT_EQ(WithState({"write-page", "--block", "10", "--page", "2", "--fill", "5A"}).exit, 0);
  {
    // Another process (this test) holds the folder.
    const int lock = ::open((fs::path(State()) / "lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto [exit, err] = runTools();
    ::close(lock);
    EXPECT_EQ(exit, 2) << err;
    EXPECT_NE(err.find(State() + " is in use by another process"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  }
  // Free again: the window starts on the state and leaves the page as the writer left it.
  const auto [exit, err] = runTools();
  EXPECT_EQ(exit, 0) << err;
  EXPECT_TRUE(fs::exists(dir_ / "x.png"));
  EXPECT_EQ(WithState({"read-page", "--block", "10", "--page", "2"}).out, PageText(0x5A));
}

}  // namespace
}  // namespace talvo
