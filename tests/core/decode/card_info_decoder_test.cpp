/*
 * Tests DecodeCardInfo, which turns a 1024-byte card record and a 2048-byte flash-ID record into
 * one-column text lines in a RowList. The Lines helper seeds the sink with a stale row, decodes,
 * and flattens the rows. Because the expected counts and first lines leave the stale row out,
 * every test also checks that decoding replaces what the sink held. BitLinesAfter collects the
 * indented lines under a heading, which is how the tests see which named bits of the three mode
 * bytes print. The tests cover an all-zero record, each field at its offset, bit expansion and
 * records shorter than the sizes above.
 */
#include "core/decode/card_info_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace talvo::core {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Lines(const std::array<uint8_t, 1024>& card,
                               const std::array<uint8_t, 2048>& flashId) {
  RowList sink;
  // The stale row must be gone after decoding; a kept row would make every count one too high and
  // shift every index.
  sink.AddRow({"stale"});
  // The flash-ID record comes first in this call, while Lines itself takes the card record first.
  DecodeCardInfo(flashId, card, sink);
  std::vector<std::string> out;
  for (const auto& r : sink.rows) {
    // Every line the decoder writes has exactly one column.
    EXPECT_EQ(r.size(), 1u);
    out.push_back(r[0]);
  }
  return out;
}

// The lines between a heading and the next line that does not start with six spaces.
std::vector<std::string> BitLinesAfter(const std::vector<std::string>& lines,
                                       const std::string& headingPrefix) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 is a starts-with test. If several lines match the prefix, the bit
    // lines under each are appended in turn.
    if (lines[i].rfind(headingPrefix, 0) != 0) continue;
    // Collection stops at the next unindented line, such as the next summary line or "Card
    // Configuration ". Used on that heading itself, it would also take the indented configuration
    // lines.
    for (size_t j = i + 1; j < lines.size() && lines[j].rfind("      ", 0) == 0; ++j) {
      out.push_back(lines[j]);
    }
  }
  return out;
}

// 7 + 1 + 26 = 34. With all bytes zero, the three mode bytes print as 0x00 and add no bit lines.
TEST(DecodeCardInfo, AllZeroRecordGivesOnlyTheFixedLines) {
  std::array<uint8_t, 1024> card{};
  std::array<uint8_t, 2048> flashId{};
  auto lines = Lines(card, flashId);
  // 7 summary lines, the "Card Configuration " heading and 26 configuration lines; no bit lines.
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[0], "Original Bad Block Count: 0");
  EXPECT_EQ(lines[4], "Card Mode 0: 0x00");
  EXPECT_EQ(lines[7], "Card Configuration ");
  EXPECT_EQ(lines[33], "      Number of 512Byte per Hblock: 0");
}

TEST(DecodeCardInfo, EveryFieldInItsLine) {
  std::array<uint8_t, 1024> c{};
  std::array<uint8_t, 2048> f{};
  // Writes a 16-bit value little-endian, low byte at o. For example, 0x0F00 puts 0x00 at 0x32 and
  // 0x0F at 0x33.
  auto put16 = [&](int o, uint16_t v) {
    c[o] = v & 0xFF;
    c[o + 1] = v >> 8;
  };
  f[0x10] = 0x2C;  // runtime bad blocks 300
  f[0x11] = 0x01;
  c[0x10] = 0x34;  // CE map: shown high byte first
  c[0x11] = 0x12;
  c[0x12] = 4;
  c[0x13] = 2;
  c[0x14] = 4;
  c[0x15] = 8;
  c[0x17] = 2;
  c[0x18] = 40;
  c[0x19] = 12;
  c[0x1A] = 3;
  c[0x1B] = 1;
  put16(0x30, 0x0010);
  put16(0x32, 0x0F00);
  put16(0x34, 0x0E80);
  put16(0x36, 0x01E0);
  put16(0x38, 0x00F0);
  put16(0x3A, 0x0020);
  put16(0x3C, 0x0007);
  put16(0x3E, 0x0009);
  c[0x40] = 16;
  c[0x41] = 32;
  c[0x42] = 32;
  c[0x43] = 64;
  put16(0x44, 2304);
  c[0x4C] = 0x00;
  c[0x4D] = 0x00;
  c[0x4E] = 0x00;
  c[0x4F] = 0x80;  // unsigned 2147483648
  // The summary counts repeat configuration words: 7 and 9 match the words at 0x3C and 0x3E, and
  // 3840 is 0x0F00 from 0x32. Runtime comes from flash-ID bytes 0x10-0x11 read little-endian:
  // 0x012C = 300. Configuration words print as four hex digits, while the size fields print in
  // decimal. The four bytes at 0x4C read as 0x80000000 and print unsigned.
  EXPECT_THAT(
      Lines(c, f),
      ElementsAre("Original Bad Block Count: 7", "Pretest Bad Block Count: 9",
                  "Runtime Bad Block Count: 300", "Total F-Block Count: 3840", "Card Mode 0: 0x00",
                  "Flash Parameter: 0x00", "Flash Option: 0x00", "Card Configuration ",
                  "      Ce map info: 0x12", "      Ce map info: 0x34", "      4 Way interleave",
                  "      Total channel number: 4", "      Total Ce number: 8",
                  "      Total plane number: 2", "      Total Die per Ce: 2",
                  "      Data ECC Level for Register: 40", "      Spr ECC Level for Register: 12",
                  "      Page Num for Register: 3", "      Block Num for Register: 3",
                  "      Plane Num for Register: 1", "      First Fblock: 0x0010",
                  "      Total Fblock: 0x0F00", "      Total Hblock: 0x0E80",
                  "      Fblock Per Ce: 0x01E0", "      Fblock Per Die: 0x00F0",
                  "      Original Spare Block Count: 0x0020",
                  "      Vendor Marked Bad Block: 0x0007", "      Bad Block From Pretest: 0x0009",
                  "      Number of 1K Per Page: 16 k", "      Number of 512Byte Per Page: 32",
                  "      Number of 1K Per Plane: 32 k", "      Number of 512Byte Per Plane: 64",
                  "      Number of Page Per Block from Spec: 2304",
                  "      Number of 512Byte per Hblock: 2147483648"));
}

