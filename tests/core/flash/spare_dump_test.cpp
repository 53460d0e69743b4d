// DBS and DPS against the simulated drive: which addresses are read, the record file, the view,
// stops, failures and the completion flag.
#include "core/flash/spare_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "core/flash/sys_block.h"
#include "flash_rig.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SmallDrive;

// MemoView records the gauge maximum and the last gauge position, and collects the memo lines. The
// initial -1 values show that a setter was never called.
struct MemoView : SpareDumpView {
  void SetGaugeMax(int max) override { gaugeMax = max; }
  void SetGauge(int position) override { gauge = position; }
  LineSink& IndexMemo() override { return index; }
  LineSink& RecordMemo() override { return records; }
  int gaugeMax = -1, gauge = -1;
  LineList index, records;
};

struct Record {
  uint16_t block, page;
  uint8_t plane, ce, channel;
  std::vector<uint8_t> spare;
};

// Each record is 64 bytes: 'A' and 'P', then block and page as little-endian 16-bit values at 2
// and 4, then plane, CE and channel at 6, 7 and 8. Bytes 9 to 15 are zero, and the 48 spare bytes
// run from 16 to 63. A trailing partial record fails the size check and is skipped by the loop.
std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.size() % 64, 0u);
  std::vector<Record> out;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    const uint8_t* r = &bytes[at];
    EXPECT_EQ(r[0], 'A');
    EXPECT_EQ(r[1], 'P');
    EXPECT_TRUE(std::all_of(r + 9, r + 16, [](uint8_t b) { return !b; }));
    out.push_back({static_cast<uint16_t>(r[2] | r[3] << 8), static_cast<uint16_t>(r[4] | r[5] << 8),
                   r[6], r[7], r[8], std::vector<uint8_t>(r + 16, r + 64)});
  }
  return out;
}

DumpFields Fields(const char* chce, bool allCh, bool allCe, const char* option = "B5") {
  DumpFields f;
  f.option = option;
  f.chce = chce;
  f.readAllCh = allCh;
  f.readAllCe = allCe;
  return f;
}

