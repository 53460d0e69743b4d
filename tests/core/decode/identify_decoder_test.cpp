/*
 * Tests DecodeIdentify, which turns a 512-byte IDENTIFY block into two-column rows (a heading and
 * its value), each followed by bit rows with an empty first column. The Identify helper builds the
 * block word by word and decodes it into a sink seeded with a stale row. ValueOf and BitRowsOf
 * then read a heading's value and the bit rows under it. Word 2 decides whether anything is
 * decoded; for other values the output is a single message row. An ECTable.ini layout, given as a
 * parsed IniFile or as a path, replaces the built-in headings, and input shorter than 512 bytes
 * reads as zero-filled.
 */
#include "core/decode/identify_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace talvo::core {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Rows = std::vector<TextRow>;

class Identify {
 public:
  // Word 2 = 0xC837 is one of the values that make the block decode, so tests that leave word 2
  // alone get full output.
  Identify() { Set(2, 0xC837); }
  // Words are stored little-endian, low byte at 2 * word. Returning *this lets calls chain.
  Identify& Set(int word, uint16_t v) {
    bytes[2 * word] = v & 0xFF;
    bytes[2 * word + 1] = v >> 8;
    return *this;
  }
  // ATA string: first character of each pair in the high byte, padded with spaces.
  Identify& Text(int word, int words, const std::string& s) {
    // i ^ 1 swaps the two characters of each pair. For "SN" at word 10, 'S' goes to byte 21 (the
    // high byte) and 'N' to byte 20. Characters past the string are filled with spaces up to 2 *
    // words.
    for (int i = 0; i < 2 * words; ++i) {
      char c = i < static_cast<int>(s.size()) ? s[i] : ' ';
      bytes[2 * word + (i ^ 1)] = static_cast<uint8_t>(c);
    }
    return *this;
  }
  // As in the card tests, the stale row must not survive. The invalid-data case compares whole row
  // lists, so a kept row would fail it.
  Rows Decode(const IniFile* ini = nullptr) const {
    RowList sink;
    sink.AddRow({"stale"});
    DecodeIdentify(bytes, ini, sink);
    return sink.rows;
  }
  // Public so tests can pass the raw bytes straight to DecodeIdentify.
  std::array<uint8_t, 512> bytes{};
};

// The value of a heading row, nullopt when the heading is not listed.
std::optional<std::string> ValueOf(const Rows& rows, const std::string& heading) {
  for (const auto& r : rows) {
    // The first row with a matching heading wins.
    if (r[0] == heading) return r[1];
  }
  return std::nullopt;
}

// The bit rows (empty "Item") that follow a heading.
std::vector<std::string> BitRowsOf(const Rows& rows, const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& r : rows) {
    // Every heading row resets the flag, so bit rows are collected only while the most recent
    // heading is the one asked for.
    if (!r[0].empty()) {
      in = r[0] == heading;
    } else if (in) {
      out.push_back(r[1]);
    }
  }
  return out;
}

// Three word-2 values decode and three do not. Each is tried with no table and with a table, and
// an invalid block gives the same single row either way.
TEST(DecodeIdentify, WordTwoDecidesValidity) {
  struct Case {
    uint16_t word2;
    bool valid;
  } cases[] = {{0xC837, true},  {0x37C8, true},  {0x738C, true},
               {0x0000, false}, {0xC836, false}, {0xFFFF, false}};
  // A minimal table with one one-unit item named "Ini". Its first row replaces the built-in "WORD
  // 0" heading, which shows the table was used.
  const IniFile ecTable = IniFile::Parse(
      "[Setting]\nUnitSize=1\nTotalUnitNum=1\n[Item_0]\nItemUnitNum=1\nItemDesc=Ini\n");
  for (const auto& c : cases) {
    Identify id;
    id.Set(2, c.word2);
    for (const IniFile* ini : {static_cast<const IniFile*>(nullptr), &ecTable}) {
      Rows rows = id.Decode(ini);
      if (c.valid) {
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0][0], ini ? "Ini" : "WORD 0: Configuration") << std::hex << c.word2;
      } else {
        // The list is cleared and ECTable.ini is not consulted.
        EXPECT_EQ(rows, (Rows{{"Invalid data or no data found."}})) << std::hex << c.word2;
      }
    }
  }
}

