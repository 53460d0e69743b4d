// RDT Info: the texts and rows of hand-made records, and the record read across pages from the
// simulated drive's system area.
#include "core/flash/rdt_info.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/flash/sys_block.h"
#include "core/util/format.h"
#include "flash_rig.h"
#include "sim/firmware/ffu_rdt.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SmallDrive;

std::vector<uint8_t> Record() { return std::vector<uint8_t>(kRdtRecordBytes, 0); }
void Put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
  r[at] = v & 0xFF;
  r[at + 1] = v >> 8;
}
std::vector<std::string> ResultLines(const std::vector<uint8_t>& r) {
  LineList out;
  RdtResultLines(r.data(), out);
  return out.lines;
}

// The result header is checked first, then the fail lines between the error code and the run time,
// and finally the last five lines on their own.
TEST(RdtInfo, ResultText) {
  struct Case {
    uint16_t error, seconds;
    std::vector<std::string> lines;  // the lines after "[RDT result]", up to the run time
  };
  // Each case pairs an error code with the fail lines expected for it, and a seconds count with
  // the run time. Hours are fixed at 5 by the field at 0x00C, so 3599 reads as 59 minutes 59
  // seconds (05:59:59) and 61 reads as 05:01:01.
  const std::vector<Case> cases = {
      {0x0000,
       0,
       {"RDT Error Code        : 0x0000", " => RDT PASS", "RDT RunTime(H:M:S)    : 05:00:00"}},
      {0x4010,
       3599,
       {"RDT Error Code        : 0x4010", " => RDT Total Fail(Over TH)",
        " => RDT Temp. Fail(Over TH)", "RDT RunTime(H:M:S)    : 05:59:59"}},
      {0x80F0,
       61,
       {"RDT Error Code        : 0x80F0", " => RDT Total Fail(Over TH)",
        " => RDT Erase Fail(Over TH)", " => RDT Program Fail(Over TH)",
        " => RDT Read Fail(Over TH)", " => RDT VDT Error Code Bit",
        "RDT RunTime(H:M:S)    : 05:01:01"}},
  };
  for (const Case& c : cases) {
    auto r = Record();
    // Offsets used here: error code at 0x00A, hours at 0x00C, seconds at 0x00E. Each is a 16-bit
    // little-endian value.
    Put16(r, 0x00A, c.error);
    Put16(r, 0x00C, 5);
    Put16(r, 0x00E, c.seconds);
    const auto lines = ResultLines(r);
    // This guard keeps the slice below in range. The +1 counts the "[RDT result]" header.
    ASSERT_GE(lines.size(), c.lines.size() + 1);
    EXPECT_EQ(lines[0], "[RDT result]");
    // Only the lines after the header are sliced, and only as many as the case lists. Any lines
    // after the run time do not affect this comparison.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.lines.size()),
              c.lines)
        << c.error;
  }
  // With the error code left at zero, the tail holds the maximum temperature from the single byte
  // at 0x009 and four 16-bit fail counts from 0x020 to 0x026. The temperature is printed with two
  // digits (7 as 07'C) and the counts with four digits (12 as 0012).
  auto r = Record();
  r[0x009] = 7;
  Put16(r, 0x020, 12);
  Put16(r, 0x022, 1);
  Put16(r, 0x024, 2);
  Put16(r, 0x026, 9);
  const auto lines = ResultLines(r);
  // Taking the last five lines keeps this check independent of how many fail lines come before
  // them.
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 5, lines.end()),
      (std::vector<std::string>{"RDT Max Temperature   : 07'C", "RDT Total Fail Cnt    : 0012",
                                "RDT Erase Fail Cnt    : 0001", "RDT Program Fail Cnt  : 0002",
                                "RDT Read Fail Cnt     : 0009"}));
}