// One page per block per chosen position, and the set of (block, plane, CE, channel) has as many
// members as there are records, so each block yields two records that differ only by plane. With
// all channels and all CEs that is 4 x 2 x 2 = 16 records per block.
TEST(SpareDump, DbsReadsOnePagePerBlockOverTheChosenPositions) {
  struct Case {
    bool allCh, allCe;
    int channels, ces;
  };
  for (const Case c : {Case{false, false, 1, 1}, Case{true, false, 4, 1}, Case{false, true, 1, 2},
                       Case{true, true, 4, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(std::make_tuple(c.allCh, c.allCe)));
    FlashRig rig;
    const int blocks = CardU16(rig.Card(), kCardTotalFblock);
    MemoView view;
    DumpFields f = Fields("0012", c.allCh, c.allCe);  // channel 2, CE 1
    f.page = "0000";
    // The completion flag is reset first, so a value of 1 afterwards shows that this run set it.
    DbsCompleted = 0;
    const int written = RunDbs(*rig.state, f, view);
    const auto records = ReadRecords(rig.home.Path() + "/TempDBS.bin");
    EXPECT_EQ(written, blocks * c.channels * c.ces * 2);
    ASSERT_EQ(records.size(), size_t(written));
    std::set<std::tuple<int, int, int, int>> seen;
    for (const Record& r : records) {
      EXPECT_EQ(r.page, 0);
      if (!c.allCh) {
        EXPECT_EQ(r.channel, 2);
      }
      if (!c.allCe) {
        EXPECT_EQ(r.ce, 1);
      }
      seen.insert({r.block, r.plane, r.ce, r.channel});
    }
    EXPECT_EQ(seen.size(), records.size());  // each position once
    // The first and last records bracket blocks 0 to blocks-1, and the gauge counts blocks, ending
    // at the full count.
    EXPECT_EQ(records.front().block, 0);
    EXPECT_EQ(records.back().block, blocks - 1);
    EXPECT_EQ(view.records.lines.size(), records.size());
    EXPECT_FALSE(view.index.lines.empty());
    EXPECT_EQ(view.gaugeMax, blocks);
    EXPECT_EQ(view.gauge, blocks);
    EXPECT_EQ(rig.ui.status, "Complete");
    EXPECT_EQ(DbsCompleted, 1);
  }
}

// This dumps every position of every block. The markers are then counted by the spare bytes seen
// on block 0 and block 0x0C.
TEST(SpareDump, DbsRecordsCarryTheSpareMarkers) {
  FlashRig rig;
  MemoView view;
  RunDbs(*rig.state, Fields("0000", true, true), view);
  const auto records = ReadRecords(rig.home.Path() + "/TempDBS.bin");
  int info = 0, isp = 0, badInfo = 0, wpro = 0;
  for (const Record& r : records) {
    if (r.block == 0 && r.spare[0] == 0xE1 && r.spare[1] == 1) ++info;
    if (r.block == 0 && r.spare[0] == 0xE4) ++isp;
    if (r.block == 0 && r.spare[0x10] == 6 && r.spare[0x20] == 0) ++badInfo;
    if (r.block == 0x0C && r.spare[16] == 4) ++wpro;
  }
  EXPECT_EQ(isp, 4);           // the four ISP Blocks
  EXPECT_EQ(badInfo, 1);       // the Bad Info Block
  EXPECT_EQ(info, 4);          // page 0 of the four Info Blocks: key 1
  EXPECT_EQ(wpro, 4 * 2 * 2);  // every position of the WPRO block
}

// Diagnosis triggers limit the block count to the card's system-area value, while the button
// trigger uses the card's total block count. Each case reads one position with two planes.
TEST(SpareDump, DiagnosisTriggersDumpOnlyTheSystemArea) {
  for (const char* trigger : {"BTN_DBS", kTriggerSsdDiagnosis, kTriggerWproSearch}) {
    SCOPED_TRACE(trigger);
    FlashRig rig;
    MemoView view;
    const bool diagnosis = std::string(trigger) != "BTN_DBS";
    const int blocks =
        CardU16(rig.Card(), diagnosis ? kCardSystemAreaLastFblock : kCardTotalFblock);
    EXPECT_EQ(RunDbs(*rig.state, Fields("0000", false, false), view, trigger), blocks * 2);
  }
}

// Bit 0 of kCardMode0 switches interleave. When it is set, the CE range becomes 4 CEs x 2 dies = 8
// (CE 0 to 7). When it is clear, only CE 0 to 3 are read.
TEST(SpareDump, InternalInterleaveMultipliesTheCeRange) {
  // The drive has 8 chip enables; its card claims 4 CEs of 2 dies each.
  sim::DriveProfile p = SmallDrive();
  p.ceMask = 0xFF;
  for (const bool interleave : {true, false}) {
    FlashRig rig(p);
    auto& card = rig.state->FwInfoTables[0];
    card[kCardCeCount] = 4;
    card[kCardDiePerCe] = 2;
    card[kCardMode0] = interleave ? (card[kCardMode0] | 1) : (card[kCardMode0] & ~1);
    MemoView view;
    DumpFields f = Fields("0000", false, true);
    f.block = "0003";
    RunDps(*rig.state, f, view);
    std::set<int> ces;
    for (const Record& r : ReadRecords(rig.home.Path() + "/TempDPS.bin")) ces.insert(r.ce);
    EXPECT_EQ(ces.size(), interleave ? 8u : 4u);
    EXPECT_EQ(*ces.rbegin(), interleave ? 7 : 3);
  }
}

// Option B5 reads 384 / 3 = 128 pages per plane and A5 reads all 384, giving 256 or 768 records.
// The last page, pages-1, shows that pages run from 0. The chce text "0101" selects channel 1, CE
// 0, as the loop checks.
TEST(SpareDump, DpsReadsAThirdOfThePagesInStrongPageMode) {
  for (const char* option : {"B5", "A5"}) {
    SCOPED_TRACE(option);
    FlashRig rig;
    MemoView view;
    DumpFields f = Fields("0101", false, false, option);
    f.block = "0C";
    const int pages = std::string(option) == "B5" ? 384 / 3 : 384;
    EXPECT_EQ(RunDps(*rig.state, f, view), pages * 2);
    const auto records = ReadRecords(rig.home.Path() + "/TempDPS.bin");
    ASSERT_EQ(records.size(), size_t(pages * 2));
    EXPECT_EQ(records.back().page, pages - 1);
    for (const Record& r : records) {
      EXPECT_EQ(r.block, 0x0C);
      EXPECT_EQ(r.channel, 1);
      EXPECT_EQ(r.ce, 0);
    }
    EXPECT_EQ(view.gaugeMax, pages);
  }
}

// Stopping at poll 40 leaves a partial dump of fewer than the 16 records per block of a full run.
// Its records are still written and shown and the status still says "Complete", but the completion
// flag is cleared.
TEST(SpareDump, AStoppedDumpShowsItsRecordsButIsNotCompleted) {
  FlashRig rig;
  MemoView view;
  DbsCompleted = 1;
  rig.ui.stopAtPoll = 40;
  const int written = RunDbs(*rig.state, Fields("0000", true, true), view);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, CardU16(rig.Card(), kCardTotalFblock) * 16);
  EXPECT_EQ(ReadRecords(rig.home.Path() + "/TempDBS.bin").size(), size_t(written));
  EXPECT_EQ(view.records.lines.size(), size_t(written));
  EXPECT_EQ(rig.ui.status, "Complete");
  EXPECT_EQ(DbsCompleted, 0);
}

