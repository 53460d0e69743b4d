/*
 * Drives IniRecordDecoder through INI descriptions and compares the rows it appends against
 * expected text. Most cases use OneItem, which describes a single Item_0. Two parameterised suites
 * cover value extraction: unit size, offset, count, byte order, string mode, width formats,
 * sanitising and reads past the record. They also cover bit-field decoding: widths, methods, text
 * lookups and packed groups. The plain tests cover the Setting section rules, the 128-byte text
 * cap, appending to a sink that already holds rows, and bit fields on a text item. Decode parses
 * the INI text afresh for each call and hands the decoder an empty RowList, so rows never carry
 * over between cases.
 */
#include "core/decode/ini_record_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::core {
namespace {

using ::testing::ElementsAre;
using Rows = std::vector<TextRow>;

// Parses the INI text on each call and returns only what the decoder appended, since the sink
// starts empty. The selector picks the output form: in these cases 1 gives one-column rows and 2
// to 5 give two columns.
Rows Decode(const std::vector<uint8_t>& record, const std::string& ini, int selector) {
  RowList sink;
  IniRecordDecoder(record, IniFile::Parse(ini), selector, sink);
  return sink.rows;
}

// One item described by the given keys, in a file whose Setting names the unit size.
std::string OneItem(int unitSize, const std::string& keys) {
  // TotalUnitNum=1 limits the decoder to Item_0, so the keys must describe that item. They are
  // appended after the section line as given, so each key line carries its own newline.
  return "[Setting]\nUnitSize=" + std::to_string(unitSize) + "\nTotalUnitNum=1\n[Item_0]\n" + keys;
}

// One extraction case holds the record bytes, the Setting unit size in bytes, the Item_0 key
// lines, the selector and the expected rows. The name becomes the test suffix through the
// instantiation's name generator.
struct ValueCase {
  const char* name;
  std::vector<uint8_t> record;
  int unitSize;
  const char* keys;
  int selector;
  Rows expected;
};

class IniValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(IniValueTest, ExtractsAndFormats) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(Decode(c.record, OneItem(c.unitSize, c.keys), c.selector), c.expected);
}

