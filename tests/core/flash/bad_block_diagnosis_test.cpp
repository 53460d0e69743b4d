// The Flash Diagnosis read against the simulated drive: grids and lists against the drive's own
// lists of the blocks it marked bad, the run-time records, the die filter and the failure paths.
#include "core/flash/bad_block_diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "core/shell/device_panel.h"
#include "flash_rig.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

using sim::FactoryBadBlock;
using sim::FactoryBadKind;
using testing::FlashRig;
using testing::SmallDrive;

using Counts = std::array<std::array<uint32_t, 8>, 8>;  // [ch][ce]

// What a grid must show for a list of positions, restricted to dies below `dies` (and one die
// when `die` >= 0).
Counts Expected(const std::vector<FactoryBadBlock>& list, int dies, int die = -1) {
  Counts c{};
  for (const FactoryBadBlock& b : list) {
    if (b.die >= dies || (die >= 0 && b.die != die)) continue;
    ++c[b.channel][b.ce];
  }
  return c;
}

Counts Shown(const CapturedDiagnosis& v, int grid) {
  Counts c{};
  for (int ch = 0; ch < 8; ++ch) {
    for (int ce = 0; ce < 8; ++ce) c[ch][ce] = std::stoul(v.grids[grid][ce + 1][ch + 1]);
  }
  return c;
}

std::vector<FactoryBadBlock> Join(std::vector<FactoryBadBlock> a,
                                  const std::vector<FactoryBadBlock>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The run-time records as the drive's table holds them (the layout of the mark-bad record).
struct RunTime {
  int ch, ce, die, plane;
};
std::vector<RunTime> RunTimeRecords(const sim::DriveProfile& p) {
  const auto t = sim::BuildBadBlockInfo(p);
  std::vector<RunTime> out;
  const int n = t[8] | (t[9] << 8);
  for (int i = 1; i < n; ++i) {
    const uint8_t* r = &t[i * 16];
    if (r[7] == 0x80) {
      out.push_back({r[12], r[13], r[14], r[15]});
    } else {
      out.push_back({r[12], r[13], r[14] >> 4, r[14] & 0x0F});
    }
  }
  return out;
}

sim::DriveProfile TwoDieDrive() {
  sim::DriveProfile p = SmallDrive();
  p.diesPerCe = 2;
  p.ceMask = 0x0F;
  p.badBlocks.runTime = 12;
  return p;
}

TEST(Diagnosis, GridsAndListsMatchTheDrivesOwnBadBlocks) {
  const sim::DriveProfile p = TwoDieDrive();
  FlashRig rig(p);
  DiagnosisCounters counters;
  CapturedDiagnosis view;
  WriteDiagnosisGridHeaders(view);
  const auto files = DiagnosisRead(*rig.state, counters, view);
  const int dies = 2;

  const auto original = sim::FactoryBadBlocks(p, FactoryBadKind::Original);
  const auto pretest = sim::FactoryBadBlocks(p, FactoryBadKind::Pretest);
  const auto erase = sim::FactoryBadBlocks(p, FactoryBadKind::Erase);
  ASSERT_FALSE(pretest.empty());
  EXPECT_EQ(Shown(view, kGridOriginal), Expected(original, dies));
  EXPECT_EQ(Shown(view, kGridTotal), Expected(Join(original, pretest), dies));
  EXPECT_EQ(Shown(view, kGridErase), Expected(erase, dies));
  EXPECT_EQ(Shown(view, kGridProgram), Counts{});

  Counts runTime{};
  for (const RunTime& r : RunTimeRecords(p)) ++runTime[r.ch][r.ce];
  EXPECT_EQ(Shown(view, kGridRunTime), runTime);
  Counts combined = Expected(Join(original, pretest), dies);
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) combined[c][e] += runTime[c][e];
  }
  EXPECT_EQ(Shown(view, kGridTotalAndRunTime), combined);

  // Lists: one row per position, in block, channel, plane, die, CE order, numbered from 1.
  auto sorted = [](std::vector<FactoryBadBlock> l) {
    std::sort(l.begin(), l.end(), [](const FactoryBadBlock& a, const FactoryBadBlock& b) {
      return std::tie(a.block, a.channel, a.plane, a.die, a.ce) <
             std::tie(b.block, b.channel, b.plane, b.die, b.ce);
    });
    return l;
  };
  const auto expectedOriginal = sorted(original);
  ASSERT_EQ(view.lists[kListOriginal].size(), expectedOriginal.size());
  for (size_t i = 0; i < expectedOriginal.size(); ++i) {
    const FactoryBadBlock& b = expectedOriginal[i];
    char block[8];
    std::snprintf(block, sizeof block, "0x%04X", b.block);
    EXPECT_EQ(view.lists[kListOriginal][i],
              (TextRow{std::to_string(i + 1), block, std::to_string(b.channel),
                       std::to_string(b.ce), std::to_string(b.plane), std::to_string(b.die)}));
  }
  // The total list: its bitmap rows, then the run-time rows numbered on with a star.
  const size_t totalBits = original.size() + pretest.size();
  const auto records = RunTimeRecords(p);
  ASSERT_EQ(view.lists[kListTotal].size(), totalBits + records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const TextRow& row = view.lists[kListTotal][totalBits + i];
    EXPECT_EQ(row[0], std::to_string(totalBits + i + 1) + "*");
    EXPECT_EQ(row[2], std::to_string(records[i].ch));
    EXPECT_EQ(row[5], std::to_string(records[i].die));
  }
  EXPECT_EQ(view.lists[kListErase].size(), erase.size());

  // Headers, die items, the hidden page, progress, status; both layouts of record were met.
  EXPECT_EQ(view.grids[kGridTotal][0][1], "CH0");
  EXPECT_EQ(view.grids[kGridTotal][8][0], "CE7");
  EXPECT_EQ(view.dieItems, (std::vector<std::string>{"All Die", "Die-0", "Die-1"}));
  EXPECT_TRUE(view.programPageHidden);
  EXPECT_EQ(view.progressMax, 20480);
  EXPECT_EQ(view.progress, 20480);
  EXPECT_EQ(rig.ui.status, "Access device success");
  EXPECT_TRUE(rig.ui.Messages().empty());
  const auto table = sim::BuildBadBlockInfo(p);
  bool erase80 = false, other = false;
  for (int i = 1; i < (table[8] | table[9] << 8); ++i)
    (table[i * 16 + 7] == 0x80 ? erase80 : other) = true;
  EXPECT_TRUE(erase80 && other);

  // The three bitmap files hold the drive's bitmaps byte for byte.
  ASSERT_EQ(files.size(), 3u);
  const std::pair<const char*, int> kFiles[] = {{"Diag_Org.bin", sim::kDiagnosisKeyOriginal},
                                                {"Diag_Total.bin", sim::kDiagnosisKeyTotal},
                                                {"Diag_Erase.bin", sim::kDiagnosisKeyErase}};
  for (const auto& [name, key] : kFiles) {
    std::ifstream in(rig.home.Path() + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> expected(sim::kDiagnosisBitmapBytes);
    sim::DiagnosisBitmapSlice(p, key, 0, expected);
    EXPECT_EQ(bytes, expected) << name;
  }
}

