/*
 * Checks DecodeMarkBadInfo, which turns a record made of a 16-byte header and 16-byte entries into
 * nine-column rows plus a total shown as text. It also checks two helpers: MarkBadRowTint, which
 * picks an optional row colour from the fail-reason text, and CheckAdvanceModePassword. Record
 * builds the little-endian layout the decoder reads, so each case states its entries as Entry
 * fields and lets the helper place their bytes.
 */
#include "core/decode/mark_bad_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/util/format.h"

namespace talvo::core {
namespace {

using Rows = std::vector<TextRow>;

// One entry's fields, each written by Record at a fixed byte position. Bytes 8 to 11 of an entry
// are never written and stay zero.
struct Entry {
  uint16_t block = 0, page = 0;
  int16_t erase = 0;
  uint8_t logical = 0, code = 0, phyCh = 0, phyCe = 0, b14 = 0, b15 = 0;
};

// The total goes at byte 0 and the entry count at byte 8 of the header. Entry i starts at 16*(i+1)
// and is written only while it fits whole, so a 56-byte record stores just entries 0 and 1.
std::vector<uint8_t> Record(int16_t total, int16_t count, const std::vector<Entry>& entries,
                            size_t size = 8192) {
  std::vector<uint8_t> r(size, 0);
  auto put = [&](size_t o, uint16_t v) {
    r[o] = v & 0xFF;
    r[o + 1] = v >> 8;
  };
  put(0, static_cast<uint16_t>(total));
  put(8, static_cast<uint16_t>(count));
  for (size_t i = 0; i < entries.size() && 16 * (i + 2) <= size; ++i) {
    const Entry& e = entries[i];
    const size_t o = 16 * (i + 1);
    put(o, e.block);
    put(o + 2, e.page);
    put(o + 4, static_cast<uint16_t>(e.erase));
    r[o + 6] = e.logical;
    r[o + 7] = e.code;
    r[o + 12] = e.phyCh;
    r[o + 13] = e.phyCe;
    r[o + 14] = e.b14;
    r[o + 15] = e.b15;
  }
  return r;
}

TEST(DecodeMarkBadInfo, RowLayoutsByFailReason) {
  Entry erase{.block = 0x0123,
              .page = 0x0777,
              .erase = 1500,
              .logical = 0x21,
              .code = 0x80,
              .phyCh = 3,
              .phyCe = 5,
              .b14 = 6,
              .b15 = 0x04};
  Entry ecc{.block = 0xABCD,
            .page = 0xF456,
            .erase = 7,
            .logical = 0x13,
            .code = 0x00,
            .phyCh = 1,
            .phyCe = 2,
            .b14 = 0x31,
            .b15 = 45};
  Entry mask6{.block = 1, .code = 0xE1, .b14 = 0x06, .b15 = 30};
  RowList sink;
  sink.AddRow({"stale"});
  // The sink is cleared first, so "stale" is gone. Count 4 gives three rows, one fewer than the
  // count. The page column is N/A for an erase fail, and the erase count shows as 1500(0x05DC).
  // The last column shows byte 15 in decimal, except N/A for the erase fail.
  MarkBadSummary s = DecodeMarkBadInfo(Record(3, 4, {erase, ecc, mask6}), false, sink);
  EXPECT_EQ(s.total, 3);
  EXPECT_EQ(s.totalText, "3");
  EXPECT_EQ(sink.rows,
            (Rows{{"0x0123", "N/A", "Erase Fail", "1/5", "2/3", "2", "1500(0x05DC)", "6", "N/A"},
                  // Page keeps bits 0..11; byte 14 0x31: plane mask 1 -> plane 0, die 3.
                  {"0xABCD", "0x0456", "ECC Fail", "3", "1/1", "0", "7(0x0007)", "2/3", "45"},
                  // A mask naming more than one plane is shown as it is.
                  {"0x0001", "0x0000", "TLC Fail", "0", "0/0", "6", "0(0x0000)", "0/0", "30"}}));
}

TEST(DecodeMarkBadInfo, FailReasonTexts) {
  struct Case {
    uint8_t code;
    const char* text;
  } cases[] = {{0x00, "ECC Fail"},          {0x80, "Erase Fail"},      {0xE0, "SLC Fail"},
               {0xE1, "TLC Fail"},          {0xE2, "H2F Fail"},        {0xE3, "GcDes Fail"},
               {0xE4, "GcInfo Fail"},       {0xE5, "Cache Info Fail"}, {0xEE, "Other Fail"},
               {0xFE, "TLC Read ECC Fail"}, {0x01, "Unknow Fail"},     {0xFF, "Unknow Fail"}};
  for (const auto& c : cases) {
    RowList sink;
    DecodeMarkBadInfo(Record(1, 2, {Entry{.code = c.code}}), false, sink);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0][2], c.text) << int(c.code);
  }
}