// Sixteen distinct ascending bytes, so any little-endian read shows its byte order reversed; for
// example, two 4-byte units read as 0x0807060504030201.
const std::vector<uint8_t> kSeq = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                   0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Be16Numeric skips one 2-byte unit and takes 12 34 56 78. Swapping each unit gives 34 12 78 56,
// and reversing the units gives 78 56 34 12, which reads little-endian as 0x12345678.
// PastRecordZeroFilled starts at byte 2 of a 3-byte record, so 0x33 is followed by three zero
// bytes. DigitLimits reads fewer than six characters of "000001", so the offset is 0 and the byte
// is 0x01, not 0x02. Width16 values are formatted for selector 4 but empty for selector 2.
// One-column rows with no format are wholly empty, not "X : ".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniValueTest,
    ::testing::Values(
        // Big-endian 16-bit units: swap each unit, then reverse the units.
        ValueCase{"Be16Numeric",
                  {0x00, 0x00, 0x12, 0x34, 0x56, 0x78},
                  2,
                  "ItemUnitOffset=1\nItemUnitNum=2\nItemBigEndian=1\nItemDesc=V\n",
                  2,
                  {{"V", "0x12345678"}}},
        // Text in byte-swapped words is put in reading order, units kept in place.
        ValueCase{"Be16Text",
                  {'e', 'T', 't', 's'},
                  2,
                  "ItemUnitNum=2\nItemBigEndian=1\nItemStringMode=1\nItemDesc=T\n",
                  2,
                  {{"T", "Test"}}},
        ValueCase{"Be8Numeric",
                  {0x01, 0x02, 0x03, 0x04},
                  1,
                  "ItemUnitNum=4\nItemBigEndian=1\nItemDesc=V\n",
                  2,
                  {{"V", "0x01020304"}}},
        ValueCase{"Le8Numeric",
                  {0x01, 0x02, 0x03, 0x04},
                  1,
                  "ItemUnitNum=4\nItemDesc=V\n",
                  2,
                  {{"V", "0x04030201"}}},
        ValueCase{"Be8TextReversed",
                  {'C', 'B', 'A'},
                  1,
                  "ItemUnitNum=3\nItemBigEndian=1\nItemStringMode=1\nItemDesc=T\n",
                  2,
                  {{"T", "ABC"}}},
        // Other unit sizes ignore the big-endian flag.
        ValueCase{"Be4Unchanged",
                  {0x01, 0x02, 0x03, 0x04},
                  4,
                  "ItemUnitNum=1\nItemBigEndian=1\nItemDesc=V\n",
                  3,
                  {{"V", "0x04030201"}}},
        ValueCase{"Width1", {0xA5}, 1, "ItemUnitNum=1\nItemDesc=B\n", 2, {{"B", "0xA5"}}},
        ValueCase{"Width2", {0x34, 0x12}, 1, "ItemUnitNum=2\nItemDesc=W\n", 5, {{"W", "0x1234"}}},
        ValueCase{"Width6", kSeq, 2, "ItemUnitNum=3\nItemDesc=S\n", 2, {{"S", "0x060504030201"}}},
        ValueCase{
            "Width8", kSeq, 4, "ItemUnitNum=2\nItemDesc=E\n", 2, {{"E", "0x0807060504030201"}}},
        ValueCase{"Width16ForFa",
                  kSeq,
                  8,
                  "ItemUnitNum=2\nItemDesc=Q\n",
                  4,
                  {{"Q", "0x100F0E0D0C0B0A090807060504030201"}}},
        ValueCase{"Width16NotForIdentify", kSeq, 8, "ItemUnitNum=2\nItemDesc=Q\n", 2, {{"Q", ""}}},
        ValueCase{"Width3Empty", kSeq, 1, "ItemUnitNum=3\nItemDesc=X\n", 2, {{"X", ""}}},
        // One-column target: the row is "desc : value", empty when the width has no format.
        ValueCase{"Cid1Byte", {0xA5}, 1, "ItemUnitNum=1\nItemDesc=Mode\n", 1, {{"Mode : 0xA5"}}},
        ValueCase{"CidText",
                  {'A', 'B', 'C', 0, 'Z'},
                  1,
                  "ItemUnitNum=5\nItemStringMode=1\nItemDesc=Name\n",
                  1,
                  {{"Name : ABC"}}},
        ValueCase{"CidWidth3EmptyRow", kSeq, 1, "ItemUnitNum=3\nItemDesc=X\n", 1, {{""}}},
        ValueCase{"CidWidth16EmptyRow", kSeq, 8, "ItemUnitNum=2\nItemDesc=X\n", 1, {{""}}},
        // Descriptions are cut at the first character outside 0x20..0x7F; values are not.
        ValueCase{"DescriptionSanitised",
                  {'a', '\t', 'b'},
                  1,
                  "ItemUnitNum=3\nItemStringMode=1\nItemDesc=Na\xC3\xA9me\n",
                  2,
                  {{"Na", "a\tb"}}},
        ValueCase{"CidRowSanitised",
                  {'a', '\t', 'b'},
                  1,
                  "ItemUnitNum=3\nItemStringMode=1\nItemDesc=Tab\n",
                  1,
                  {{"Tab : a"}}},
        // Past the record's end the item reads as zero.
        ValueCase{"PastRecordZeroFilled",
                  {0x11, 0x22, 0x33},
                  1,
                  "ItemUnitOffset=2\nItemUnitNum=4\nItemDesc=P\n",
                  2,
                  {{"P", "0x00000033"}}},
        ValueCase{"WhollyPastRecord",
                  {0x11},
                  1,
                  "ItemUnitOffset=99999\nItemUnitNum=2\nItemDesc=P\n",
                  2,
                  {{"P", "0x0000"}}},
        ValueCase{"ZeroUnitsSkipped", kSeq, 1, "ItemUnitNum=0\nItemDesc=Z\n", 2, {}},
        ValueCase{"DigitLimits",
                  kSeq,
                  1,
                  "ItemUnitOffset=000001\nItemUnitNum=1\nItemDesc=D\n",
                  2,
                  {{"D", "0x01"}}}),
    [](const auto& info) { return info.param.name; });

// 99 units of 2 bytes ask for 198 bytes of a 300-byte record, yet the value column holds only the
// first 128.
TEST(IniRecordDecoder, TextWiderThanTheDisplayAreaShowsItsFirst128Bytes) {
  std::vector<uint8_t> record(300, 'x');
  Rows rows = Decode(record, OneItem(2, "ItemUnitNum=99\nItemStringMode=1\nItemDesc=Long\n"), 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], std::string(128, 'x'));
}