TEST(Diagnosis, MoreThan4096BitsListsTheFirst4096AndCountsAll) {
  sim::DriveProfile p = SmallDrive();
  p.capacitySectors = 196608u * 1000;  // enough blocks for the positions
  p.badBlocks.original = 5000;
  p.badBlocks.erase = 4500;
  p.badBlocks.runTime = 3;
  FlashRig rig(p);
  DiagnosisCounters counters;
  CapturedDiagnosis view;
  DiagnosisRead(*rig.state, counters, view);
  const auto original = sim::FactoryBadBlocks(p, FactoryBadKind::Original);
  ASSERT_EQ(original.size(), 5000u);
  EXPECT_EQ(view.lists[kListOriginal].size(), 4096u);
  EXPECT_EQ(view.lists[kListOriginal].back()[0], "4096");
  EXPECT_EQ(view.lists[kListErase].size(), 4096u);
  EXPECT_EQ(Shown(view, kGridOriginal), Expected(original, 1));
  uint32_t sum = 0;
  for (const auto& ch : Shown(view, kGridOriginal)) {
    for (uint32_t n : ch) sum += n;
  }
  EXPECT_EQ(sum, 5000u);
  // The run-time rows follow the 4096 listed total rows.
  ASSERT_EQ(view.lists[kListTotal].size(), 4096u + 3);
  EXPECT_EQ(view.lists[kListTotal][4096][0], "4097*");
}