// Multi-word values put the higher word first. Words 8 and 7 (0x1234, 0x5678) show as 0x12345678,
// and words 58 and 57 as 0x00AABBBB. Strings keep their space padding to the full width: 20, 8 and
// 40 characters. 0x0078 shows as 120 ns, and 5 as "05min".
TEST(DecodeIdentify, BuiltInHeadingsAndValues) {
  Identify id;
  id.Set(0, 0x0040).Set(1, 0x3FFF).Set(3, 0x0010).Set(6, 0x003F);
  id.Set(7, 0x5678).Set(8, 0x1234);
  id.Text(10, 10, "SN0123456789").Text(23, 4, "FW1.02").Text(27, 20, "Talvo SSD 512GB");
  id.Set(57, 0xBBBB).Set(58, 0x00AA).Set(60, 0x32B0).Set(61, 0x1DCF);
  id.Set(65, 0x0078).Set(89, 0x0005).Set(100, 0x0010).Set(101, 0x0000).Set(102, 0x0001);
  // Bit 1 of word 53 is what adds the WORD 64 to WORD 68 headings to the list below.
  id.Set(53, 0x0002);
  Rows rows = id.Decode();
  EXPECT_EQ(rows.front(), (TextRow{"WORD 0: Configuration", "0x0040"}));
  EXPECT_EQ(ValueOf(rows, "WORD 1: Default Cylinder"), "0x3FFF(16383)");
  EXPECT_EQ(ValueOf(rows, "WORD 3: Default Head"), "0x0010(16)");
  EXPECT_EQ(ValueOf(rows, "WORD 7-8: SectorPerTrack"), "0x12345678");
  EXPECT_EQ(ValueOf(rows, "WORD 10-19: Serial Number"), "SN0123456789        ");
  EXPECT_EQ(ValueOf(rows, "WORD 23-26: Firmware Revision"), "FW1.02  ");
  EXPECT_EQ(ValueOf(rows, "WORD 27-46: Model Number"), "Talvo SSD 512GB                         ");
  EXPECT_EQ(ValueOf(rows, "WORD 57-58: Current Capacity"), "0x00AABBBB");
  EXPECT_EQ(ValueOf(rows, "WORD 60-61: LBA Sector Addressable"), "0x1DCF32B0");
  EXPECT_EQ(ValueOf(rows, "WORD 65: Minimum Multiword DMA transfer cycle time"), "0x0078(120nS)");
  EXPECT_EQ(ValueOf(rows, "WORD 89: Time required for SECURITY ERASE UNIT command"),
            "0x0005(05min)");
  // The 64-bit count reads as one number, most significant half first.
  EXPECT_EQ(ValueOf(rows, "WORD 100-103: Total LBA for the 48-bit Address feature set"),
            "0x0000000100000010");
  // Word 222 is zero here, which gives the Parallel transport row as the last row.
  EXPECT_EQ(rows.back(), (TextRow{"", "Transport Type:Parallel"}));

  // Every heading, in order, when words 64-70 are valid.
  std::vector<std::string> headings;
  for (const auto& r : rows) {
    // Only the part before the colon is compared, so the check tests the order of the words rather
    // than their wording.
    if (!r[0].empty()) headings.push_back(r[0].substr(0, r[0].find(':')));
  }
  EXPECT_THAT(headings,
              ElementsAreArray(
                  {"WORD 0",  "WORD 1",     "WORD 3",     "WORD 6",       "WORD 7-8", "WORD 10-19",
                   "WORD 22", "WORD 23-26", "WORD 27-46", "WORD 47",      "WORD 49",  "WORD 53",
                   "WORD 54", "WORD 55",    "WORD 56",    "WORD 57-58",   "WORD 59",  "WORD 60-61",
                   "WORD 63", "WORD 64",    "WORD 65",    "WORD 66",      "WORD 67",  "WORD 68",
                   "WORD 76", "WORD 77",    "WORD 78",    "WORD 79",      "WORD 80",  "WORD 82",
                   "WORD 83", "WORD 84",    "WORD 85",    "WORD 86",      "WORD 87",  "WORD 88",
                   "WORD 89", "WORD 90",    "WORD 91",    "WORD 100-103", "WORD 128", "WORD 160",
                   "WORD 222"}));
}