// UnitSize=0 and a missing TotalUnitNum each leave the output empty, even with a valid Item_0.
TEST(IniRecordDecoder, SettingAndSectionRules) {
  const std::vector<uint8_t> record = {0x01, 0x02};
  EXPECT_TRUE(Decode(record,
                     "[Setting]\nUnitSize=0\nTotalUnitNum=1\n[Item_0]\nItemUnitNum=1\n"
                     "ItemDesc=A\n",
                     2)
                  .empty());
  EXPECT_TRUE(
      Decode(record, "[Setting]\nUnitSize=1\n[Item_0]\nItemUnitNum=1\nItemDesc=A\n", 2).empty());
  // Item_1 is beyond TotalUnitNum; Item_0 has no keys and counts as absent; case-insensitive.
  const std::string ini =
      "[setting]\nunitsize=1\ntotalunitnum=3\n[Item_0]\n[ITEM_2]\nitemunitoffset=1\n"
      "itemunitnum=1\nitemdesc=Two\n[Item_3]\nItemUnitNum=1\nItemDesc=Three\n";
  // totalunitnum=3 consults Item_0 to Item_2. Item_0 has no keys, Item_1 is absent, and ITEM_2
  // takes one byte at offset 1 (0x02). Item_3 lies past the count, so one row remains.
  EXPECT_EQ(Decode(record, ini, 2), (Rows{{"Two", "0x02"}}));
  // Selectors outside 1..5 write nothing.
  EXPECT_TRUE(Decode(record, ini, 0).empty());
  EXPECT_TRUE(Decode(record, ini, 6).empty());
}

// The decoder leaves rows already in the sink and appends after them, unlike DecodeMarkBadInfo,
// which drops them.
TEST(IniRecordDecoder, AppendsWithoutClearing) {
  RowList sink;
  sink.AddRow({"kept", ""});
  IniRecordDecoder(std::vector<uint8_t>{7},
                   IniFile::Parse(OneItem(1, "ItemUnitNum=1\nItemDesc=N\n")), 2, sink);
  EXPECT_EQ(sink.rows, (Rows{{"kept", ""}, {"N", "0x07"}}));
}

// Bit-field case. The record always uses unit size 1 through OneItem, so ItemUnitNum is the item's
// byte count.
struct BitCase {
  const char* name;
  std::vector<uint8_t> record;
  const char* keys;
  int selector;
  Rows expected;
};

class IniBitTest : public ::testing::TestWithParam<BitCase> {};

TEST_P(IniBitTest, DecodesBitFields) {
  const BitCase& c = GetParam();
  EXPECT_EQ(Decode(c.record, OneItem(1, c.keys), c.selector), c.expected);
}

