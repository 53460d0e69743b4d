// The orphan and system block dump commands of talvo-cli on the simulated farm, run as a real
// process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "core/util/format.h"
#include "sim/firmware/orphan_tables.h"
#include "sim/sim_platform.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using SystemRecordsCli = testing::CliTest;

// The first supported drive of the farm, as the farm itself describes it.
sim::DriveProfile FirstFarmDrive() {
  sim::SimPlatform platform;
  sim::BuildDefaultFarm(platform);
  return platform.Disk(1)->Profile();
}

TEST_F(SystemRecordsCli, OrphanListsTheDrivesRemapsBetweenTheFramingLines) {
  const auto r = CliHere({"--sim", "orphan"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = testing::SplitLines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      lines.front(),
      "=================================  Remap Table Info  =================================\r");
  EXPECT_EQ(
      lines.back(),
      "======================================================================================\r");
  for (const sim::RemapSetup& remap : sim::RemapsOf(FirstFarmDrive())) {
    const std::string block = core::format("Block: 0x%04X,", remap.block);
    bool listed = false;
    for (const auto& line : lines) listed |= line.rfind(block, 0) == 0;
    // Type 3 is ignored; types 1 and 2 are listed.
    EXPECT_EQ(listed, remap.type != 3) << block;
  }
  EXPECT_NE(r.err.find("Finished...."), std::string::npos);
  // The general layout writes no table files.
  EXPECT_FALSE(fs::exists(dir_ / "DiffEntryBuf.bin"));
}

TEST_F(SystemRecordsCli, DumpsMakeANewDatedFolderInsideOutAndPrintItsPath) {
  const fs::path out = dir_ / "dumps";
  fs::create_directory(out);
  for (const char* command : {"dump-isp", "dump-info"}) {
    const auto first = Cli({"--sim", command, "--out", out.string()});
    ASSERT_EQ(first.exit, 0) << first.err;
    const auto second = Cli({"--sim", command, "--out", out.string()});
    ASSERT_EQ(second.exit, 0) << second.err;
    const fs::path a = first.out.substr(0, first.out.size() - 1);
    const fs::path b = second.out.substr(0, second.out.size() - 1);
    EXPECT_EQ(a.parent_path(), out);
    const std::string prefix = command == std::string("dump-isp") ? "DumpISP_" : "DumpInfo_";
    EXPECT_EQ(a.filename().string().rfind(prefix, 0), 0u) << a;
    EXPECT_EQ(a.filename().string().substr(prefix.size() + 4), "_0000");
    EXPECT_EQ(b.filename().string().substr(prefix.size() + 4), "_0001");
    // A binary and a text file for each of the four blocks.
    EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 8);
  }
  // Without --out the folder is made in the current directory.
  const auto here = CliHere({"--sim", "dump-isp"});
  ASSERT_EQ(here.exit, 0) << here.err;
  EXPECT_EQ(fs::path(here.out.substr(0, here.out.size() - 1)).parent_path(), fs::canonical(dir_));
}

TEST_F(SystemRecordsCli, BadValuesAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  for (const Case& c : {Case{{"--sim", "dump-isp", "--out", (dir_ / "missing").string()}, "--out"},
                        Case{{"--sim", "dump-info", "--device", "9"}, "--device"},
                        Case{{"--sim", "orphan", "--device", "x"}, "--device"}}) {
    const auto r = Cli(c.args);
    EXPECT_EQ(r.exit, 2) << c.option;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace talvo