TEST(Diagnosis, DieFilterRedrawsFromTheCountersAndRoundTrips) {
  const sim::DriveProfile p = TwoDieDrive();
  FlashRig rig(p);
  DiagnosisCounters counters;
  CapturedDiagnosis view;
  DiagnosisRead(*rig.state, counters, view);
  const auto afterRead = view.grids;
  rig.rec.Clear();

  ShowDiagnosisDie(counters, 2, view);  // "Die-1"
  const auto original = sim::FactoryBadBlocks(p, FactoryBadKind::Original);
  const auto pretest = sim::FactoryBadBlocks(p, FactoryBadKind::Pretest);
  EXPECT_EQ(Shown(view, kGridOriginal), Expected(original, 2, 1));
  Counts runTime{};
  for (const RunTime& r : RunTimeRecords(p)) {
    if (r.die == 1) ++runTime[r.ch][r.ce];
  }
  EXPECT_EQ(Shown(view, kGridRunTime), runTime);
  Counts combined = Expected(Join(original, pretest), 2, 1);
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) combined[c][e] += runTime[c][e];
  }
  EXPECT_EQ(Shown(view, kGridTotalAndRunTime), combined);
  EXPECT_NE(view.grids, afterRead);

  ShowDiagnosisDie(counters, 0, view);  // "All Die"
  EXPECT_EQ(view.grids, afterRead);
  EXPECT_TRUE(rig.rec.requests.empty());  // the filter never touches the drive
}

TEST(Diagnosis, RunTimeRecordsOfBothLayouts) {
  // Header: 5 entries (4 records). Records: erase failure with die byte 2 and plane mask 4; a
  // program failure with 0x24 (die 2, plane mask 4); an odd plane mask; a channel of 9.
  std::vector<uint8_t> t(16 * 512, 0);
  t[8] = 5;
  auto rec = [&](int i, uint16_t block, uint8_t type, uint8_t ch, uint8_t ce, uint8_t b14,
                 uint8_t b15) {
    uint8_t* r = &t[i * 16];
    r[0] = block & 0xFF;
    r[1] = block >> 8;
    r[7] = type;
    r[12] = ch;
    r[13] = ce;
    r[14] = b14;
    r[15] = b15;
  };
  rec(1, 0x123, 0x80, 1, 3, 2, 4);
  rec(2, 0x456, 0xE1, 2, 5, 0x24, 40);
  rec(3, 0x789, 0x00, 0, 0, 0x03, 40);
  rec(4, 0x0AB, 0x80, 9, 0, 0, 1);
  rec(5, 0xFFF, 0x80, 1, 1, 0, 1);  // past the count: never read
  DiagnosisCounters counters;
  const auto rows = ParseRunTimeRecords(t.data(), t.size(), 11, counters);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (TextRow{"11*", "0x0123", "1", "3", "2", "2"}));
  EXPECT_EQ(rows[1], (TextRow{"12*", "0x0456", "2", "5", "2", "2"}));
  EXPECT_EQ(rows[2], (TextRow{"13*", "0x0789", "0", "0", "3", "0"}));
  EXPECT_EQ(rows[3], (TextRow{"14*", "0x00AB", "9", "0", "0", "0"}));
  EXPECT_EQ(counters.chCe[kBadRunTime][1][3], 1u);
  EXPECT_EQ(counters.chCeDie[kBadRunTime][1][3][2], 1u);
  EXPECT_EQ(counters.chCeDie[kBadRunTime][2][5][2], 1u);
  uint32_t counted = 0;
  for (const auto& ch : counters.chCe[kBadRunTime]) {
    for (uint32_t n : ch) counted += n;
  }
  EXPECT_EQ(counted, 3u);  // the channel-9 record is listed, not counted

  // A count beyond the 8 KiB table reads no further than its last record.
  t[8] = 0xFF;
  t[9] = 0x7F;
  DiagnosisCounters more;
  EXPECT_EQ(ParseRunTimeRecords(t.data(), t.size(), 1, more).size(), 511u);
}

