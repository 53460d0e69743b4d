// Erase counts (Show Analyze rows and points, the Save Erase Count report) and the read-level
// distribution histogram, on hand-made tables and on the simulated drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/flash/distribution.h"
#include "core/flash/erase_count.h"
#include "flash_rig.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SmallDrive;

// An erase-count table: `entries` from block 0, count word `count`.
std::vector<uint8_t> Table(const std::vector<uint16_t>& entries, int16_t count) {
  // The table starts zero-filled, so blocks past the given entries read as erase count 0.
  std::vector<uint8_t> t(kEraseCountTableBytes, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry is a little-endian 16-bit word at offset 2 × block.
    t[2 * i] = entries[i] & 0xFF;
    t[2 * i + 1] = entries[i] >> 8;
  }
  // The block count is a little-endian word at byte 16384, right after room for 8192 entries. A
  // negative count is stored in two's complement, so -5 becomes 0xFFFB.
  t[16384] = static_cast<uint16_t>(count) & 0xFF;
  t[16385] = static_cast<uint16_t>(count) >> 8;
  return t;
}

// `bad` is printed as the Bad Block Count as given; it is not counted from the entries.
std::string Report(const std::vector<uint16_t>& entries, int16_t count, uint16_t first,
                   uint32_t bad) {
  const auto t = Table(entries, count);
  return EraseCountReport(ParseEraseCounts(t.data(), t.size(), first), bad);
}

TEST(EraseCount, ReportMarksMinAndMaxSkipsBadBlocksAndSums) {
  // Block 0 lies below the first F-block; 0x8005 carries the flag bit and counts as 5.
  const std::string report = Report({9999, 0x0010, 0xFFFF, 0x8005, 0x0030, 0x0010}, 6, 1, 7);
  // FBlocks 1 to 5 are listed and the 0xFFFF entry prints as 0000 -- Bad Block. The total
  // 16+5+48+16 = 85 leaves out block 0 and the bad block. The bad count 7 is the argument, not the
  // single 0xFFFF entry.
  EXPECT_EQ(report,
            "Host Write Sector Count(Since Power On) \r\n"
            "FBlock= 0001(0x0001)    Erase Count= 0016\r\n"
            "FBlock= 0002(0x0002)    Erase Count= 0000 -- Bad Block\r\n"
            "FBlock= 0003(0x0003)    Erase Count= 0005 -- Min Erase Cnt\r\n"
            "FBlock= 0004(0x0004)    Erase Count= 0048 -- Max Erase Cnt\r\n"
            "FBlock= 0005(0x0005)    Erase Count= 0016\r\n"
            "-----------------------------------------------------\r\n"
            "Total Erase Count= 0x55(85)\r\n"
            "Bad Block Count= 0x7(7)\r\n");
}

TEST(EraseCount, TotalIsNotWrappedAt16Bits) {
  // Three worn blocks of 30000 erases: 90000 would read 24464 in a 16-bit sum.
  const std::string report = Report({30000, 30000, 30000}, 3, 0, 0);
  // 90000 is 0x15F90, so the sum must be kept wider than 16 bits.
  EXPECT_NE(report.find("Total Erase Count= 0x15F90(90000)\r\n"), std::string::npos) << report;
}

TEST(EraseCount, EqualCountsAreAllMinAndCountsAreClamped) {
  const std::string same = Report({40, 40, 40}, 3, 0, 0);
  // Header, three rows, separator, total and bad count make seven CR LF lines.
  EXPECT_EQ(std::count(same.begin(), same.end(), '\n'), 7);
  size_t mins = 0;
  // When all counts are equal, every row is marked min and none is marked max.
  for (size_t at = 0; (at = same.find("-- Min Erase Cnt", at)) != std::string::npos; ++at) ++mins;
  EXPECT_EQ(mins, 3u);
  EXPECT_EQ(same.find("Max Erase Cnt"), std::string::npos);

  // 9000 blocks are 8192; a negative count lists nothing.
  const auto big = Table(std::vector<uint16_t>(8192, 1), 9000);
  // The count 9000 is clamped to 8192, the number of 2-byte entries that fit before the count
  // word.
  EXPECT_EQ(ParseEraseCounts(big.data(), big.size(), 0).size(), 8192u);
  // A negative count gives no rows and a zero total, while the bad count still prints as given.
  EXPECT_EQ(Report({1, 2, 3}, -5, 0, 2),
            "Host Write Sector Count(Since Power On) \r\n"
            "-----------------------------------------------------\r\n"
            "Total Erase Count= 0x0(0)\r\n"
            "Bad Block Count= 0x2(2)\r\n");
  // A bad block's row shows "Bad Block" in place of its count; other rows show the count as 0x and
  // four hex digits.
  EXPECT_EQ(EraseCountRow({0x12, true, 0}), (TextRow{"0x0012", "Bad Block"}));
  EXPECT_EQ(EraseCountRow({0x12, false, 5}), (TextRow{"0x0012", "0x0005"}));
}