// Worked bits: 0x0300 sets bits 8 and 9 of word 49. In word 59, bit 8 adds the valid row, but the
// low byte is shown either way. In word 88, 0x207F sets bits 0-6 and bit 13, which gives mode 5
// selected. In word 128, clear bits print their opposite state, and bit 8 picks Maximum over High.
// In word 222, the top nibble 1 gives Serial and 2 gives Reserved.
TEST(DecodeIdentify, BitRowsFollowTheirBits) {
  struct Case {
    int word;
    uint16_t value;
    std::string heading;
    std::vector<std::string> rows;
  } cases[] = {
      {49, 0x0300, "WORD 49: Capabilities", {"DMA Mode Support", "LBA Mode Support"}},
      {53, 0x0001, "WORD 53: Translation Parameter Valid", {"Word 54-58 are valid"}},
      {59,
       0x0110,
       "WORD 59: Multiple Sector Sector Setting",
       {"Multiple Sector Setting is valid", "Current Sector Number of Multiple R/W:0x10"}},
      {59,
       0x0010,
       "WORD 59: Multiple Sector Sector Setting",
       {"Current Sector Number of Multiple R/W:0x10"}},
      {76,
       0x070E,
       "WORD 76: Serial ATA Capabilities",
       {"Supports SATA Gen1 Signaling Speed (1.5Gb/s)",
        "Supports SATA Gen2 Signaling Speed (3.0Gb/s)",
        "Supports SATA Gen3 Signaling Speed (6.0Gb/s)", "Supports the NCQ feature set",
        "Supports receipt of host initiated power management requests",
        "Supports Phy Event Counters"}},
      {86,
       0x8100,
       "WORD 86: Command and Feature Set Enabled",
       {"the SET MAX security extension is enabled by SET MAX SET PASSWORD",
        "Words 119-120 are valid"}},
      {88,
       0x207F,
       "WORD 88: Ultra DMA modes supported and selected",
       {"Ultra DMA mode 0 is supported", "Ultra DMA mode 1 and below are supported",
        "Ultra DMA mode 2 and below are supported", "Ultra DMA mode 3 and below are supported",
        "Ultra DMA mode 4 and below are supported", "Ultra DMA mode 5 and below are supported",
        "Ultra DMA mode 6 and below are supported", "Ultra DMA mode 5 is selected"}},
      {128, 0x0000, "WORD 128: Security status", {"Security unsupported"}},
      {128,
       0x0121,
       "WORD 128: Security status",
       {"Security supported", "Security disabled", "Security unlocked", "Security unfrozen",
        "Enhanced security erase supported", "Mater Password Capability:Maximum"}},
      {128,
       0x001F,
       "WORD 128: Security status",
       {"Security supported", "Security enabled", "Security locked", "Security frozen",
        "Security count expired", "Mater Password Capability:High"}},
      {222,
       0x101F,
       "WORD 222: Transport major version number",
       {"ATA8-AST", "SATA 1.0a", "SATA II: Extensions", "SATA Rev 2.5", "SATA Rev 2.6",
        "Transport Type:Serial"}},
      {222, 0x2000, "WORD 222: Transport major version number", {"Transport Type:Reserved"}},
  };
  for (const auto& c : cases) {
    Identify id;
    id.Set(c.word, c.value);
    EXPECT_EQ(BitRowsOf(id.Decode(), c.heading), c.rows) << c.heading << " = " << c.value;
  }
}