TEST(Diagnosis, FailuresLeaveTheirGridAtZeroAndReadOnTheRest) {
  struct Case {
    const char* name;
    uint8_t codeMode;
    bool packages;
    std::vector<std::string> messages;
    std::string status;
  };
  const Case cases[] = {
      // ISP without packages: no bitmap can be read and the run-time table fails with -123.
      {"no packages",
       2,
       false,
       {"Orginal Bad Info error!", "Total Bad Info error!", "Erase Bad Info error!",
        "Read mark bad info Info error!"},
       "Read mark bad info fail(-123)"},
      // MPISP: bitmaps come straight from flash; the run-time table is read but not used.
      {"mpisp", 1, true, {"Read mark bad info Info error!"}, "Read mark bad info fail(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashRig rig(SmallDrive(c.codeMode), c.packages);
    DiagnosisCounters counters;
    CapturedDiagnosis view;
    DiagnosisRead(*rig.state, counters, view);
    std::vector<std::string> messages;  // the package loader's own messages aside
    for (const auto& m : rig.ui.Messages()) {
      if (m.text.rfind("It can't open", 0) == 0) continue;
      messages.push_back(m.text);
      EXPECT_EQ(m.caption, "Error");
      EXPECT_EQ(m.icon, MsgIcon::Error);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(rig.ui.status, c.status);
    EXPECT_EQ(Shown(view, kGridRunTime), Counts{});
    EXPECT_EQ(Shown(view, kGridTotalAndRunTime), Shown(view, kGridTotal));
    EXPECT_EQ(view.progress, 20480);
  }
}

TEST(Diagnosis, NoDeviceKeepsThePageAndAClosedDeviceReadsNothing) {
  FlashRig rig;
  DiagnosisCounters counters;
  CapturedDiagnosis view;
  view.grids[kGridOriginal][1][1] = "7";
  rig.state->SelectedDeviceIndex = -1;
  DiagnosisRead(*rig.state, counters, view);
  EXPECT_EQ(view.grids[kGridOriginal][1][1], "7");
  EXPECT_EQ(view.progress, 20480);
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::ClearTimer).size(), 1u);

  rig.state->SelectedDeviceIndex = 0;
  rig.drive->MutableFaults().vanished = true;
  DiagnosisRead(*rig.state, counters, view);
  EXPECT_EQ(rig.ui.status, "Access device fail");
  EXPECT_EQ(view.grids[kGridOriginal][1][1], "0");
}

TEST(Diagnosis, ABitmapFileThatCannotBeWrittenIsSaidAndTheParseGoesOn) {
  FlashRig rig;
  DiagnosisCounters counters;
  CapturedDiagnosis view;
  {
    test::ScopedFileSizeLimit limit(1000);
    EXPECT_TRUE(DiagnosisRead(*rig.state, counters, view).empty());
  }
  const auto warnings = rig.ui.Messages();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].text.rfind("Write Diag_Org.bin fail: ", 0), 0u) << warnings[0].text;
  EXPECT_FALSE(view.lists[kListOriginal].empty());
}

TEST(Diagnosis, PainterHighlightsOnlyPopulatedChipsOfTheFirstFourChannels) {
  sim::DriveProfile p = SmallDrive();
  p.ceMask = 0x05;       // CE 1 absent
  p.channelMask = 0x07;  // channel 3 absent
  FlashRig rig(p);
  RefreshDeviceInfo(*rig.state);
  EXPECT_TRUE(DiagnosisCellPopulated(*rig.state, 1, 1));   // CH0 CE0
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 1, 2));  // CE1 row
  EXPECT_TRUE(DiagnosisCellPopulated(*rig.state, 3, 3));   // CH2 CE2
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 4, 1));  // CH3 column
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 5, 1));  // columns 5-8 never
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 0, 1));  // headers never
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 1, 0));
  rig.state->SelectedDeviceIndex = -1;
  EXPECT_FALSE(DiagnosisCellPopulated(*rig.state, 1, 1));
}

TEST(Diagnosis, DieItemsFollowDiesPerCeUpToFour) {
  for (const auto& [dies, shown] : {std::pair{1, 1}, {2, 2}, {8, 4}}) {
    std::array<uint8_t, 1024> card{};
    card[0x17] = static_cast<uint8_t>(dies);
    EXPECT_EQ(DiagnosisDieCount(card.data()), shown) << dies;
  }
}

// Byte b x 64 + p x 16 + c x 4 + d holds die d of channel c: a die count above four must not read
// channel 1's first byte again as die 4 of channel 0 (nor run past the bitmap's end).
TEST(Diagnosis, BitmapDieCountAboveFourReadsOnlyItsOwnChannel) {
  std::vector<uint8_t> bitmap(262144, 0);
  bitmap[4] = 0x01;  // block 0, plane 0, channel 1, die 0, CE 0
  DiagnosisCounters counters;
  std::vector<TextRow> listed;
  EXPECT_EQ(ParseDiagnosisBitmap(bitmap.data(), 8, kBadOriginal, counters, listed), 1u);
  EXPECT_EQ(counters.chCe[kBadOriginal][1][0], 1u);
  EXPECT_EQ(counters.chCe[kBadOriginal][0][0], 0u);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (TextRow{"1", "0x0000", "1", "0", "0", "0"}));
}

}  // namespace
}  // namespace talvo::core