// The two cases yield -7 and -123. Even records read before the failure are kept out of the view,
// and the gauge is reset to 0.
TEST(SpareDump, AFailedReadEndsTheDumpWithNothingShown) {
  struct Case {
    bool packages;
    const char* page;
    std::string message;
  };
  // Page 0x180 lies beyond the strong-page range of the flash.
  for (const Case& c :
       {Case{true, "0180", "DBS fail(-7)"}, Case{false, "0000", "DBS fail(-123)"}}) {
    SCOPED_TRACE(c.message);
    FlashRig rig(SmallDrive(), c.packages);
    MemoView view;
    DbsCompleted = 1;
    DumpFields f = Fields("0000", true, true);
    f.page = c.page;
    EXPECT_EQ(RunDbs(*rig.state, f, view), 0);
    int shown = 0;
    for (const auto& call : rig.ui.calls) {
      if (call.kind == testing::UiCall::Message && call.text.rfind("DBS fail", 0) == 0) {
        EXPECT_EQ(call.text, c.message);
        EXPECT_EQ(call.caption, "Error");
        EXPECT_EQ(call.icon, MsgIcon::Error);
        ++shown;
      }
    }
    EXPECT_EQ(shown, 1);  // the first failure ends every loop
    EXPECT_EQ(rig.ui.status, "DBS fail");
    EXPECT_EQ(DbsCompleted, 0);
    EXPECT_TRUE(view.records.lines.empty());
    EXPECT_EQ(view.gauge, 0);
  }
}

