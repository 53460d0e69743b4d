// The l2p, read-page --lba, chunk-ecc and merge commands of talvo-cli on the simulated farm, run
// as a real process. The farm's first drive arrives with user data at LBAs 0x800 on, each sector
// beginning "TALVO SIM DATA  ", written from the ninth block of its SLC cache on. The cache comes
// after the sixteen system-area blocks 0x10 to 0x1F and has 48 blocks: the data sits in 0x28 (lower
// pages), 0x29 (middle) and 0x2A (upper), and the first TLC block is 0x50.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

using L2pCli = testing::CliTest;

TEST_F(L2pCli, WrittenLbaIsFoundAndItsPageShowsTheData) {
  auto r = Cli({"--sim", "l2p", "--lba", "2049"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = testing::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "FBlock\t0x0028");
  EXPECT_EQ(lines[3], "SectorH\t0x0001");
  EXPECT_EQ(lines[9].rfind("CE\t0x", 0), 0u);
  EXPECT_NE(r.err.find("Complete"), std::string::npos);

  // LBA to Phy, then the page's 1 KiB from chunk 0: the second sector is LBA 2049's.
  auto page = Cli({"--sim", "read-page", "--lba", "2049"});
  ASSERT_EQ(page.exit, 0) << page.err;
  const auto shown = testing::SplitLines(page.out);
  ASSERT_GT(shown.size(), 34u);
  // "Raw:", the column header, 32 lines of sector 0, then sector 1's first line.
  EXPECT_NE(shown[34].find("TALVO SIM DATA"), std::string::npos) << shown[34];
  EXPECT_NE(page.err.find("Block:28 Page:0 Chunk:0 CH/CE:0000"), std::string::npos) << page.err;
  EXPECT_NE(page.err.find("Read flash successful"), std::string::npos);
}

TEST_F(L2pCli, UnwrittenLbaDoesNotExist) {
  auto r = Cli({"--sim", "l2p", "--lba", "5"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("LBA does not exits"), std::string::npos);
  EXPECT_EQ(Cli({"--sim", "read-page", "--lba", "5"}).exit, 1);
}

TEST_F(L2pCli, ChunkEccPrintsTheMemoLines) {
  auto r = Cli({"--sim", "chunk-ecc", "--blocks", "28-29", "--pages", "0-1", "--ch", "1", "--ce",
                "1", "--no-orphan"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = testing::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 4u * 10u);
  EXPECT_EQ(lines[0], "Block:0028, Page:000\r");
  EXPECT_EQ(lines[30], "Block:0029, Page:001\r");
  EXPECT_NE(r.err.find("Read chunk successful"), std::string::npos);
}

TEST_F(L2pCli, MergeSearchAndRun) {
  auto s = Cli({"--sim", "merge", "search"});
  ASSERT_EQ(s.exit, 0) << s.err;
  const auto lines = testing::SplitLines(s.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Seed Offset:\t0x40060000");
  EXPECT_EQ(lines[1], "TLC Start Block:\t0x50");
  EXPECT_EQ(lines[2], "SLC Block 1:\t28");
  EXPECT_EQ(lines[3], "SLC Block 2:\t29");
  EXPECT_EQ(lines[4].rfind("SLC Block 3:\t10 11 12", 0), 0u) << lines[4];

  auto ok = Cli({"--sim", "merge", "run", "--slc", "28,29,2A", "--tlc", "51"});
  EXPECT_EQ(ok.exit, 0) << ok.err;
  EXPECT_EQ(ok.out, "Result:\tSuccess\n");
  auto below = Cli({"--sim", "merge", "run", "--slc", "28,29,2A", "--tlc", "4F"});
  EXPECT_EQ(below.exit, 1);
  EXPECT_EQ(below.out, "Result:\tTLC Block Error\n");
}

TEST_F(L2pCli, MalformedValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  const Case cases[] = {
      {{"--sim", "l2p", "--lba", "12x"}, "--lba"},
      {{"--sim", "l2p", "--lba", "4294967296"}, "--lba"},
      {{"--sim", "read-page", "--lba", "-1"}, "--lba"},
      {{"--sim", "read-page", "--lba", "1", "--block", "10"}, "--block"},
      {{"--sim", "chunk-ecc", "--blocks", "1-G"}, "--blocks"},
      {{"--sim", "chunk-ecc", "--pages", "0-1000"}, "--pages"},
      {{"--sim", "chunk-ecc", "--ch", "4"}, "--ch"},
      {{"--sim", "chunk-ecc", "--ce", "8"}, "--ce"},
      {{"--sim", "merge", "run", "--slc", "10,11", "--tlc", "41"}, "--slc"},
      {{"--sim", "merge", "run", "--slc", "10,11,1G", "--tlc", "41"}, "--slc"},
      {{"--sim", "merge", "run", "--slc", "10,11,12", "--tlc", "12345"}, "--tlc"},
  };
  for (const Case& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exit, 2) << c.args[2] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace talvo