// The settings block starts at 0x290. The output order differs from the byte order: the TLC loop
// count sits at 0x2B0 but is printed third, after the SLC ECC threshold at 0x295.
TEST(RdtInfo, SettingText) {
  auto r = Record();
  r[0x290] = 3;
  r[0x291] = 0x8A;  // program, copy-back, sequence; erase and read off
  r[0x292] = 1;
  r[0x293] = 0;
  r[0x294] = 1;
  r[0x295] = 40;
  r[0x296] = 7;
  r[0x297] = 85;
  // The four thresholds are 16-bit little-endian values printed as four hex digits. For example,
  // 0x0102 is stored as the bytes 02 01.
  Put16(r, 0x298, 0x0102);
  Put16(r, 0x29A, 0x00FF);
  Put16(r, 0x29C, 0x1000);
  Put16(r, 0x29E, 3);
  r[0x2A0] = 0x06;
  r[0x2A1] = 0x10;
  Put16(r, 0x2A2, 0x0400);
  // Patterns are read little-endian: bytes 78 56 34 12 print as 0x12345678, and A5 5A 00 FF print
  // as 0xFF005AA5. Pattern 1 at 0x2A8 is never written, so it prints as all zeros.
  const uint8_t p0[] = {0x78, 0x56, 0x34, 0x12}, p2[] = {0xA5, 0x5A, 0x00, 0xFF};
  std::memcpy(&r[0x2A4], p0, 4);
  std::memcpy(&r[0x2AC], p2, 4);
  r[0x2B0] = 12;
  LineList out;
  RdtSettingLines(r.data(), out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "[RDT setting]",
                           "RDT SLC Test LOOP     : 03",
                           "RDT SLC ECC TH        : 40 bits",
                           "RDT TLC Test LOOP     : 12",
                           "RDT TLC ECC TH        : 07 bits",
                           "RDT Test Mode         : 0x8A",
                           " => Disable Erase Mode",
                           " => Enable Program Mode",
                           " => Disable Read Mode",
                           " => Program by Copy Back",
                           " => SLC/TLC Seqence Mode",
                           "RDT FixedPattern Mode : 0x01",
                           " => Fixed Pattern",
                           "RDT Led Mode          : 0x00",
                           " => High Active Mode(default)",
                           "RDT Ref. Mode         : 0x01",
                           " => No Ref. Mode",
                           "RDT Temperature TH    : 85'C",
                           "RDT TotalFail CntTH   : 0x0102",
                           "RDT EraseFail CntTH   : 0x00FF",
                           "RDT ProgramFail CntTH : 0x1000",
                           "RDT ReadFail CntTH    : 0x0003",
                           "RDT Vdt Check         : 0x06",
                           " => Enable Check VDT27",
                           " => Enable Check VDT40",
                           "RDT Read LOOP TH      : 0x10",
                           "RDT Test BlkNum       : 0x0400",
                           "RDT Test Pattern 0    : 0x12345678",
                           "RDT Test Pattern 1    : 0x00000000",
                           "RDT Test Pattern 2    : 0xFF005AA5",
                       }));
}

// Entry holds the fields of one failure entry that these tests set. The positions of these fields
// inside each 16-byte slot are given by PutEntry.
struct Entry {
  uint8_t type, mode, chce, lunPlane, ecc;
  uint16_t block, page;
  uint8_t temp, timeouts;
};
// The k-th entry starts at 0x8001 + 16*k, so k = 2 starts at 0x8021. Block and page are unaligned
// little-endian 16-bit values at +5 and +7. Bytes +10 to +13 and +15 stay as the record was.
void PutEntry(std::vector<uint8_t>& r, size_t k, const Entry& e) {
  const size_t at = 0x8001 + 16 * k;
  r[at] = e.type;
  r[at + 1] = e.mode;
  r[at + 2] = e.chce;
  r[at + 3] = e.lunPlane;
  r[at + 4] = e.ecc;
  Put16(r, at + 5, e.block);
  Put16(r, at + 7, e.page);
  r[at + 9] = e.temp;
  r[at + 14] = e.timeouts;
}

// The cases cover the three known type names and an unknown type (9), the mode names, UNC for an
// ECC of 0xFE, and nibble splitting. For example, chce 0x12 gives the columns "1" and "2",
// lunPlane 0x01 gives "0" and "1", and 0xFF gives 15 in each column.
TEST(RdtInfo, FailureRows) {
  struct Case {
    Entry entry;
    TextRow row;  // without the BadSeq column
  };
  const std::vector<Case> cases = {
      {{0, 0, 0x12, 0x01, 0x30, 0x0123, 0x0044, 45, 0},
       {"Erase Fail", "00", "SLC", "0x0123(291)", "N/A", "0x0030", "1", "2", "0", "1", "45'C",
        "N/A"}},
      {{1, 2, 0x30, 0x10, 0xFE, 0x1000, 0x0102, 50, 3},
       {"Program Fail", "01", "TLC", "0x1000(4096)", "0x0102", "UNC", "3", "0", "1", "0", "50'C",
        "3"}},
      {{2, 3, 0x07, 0x23, 0xFF, 0xFFFF, 0xFFFF, 0, 255},
       {"Read Fail", "02", "MLC", "0xFFFF(65535)", "0xFFFF", "0x00FF", "0", "7", "2", "3", "0'C",
        "255"}},
      {{9, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0},
       {"Unknow Fail", "09", "N/A", "0x0000(0)", "0x0000", "0x0000", "15", "15", "15", "15", "0'C",
        "N/A"}},
  };
  auto r = Record();
  // The total fail count at 0x020 decides how many entries are turned into rows.
  Put16(r, 0x020, static_cast<uint16_t>(cases.size()));
  for (size_t k = 0; k < cases.size(); ++k) PutEntry(r, k, cases[k].entry);
  RowList rows;
  RdtCeTable table{};
  RdtFailureRows(r.data(), rows, table);
  ASSERT_EQ(rows.rows.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    TextRow want = cases[k].row;
    // The sequence column is 1-based and sits right after the type name. This is why later tests
    // find the block at row[4] and the channel and CE at row[7] and row[8].
    want.insert(want.begin() + 1, std::to_string(k + 1));
    EXPECT_EQ(rows.rows[k], want) << k;
  }
}