TEST(EraseCount, SaveWritesTheDrivesCountsAndCancelWritesNothing) {
  FlashRig rig{sim::DriveProfile()};  // enough blocks to have bad ones
  const auto counts = sim::BuildEraseCounts(rig.drive->Profile());
  const uint8_t* card = rig.Card();
  // The first F-block is the little-endian word at card bytes 0x30-0x31, and the block count is
  // the table's word at 16384-16385.
  const uint16_t first = card[0x30] | (card[0x31] << 8);
  const int n = counts[16384] | (counts[16385] << 8);
  // What the drive's table says, computed here from the raw entries.
  uint32_t total = 0, bad = 0;
  // min starts at 0x7FFF, the largest 15-bit count, so any masked count can lower it.
  uint16_t min = 0x7FFF, max = 0;
  for (int b = first; b < n; ++b) {
    const uint16_t e = counts[2 * b] | (counts[2 * b + 1] << 8);
    // 0xFFFF marks a bad block, which is counted and kept out of total, min and max. Every other
    // entry drops bit 15 before use.
    if (e == 0xFFFF) {
      ++bad;
      continue;
    }
    total += e & 0x7FFF;
    min = std::min<uint16_t>(min, e & 0x7FFF);
    max = std::max<uint16_t>(max, e & 0x7FFF);
  }
  ASSERT_GT(bad, 0u);
  const std::string path = rig.home.Path() + "/wear";
  rig.ui.saveFileAnswers.push_back(path);
  // The dialog answer has no extension, and ".txt" is appended to form the saved path.
  EXPECT_EQ(SaveEraseCount(*rig.state), path + ".txt");
  std::ifstream in(path + ".txt", std::ios::binary);
  // The file is read as binary so the CR LF endings stay as written.
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto id = sim::BuildFlashIdBlock(rig.drive->Profile());
  // The report's bad count is the sum of three little-endian words in the flash ID block, at 0x10,
  // 336+0x3C and 336+0x3E. It is not the number of 0xFFFF entries in the table.
  const uint32_t badTotal = (id[0x10] | id[0x11] << 8) + (id[336 + 0x3C] | id[336 + 0x3D] << 8) +
                            (id[336 + 0x3E] | id[336 + 0x3F] << 8);
  char line[128];
  std::snprintf(line, sizeof line, "Total Erase Count= 0x%X(%u)\r\nBad Block Count= 0x%X(%u)\r\n",
                total, total, badTotal, badTotal);
  EXPECT_TRUE(text.ends_with(line)) << text.substr(text.size() - 120);
  std::snprintf(line, sizeof line, "Erase Count= %04u -- Min Erase Cnt\r\n", min);
  EXPECT_NE(text.find(line), std::string::npos);
  std::snprintf(line, sizeof line, "Erase Count= %04u -- Max Erase Cnt\r\n", max);
  EXPECT_NE(text.find(line), std::string::npos);
  size_t badLines = 0;
  for (size_t at = 0; (at = text.find("-- Bad Block\r\n", at)) != std::string::npos; ++at) {
    ++badLines;
  }
  // The Bad Block rows still match the table's 0xFFFF entries one for one.
  EXPECT_EQ(badLines, bad);
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::SaveFile)[0].text, "txt|*.txt");

  // Cancel: nothing written, nothing said. Save Info's folder: no dialog at all.
  std::filesystem::remove(path + ".txt");
  // A nullopt answer stands for a cancelled save dialog.
  rig.ui.saveFileAnswers.push_back(std::nullopt);
  EXPECT_EQ(SaveEraseCount(*rig.state), "");
  EXPECT_FALSE(std::filesystem::exists(path + ".txt"));
  const std::string folder = rig.home.Path();
  // Given a folder, the report goes to EraseCnt.txt there with no dialog and no message.
  EXPECT_EQ(SaveEraseCount(*rig.state, &folder), folder + "/EraseCnt.txt");
  EXPECT_TRUE(rig.ui.Messages().empty());

  // A full disk is said, not passed off as saved.
  {
    // 100 bytes cannot hold the report, so the write fails: one Error box is shown and no path is
    // returned.
    test::ScopedFileSizeLimit limit(100);
    EXPECT_EQ(SaveEraseCount(*rig.state, &folder), "");
  }
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  EXPECT_EQ(rig.ui.Messages()[0].caption, "Error");
}

