// The page reader's own rows and rewrites: the erase-count list and the flag line of the panel.
#include <gtest/gtest.h>

#include <vector>

#include "core/shell/read_tab.h"

namespace talvo::core {
namespace {

// 33 × 512 = 16896 bytes. The entries take the first 8192 × 2 = 16384 bytes, and the count word
// sits right after them at offset 16384.
constexpr size_t kBytes = 33 * 512;

class EraseCountList : public ::testing::Test {
 protected:
  void SetCount(uint16_t count) {
    // Little-endian: a count of 0x14 puts 0x14 at offset 16384 and 0x00 at 16385.
    buffer[16384] = static_cast<uint8_t>(count);
    buffer[16385] = static_cast<uint8_t>(count >> 8);
  }
  void SetEntry(size_t block, uint16_t value) {
    // Two bytes per block, little-endian: block 0x10 goes to offsets 32 and 33.
    buffer[2 * block] = static_cast<uint8_t>(value);
    buffer[2 * block + 1] = static_cast<uint8_t>(value >> 8);
  }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBytes, 0);
};

TEST_F(EraseCountList, RowsFromTheFirstFblock) {
  SetCount(0x14);
  SetEntry(0x10, 0x0123);
  SetEntry(0x11, 0xFFFF);
  SetEntry(0x12, 0x8005);
  SetEntry(0x13, 0x7FFF);
  // A count of 0x14 with the first block at 0x10 gives the four rows 0x10 to 0x13. 0xFFFF reads as
  // Bad Block, 0x8005 shows as 0x0005 because the top bit is dropped, and 0x7FFF stays as it is.
  std::vector<TextRow> rows = EraseCountRows(buffer.data(), buffer.size(), 0x0010);
  const std::vector<TextRow> expected = {{"0x0010", "0x0123"},
                                         {"0x0011", "Bad Block"},
                                         {"0x0012", "0x0005"},
                                         {"0x0013", "0x7FFF"}};
  EXPECT_EQ(rows, expected);
}

TEST_F(EraseCountList, EntryCountIsClampedTo8192) {
  SetCount(10000);
  std::vector<TextRow> rows = EraseCountRows(buffer.data(), buffer.size(), 0);
  // A count of 10000 is clamped to 8192, so the last row is block 8191 = 0x1FFF, whose entry ends
  // exactly at the count word.
  ASSERT_EQ(rows.size(), 8192u);
  EXPECT_EQ(rows.back()[0], "0x1FFF");
}

TEST_F(EraseCountList, FirstBlockAtOrPastTheCountGivesNoRows) {
  SetCount(0x10);
  // The rows run from the first block up to the count, so a first block equal to the count (0x10)
  // or past it (0xFFFF) leaves none.
  EXPECT_TRUE(EraseCountRows(buffer.data(), buffer.size(), 0x10).empty());
  EXPECT_TRUE(EraseCountRows(buffer.data(), buffer.size(), 0xFFFF).empty());
}

TEST_F(EraseCountList, ShortBufferIsNeverReadPast) {
  SetCount(8192);
  // Without the count word there is nothing to list.
  EXPECT_TRUE(EraseCountRows(buffer.data(), 16384, 0).empty());
  EXPECT_TRUE(EraseCountRows(nullptr, kBytes, 0).empty());
}

// name only feeds the generator lambda below, which turns it into the test's name.
struct FlagCase {
  const char* name;
  std::string panel;
  uint8_t flag;
  std::string expected;
};

class FlagLineRewrite : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagLineRewrite, ReplacesWholeLines) {
  const FlagCase& c = GetParam();
  EXPECT_EQ(RewriteSystemOperationFlag(c.panel, c.flag), c.expected);
}

// The cases name bit 0 @CheckDummyRead, bit 1 @CheckDummyWrite, bit 2 @CheckInSataErr and bit 3
// @CheckRdFromNop1. Bits above them add no name, and a flag with no named bits gets no parentheses
// (0xF0). The value is written as 0x and two upper-case hex digits. Any text before the label on a
// line is dropped, and \r\n endings are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagLineRewrite,
    ::testing::Values(
        FlagCase{"OneBitClosesWithoutSpace",
                 "sdb\nISP Code Mode\nSystem Operation Flag: 0x00\nInternel FW revision: X", 0x01,
                 "sdb\nISP Code Mode\nSystem Operation Flag: 0x01 (@CheckDummyRead)\n"
                 "Internel FW revision: X"},
        FlagCase{"PanelLineWithSpaceIsReplaced",
                 "System Operation Flag: 0x13 (@CheckDummyRead@CheckDummyWrite )\nnext", 0x13,
                 "System Operation Flag: 0x13 (@CheckDummyRead@CheckDummyWrite)\nnext"},
        FlagCase{"HighBitsOnlyHaveNoNames", "System Operation Flag: 0x00", 0xF0,
                 "System Operation Flag: 0xF0"},
        FlagCase{"AllFourNames", "a System Operation Flag: b\n", 0x0F,
                 "System Operation Flag: 0x0F (@CheckDummyRead@CheckDummyWrite@CheckInSataErr"
                 "@CheckRdFromNop1)\n"},
        FlagCase{"EveryMatchingLine", "System Operation Flag: 1\r\nx\r\nSystem Operation Flag: 2",
                 0x04,
                 "System Operation Flag: 0x04 (@CheckInSataErr)\r\nx\r\n"
                 "System Operation Flag: 0x04 (@CheckInSataErr)"},
        FlagCase{"PanelWithoutTheLineIsUnchanged", "ROM Code Mode\nFlash Vendor: HYNIX", 0x01,
                 "ROM Code Mode\nFlash Vendor: HYNIX"},
        FlagCase{"EmptyPanel", "", 0x01, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvo::core