// With only bit 0 of word 53 set, words 64-68 are left out even though word 64 is nonzero. Setting
// bits 1 and 2 (0x0006) brings them in.
TEST(DecodeIdentify, WordsSixtyFourToSixtyEightNeedWordFiftyThreeBitOne) {
  Identify id;
  id.Set(64, 0x0003);
  id.Set(53, 0x0001);
  Rows without = id.Decode();
  EXPECT_FALSE(ValueOf(without, "WORD 64: Advanced PIO Transfer Mode Supported"));
  EXPECT_FALSE(
      ValueOf(without, "WORD 68: Minimum PIO transfer cycle time with IORDY flow control"));
  EXPECT_THAT(BitRowsOf(without, "WORD 53: Translation Parameter Valid"),
              ElementsAre("Word 54-58 are valid"));

  id.Set(53, 0x0006);
  Rows with = id.Decode();
  EXPECT_THAT(BitRowsOf(with, "WORD 53: Translation Parameter Valid"),
              ElementsAre("Word 64-70 are valid", "Word 88 are valid"));
  EXPECT_EQ(ValueOf(with, "WORD 64: Advanced PIO Transfer Mode Supported"), "0x0003");
  // 0x0003 sets bits 0 and 1, which name PIO modes 3 and 4.
  EXPECT_THAT(BitRowsOf(with, "WORD 64: Advanced PIO Transfer Mode Supported"),
              ElementsAre("PIO mode 3 supported", "PIO mode 4 supported"));
  EXPECT_EQ(with.size(), without.size() + 2 + 5 + 1);  // two bit rows, five headings, one bit
}

// With UnitSize=2, item offsets and lengths count words. "Serial" reads words 10-11 as four
// characters in reading order, and "Caps" reads word 49. Bit 9 of 0x0200 gives the "LBA" bit row.
// No built-in heading appears when a table is given.
TEST(DecodeIdentify, EcTableReplacesTheBuiltInLayoutOnTheSwappedCopy) {
  Identify id;
  id.Text(10, 10, "ABCD").Set(49, 0x0200);
  const IniFile ini = IniFile::Parse(
      "[Setting]\nUnitSize=2\nTotalUnitNum=2\n"
      "[Item_0]\nItemUnitOffset=10\nItemUnitNum=2\nItemStringMode=1\nItemDesc=Serial\n"
      "[Item_1]\nItemUnitOffset=49\nItemUnitNum=1\nItemDesc=Caps\nItemBitEnable=1\n"
      "BitItemNum=9,1\nBitItemMethod=0,1\nBitItem1_1=LBA\n");
  EXPECT_EQ(id.Decode(&ini), (Rows{{"Serial", "ABCD"}, {"Caps", "0x0200"}, {"", "LBA"}}));
}

TEST(DecodeIdentify, EcTablePathExistenceChoosesTheLayout) {
  Identify id;
  const auto dir = std::filesystem::temp_directory_path() / "talvo_identify_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "ECTable.ini").string();
  // Removes any file left from an earlier run, so the first two calls really see a missing file.
  std::filesystem::remove(path);

  RowList sink;
  // A missing file and an empty path both fall back to the built-in layout. The same sink is
  // reused, and each call replaces its rows.
  DecodeIdentify(id.bytes, path, sink);
  EXPECT_EQ(sink.rows.front()[0], "WORD 0: Configuration");
  DecodeIdentify(id.bytes, std::string(), sink);
  EXPECT_EQ(sink.rows.front()[0], "WORD 0: Configuration");

  // Present but empty: no rows, and no fallback to the built-in layout.
  std::ofstream(path).close();
  DecodeIdentify(id.bytes, path, sink);
  EXPECT_TRUE(sink.rows.empty());
  std::filesystem::remove_all(dir);
}

TEST(DecodeIdentify, ShortRecordReadsAsZeroFilled) {
  // Bytes 4-5 put 0xC837 in word 2, so this short block still decodes.
  const std::vector<uint8_t> six = {0x40, 0x00, 0x00, 0x00, 0x37, 0xC8};
  RowList sink;
  DecodeIdentify(six, nullptr, sink);
  EXPECT_EQ(ValueOf(sink.rows, "WORD 0: Configuration"), "0x0040");
  // Zero bytes give an empty string rather than space padding.
  EXPECT_EQ(ValueOf(sink.rows, "WORD 10-19: Serial Number"), "");
  EXPECT_THAT(BitRowsOf(sink.rows, "WORD 128: Security status"),
              ElementsAre("Security unsupported"));
}

}  // namespace
}  // namespace talvo::core
