// The erase-count list names the table entry each row shows.
#include <gtest/gtest.h>

#include "core/flash/erase_count.h"
#include "core/shell/read_tab.h"
#include "support/row_bytes_walk.h"

namespace talvo::core {
namespace {

constexpr uint16_t kFirstBlock = 4;

std::vector<uint8_t> EraseCountTable() {
  std::vector<uint8_t> b = testing::Pattern(kEraseCountTableBytes, 7);
  testing::Put16(b, kEraseCountBlockCountOffset, 24);
  testing::Put16(b, 2 * 10, 0xFFFF);  // block 10 is bad
  return b;
}

RowList Decode(const testing::Records& r) {
  return EraseCountRowList(r[0].data(), r[0].size(), kFirstBlock);
}

TEST(EraseCountRowBytes, EachRowNamesItsEntry) {
  // The block count decides how many rows there are; no row shows it.
  testing::ExpectRowsNameTheirBytes(
      {"EraseCount",
       {EraseCountTable()},
       Decode,
       {{0, kEraseCountBlockCountOffset}, {0, kEraseCountBlockCountOffset + 1}}});
}

TEST(EraseCountRowBytes, BlockTenIsTheEntryAtByteTwenty) {
  const RowList rows = Decode({EraseCountTable()});
  ASSERT_EQ(rows.rows.size(), 20u);  // blocks 4..23
  EXPECT_EQ(rows.rows[6], (TextRow{"0x000A", "Bad Block"}));
  EXPECT_EQ(rows.bytes[6], (ByteRanges{{20, 2}}));
}

}  // namespace
}  // namespace talvo::core