// 0xA5 split by widths 4,4 gives a low field of 5 and a high field of 0xA, so method 1 finds
// BitItem0_5 and method 2 prints "High: 0xA". Packed 0x02A3 yields groups 35 then 10, printed
// after a P as "ZA"; 0x0A05 yields 5 then 40, which prints as a blank. With widths 6,4,4 over 8
// bits, B gets only the two bits left (0x3) and C is never reached. WideField shifts
// 0x89ABCDEF12345678 right by 8 and keeps 32 bits: 0xEF123456. Items without ItemDesc give no
// value row, only bit rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniBitTest,
    ::testing::Values(
        // Method 1 looks the text up by the field's value; method 2 adds the value in hex.
        BitCase{"LookupAndHex",
                {0xA5},
                "ItemUnitNum=1\nItemDesc=Flags\nItemBitEnable=1\nBitItemNum=4,4\n"
                "BitItemMethod=1,2\nBitItem0_5=Low is five\nBitItem0_6=Low is six\n"
                "BitItem1=High\n",
                2,
                {{"Flags", "0xA5"}, {"", "Low is five"}, {"", "High: 0xA"}}},
        BitCase{"OneColumnBitRows",
                {0xA5},
                "ItemUnitNum=1\nItemDesc=Flags\nItemBitEnable=1\nBitItemNum=4,4\n"
                "BitItemMethod=1,2\nBitItem0_5=Five\nBitItem1=High\n",
                1,
                {{"Flags : 0xA5"}, {"Five"}, {"High: 0xA"}}},
        // No text for the value: no row. Method 0 skips a field but its width still counts.
        BitCase{"MissingTextAndSkippedField",
                {0x31},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=4,4\nBitItemMethod=0,1\n"
                "BitItem0_1=unused\nBitItem1_3=Three\nBitItem1_4=Four\n",
                2,
                {{"", "Three"}}},
        BitCase{"NoTextNoRow",
                {0x06},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=8\nBitItemMethod=1\nBitItem0_5=Five\n",
                2,
                {}},
        // Method 3: packed 6-bit groups, lowest first: 0x2A3 = groups 35 ("Z"), 10 ("A").
        BitCase{"PackedDigits",
                {0xA3, 0x02},
                "ItemUnitNum=2\nItemBitEnable=1\nBitItemNum=12\nBitItemMethod=3\nBitItem0=Rev\n",
                2,
                {{"", "Rev: PZA"}}},
        BitCase{"PackedDigitsDigitAndBlank",
                {0x05, 0x0A},
                "ItemUnitNum=2\nItemBitEnable=1\nBitItemNum=12\nBitItemMethod=3\nBitItem0=D\n",
                2,
                {{"", "D: P5 "}}},
        // A missing width ends the list after that field; method 3 then has no digit groups.
        BitCase{"MissingWidthEndsList",
                {0xFF},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=2\nBitItemMethod=2,3,2\n"
                "BitItem0=A\nBitItem1=B\nBitItem2=C\n",
                2,
                {{"", "A: 0x3"}, {"", "B: P"}}},
        // The list stops once the fields cover the item's bits.
        BitCase{"StopsAtItemWidth",
                {0xFF},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=6,4,4\nBitItemMethod=2,2,2\n"
                "BitItem0=A\nBitItem1=B\nBitItem2=C\n",
                2,
                {{"", "A: 0x3F"}, {"", "B: 0x3"}}},
        // A 32-bit or wider field takes all 32 bits from the position.
        BitCase{"WideField",
                {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89},
                "ItemUnitNum=8\nItemBitEnable=1\nBitItemNum=8,40\nBitItemMethod=0,2\nBitItem1=W\n",
                2,
                {{"", "W: 0xEF123456"}}},
        // Items wider than 8 bytes give every field the value 0.
        BitCase{"WideItemZeroFields",
                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                "ItemUnitNum=12\nItemBitEnable=1\nBitItemNum=8\nBitItemMethod=2\nBitItem0=Z\n",
                2,
                {{"", "Z: 0x0"}}},
        BitCase{"DisabledBits",
                {0xFF},
                "ItemUnitNum=1\nItemBitEnable=0\nBitItemNum=8\nBitItemMethod=2\nBitItem0=Z\n",
                2,
                {}},
        BitCase{"EmptyMethodList",
                {0xFF},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=8\nBitItem0=Z\n",
                2,
                {}},
        BitCase{"LabelSanitised",
                {0x01},
                "ItemUnitNum=1\nItemBitEnable=1\nBitItemNum=8\nBitItemMethod=2\n"
                "BitItem0=Bad\x01tail\n",
                2,
                {{"", "Bad: 0x1"}}}),
    [](const auto& info) { return info.param.name; });

// Item_1 is text, so its bit field takes Item_0's value 0x5A rather than the bytes 'h' and 'i'.
// Selector 3 gives two-column rows here.
TEST(IniRecordDecoder, TextItemsUseThePreviousNumericValueForBitFields) {
  const std::string ini =
      "[Setting]\nUnitSize=1\nTotalUnitNum=2\n"
      "[Item_0]\nItemUnitNum=1\nItemDesc=Num\n"
      "[Item_1]\nItemUnitOffset=1\nItemUnitNum=2\nItemStringMode=1\nItemDesc=Txt\n"
      "ItemBitEnable=1\nBitItemNum=8\nBitItemMethod=2\nBitItem0=Carried\n";
  EXPECT_EQ(Decode({0x5A, 'h', 'i'}, ini, 3),
            (Rows{{"Num", "0x5A"}, {"Txt", "hi"}, {"", "Carried: 0x5A"}}));
}

}  // namespace
}  // namespace talvo::core
