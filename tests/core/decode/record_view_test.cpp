/*
 * Feeds RecordView an in-memory stream of records and checks the text lines it writes to two
 * LineLists. Each record is a 16-byte header made by Rec followed by its data bytes. The index
 * list receives a column header or an error line, and the other list one row per record. Memo logs
 * the BeginUpdate and EndUpdate calls, showing how the lists are bracketed while they fill.
 */
#include "core/decode/record_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talvo::core {
namespace {

using ::testing::ElementsAre;

// The header holds an optional AP marker at bytes 0 and 1, block and page little-endian at 2 and
// 4, and plane, CE and CH at 6, 7 and 8. Data byte j is fill+j, so each row shows a rising run.
std::string Rec(bool ap, uint16_t block, uint16_t page, uint8_t plane, uint8_t ce, uint8_t ch,
                int dataSize, uint8_t fill) {
  std::string r(16 + dataSize, '\0');
  if (ap) {
    r[0] = 'A';
    r[1] = 'P';
  }
  r[2] = static_cast<char>(block & 0xFF);
  r[3] = static_cast<char>(block >> 8);
  r[4] = static_cast<char>(page & 0xFF);
  r[5] = static_cast<char>(page >> 8);
  r[6] = static_cast<char>(plane);
  r[7] = static_cast<char>(ce);
  r[8] = static_cast<char>(ch);
  for (int j = 0; j < dataSize; ++j) r[16 + j] = static_cast<char>(fill + j);
  return r;
}

class Memo : public LineList {
 public:
  void BeginUpdate() override { events.push_back("begin"); }
  void EndUpdate() override { events.push_back("end"); }
  std::vector<std::string> events;
};

TEST(RecordView, BlockAndPageRows) {
  const std::string file =
      Rec(true, 0x01AB, 0x0042, 0, 3, 1, 4, 0xF0) + Rec(true, 0x0002, 0x0003, 1, 2, 0, 4, 0x0A);
  for (auto kind : {RecordKind::Block, RecordKind::Page}) {
    std::istringstream in(file);
    Memo index, records;
    // The block kind prints the block field and the page kind the page field, both in lowercase
    // hex, while data bytes are uppercase. 4 and 16 are the data and header sizes.
    RecordView(in, index, records, file.size(), 4, 16, kind);
    EXPECT_THAT(index.lines,
                ElementsAre(kind == RecordKind::Block ? " Block  CH  CE  PN  00 01 02 03 "
                                                      : " Page   CH  CE  PN  00 01 02 03 "));
    // Plane 1: blanks where the address would be.
    EXPECT_THAT(records.lines,
                ElementsAre(kind == RecordKind::Block ? "0x01ab  01  03  00  F0 F1 F2 F3 "
                                                      : "0x0042  01  03  00  F0 F1 F2 F3 ",
                            "        00  02  01  0A 0B 0C 0D "));
    // Both memos are hidden while they fill.
    EXPECT_THAT(index.events, ElementsAre("begin", "end"));
    EXPECT_THAT(records.events, ElementsAre("begin", "end"));
  }
}

TEST(RecordView, SecondRecordWithoutMarkerStopsWithBufferError) {
  const std::string file = Rec(true, 5, 0, 0, 0, 0, 2, 0x10) + Rec(false, 6, 0, 0, 0, 0, 2, 0) +
                           Rec(true, 7, 0, 0, 0, 0, 2, 0);
  std::istringstream in(file);
  LineList index, records;
  // Rows stop at the second record, whose header lacks the marker, so the valid third record is
  // never shown. The error line goes to the index list, not the records list.
  RecordView(in, index, records, file.size(), 2, 16, RecordKind::Block);
  EXPECT_THAT(index.lines, ElementsAre(" Block  CH  CE  PN  00 01 ", "Buffer error...."));
  EXPECT_THAT(records.lines, ElementsAre("0x0005  00  00  00  10 11 "));
}

TEST(RecordView, EmptyFileAndPartialRecords) {
  {
    std::istringstream in("");
    Memo index, records;
    RecordView(in, index, records, 0, 48, 16, RecordKind::Block);
    EXPECT_TRUE(index.lines.empty());
    EXPECT_TRUE(index.events.empty());  // nothing happens, not even hiding
  }
  {
    // A cut-off last record: its data bytes stop at the end of the file.
    const std::string file =
        Rec(true, 1, 0, 0, 0, 0, 4, 0x20) + Rec(true, 2, 0, 0, 0, 0, 4, 0x30).substr(0, 18);
    std::istringstream in(file);
    LineList index, records;
    RecordView(in, index, records, file.size(), 4, 16, RecordKind::Block);
    // The second record is cut to 18 bytes, a header plus two data bytes, so its row shows only 30
    // and 31.
    EXPECT_THAT(records.lines,
                ElementsAre("0x0001  00  00  00  20 21 22 23 ", "0x0002  00  00  00  30 31 "));
  }
  {
    // A header cut short cannot be read as a record.
    const std::string file = Rec(true, 1, 0, 0, 0, 0, 4, 0) + std::string("AP\x01", 3);
    std::istringstream in(file);
    LineList index, records;
    // The three bytes after the first record are too few for a header, which gives the error line
    // after one row.
    RecordView(in, index, records, file.size(), 4, 16, RecordKind::Block);
    EXPECT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(index.lines.back(), "Buffer error....");
  }
}

}  // namespace
}  // namespace talvo::core
