// Every decoded row names the record bytes it was decoded from: the bytes of each decoder's
// records walked, and rows whose fields the record layouts place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/decode/card_info_decoder.h"
#include "core/decode/error_log_decoder.h"
#include "core/decode/identify_decoder.h"
#include "core/decode/ini_record_decoder.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/util/ini_file.h"
#include "support/row_bytes_walk.h"

namespace talvo::core {
namespace {

using testing::Decoder;
using testing::Pattern;
using testing::Put16;
using testing::Records;
using testing::ShowRow;
using testing::WalkCase;

class RowBytesWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RowBytesWalk, RowsNameExactlyTheBytesTheyShow) {
  testing::ExpectRowsNameTheirBytes(GetParam());
}

// --- the records --------------------------------------------------------------------------

std::vector<uint8_t> IdentifyRecord() {
  std::vector<uint8_t> b = Pattern(512, 11);
  Put16(b, 4, 0xC837);    // word 2: a valid specific-configuration value
  Put16(b, 106, 0x0007);  // word 53: words 64-70 valid, so that block is listed too
  Put16(b, 444, 0x101F);  // word 222: five versions, serial transport
  return b;
}

Decoder IdentifyBuiltIn() {
  return [](const Records& r) {
    RowList rows;
    DecodeIdentify(r[0], nullptr, rows);
    return rows;
  };
}

// Describes the IDENTIFY record like an ECTable.ini would: a text read from the swapped words,
// a numeric word and bit fields of it.
constexpr const char* kEcTable =
    "[Setting]\nUnitSize=2\nTotalUnitNum=3\n"
    "[Item_0]\nItemDesc=Serial\nItemUnitOffset=10\nItemUnitNum=10\nItemStringMode=1\n"
    "[Item_1]\nItemDesc=Capabilities\nItemUnitOffset=49\nItemUnitNum=1\nItemBitEnable=1\n"
    "BitItemNum=8,8\nBitItemMethod=2,2\nBitItem0=Low\nBitItem1=High\n"
    "[Item_2]\nItemDesc=Firmware\nItemUnitOffset=23\nItemUnitNum=4\nItemStringMode=1\n";

std::vector<uint8_t> SmartRecord(bool withEmptyEntry) {
  std::vector<uint8_t> b = Pattern(512, 3);
  if (withEmptyEntry) b[2 + 12 * 4] = 0;  // entry 4 is empty
  return b;
}

Decoder Smart() {
  return [](const Records& r) {
    StringTableArray names;
    for (int id = 0; id < 256; ++id) names[id] = "Attr" + std::to_string(id);
    RowList rows;
    DecodeSmart(r[0], names, rows);
    return rows;
  };
}

Decoder ErrorLog() {
  return [](const Records& r) {
    RowList rows;
    DecodeErrorLog(r[0], rows);
    return rows;
  };
}

Decoder CardInfo() {
  return [](const Records& r) {
    RowList rows;
    DecodeCardInfo(r[kCardInfoFlashIdRecord], r[0], rows);
    return rows;
  };
}

// Three block entries: an erase failure, an ECC failure and a TLC read ECC failure.
std::vector<uint8_t> MarkBadRecord() {
  std::vector<uint8_t> b(16 * 512, 0);
  const std::vector<uint8_t> fill = Pattern(b.size(), 5);
  std::copy(fill.begin() + 64, fill.end(), b.begin() + 64);  // past the entries: not read
  Put16(b, 0, 7);                                            // total
  Put16(b, 8, 4);                                            // entries with the header
  const uint8_t entries[3][16] = {
      {0x34, 0x12, 0x56, 0x01, 0x10, 0x00, 0x21, 0x80, 9, 9, 9, 9, 0x02, 0x03, 0x05, 0x04},
      {0x35, 0x12, 0x57, 0x0A, 0x11, 0x00, 0x43, 0x00, 9, 9, 9, 9, 0x01, 0x02, 0x31, 0x2A},
      {0x36, 0x12, 0x58, 0x0B, 0x12, 0x00, 0x65, 0xFE, 9, 9, 9, 9, 0x03, 0x01, 0x12, 0x30}};
  for (int e = 0; e < 3; ++e) std::copy_n(entries[e], 16, b.begin() + 16 * (e + 1));
  return b;
}

Decoder MarkBad() {
  return [](const Records& r) {
    RowList rows;
    DecodeMarkBadInfo(r[0], false, rows);
    return rows;
  };
}

Decoder Ini(std::string text, int selector) {
  return [text, selector](const Records& r) {
    RowList rows;
    IniRecordDecoder(r[0], IniFile::Parse(text), selector, rows);
    return rows;
  };
}

Decoder ShippedIni(const char* file, int selector) {
  const auto path = std::filesystem::path(TALVO_SOURCE_DIR) / "data" / file;
  return [path, selector](const Records& r) {
    RowList rows;
    IniRecordDecoder(r[0], IniFile::Load(path.string()).value(), selector, rows);
    return rows;
  };
}

// Item kinds and byte orders of the INI description, with fields of every method. Every
// method-1 field has a text for each of its values, so no row appears from nothing.
constexpr const char* kIniItems =
    "[Setting]\nUnitSize=2\nTotalUnitNum=9\n"
    // big-endian number of two units: the bytes read in reverse
    "[Item_0]\nItemDesc=Big\nItemUnitOffset=0\nItemUnitNum=2\nItemBigEndian=1\n"
    "ItemBitEnable=1\nBitItemNum=2,12,2\nBitItemMethod=1,2,3\n"
    "BitItem0_0=zero\nBitItem0_1=one\nBitItem0_2=two\nBitItem0_3=three\n"
    "BitItem1=Middle\nBitItem2=Top\n"
    // big-endian text: pairs swapped, order kept; ends early at its zero
    "[Item_1]\nItemDesc=Name\nItemUnitOffset=2\nItemUnitNum=4\nItemBigEndian=1\nItemStringMode=1\n"
    // a text item's bit fields read the last number (Item_0's value)
    "ItemBitEnable=1\nBitItemNum=4\nBitItemMethod=2\nBitItem0=Low nibble\n"
    // six bytes, little-endian
    "[Item_2]\nItemDesc=Six\nItemUnitOffset=6\nItemUnitNum=3\n"
    // three units of 2 = 6 bytes already taken; width 2 x 5 = 10 has no format: no bytes
    "[Item_3]\nItemDesc=Ten\nItemUnitOffset=9\nItemUnitNum=5\n"
    // no description: only its bit rows
    "[Item_4]\nItemUnitOffset=14\nItemUnitNum=1\nItemBitEnable=1\nBitItemNum=16\n"
    "BitItemMethod=2\nBitItem0=Word\n"
    // sixteen bytes: shown for the FA and WPRO targets only
    "[Item_5]\nItemDesc=Wide\nItemUnitOffset=16\nItemUnitNum=8\n"
    // eight bytes, its high field past bit 32
    "[Item_6]\nItemDesc=Eight\nItemUnitOffset=24\nItemUnitNum=4\nItemBitEnable=1\n"
    "BitItemNum=40,8\nBitItemMethod=0,2\nBitItem1=Byte5\n"
    // an item reaching past the record's end: only its bytes inside count
    "[Item_7]\nItemDesc=Tail\nItemUnitOffset=31\nItemUnitNum=2\n";

std::vector<uint8_t> IniRecord() {
  std::vector<uint8_t> b = Pattern(64, 9);
  // Item_1's text "ab" then a zero: bytes 4..11 hold "ba" 00 xx (swapped pairs)
  b[4] = 'b';
  b[5] = 'a';
  b[6] = 0x41;
  b[7] = 0x00;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, RowBytesWalk,
    ::testing::Values(
        WalkCase{"IdentifyBuiltIn", {IdentifyRecord()}, IdentifyBuiltIn(), {{0, 4}, {0, 5}}},
        // A serial number ending early: its zero counts, what follows does not.
        WalkCase{"IdentifyShortSerial",
                 {[] {
                   std::vector<uint8_t> b = IdentifyRecord();
                   const char serial[] = {'B', 'A', 'C', 0};  // "AB", then the end
                   std::copy_n(serial, 4, b.begin() + 20);
                   return b;
                 }()},
                 IdentifyBuiltIn(),
                 {{0, 4}, {0, 5}}},
        WalkCase{"IdentifyInvalid",
                 {[] {
                   std::vector<uint8_t> b = IdentifyRecord();
                   Put16(b, 4, 0x0000);
                   return b;
                 }()},
                 IdentifyBuiltIn(),
                 {}},
        WalkCase{"IdentifyEcTable",
                 {IdentifyRecord()},
                 [](const Records& r) {
                   RowList rows;
                   const IniFile ini = IniFile::Parse(kEcTable);
                   DecodeIdentify(r[0], &ini, rows);
                   return rows;
                 },
                 {{0, 4}, {0, 5}}},
        WalkCase{"SmartAllEntries", {SmartRecord(false)}, Smart(), {}},
        // An empty entry shows nothing; only its ID byte can make it a row.
        WalkCase{"SmartEmptyEntry", {SmartRecord(true)}, Smart(), {{0, 2 + 12 * 4}}},
        WalkCase{"ErrorLog", {Pattern(512, 1)}, ErrorLog(), {}},
        WalkCase{"CardInfo", {Pattern(1024, 2), Pattern(2048, 4)}, CardInfo(), {}},
        WalkCase{"MarkBad", {MarkBadRecord()}, MarkBad(), {{0, 8}, {0, 9}}},
        WalkCase{"IniTwoColumns", {IniRecord()}, Ini(kIniItems, kIniTargetHwRegister), {}},
        WalkCase{"IniOneColumn", {IniRecord()}, Ini(kIniItems, kIniTargetCidOption), {}},
        WalkCase{"IniWideValues", {IniRecord()}, Ini(kIniItems, kIniTargetFaData), {}},
        // One unit size: big-endian reverses the bytes, also of a text.
        WalkCase{"IniByteUnits",
                 {Pattern(16, 3)},
                 Ini("[Setting]\nUnitSize=1\nTotalUnitNum=2\n"
                     "[Item_0]\nItemDesc=Rev\nItemUnitOffset=1\nItemUnitNum=4\nItemBigEndian=1\n"
                     "[Item_1]\nItemDesc=Txt\nItemUnitOffset=8\nItemUnitNum=3\nItemBigEndian=1\n"
                     "ItemStringMode=1\n",
                     kIniTargetHwRegister),
                 {}},
        // A text with an unprintable byte: the one-column row stops there.
        WalkCase{"IniOneColumnUnprintable",
                 {[] {
                   std::vector<uint8_t> b = Pattern(16, 3);
                   b[2] = 'x';
                   b[3] = 0x05;
                   return b;
                 }()},
                 Ini("[Setting]\nUnitSize=1\nTotalUnitNum=1\n"
                     "[Item_0]\nItemDesc=T\nItemUnitOffset=2\nItemUnitNum=6\nItemStringMode=1\n",
                     kIniTargetCidOption),
                 {}},
        WalkCase{"ShippedCidTable", {Pattern(128, 6)}, ShippedIni("CIDTable.ini", 1), {}},
        WalkCase{"ShippedHwRegister", {Pattern(4096, 8)}, ShippedIni("HWReg.ini", 3), {}}),
    [](const auto& info) { return info.param.name; });

// Where named rows lie, from the record layouts (offsets and widths of the fields).
struct KnownRow {
  const char* name;
  Records records;
  Decoder decode;
  TextRow row;
  ByteRanges bytes;
};

void PrintTo(const KnownRow& c, std::ostream* os) { *os << c.name; }

class KnownRowBytes : public ::testing::TestWithParam<KnownRow> {};

TEST_P(KnownRowBytes, RowNamesItsField) {
  const KnownRow& c = GetParam();
  const RowList rows = c.decode(c.records);
  bool found = false;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    if (rows.rows[i] != c.row) continue;
    found = true;
    EXPECT_EQ(rows.bytes[i], c.bytes);
  }
  EXPECT_TRUE(found) << ShowRow(c.row);
}

