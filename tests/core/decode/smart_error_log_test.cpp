/*
 * Tests the SMART and error-log decoders and the string table that names SMART attributes,
 * checking the exact text rows each builds from hand-made records. SMART records hold 12-byte
 * entries from byte 2, and the table slot for an entry's ID supplies the name after its two hex
 * digits. DecodeSmart appends to the RowList it is given, while DecodeErrorLog replaces its
 * contents. Both read a short record as if it were padded with zeros.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/decode/error_log_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/decode/string_table.h"
#include "core/util/file_io.h"

namespace talvo::core {
namespace {

using Rows = std::vector<TextRow>;

// Copies each entry to offset 2 + 12 * slot in a zeroed record, so slot 29 lands at byte 350;
// unlisted slots keep ID 0 and give no row.
std::array<uint8_t, 512> SmartRecord(
    std::initializer_list<std::pair<int, std::array<uint8_t, 12>>> entries) {
  std::array<uint8_t, 512> r{};
  for (const auto& [slot, e] : entries) std::copy(e.begin(), e.end(), r.begin() + 2 + 12 * slot);
  return r;
}

TEST(DecodeSmart, RowsForNonEmptyEntriesInOrder) {
  StringTableArray names;
  names[0x05] = "Reallocated Sectors Count";
  names[0xC2] = "Temperature";
  // Entry bytes as the rows show them: 0 ID, 1-2 flags (not shown), 3 current, 4 worst, 5-10 raw
  // printed last byte first, so raw 28 00 14 00 37 00 prints as 00 37 00 14 00 28; slot 1 is
  // skipped because its ID is 0.
  auto record = SmartRecord({
      {0, {0x05, 0x33, 0x00, 100, 100, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x33, 0x00, 1, 1, 1, 1, 1, 1, 1, 1, 0}},  // empty entry
      {2, {0xC2, 0x22, 0x00, 0x40, 0x1E, 0x28, 0x00, 0x14, 0x00, 0x37, 0x00, 0xEE}},
      {29, {0x09, 0x32, 0x00, 0xFF, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00}},
  });
  RowList sink;
  sink.AddRow({"kept"});  // the decoder appends
  DecodeSmart(record, names, sink);
  EXPECT_EQ(sink.rows,
            (Rows{{"kept"},
                  {"05 Reallocated Sectors Count", "0x64 (100)", "0x64 (100)", "00 00 00 00 00 01"},
                  {"C2 Temperature", "0x40 (64)", "0x1E (30)", "00 37 00 14 00 28"},
                  // No name for the ID: empty after the two hex digits.
                  {"09 ", "0xFF (255)", "0x00 (0)", "F6 E5 D4 C3 B2 A1"}}));
}

TEST(DecodeSmart, ShortRecordReadsAsZeroFilled) {
  StringTableArray names;
  // The first entry starts at byte 2: ID 0x0C, flags 00 00, current 0x64, worst 0x63, first raw
  // byte 0x07; the missing raw bytes read as zero.
  const std::vector<uint8_t> shortRecord = {0x10, 0x00, 0x0C, 0x00, 0x00, 0x64, 0x63, 0x07};
  RowList sink;
  DecodeSmart(shortRecord, names, sink);
  EXPECT_EQ(sink.rows, (Rows{{"0C ", "0x64 (100)", "0x63 (99)", "00 00 00 00 00 07"}}));
}

TEST(StringTable, LinesAfterTheHeaderNameAttributesByPosition) {
  // Text before the header is skipped; the header line fills slot 0 and the k-th line after it
  // fills slot k.
  std::string text = "junk before\r\n[QN5870RB]\r\n";
  for (int k = 1; k <= 17; ++k) {
    char key[8];
    std::snprintf(key, sizeof key, "0x%X=", k);
    text += std::string(key) + "Name " + std::to_string(k) + "\r\n";
  }
  StringTableArray t = ParseStringTable(text);
  EXPECT_EQ(t[0], "[QN5870RB]");
  EXPECT_EQ(t[1], "Name 1");
  EXPECT_EQ(t[15], "Name 15");
  EXPECT_EQ(t[16], "Name 16");  // from here the key is five characters wide
  EXPECT_EQ(t[17], "Name 17");
  EXPECT_EQ(t[18], "");
}

TEST(StringTable, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    int entry;
    std::string expected;
  } cases[] = {
      // Only the key's width counts, not its text; LF-only files read the same.
      {"KeyTextIgnored", "[QN5870RB]\nabc=Read Error Rate\n", 1, "Read Error Rate"},
      // The header match looks at eight characters only.
      {"HeaderPrefix", "[QN5870R-anything\n0x1=X\n", 1, "X"},
      {"NoHeader", "0x1=X\n0x2=Y\n", 1, ""},
      // A line shorter than its key becomes empty; a blank line still takes its slot.
      {"ShortLine", "[QN5870RB]\nab\n0x2=Two\n", 1, ""},
      {"BlankLineTakesSlot", "[QN5870RB]\n\n0x2=Two\n", 2, "Two"},
      // The last line keeps its last character when it has no line end.
      {"LastLineWithoutEnd", "[QN5870RB]\n0x1=Power On Hours", 1, "Power On Hours"},
      // An overlong line goes on into the next entry.
      {"OverlongFirstPiece", "[QN5870RB]\n0x1=" + std::string(120, 'a') + "\n", 1,
       std::string(95, 'a')},
      {"OverlongRest", "[QN5870RB]\n0x1=" + std::string(120, 'a') + "\n", 2, std::string(21, 'a')},
  };
  // In the overlong cases slot 1 keeps 95 characters; the other 25 form the next line, whose first
  // four are dropped as its key, leaving 21.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStringTable(c.text)[c.entry], c.expected) << c.name;
  }
}

TEST(StringTable, StopsAtEntry254AndMissingFileIsEmpty) {
  std::string text = "[QN5870RB]\n";
  // Every key is five characters wide, as slots from 16 on expect, so slot 254 reads N254 and
  // nothing reaches slot 255.
  for (int k = 1; k <= 300; ++k) text += "0x00=N" + std::to_string(k) + "\n";
  StringTableArray t = ParseStringTable(text);
  EXPECT_EQ(t[254], "N254");
  EXPECT_EQ(t[255], "");

  StringTableArray missing = LoadStringTable("/nonexistent/String.ini");
  for (const auto& e : missing) EXPECT_TRUE(e.empty());

  // A file far larger than any attribute list is not read (here sparse: no disk used), even
  // though it starts like a good one.
  const std::string big = (std::filesystem::temp_directory_path() /
                           ("talvo_big_string_" + std::to_string(getpid()) + ".ini"))
                              .string();
  {
    std::ofstream out(big, std::ios::binary);
    out << "[QN5870RB]\n0x1=Read Error Rate\n";
  }
  EXPECT_EQ(LoadStringTable(big)[1], "Read Error Rate");
  // Only the size grows past kMaxConfigFileSize, yet the same loader now returns an all-empty
  // table.
  std::filesystem::resize_file(big, kMaxConfigFileSize + 1);
  StringTableArray tooLarge = LoadStringTable(big);
  std::filesystem::remove(big);
  for (const auto& e : tooLarge) EXPECT_TRUE(e.empty());
}

TEST(StringTable, ShippedFileNamesTheCommonAttributes) {
  StringTableArray t = LoadStringTable(std::string(TALVO_SOURCE_DIR) + "/data/String.ini");
  struct Case {
    int id;
    const char* name;
  } cases[] = {{1, "Raw Read Error Rate"}, {5, "Reallocated Sectors Count"},
               {9, "Power-On Hours"},      {12, "Power Cycle Count"},
               {194, "Temperature"},       {241, "Total LBAs Written"},
               {242, "Total LBAs Read"}};
  for (const auto& c : cases) EXPECT_EQ(t[c.id], c.name) << c.id;
  for (int id : {160, 175, 177, 181, 182, 187, 192, 195, 196, 198, 199, 232, 233}) {
    EXPECT_FALSE(t[id].empty()) << id;
  }
}

TEST(DecodeErrorLog, SixCountersClearingTheList) {
  std::vector<uint8_t> r(512, 0);
  // Four little-endian 16-bit counters in bytes 0-7: 02 01 reads 0x0102.
  const uint8_t head[] = {0x01, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0x34, 0x12};
  std::copy(std::begin(head), std::end(head), r.begin());
  const uint8_t vdt[] = {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80};
  // Two 32-bit counters in bytes 16-23: 01 00 00 80 reads 0x80000001.
  std::copy(std::begin(vdt), std::end(vdt), r.begin() + 16);
  r[8] = 0xAA;  // bytes 8..15 are not shown
  RowList sink;
  // The stale row must be gone afterwards, since DecodeErrorLog clears the list before adding its
  // six rows.
  sink.AddRow({"stale"});
  DecodeErrorLog(r, sink);
  EXPECT_EQ(sink.rows, (Rows{{"Read Error Count", "0x0001"},
                             {"AbnorRead Error Count", "0x0102"},
                             {"Write Error Count", "0xFFFF"},
                             {"AbnorWrite Error Count", "0x1234"},
                             {"Vdt27 Fail Count", "0x12345678"},
                             {"Vdt40 Fail Count", "0x80000001"}}));
  // A one-byte record gives 0x0005 for the first counter and zero for the rest; the first row
  // being new shows the earlier rows were replaced.
  DecodeErrorLog(std::vector<uint8_t>{0x05}, sink);
  EXPECT_EQ(sink.rows.front(), (TextRow{"Read Error Count", "0x0005"}));
  EXPECT_EQ(sink.rows.back(), (TextRow{"Vdt40 Fail Count", "0x00000000"}));
}

}  // namespace
}  // namespace talvo::core