// The entries are all zero here, so only the total count matters. Rows are capped at 8192, and the
// last row's sequence number equals the capped count: 8193 and 0xFFFF both end at 8192.
TEST(RdtInfo, FailCountAbove8192ListsOnly8192) {
  for (uint16_t total : {0, 1, 8192, 8193, 0xFFFF}) {
    auto r = Record();
    Put16(r, 0x020, total);
    RowList rows;
    RdtCeTable table{};
    RdtFailureRows(r.data(), rows, table);
    EXPECT_EQ(rows.rows.size(), std::min<size_t>(total, 8192)) << total;
    // With a total of 0 there are no rows, so back() would be invalid.
    if (total > 0) {
      EXPECT_EQ(rows.rows.back()[1], std::to_string(std::min<int>(total, 8192)));
    }
  }
}

// Rows list every entry, duplicates included, while the CE table counts distinct positions. For
// CH2 CE1, the first four entries give 3: page and type are not part of the position, but plane
// and LUN are. CE values of 8 and above, and channels of 4 and above, fall outside the 8 x 4
// table.
TEST(RdtInfo, PerChannelCeTableCountsEachPositionOnce) {
  auto r = Record();
  const std::vector<Entry> entries = {
      {2, 2, 0x21, 0x00, 0, 0x0100, 1, 0, 0},  // CH2 CE1 block 0x100
      {2, 2, 0x21, 0x00, 0, 0x0100, 2, 0, 0},  // the same position: once
      {0, 2, 0x21, 0x01, 0, 0x0100, 0, 0, 0},  // another plane: a position of its own
      {0, 2, 0x21, 0x10, 0, 0x0100, 0, 0, 0},  // another LUN: too
      {1, 2, 0x37, 0x00, 0, 0x2000, 0, 0, 0},  // CH3 CE7, a block past 4096
      {1, 2, 0x08, 0x00, 0, 0x0001, 0, 0, 0},  // CE8: no row of the table
      {1, 2, 0x40, 0x00, 0, 0x0001, 0, 0, 0},  // CH4: no column
  };
  Put16(r, 0x020, static_cast<uint16_t>(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) PutEntry(r, k, entries[k]);
  RowList rows;
  RdtCeTable table{};
  RdtFailureRows(r.data(), rows, table);
  EXPECT_EQ(rows.rows.size(), entries.size());
  LineList out;
  RdtCeTableLines(table, out);
  // The expected output is a blank line, a column header, and then one line per CE 0 to 7 with a
  // four-digit count per channel.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "", "      CH0   CH1   CH2   CH3", "CE0  0000  0000  0000  0000",
                           "CE1  0000  0000  0003  0000", "CE2  0000  0000  0000  0000",
                           "CE3  0000  0000  0000  0000", "CE4  0000  0000  0000  0000",
                           "CE5  0000  0000  0000  0000", "CE6  0000  0000  0000  0000",
                           "CE7  0000  0000  0000  0001"}));
}

// The record comes back whole, across page boundaries, and its parsed rows and CE table agree with
// the failures in the drive profile.
TEST(RdtInfo, ReadsTheRecordAcrossPages) {
  FlashRig rig;
  LineList result, setting;
  RowList failures;
  ASSERT_TRUE(ReadRdtInfo(*rig.state, result, setting, failures));
  // The record as the drive wrote it, gathered from its pages.
  const auto record = sim::BuildRdtRecord(rig.drive->Profile());
  // This guards that the record is longer than card[0x43] * 512 * 2 bytes, so the byte comparison
  // below also covers data beyond that span.
  ASSERT_GT(record.size(), size_t{rig.Card()[0x43]} * 512 * 2);
  // ResultBuffer holds the assembled record from its first byte, and any bytes past the record's
  // length are not compared.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), rig.state->ResultBuffer.begin()));
  EXPECT_EQ(rig.ui.status, "Parsing RDT finished!");
  EXPECT_TRUE(rig.ui.Messages().empty());

  const auto& entries = rig.drive->Profile().rdtFailures;
  ASSERT_EQ(failures.rows.size(), entries.size());
  // The names are indexed by e.type, which relies on the profile's failure types lying between 0
  // and 2.
  const char* types[] = {"Erase Fail", "Program Fail", "Read Fail"};
  for (size_t k = 0; k < entries.size(); ++k) {
    const sim::SimRdtFailure& e = entries[k];
    const TextRow& row = failures.rows[k];
    EXPECT_EQ(row[0], types[e.type]) << k;
    EXPECT_EQ(row[4], format("0x%04X(%d)", e.block, e.block)) << k;
    EXPECT_EQ(row[7], std::to_string(e.channel)) << k;
    EXPECT_EQ(row[8], std::to_string(e.ce)) << k;
  }
  // The drive's failures: CH0 CE0, CH1 CE0, CH2 CE0 (twice, one block), CH1 CE1, CH3 CE1.
  const std::vector<std::string> table(result.lines.end() - 8, result.lines.end());
  // The last eight result lines are the CE rows, CE0 first. The duplicated CH2 CE0 failure still
  // counts once because it is on one block.
  EXPECT_EQ(table[0], "CE0  0001  0001  0001  0000");
  EXPECT_EQ(table[1], "CE1  0000  0001  0000  0001");
  EXPECT_EQ(result.lines[1], format("RDT Error Code        : 0x%04X", 0x0090));
  EXPECT_EQ(result.lines[4], "RDT RunTime(H:M:S)    : 72:20:34");
  EXPECT_EQ(setting.lines[0], "[RDT setting]");
}