std::vector<uint8_t> SmartOneEntry() {
  std::vector<uint8_t> b(512, 0);
  const uint8_t entry[12] = {0x05, 0x33, 0x00, 100, 100, 0x01, 0, 0, 0, 0, 0, 0};
  std::copy_n(entry, 12, b.begin() + 2 + 12);  // the second entry
  return b;
}

std::vector<uint8_t> CardInfoFields() {
  std::vector<uint8_t> b(1024, 0);
  b[0x0B] = 0x09;
  Put16(b, 0x10, 0x1234);
  return b;
}

std::vector<uint8_t> FlashIdBlock() {
  std::vector<uint8_t> b(2048, 0);
  Put16(b, 0x10, 3);
  return b;
}

std::vector<uint8_t> IdentifyFields() {
  std::vector<uint8_t> b(512, 0);
  Put16(b, 4, 0xC837);
  Put16(b, 2 * 49, 0x0100);
  Put16(b, 2 * 128, 0x0121);
  // "ABCD" in swapped pairs, then zeros
  b[20] = 'B';
  b[21] = 'A';
  b[22] = 'D';
  b[23] = 'C';
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, KnownRowBytes,
    ::testing::Values(
        KnownRow{"ErrorCounter16",
                 {[] {
                   std::vector<uint8_t> b(512, 0);
                   Put16(b, 4, 0x1234);
                   return b;
                 }()},
                 ErrorLog(),
                 {"Write Error Count", "0x1234"},
                 {{4, 2}}},
        KnownRow{"ErrorCounter32",
                 {std::vector<uint8_t>(512, 0)},
                 ErrorLog(),
                 {"Vdt40 Fail Count", "0x00000000"},
                 {{20, 4}}},
        // ID, then current, worst and the six raw bytes; flags and the reserved byte are not shown.
        KnownRow{"SmartEntry",
                 {SmartOneEntry()},
                 Smart(),
                 {"05 Attr5", "0x64 (100)", "0x64 (100)", "00 00 00 00 00 01"},
                 {{14, 1}, {17, 8}}},
        KnownRow{"CardModeBit",
                 {CardInfoFields(), FlashIdBlock()},
                 CardInfo(),
                 {"      Internal interleave mode"},
                 {{0x0B, 1}}},
        KnownRow{"CeMapHighByteFirst",
                 {CardInfoFields(), FlashIdBlock()},
                 CardInfo(),
                 {"      Ce map info: 0x12"},
                 {{0x11, 1}}},
        KnownRow{"RuntimeBadBlocksFromTheFlashIdBlock",
                 {CardInfoFields(), FlashIdBlock()},
                 CardInfo(),
                 {"Runtime Bad Block Count: 3"},
                 {{0x10, 2, kCardInfoFlashIdRecord}}},
        KnownRow{"CardConfigurationHeading",
                 {CardInfoFields(), FlashIdBlock()},
                 CardInfo(),
                 {"Card Configuration "},
                 {}},
        KnownRow{"EraseFailureHasNoPage",
                 {MarkBadRecord()},
                 MarkBad(),
                 {"0x1234", "N/A", "Erase Fail", "1/3", "2/2", "2", "16(0x0010)", "5", "N/A"},
                 {{16, 2}, {20, 4}, {28, 4}}},
        KnownRow{"EccFailure",
                 {MarkBadRecord()},
                 MarkBad(),
                 {"0x1235", "0x0A57", "ECC Fail", "3", "4/1", "0", "17(0x0011)", "2/3", "42"},
                 {{32, 8}, {44, 4}}},
        // Its four characters and the zero that ends it, the fifth character (record byte 25).
        KnownRow{"IdentifySerialFromSwappedPairs",
                 {IdentifyFields()},
                 IdentifyBuiltIn(),
                 {"WORD 10-19: Serial Number", "ABCD"},
                 {{20, 4}, {25, 1}}},
        KnownRow{"IdentifyBitRowNamesItsByte",
                 {IdentifyFields()},
                 IdentifyBuiltIn(),
                 {"", "DMA Mode Support"},
                 {{99, 1}}},
        KnownRow{"IdentifyPasswordRowReadsBothBytes",
                 {IdentifyFields()},
                 IdentifyBuiltIn(),
                 {"", "Mater Password Capability:Maximum"},
                 {{256, 2}}},
        KnownRow{"IdentifyInvalidNamesWord2",
                 {std::vector<uint8_t>(512, 0)},
                 IdentifyBuiltIn(),
                 {"Invalid data or no data found."},
                 {{4, 2}}},
        KnownRow{
            "IdentifyHeadingOfFourWords",
            {IdentifyFields()},
            IdentifyBuiltIn(),
            {"WORD 100-103: Total LBA for the 48-bit Address feature set", "0x0000000000000000"},
            {{200, 8}}},
        // Big-endian text of 2-byte units: record bytes "ba" 41 00 read "ab" and then the zero
        // of record byte 7; record byte 6 comes after the end.
        KnownRow{"IniBigEndianTextEndsAtItsZero",
                 {IniRecord()},
                 Ini(kIniItems, kIniTargetHwRegister),
                 {"Name", "ab"},
                 {{4, 2}, {7, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvo::core