// 0x09 sets bits 0 and 3 of Card Mode 0 but yields one line, so only named bits print. Card Mode 0
// has 6 names, Flash Parameter 8 and Flash Option 7. Bit 7 of Flash Option has no name, so 0x80
// adds nothing.
TEST(DecodeCardInfo, BitLines) {
  struct Case {
    int offset;
    uint8_t value;
    const char* heading;
    std::vector<std::string> bits;
  } cases[] = {
      {0x0B, 0x09, "Card Mode 0: 0x09", {"      Internal interleave mode"}},
      {0x0B,
       0xFF,
       "Card Mode 0: 0xFF",
       {"      Internal interleave mode", "      External interleave mode", "      Multi Die mode",
        "      With SLC mode", "      Sandisk Parameter change", "      Sandisk Dynamic Read"}},
      {0x0C,
       0xFF,
       "Flash Parameter: 0xFF",
       {"      MLC", "      TLC", "      Synchronous mode", "      Manual to toggle",
        "      Reliable mode", "      Multiple plane mode", "      With Primary Cmd",
        "      LsbPlaneBit"}},
      {0x0D, 0x80, "Flash Option: 0x80", {}},
      {0x0D,
       0x7F,
       "Flash Option: 0x7F",
       {"      Enable multiple plane read", "      Enable multiple plane program",
        "      Enable copy back", "      Enable cache read", "      Enable cache program",
        "      ONFI mode", "      Power of two"}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 1024> card{};
    std::array<uint8_t, 2048> flashId{};
    // Offsets 0x0B, 0x0C and 0x0D hold Card Mode 0, Flash Parameter and Flash Option. Each heading
    // shows its byte as two uppercase hex digits.
    card[c.offset] = c.value;
    auto lines = Lines(card, flashId);
    EXPECT_EQ(BitLinesAfter(lines, c.heading), c.bits) << c.heading;
    // Each named set bit adds one line to the fixed 34.
    EXPECT_EQ(lines.size(), 34 + c.bits.size()) << c.heading;
  }
  // All 21 named bits: the longest list, 55 lines.
  std::array<uint8_t, 1024> card{};
  std::array<uint8_t, 2048> flashId{};
  // 34 + 6 + 8 + 7 = 55.
  card[0x0B] = card[0x0C] = card[0x0D] = 0xFF;
  EXPECT_EQ(Lines(card, flashId).size(), 55u);
}

// An empty flash-ID record and a 12-byte card record are read as if zero-filled. Only offset 0x0B,
// the last byte given, reaches a line: 0x01 there gives one bit line, placed right after the
// heading at row 4. This sink is not seeded, so 35 is the full count.
TEST(DecodeCardInfo, ShortRecordsReadAsZero) {
  RowList sink;
  DecodeCardInfo(std::vector<uint8_t>{}, std::vector<uint8_t>(0x0C, 0x01), sink);
  ASSERT_EQ(sink.rows.size(), 35u);  // Card Mode 0 = 0x01 gives one bit line
  EXPECT_EQ(sink.rows[2][0], "Runtime Bad Block Count: 0");
  EXPECT_EQ(sink.rows[5][0], "      Internal interleave mode");
}

}  // namespace
}  // namespace talvo::core