TEST(DecodeMarkBadInfo, HeaderCountRules) {
  std::vector<Entry> many(460, Entry{.code = 0xE0});
  for (size_t i = 0; i < many.size(); ++i) many[i].block = static_cast<uint16_t>(i + 1);
  struct Case {
    int16_t count;
    size_t rows;
  } cases[] = {{0, 0}, {-3, 0}, {1, 0}, {2, 1}, {449, 448}, {450, 448}, {32767, 448}};
  for (const auto& c : cases) {
    RowList sink;
    MarkBadSummary s = DecodeMarkBadInfo(Record(-2, c.count, many), false, sink);
    EXPECT_EQ(sink.rows.size(), c.rows) << c.count;
    EXPECT_EQ(s.totalText, "-2");  // the total is shown whatever the rows
    // Entry i holds block i, so the last row shows how far the list went.
    if (c.rows) {
      EXPECT_EQ(sink.rows.back()[0], format("0x%04X", static_cast<unsigned>(c.rows)));
    }
  }
}

TEST(DecodeMarkBadInfo, BypassHidesTlcReadEccFailRowsButNotTheTotal) {
  std::vector<Entry> entries = {{.block = 1, .code = 0xFE},
                                {.block = 2, .code = 0xE1},
                                {.block = 3, .code = 0xFE},
                                {.block = 4, .code = 0x00}};
  RowList shown, bypassed;
  auto a = DecodeMarkBadInfo(Record(4, 5, entries), false, shown);
  // Bypass drops both 0xFE entries, blocks 1 and 3, and leaves blocks 2 and 4 in their order.
  auto b = DecodeMarkBadInfo(Record(4, 5, entries), true, bypassed);
  EXPECT_EQ(shown.rows.size(), 4u);
  ASSERT_EQ(bypassed.rows.size(), 2u);
  EXPECT_EQ(bypassed.rows[0][0], "0x0002");
  EXPECT_EQ(bypassed.rows[1][0], "0x0004");
  EXPECT_EQ(a.totalText, "4");
  EXPECT_EQ(b.totalText, "4");
}

TEST(DecodeMarkBadInfo, ShortRecordStopsAtItsEnd) {
  std::vector<Entry> entries(10, Entry{.code = 0xE2});
  RowList sink;
  // Header plus two and a half entries: the partial entry is not read.
  auto s = DecodeMarkBadInfo(Record(10, 11, entries, 16 * 3 + 8), false, sink);
  // 56 bytes hold the header and two whole entries, so count 11 still gives two rows, while the
  // total 10 is read from the header.
  EXPECT_EQ(sink.rows.size(), 2u);
  EXPECT_EQ(s.total, 10);
  RowList none;
  // A one-byte record is too short to hold the total, which then shows as 0.
  EXPECT_EQ(DecodeMarkBadInfo(std::vector<uint8_t>{5}, false, none).totalText, "0");
  EXPECT_TRUE(none.rows.empty());
}

TEST(MarkBadRowTint, OnlyTlcReadEccFailRowsAreTinted) {
  // Only the exact, case-sensitive text gets the tint; every other text gets no value.
  EXPECT_EQ(MarkBadRowTint("TLC Read ECC Fail"), std::optional<uint32_t>(0xDFFFDF));
  EXPECT_EQ(MarkBadRowTint("TLC Fail"), std::nullopt);
  EXPECT_EQ(MarkBadRowTint("tlc read ecc fail"), std::nullopt);
  EXPECT_EQ(MarkBadRowTint(""), std::nullopt);
}

TEST(AdvanceModePassword, TrimmedExactMatch) {
  struct Case {
    const char* answer;
    bool accepted;
  } cases[] = {{"KWV", true},   {" KWV ", true}, {"\tKWV\r\n", true}, {"kwv", false},
               {"KW V", false}, {"KWVX", false}, {"", false},         {"  ", false}};
  for (const auto& c : cases) {
    // The answer is trimmed of surrounding spaces, tabs, CR and LF, then compared case-sensitively
    // with the whole expected text. Inner spaces stay, so a split, lower-case or extended answer
    // fails.
    EXPECT_EQ(CheckAdvanceModePassword(c.answer), c.accepted) << "'" << c.answer << "'";
  }
  // The password is a setting: another value replaces the default.
  EXPECT_TRUE(CheckAdvanceModePassword(" Open sesame ", "Open sesame"));
  // Once another expected value is passed, the default answer is rejected.
  EXPECT_FALSE(CheckAdvanceModePassword("KWV", "Open sesame"));
}

}  // namespace
}  // namespace talvo::core
