// The flash commands of talvo-cli on the simulated farm, run as a real process. Each process builds
// its own farm, so a write is checked within the same command (--verify).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "core/decode/hex_dump_view.h"

namespace talvo {
namespace {

using FlashCli = testing::CliTest;

std::string View(size_t length, uint8_t value) {
  return core::HexDumpText(std::vector<uint8_t>(length, value));
}

TEST_F(FlashCli, ReadPageShowsDataThenSpareForTheChosenSize) {
  struct Case {
    const char* sectors;
    size_t dataBytes;
  } cases[] = {{"1K", 1024}, {"32K", 32768}};
  for (const auto& c : cases) {
    auto r = Cli({"--sim", "read-page", "--block", "10", "--page", "0", "--sectors", c.sectors});
    ASSERT_EQ(r.exit, 0) << r.err;
    // An unwritten page reads erased, data and spare alike.
    EXPECT_EQ(r.out, "Raw:\r\n" + View(c.dataBytes, 0xFF) + "Spare:\r\n" + View(512, 0xFF))
        << c.sectors;
    EXPECT_NE(r.err.find("Read flash successful"), std::string::npos);
  }
}

TEST_F(FlashCli, WrittenPageReadsBackAndEraseSucceeds) {
  auto w = Cli({"--sim", "write-page", "--block", "10", "--page", "2", "--fill", "5A", "--verify"});
  ASSERT_EQ(w.exit, 0) << w.err;
  const std::string written = "Raw:\r\n" + View(1024, 0x5A);
  EXPECT_NE(w.out.find("Page 0x0002:\r\n" + written), std::string::npos);

  auto e = Cli({"--sim", "erase-block", "--block", "10"});
  EXPECT_EQ(e.exit, 0) << e.err;
  EXPECT_NE(e.err.find("Erase flash successful"), std::string::npos);
}

TEST_F(FlashCli, DbsWritesItsRecordFileInTheCurrentDirectory) {
  auto r = CliHere({"--sim", "dbs", "--page", "0"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto file = dir_ / "TempDBS.bin";
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto size = std::filesystem::file_size(file);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(size % 64, 0u);
  // One shown line per record, after the column header.
  const auto lines = testing::SplitLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(" Block  CH  CE  PN  00 01", 0), 0u) << lines[0];
  EXPECT_EQ(lines.size() - 1, size / 64);
  EXPECT_NE(r.err.find("Complete"), std::string::npos);
}

TEST_F(FlashCli, SystemBlockAndBadArguments) {
  auto s = Cli({"--sim", "sysblk", "9"});
  ASSERT_EQ(s.exit, 0) << s.err;
  EXPECT_EQ(s.out.rfind("Bad Info Block\t", 0), 0u) << s.out;

  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"--sim", "read-page", "--block", "10", "--page", "0", "--sectors", "3K"}, 2},
      {{"--sim", "read-page", "--block", "10"}, 2},  // no page
      {{"--sim", "sysblk", "12"}, 2},
      {{"--sim", "read-page", "--block", "10", "--page", "0", "--device", "7"}, 1},  // none there
      {{"--sim", "read-page", "--block", "10", "--page", "0", "--device", "8"},
       2},  // past the table
  };
  for (const auto& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
}  // namespace talvo