TEST(SpareDump, ARecordFileThatCannotBeCreatedReadsNothing) {
  FlashRig rig;
  // A directory at the record path makes the file impossible to create. The only message shown is
  // then "Memory allocate fail", and the completion flag is cleared.
  std::filesystem::create_directory(rig.home.Path() + "/TempDPS.bin");  // in the file's way
  MemoView view;
  DbsCompleted = 1;
  EXPECT_EQ(RunDps(*rig.state, Fields("0000", true, true), view), 0);
  ASSERT_FALSE(rig.ui.calls.empty());
  int messages = 0;
  for (const auto& call : rig.ui.calls) {
    if (call.kind != testing::UiCall::Message) continue;
    ++messages;
    EXPECT_EQ(call.text, "Memory allocate fail");
    EXPECT_EQ(call.caption, "Error");
  }
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(DbsCompleted, 0);
  // This counts 512-byte writes that begin with 0xF0 0x0A, the command used here to recognize
  // flash reads, and requires none to have been sent before the failure.
  int flashReads = 0;
  for (const auto& t : rig.rec.Transfers()) {
    flashReads += t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x0A;
  }
  EXPECT_EQ(flashReads, 0);
  EXPECT_EQ(rig.ui.calls.back().kind, testing::UiCall::ClearTimer);
}

// A full disk mid-dump is a failed dump: the flag is cleared and the status names the file and the
// error, never "Complete".
TEST(SpareDump, AFullDiskFailsTheDump) {
  for (bool dps : {false, true}) {
    SCOPED_TRACE(dps ? "DPS" : "DBS");
    FlashRig rig;
    MemoView view;
    DbsCompleted = 1;
    const std::string path = rig.home.Path() + (dps ? "/TempDPS.bin" : "/TempDBS.bin");
    {
      // A limit of 640 bytes lets exactly ten 64-byte records be written before a write fails. The
      // limit is lifted when the block ends, before the checks run.
      test::ScopedFileSizeLimit full(64 * 10);  // ten records fit
      if (dps) {
        RunDps(*rig.state, Fields("0000", true, true), view);
      } else {
        RunDbs(*rig.state, Fields("0000", true, true), view);
      }
    }
    EXPECT_EQ(DbsCompleted, 0);
    EXPECT_EQ(rig.ui.status.rfind("Cannot write " + path + ": ", 0), 0u) << rig.ui.status;
    EXPECT_NE(rig.ui.status.find("too large"), std::string::npos) << rig.ui.status;
    EXPECT_TRUE(view.records.lines.empty());
  }
}

// A whole dump shares one device handle: the disk is not opened and closed for every exchange
// (each close after a write could set udev probing it between the transfers of the next one).
TEST(SpareDump, AWholeDumpUsesOneHandle) {
  FlashRig rig;
  MemoView view;
  // The open count is reset so that only this dump's opens are counted. A handle count of 0
  // afterwards shows that the single handle was closed.
  rig.rec.opens = 0;
  const int written = RunDbs(*rig.state, Fields("0000", true, true), view);
  EXPECT_GT(written, 1);
  EXPECT_EQ(rig.rec.opens, 1);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

// The fixed-name dump file in a shared folder is never written through a link planted there.
TEST(SpareDump, ALinkAtTheDumpNameIsReplacedNotFollowed) {
  FlashRig rig;
  const std::string victim = rig.home.Path() + "/victim.txt";
  { std::ofstream(victim) << "keep me"; }
  // A link at the fixed dump name points at a file the dump must leave untouched. The link is
  // replaced by a regular file holding exactly the written records.
  std::filesystem::create_symlink(victim, rig.home.Path() + "/TempDBS.bin");
  MemoView view;
  const int written = RunDbs(*rig.state, Fields("0000", false, false), view);
  EXPECT_GT(written, 0);
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(rig.home.Path() + "/TempDBS.bin"));
  EXPECT_EQ(ReadRecords(rig.home.Path() + "/TempDBS.bin").size(), size_t(written));
}

TEST(SpareDump, WithoutADeviceOnlyTheMemosAreCleared) {
  FlashRig rig;
  // With no device selected (index -1), the dump returns 0, clears the records memo, and makes no
  // UI call of any kind.
  rig.state->SelectedDeviceIndex = -1;
  MemoView view;
  view.records.lines = {"old"};
  EXPECT_EQ(RunDbs(*rig.state, Fields("0000", true, true), view), 0);
  EXPECT_TRUE(view.records.lines.empty());
  EXPECT_TRUE(rig.ui.calls.empty());
}

}  // namespace
}  // namespace talvo::core