// With the package present but no record, one message is shown. With the firmware package removed,
// two messages are shown, and the last one is the same "no result" error. In both cases
// ReadRdtInfo fails.
TEST(RdtInfo, MissingRecordsAndFailedPackage) {
  for (const bool package : {true, false}) {
    sim::DriveProfile p = SmallDrive();
    p.rdtRecord = !package;  // without the package even a drive with a record shows none
    FlashRig rig(p);
    if (!package) {
      std::filesystem::remove(rig.home.Path() + "/" + p.firmwareRevision + "/DgISP_FlashCmd.bin");
    }
    // The read count taken before the call lets the test show that no flash reads are sent when
    // the package is missing.
    const uint64_t reads = rig.Nand().ReadCount();
    LineList result, setting;
    RowList failures;
    // The stale line proves that the result list is cleared even though the read fails.
    result.lines = {"old"};
    EXPECT_FALSE(ReadRdtInfo(*rig.state, result, setting, failures)) << package;
    const auto messages = rig.ui.Messages();
    ASSERT_EQ(messages.size(), package ? 1u : 2u);
    EXPECT_EQ(messages.back().text, "Don't have RDT result....");
    EXPECT_EQ(messages.back().caption, "Error");
    EXPECT_EQ(messages.back().icon, MsgIcon::Error);
    EXPECT_TRUE(result.lines.empty()) << package;
    EXPECT_TRUE(failures.rows.empty()) << package;
    EXPECT_NE(rig.ui.status, "Parsing RDT finished!") << package;
    if (!package) {
      EXPECT_EQ(rig.Nand().ReadCount(), reads) << "nothing is sent";
    }
  }
}

// A probe rig locates the RDT system block first, because the unreadable page must be in the
// profile before the rig that is tested is built. Failing page 3 stops the read with the
// data-phase code, and no partial lines or rows are left.
TEST(RdtInfo, AnUnreadableRecordPageEndsTheReadWithItsCode) {
  sim::DriveProfile p = SmallDrive();
  FlashRig probe(p);
  sim::NandAddress at;
  ASSERT_TRUE(probe.Nand().SystemBlockAddress(sim::kSimRdtSystemIndex, at));
  p.unreadablePages = {{at.block, 3, at.plane, at.ce, at.channel}};
  FlashRig rig(p);
  LineList result, setting;
  RowList failures;
  EXPECT_FALSE(ReadRdtInfo(*rig.state, result, setting, failures));
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, format("Read Flash fail(%d)", kResultDataPhaseFailed));
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_TRUE(result.lines.empty());
  EXPECT_TRUE(setting.lines.empty());
  EXPECT_TRUE(failures.rows.empty());
  EXPECT_NE(rig.ui.status, "Parsing RDT finished!");
}

TEST(RdtInfo, AFailedTranslationEndsTheSearch) {
  // Outside ISP code the card is not read again before the search, so the test's card stands.
  FlashRig rig(SmallDrive(1));
  // Zeroing this card value makes the system block address translation fail. The two messages in
  // the asserts below show that the search stops there.
  rig.state->FwInfoTables[0][kCardPositionsPerPlane] = 0;
  LineList result, setting;
  RowList failures;
  EXPECT_FALSE(ReadRdtInfo(*rig.state, result, setting, failures));
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Fail in tranSysBlkAddr()");
  EXPECT_EQ(messages[1].text, "Transger System Block Addr Fail...");
  EXPECT_EQ(messages[1].caption, "ERROR");
  EXPECT_EQ(messages[1].icon, MsgIcon::Warning);
  EXPECT_TRUE(result.lines.empty());
}

}  // namespace
}  // namespace talvo::core