TEST(EraseCount, ShowAnalyzeGivesOneRowAndOnePointPerBlock) {
  FlashRig rig;
  const EraseCountAnalysis a = ShowAnalyze(*rig.state);
  ASSERT_TRUE(a.read);
  const auto counts = sim::BuildEraseCounts(rig.drive->Profile());
  const int n = counts[16384] | (counts[16385] << 8);
  // blockCount is the table's count word, which includes the blocks below the first F-block.
  EXPECT_EQ(a.blockCount, n);
  const int first = rig.Card()[0x30];
  // There is one point and one row per block, from the first F-block to count − 1.
  ASSERT_EQ(a.points.size(), size_t(n - first));
  ASSERT_EQ(a.rows.size(), a.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    const int b = first + static_cast<int>(i);
    const uint16_t e = counts[2 * b] | (counts[2 * b + 1] << 8);
    EXPECT_EQ(a.points[i].x, b);
    // A bad block plots at 0; every other block plots its count with bit 15 cleared.
    EXPECT_EQ(a.points[i].y, e == 0xFFFF ? 0 : (e & 0x7FFF)) << b;
    EXPECT_EQ(a.points[i].colour, 0x000080u);
    EXPECT_EQ(a.rows[i][1] == "Bad Block", e == 0xFFFF);
  }
  EXPECT_EQ(a.points[0].label, "10");

  FlashRig noPackages(SmallDrive(), false);
  // Without packages the table cannot be read, and `read` stays false.
  EXPECT_FALSE(ShowAnalyze(*noPackages.state).read);
}

TEST(Distribution, AFlatStepRepeatsThePreviousDifference) {
  // The reply holds 256 little-endian 32-bit values in 1024 bytes.
  std::vector<uint8_t> reply(1024, 0);
  const uint32_t a[] = {0, 10, 10, 25, 24, 30};  // a fall counts as flat too
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = i < 6 ? a[i] : 30;
    for (int k = 0; k < 4; ++k) reply[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // d[0] is a[0]. Each later entry is the rise from the previous value, or the previous entry
  // again when the value stays or falls: 10→10 keeps 10, 25→24 keeps 15, and from 30 onward every
  // entry repeats 6.
  const auto d = DistributionHistogram(reply.data());
  EXPECT_EQ(d[0], 0u);
  EXPECT_EQ(d[1], 10u);
  EXPECT_EQ(d[2], 10u);
  EXPECT_EQ(d[3], 15u);
  EXPECT_EQ(d[4], 15u);
  EXPECT_EQ(d[5], 6u);
  EXPECT_EQ(d[255], 6u);
}

TEST(Distribution, ReadsTheWordLineAnd255Points) {
  FlashRig rig;
  FlashRwFields f;
  f.block = "0020";
  f.page = "0003";
  f.chce = "0011";
  f.option = "B5";
  const DistributionResult r = ReadDistributionChart(*rig.state, f);
  ASSERT_EQ(r.result, 0) << r.status;
  EXPECT_EQ(r.status, "Read Distribution successful");
  // These are the counts the simulated drive answers for block 0x20, page 3, chce 0x011; the
  // expected steps are computed from them.
  const auto a = sim::DistributionCounts(rig.drive->Profile(), 0x20, 3, 0x011);
  ASSERT_EQ(r.points.size(), 255u);
  uint32_t previous = a[0];
  bool flat = false;
  for (int i = 1; i < 256; ++i) {
    // The same rule as DistributionHistogram is applied, but only indices 1 to 255 become points,
    // with x set to the index.
    const uint32_t step = a[i] > a[i - 1] ? a[i] - a[i - 1] : previous;
    flat = flat || a[i] == a[i - 1];
    EXPECT_EQ(r.points[i - 1].x, i);
    EXPECT_EQ(r.points[i - 1].y, step) << i;
    previous = step;
  }
  EXPECT_TRUE(flat);  // the reply has flat steps to exercise the rule
  // Labels are the index as two hex digits, 01 to FF.
  EXPECT_EQ(r.points[0].label, "01");
  EXPECT_EQ(r.points[254].label, "FF");
  ASSERT_TRUE(r.raw && r.spare);
  // The hex views have 64 and 32 lines of 80 characters.
  EXPECT_EQ(r.raw->size(), 80u * 64);  // the counts' hex view, without its header line
  EXPECT_EQ(r.spare->size(), 80u * 32);

  struct Case {
    const char* name;
    bool packages;
    const char* block;
    std::string status;
  };
  // Without packages the status carries code -123. A block of FFFF also fails, but the test only
  // requires a nonzero code and the status prefix.
  for (const Case& c : {Case{"no package", false, "0020", "Read Distribution fail(-123)"},
                        Case{"no such block", true, "FFFF", ""}}) {
    SCOPED_TRACE(c.name);
    FlashRig other(SmallDrive(), c.packages);
    f.block = c.block;
    const DistributionResult bad = ReadDistributionChart(*other.state, f);
    EXPECT_NE(bad.result, 0);
    EXPECT_TRUE(bad.points.empty());
    EXPECT_EQ(bad.status.rfind("Read Distribution fail(", 0), 0u);
    if (!c.status.empty()) {
      EXPECT_EQ(bad.status, c.status);
    }
  }
  // With no device selected, nothing is sent to the drive.
  rig.state->SelectedDeviceIndex = -1;
  EXPECT_FALSE(ReadDistributionChart(*rig.state, f).sent);
}

}  // namespace
}  // namespace talvo::core
