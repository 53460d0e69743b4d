// The wear and bad-block commands of talvo-cli on the simulated farm, run as a real process and
// checked against the farm drive's own records.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"
#include "sim/sim_platform.h"

namespace talvo {
namespace {

using DiagnosisCli = testing::CliTest;
using testing::SplitLines;

// The first supported drive of the farm: the one the commands use by default.
sim::DriveProfile FarmDrive() {
  // A fresh default farm is built only to read disk 1's profile. The profile is returned by value,
  // so it outlives the farm.
  sim::SimPlatform farm;
  sim::BuildDefaultFarm(farm);
  return farm.Disk(1)->Profile();
}

// CliHere runs the process in the fixture's directory dir_, which is where the command writes its
// bitmap files.
TEST_F(DiagnosisCli, BadBlocksPrintsTheGridsAndListsAndWritesTheBitmaps) {
  const auto r = CliHere({"--sim", "badblocks"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = SplitLines(r.out);
  const sim::DriveProfile p = FarmDrive();
  const auto original = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Original);

  ASSERT_GE(lines.size(), 60u);
  EXPECT_EQ(lines[0], "Original Bad Block Diagnosis");
  EXPECT_EQ(lines[1], "\tCH0\tCH1\tCH2\tCH3\tCH4\tCH5\tCH6\tCH7");
  for (int ce = 0; ce < 8; ++ce) {
    std::string expected = "CE" + std::to_string(ce);
    for (int ch = 0; ch < 8; ++ch) {
      int n = 0;
      // Each cell counts the Original factory bad blocks whose channel and CE both match. Every
      // match adds 1 through the bool sum.
      for (const auto& b : original) n += b.channel == ch && b.ce == ce;
      expected += "\t" + std::to_string(n);
    }
    EXPECT_EQ(lines[2 + ce], expected);
  }
  const char* captions[] = {"Run Time Bad Block Diagnosis",
                            "Total Bad Block Diagnosis(Original+Pretest)",
                            "Total Bad Block Diagnosis(Org+Pretest+RunTime)",
                            "Erase Bad Block Diagnosis", "Program Bad Block Diagnosis"};
  for (int g = 0; g < 5; ++g) EXPECT_EQ(lines[10 * (g + 1)], captions[g]);
  EXPECT_EQ(lines[60], "Original Bad Block");
  EXPECT_EQ(lines[61], "No\tFBlock\tCH\tCE\tPlane\tDie");
  // List rows are numbered from 1.
  EXPECT_EQ(lines[62].substr(0, 2), "1\t");
  // The Original list is its caption, a column header and one row per block, so the next caption
  // follows it. For example, with 7 blocks it sits at 62+7=69.
  EXPECT_EQ(lines[62 + original.size()], "Total Bad Block( * is Run Time Bad Block)");

  // The bitmap files, in the current directory, as the drive keeps them.
  for (const auto& [name, key] :
       {std::pair{"Diag_Org.bin", 1}, {"Diag_Total.bin", 4}, {"Diag_Erase.bin", 2}}) {
    // Each file must match byte for byte a 262144-byte buffer that the farm's own
    // DiagnosisBitmapSlice fills for that file's key (1, 4 or 2).
    std::vector<uint8_t> expected(262144);
    sim::DiagnosisBitmapSlice(p, key, 0, expected);
    EXPECT_EQ(testing::SlurpFile(dir_ / name), std::string(expected.begin(), expected.end()));
    // stderr names each written file by its full path.
    EXPECT_NE(r.err.find((dir_ / name).string()), std::string::npos) << r.err;
  }

  // --die 0 selects the drive's only die. The JSON then carries the six grids and three lists as
  // arrays.
  const auto j = CliHere({"--sim", "--json", "badblocks", "--die", "0"});
  ASSERT_EQ(j.exit, 0) << j.err;
  const auto doc = nlohmann::json::parse(j.out);
  ASSERT_EQ(doc["grids"].size(), 6u);
  ASSERT_EQ(doc["lists"].size(), 3u);
  EXPECT_EQ(doc["grids"][0]["name"], "SG_OrgBadBlock");
  EXPECT_EQ(doc["grids"][0]["rows"][2][1], SplitLines(r.out)[3].substr(4, 1));
  EXPECT_EQ(doc["lists"][0]["rows"].size(), original.size());
}

// Each bad value exits with code 2, and stderr must name the option that carried it.
TEST_F(DiagnosisCli, BadValuesAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  const Case cases[] = {
      {{"--sim", "badblocks", "--die", "4"}, "--die"},
      {{"--sim", "badblocks", "--die", "1"}, "--die"},  // the drive has one die
      {{"--sim", "distribution", "--block", "G0", "--page", "0"}, "--block"},
      {{"--sim", "distribution", "--block", "10", "--page", "12345"}, "--page"},
      {{"--sim", "distribution", "--block", "10", "--page", "0", "--option", "1FF"}, "--option"},
      {{"--sim", "distribution", "--block", "10", "--page", "0", "--chce", "-1"}, "--chce"},
  };
  for (const Case& c : cases) {
    const auto r = Cli(c.args);
    EXPECT_EQ(r.exit, 2) << c.option;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
}

TEST_F(DiagnosisCli, EraseCountRowsAndTheReport) {
  const sim::DriveProfile p = FarmDrive();
  const auto counts = sim::BuildEraseCounts(p);
  const auto card = sim::BuildCardInfo(p);
  // Both values are 16-bit little-endian: the first block comes from card bytes 0x30 and 0x31, the
  // end from erase-count bytes 16384 and 16385. For example, bytes 0x10 and 0x02 give 0x0210. Rows
  // cover blocks first to n-1.
  const int first = card[0x30] | card[0x31] << 8;
  const int n = counts[16384] | counts[16385] << 8;

  const auto rows = Cli({"--sim", "erase-count"});
  ASSERT_EQ(rows.exit, 0) << rows.err;
  const auto lines = SplitLines(rows.out);
  ASSERT_EQ(lines.size(), size_t(n - first));
  uint32_t total = 0;
  for (int b = first; b < n; ++b) {
    // Each block's count sits little-endian at offset 2*b. 0xFFFF means a bad block. Otherwise
    // only the low 15 bits show, so 0x8123 prints as 0x0123, and only those counts add to total.
    const uint16_t e = counts[2 * b] | counts[2 * b + 1] << 8;
    char row[32];
    if (e == 0xFFFF) {
      std::snprintf(row, sizeof row, "0x%04X\tBad Block", b);
    } else {
      std::snprintf(row, sizeof row, "0x%04X\t0x%04X", b, e & 0x7FFF);
      total += e & 0x7FFF;
    }
    EXPECT_EQ(lines[b - first], row);
  }

  const auto report = Cli({"--sim", "erase-count", "--report", (dir_ / "wear.rpt").string()});
  ASSERT_EQ(report.exit, 0) << report.err;
  const std::string text = testing::SlurpFile(dir_ / "wear.rpt");
  // The report file uses CR LF line ends.
  EXPECT_TRUE(text.starts_with("Host Write Sector Count(Since Power On) \r\n"));
  ASSERT_GT(total, 65535u);  // the farm drive's total needs more than 16 bits
  char tail[64];
  // The total appears in hex and decimal. For example, 70000 shows as "0x11170(70000)".
  std::snprintf(tail, sizeof tail, "Total Erase Count= 0x%X(%u)\r\n", total, total);
  EXPECT_NE(text.find(tail), std::string::npos);
  // The report holds one line per block row plus four more lines.
  EXPECT_EQ(SplitLines(text).size(), size_t(n - first) + 4);
}

// The 255 rows run from value 01 to FF. The block and chce arguments are hex, as the call with
// 0x20 and 0x11 below shows.
TEST_F(DiagnosisCli, DistributionPrints255Values) {
  const auto r = Cli({"--sim", "distribution", "--block", "20", "--page", "3", "--chce", "11"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 255u);
  const auto a = sim::DistributionCounts(FarmDrive(), 0x20, 3, 0x11);
  // Row 01 shows the difference between the first two entries of the farm's distribution counts.
  EXPECT_EQ(lines[0], "01\t" + std::to_string(a[1] - a[0]));
  EXPECT_EQ(lines[254].substr(0, 3), "FF\t");
  EXPECT_NE(r.err.find("Read Distribution successful"), std::string::npos);
}

}  // namespace
}  // namespace talvo
