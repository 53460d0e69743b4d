/*
 * Checks how remap tables become text lines. The layout is chosen by the trimmed text at CardInfo
 * 0x209. The general layout pairs a diff-type map of two bits per block with key-7 entries whose
 * count and offsets come from CardInfo. The IM3D layout pairs a one-bit failed-block map with diff
 * entry words that point to mask-and-number entries in Ram1 (from 0x1000) or Ram2 (from 0x9000).
 * Helpers build these tables by hand for ListRemapGeneral and ListRemapIm3d, while the
 * OrphanOnDrive cases run ShowOrphanInfo on the simulated drive and check its lines, statuses and
 * table files; each listing is framed by kHeader and kFooter, with "None..." when nothing is
 * listed.
 */
#include "core/flash/orphan_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"
#include "flash_rig.h"
#include "sim/firmware/orphan_tables.h"
#include "sim/firmware_records.h"
#include "support/file_size_limit.h"

namespace talvo::testing {
namespace {

using ::testing::ElementsAreArray;

// The frame put around each listing, including a listing of only "None...".
constexpr const char* kHeader =
    "=================================  Remap Table Info  =================================";
constexpr const char* kFooter =
    "======================================================================================";

// Stores v little-endian at b[at] and b[at + 1]; both indexes must be inside b.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A CardInfo with the fields the listings read.
std::array<uint8_t, 1024> Card(int channels, int ces, int planes, uint16_t type1Count = 0,
                               uint16_t type1Offset = 0, uint16_t type2Offset = 0,
                               uint16_t totalFblock = 0) {
  // Starts all zero. The counts go into single bytes, and the type-1 count, both entry offsets and
  // TotalFblock go in as little-endian words at 0xD0, 0xE0, 0xE2 and 0x32. `ces` fills both the
  // interleave-way and the CE-count byte.
  std::array<uint8_t, 1024> c{};
  c[core::kCardInterleaveWays] = static_cast<uint8_t>(ces);
  c[core::kCardCeCount] = static_cast<uint8_t>(ces);
  c[core::kCardPlaneCount] = static_cast<uint8_t>(planes);
  c[core::kCardChannelCount] = static_cast<uint8_t>(channels);
  c[0xD0] = static_cast<uint8_t>(type1Count);
  c[0xD1] = static_cast<uint8_t>(type1Count >> 8);
  c[0xE0] = static_cast<uint8_t>(type1Offset);
  c[0xE1] = static_cast<uint8_t>(type1Offset >> 8);
  c[0xE2] = static_cast<uint8_t>(type2Offset);
  c[0xE3] = static_cast<uint8_t>(type2Offset >> 8);
  c[0x32] = static_cast<uint8_t>(totalFblock);
  c[0x33] = static_cast<uint8_t>(totalFblock >> 8);
  return c;
}

void SetDiffType(std::vector<uint8_t>& diff, int block, int type) {
  // Two bits per block, four blocks per byte, so block 6 sets bits 4-5 of byte 1. The type is ORed
  // in, so each block is set only once; type 3 sets both bits.
  diff[block / 4] |= static_cast<uint8_t>(type << (2 * (block % 4)));
}

std::vector<std::string> Framed(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kHeader);
  lines.push_back(kFooter);
  return lines;
}

TEST(OrphanLayout, Im3dIsNamedByTheTrimmedSevenCharactersAt0x209) {
  struct Case {
    const char* text;  // from CardInfo 0x209
    bool im3d;
  };
  // Leading and trailing spaces and trailing NULs around "IM3D" are trimmed; "IM3DX", empty text
  // and other names are not IM3D.
  for (const Case& c : {Case{"IM3D", true}, Case{"  IM3D ", true}, Case{"IM3D\0\0\0", true},
                        Case{"IM3DX", false}, Case{"", false}, Case{"BICS5", false}}) {
    std::array<uint8_t, 1024> card{};
    // Copies at most seven characters and stops at the NUL, so the bytes after the text stay zero.
    for (size_t i = 0; i < 7 && c.text[i]; ++i) card[0x209 + i] = c.text[i];
    EXPECT_EQ(core::IsIm3dLayout(card.data()), c.im3d) << c.text;
  }
}

// Two channels, one CE, two planes. Key 7: four block words (two type-1 blocks, two type-2
// blocks), type-1 entries from 8 (2 numbers each), type-2 entries from 16 (4 numbers each).
TEST(OrphanGeneral, ListsTypeOneAndTwoEntriesWithStarsWhereTheReplacementDiffers) {
  // Two channels x one CE give two numbers per type-1 entry, and two planes make four per type-2
  // entry. Type-1 blocks take entries in block order: block 3 takes the one at 8, block 9 the one
  // at 12.
  const auto card = Card(2, 1, 2, /*type1Count=*/2, /*type1Offset=*/8, /*type2Offset=*/16);
  std::vector<uint8_t> diff(2048, 0), remap(64, 0);
  SetDiffType(diff, 0x0003, 1);  // both replacements are the block itself
  SetDiffType(diff, 0x0005, 3);  // ignored
  SetDiffType(diff, 0x0006, 2);
  SetDiffType(diff, 0x0009, 1);  // one replacement differs
  Put16(remap, 8, 0x0003);
  Put16(remap, 10, 0x0003);
  // Block 9's first number, 0x0120, is not 9, so only its CH 0 line carries "***". All four type-2
  // numbers differ from block 6.
  Put16(remap, 12, 0x0120);
  Put16(remap, 14, 0x0009);
  // Type-2 numbers run channel by channel with the plane inside: ch0 plane0, ch0 plane1, ch1
  // plane0, ch1 plane1.
  for (int i = 0; i < 4; ++i) Put16(remap, 16 + 2 * i, static_cast<uint16_t>(0x0200 + i));
  core::LineList memo;
  core::ListRemapGeneral(card.data(), diff.data(), remap.data(), remap.size(), memo);
  EXPECT_THAT(
      memo.lines,
      ElementsAreArray(Framed({
          "Block: 0x0003,   ReMapBlock: 0x0003,   CH: 0,   Intlv: 0,   Type: 1  ",
          "Block: 0x0003,   ReMapBlock: 0x0003,   CH: 1,   Intlv: 0,   Type: 1  ",
          "Block: 0x0006,   ReMapBlock: 0x0200,   CH: 0,   Intlv: 0,   Plane: 0,   Type: 2 ***",
          "Block: 0x0006,   ReMapBlock: 0x0201,   CH: 0,   Intlv: 0,   Plane: 1,   Type: 2 ***",
          "Block: 0x0006,   ReMapBlock: 0x0202,   CH: 1,   Intlv: 0,   Plane: 0,   Type: 2 ***",
          "Block: 0x0006,   ReMapBlock: 0x0203,   CH: 1,   Intlv: 0,   Plane: 1,   Type: 2 ***",
          "Block: 0x0009,   ReMapBlock: 0x0120,   CH: 0,   Intlv: 0,   Type: 1 ***",
          "Block: 0x0009,   ReMapBlock: 0x0009,   CH: 1,   Intlv: 0,   Type: 1  ",
      })));
}

TEST(OrphanGeneral, NothingToListAndEntriesBeyondTheTable) {
  // One channel and two CEs make a type-1 entry two numbers, Intlv 0 and 1, and the single stated
  // entry starts at byte 2.
  const auto card = Card(1, 2, 2, /*type1Count=*/1, /*type1Offset=*/2, /*type2Offset=*/6);
  struct Case {
    const char* name;
    std::vector<int> type1Blocks;  // diff type 1, in block order
    size_t remapBytes;             // bytes of key 7 that were read
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no remapped block", {}, 64, {"None..."}},
      // The card states one type-1 entry: a second type-1 block has none and prints nothing.
      {"more type-1 blocks than entries",
       {0x10, 0x11},
       64,
       {"Block: 0x0010,   ReMapBlock: 0x0100,   CH: 0,   Intlv: 0,   Type: 1 ***",
        "Block: 0x0010,   ReMapBlock: 0x0101,   CH: 0,   Intlv: 1,   Type: 1 ***"}},
      // The read stopped inside the first entry: it is not there.
      {"table cut inside the entry", {0x10}, 4, {"None..."}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> diff(2048, 0), remap(64, 0);
    for (int b : c.type1Blocks) SetDiffType(diff, b, 1);
    // The entry's numbers sit at bytes 2-5 in every case. With only 4 bytes read, the entry runs
    // past the data and is not listed.
    Put16(remap, 2, 0x0100);
    Put16(remap, 4, 0x0101);
    core::LineList memo;
    core::ListRemapGeneral(card.data(), diff.data(), remap.data(), c.remapBytes, memo);
    EXPECT_THAT(memo.lines, ElementsAreArray(Framed(c.lines))) << c.name;
  }
}

// failed is one bit per block, 512 bytes for 4096 blocks. remap holds 2048 diff entry words from 0
// to 0x1000, filled with 0xFF so no block has an entry, then Ram1 from 0x1000 and Ram2 from
// 0x9000.
struct Im3dTables {
  std::vector<uint8_t> failed = std::vector<uint8_t>(512, 0);
  std::vector<uint8_t> remap = std::vector<uint8_t>(0xB000, 0);
  Im3dTables() { std::fill_n(remap.begin(), 0x1000, 0xFF); }
  void Fail(int block) { failed[block / 8] |= static_cast<uint8_t>(1u << (block % 8)); }
  // A diff word with bit 15 set points into Ram2, otherwise into Ram1, and the rest is the entry's
  // word index: 0x8003 is Ram2 word 3.
  void Diff(int block, uint16_t word) { Put16(remap, 2 * block, word); }
  // An entry at word index `index` of Ram1 or Ram2: the mask bytes, then the numbers.
  void Entry(bool ram2, int index, std::vector<uint8_t> mask, std::vector<uint16_t> numbers) {
    // Word index to byte offset: Ram1 index 0x10 starts at 0x1020.
    size_t at = (ram2 ? 0x9000 : 0x1000) + 2 * index;
    for (uint8_t m : mask) remap[at++] = m;
    for (uint16_t n : numbers) {
      Put16(remap, at, n);
      at += 2;
    }
  }
};

// Two channels, one CE (way), two planes: four positions, a one-byte mask, bit (ch x 1 + ce) x 2
// + plane.
TEST(OrphanIm3d, ListsSetMaskPositionsFromRam1AndRam2AndOnlyTheFailLineOfAFailedBlock) {
  // TotalFblock 16 limits the walk to blocks 0-15. Four positions fit a one-byte mask, and each
  // set bit takes the next number: mask 0x0A gives 0x0301 to ch0 plane1 and 0x0302 to ch1 plane1.
  const auto card = Card(2, 1, 2, 0, 0, 0, /*totalFblock=*/16);
  Im3dTables t;
  t.Fail(2);
  t.Diff(2, 0x0000);  // a remap entry too, but the block failed
  t.Diff(4, 0x0000);
  t.Entry(false, 0, {0x0A}, {0x0301, 0x0302});  // bits 1 and 3: ch0 plane1, ch1 plane1
  t.Diff(7, 0x8003);
  t.Entry(true, 3, {0x01}, {0x0007});
  t.Fail(15);
  t.Fail(16);  // past TotalFblock: not walked
  t.Diff(20, 0x0000);
  core::LineList memo;
  // Lines come out in block order, with failed and remapped blocks mixed.
  core::ListRemapIm3d(card.data(), t.failed.data(), t.remap.data(), memo);
  EXPECT_THAT(
      memo.lines,
      ElementsAreArray(Framed({
          "Fail  Block: 0x0002",
          "Remap Block: 0x0004,   OrgBlock: 0x0301,   CH: 0,   Intlv: 0,   Plane: 1  (Ram1)",
          "Remap Block: 0x0004,   OrgBlock: 0x0302,   CH: 1,   Intlv: 0,   Plane: 1  (Ram1)",
          "Remap Block: 0x0007,   OrgBlock: 0x0007,   CH: 0,   Intlv: 0,   Plane: 0  (Ram2)",
          "Fail  Block: 0x000F",
      })));
}

TEST(OrphanIm3d, OpenPointsStayInsideTheTables) {
  struct Case {
    const char* name;
    int channels, ways, planes;
    uint16_t totalFblock;
    std::function<void(Im3dTables&)> setUp;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"nothing remapped or failed", 4, 2, 2, 2000, [](Im3dTables&) {}, {"None..."}},
      // 4 x 4 x 4 = 64 positions: an eight-byte mask; bit 40 = (2 x 4 + 2) x 4 + 0.
      {"a 64-bit mask",
       4,
       4,
       4,
       100,
       [](Im3dTables& t) {
         t.Diff(9, 0x0010);
         // Index 0x10 puts the eight mask bytes at 0x1020. Byte 5 bit 0 is bit 40, so the single
         // number 0x0444 goes to CH 2, CE 2, plane 0.
         t.Entry(false, 0x10, {0, 0, 0, 0, 0, 0x01, 0, 0}, {0x0444});
       },
       {"Remap Block: 0x0009,   OrgBlock: 0x0444,   CH: 2,   Intlv: 2,   Plane: 0  (Ram1)"}},
      // Three planes: bit (ch x W + ce) x 3 + plane; bit 4 = CE 1, plane 1 on one channel.
      {"three planes",
       1,
       2,
       3,
       100,
       [](Im3dTables& t) {
         t.Diff(1, 0x0000);
         // Six positions fit in one byte; mask 0x10 is bit 4 = (0 x 2 + 1) x 3 + 1, which is CE 1,
         // plane 1 on channel 0.
         t.Entry(false, 0, {0x10}, {0x0050});
       },
       {"Remap Block: 0x0001,   OrgBlock: 0x0050,   CH: 0,   Intlv: 1,   Plane: 1  (Ram1)"}},
      // Blocks from 2048 on have no diff entry word but still a failed bit; past 4096 nothing.
      {"TotalFblock above 2048",
       4,
       2,
       2,
       6000,
       [](Im3dTables& t) { t.Fail(3000); },
       {"Fail  Block: 0x0BB8"}},
      // An entry whose mask would start past Ram2's end, and one whose numbers run off it.
      {"entries at the end of Ram2",
       4,
       2,
       2,
       100,
       [](Im3dTables& t) {
         // 0xFFFE has bit 15 set: it names Ram2 word 0x7FFE, far past Ram2's 8192 bytes, so
         // nothing is listed for block 1.
         t.Diff(1, 0xFFFE);
         t.Diff(2, 0x8FFF);  // word 0xFFF: the mask's two bytes are the last of Ram2
         // Sixteen positions need a two-byte mask. Bits set here leave no room for numbers after
         // the mask, so block 2 lists nothing.
         t.remap[0x9000 + 0x1FFE] = 0x03;
       },
       {"None..."}},
  };
  for (const Case& c : cases) {
    const auto card = Card(c.channels, c.ways, c.planes, 0, 0, 0, c.totalFblock);
    Im3dTables t;
    c.setUp(t);
    core::LineList memo;
    core::ListRemapIm3d(card.data(), t.failed.data(), t.remap.data(), memo);
    EXPECT_THAT(memo.lines, ElementsAreArray(Framed(c.lines))) << c.name;
  }
}

// --- on the simulated drive

sim::RemapSetup Remap(uint16_t block, uint8_t type, uint16_t replacement, bool self = false) {
  sim::RemapSetup r;
  r.block = block;
  r.type = type;
  r.replacement = replacement;
  r.selfMapped = self;
  return r;
}

// The listing the drive's own remaps call for (four channels, two CEs, two planes).
std::vector<std::string> GeneralLines(const std::vector<sim::RemapSetup>& remaps) {
  std::vector<std::string> lines;
  for (const sim::RemapSetup& r : remaps) {
    int n = 0;
    for (int ch = 0; ch < 4; ++ch) {
      for (int ce = 0; ce < 2; ++ce) {
        if (r.type == 1) {
          const uint16_t to = sim::RemapReplacement(r, n++);
          lines.push_back(core::format(
              "Block: 0x%04X,   ReMapBlock: 0x%04X,   CH: %d,   Intlv: %d,   Type: 1 %s", r.block,
              to, ch, ce, to == r.block ? " " : "***"));
          // A type-1 entry has one number per channel and CE, so the plane loop is skipped.
          continue;
        }
        // The type check keeps remaps of any other type from adding lines, matching the listing
        // dropping the type-3 remap.
        for (int plane = 0; plane < 2 && r.type == 2; ++plane) {
          const uint16_t to = sim::RemapReplacement(r, n++);
          lines.push_back(core::format(
              "Block: 0x%04X,   ReMapBlock: 0x%04X,   CH: %d,   Intlv: %d,   Plane: %d,   Type: 2 "
              "%s",
              r.block, to, ch, ce, plane, to == r.block ? " " : "***"));
        }
      }
    }
  }
  return lines;
}

TEST(OrphanOnDrive, GeneralLayoutListsTheDrivesRemaps) {
  sim::DriveProfile p = SmallDrive();
  const std::vector<sim::RemapSetup> remaps = {Remap(0x11, 1, 0x30), Remap(0x14, 3, 0x31),
                                               Remap(0x16, 1, 0, true), Remap(0x19, 2, 0x18),
                                               Remap(0x1C, 2, 0x40)};
  p.remaps = remaps;
  FlashRig rig(p);
  core::LineList memo;
  EXPECT_TRUE(core::ShowOrphanInfo(*rig.state, memo));
  // remaps[1], the type-3 remap, has no lines.
  EXPECT_THAT(memo.lines,
              ElementsAreArray(Framed(GeneralLines({remaps[0], remaps[2], remaps[3], remaps[4]}))));
  EXPECT_EQ(rig.ui.status, "Finished....");
  // The general layout writes no table files.
  EXPECT_FALSE(std::filesystem::exists(rig.home.Path() + "/DiffEntryBuf.bin"));
}

TEST(OrphanOnDrive, NoRemapsListsNone) {
  sim::DriveProfile p = SmallDrive();
  // Engages the remap list with no entries.
  p.remaps.emplace();
  FlashRig rig(p);
  core::LineList memo;
  EXPECT_TRUE(core::ShowOrphanInfo(*rig.state, memo));
  EXPECT_THAT(memo.lines, ElementsAreArray(Framed({"None..."})));
}

TEST(OrphanOnDrive, Im3dLayoutListsFailedBlocksAndRemapsAndWritesTheThreeTables) {
  sim::DriveProfile p = SmallDrive();
  // An IM3D revision puts the simulated drive on the IM3D layout.
  p.firmwareRevision = "QN5870RB_IM3D";
  p.failedBlocks = {0x12};
  // Block 0x12 is both failed and remapped, and the expected lines give it only a fail line.
  sim::RemapSetup failed = Remap(0x12, 1, 0x33);
  sim::RemapSetup ram1 = Remap(0x15, 1, 0x20);
  ram1.positions = 0x0000000000000081ull;  // ch0 ce0 plane0; ch1 ce1 plane1
  sim::RemapSetup ram2 = Remap(0x17, 2, 0, true);
  ram2.ram2 = true;
  ram2.positions = 0x0000000000000010ull;  // ch1 ce0 plane0
  p.remaps = std::vector<sim::RemapSetup>{failed, ram1, ram2};
  FlashRig rig(p);
  core::LineList memo;
  EXPECT_TRUE(core::ShowOrphanInfo(*rig.state, memo));
  std::vector<std::string> expected;
  // Failed blocks come from the simulator and are merged in block order around the remap lines for
  // 0x15 and 0x17. The strict bounds keep those two blocks out of the fail lines, and the last
  // loop stops below TotalFblock.
  for (uint16_t b : sim::FailedBlocks(p)) {
    if (b < 0x15) expected.push_back(core::format("Fail  Block: 0x%04X", b));
  }
  expected.push_back(
      "Remap Block: 0x0015,   OrgBlock: 0x0020,   CH: 0,   Intlv: 0,   Plane: 0  (Ram1)");
  expected.push_back(
      "Remap Block: 0x0015,   OrgBlock: 0x0021,   CH: 1,   Intlv: 1,   Plane: 1  (Ram1)");
  for (uint16_t b : sim::FailedBlocks(p)) {
    if (b > 0x15 && b < 0x17) expected.push_back(core::format("Fail  Block: 0x%04X", b));
  }
  expected.push_back(
      "Remap Block: 0x0017,   OrgBlock: 0x0017,   CH: 1,   Intlv: 0,   Plane: 0  (Ram2)");
  const uint16_t total = core::CardU16(rig.Card(), core::kCardTotalFblock);
  for (uint16_t b : sim::FailedBlocks(p)) {
    if (b > 0x17 && b < total) expected.push_back(core::format("Fail  Block: 0x%04X", b));
  }
  EXPECT_THAT(memo.lines, ElementsAreArray(Framed(expected)));
  EXPECT_EQ(rig.ui.status, "Finished....");

  // The files hold the drive's key-7 table, part by part.
  const std::vector<uint8_t> table = sim::OrphanTable(p, sim::kOrphanKeyRemap);
  struct File {
    const char* name;
    size_t offset, size;
  };
  for (const File& f :
       {File{"DiffEntryBuf.bin", 0, 4096}, File{"DiffaddrTable.bin", 0x1000, 0x8000},
        File{"DiffaddrTable2.bin", 0x9000, 8192}}) {
    std::vector<uint8_t> bytes;
    // ReadWholeFile returns empty text on success; 1 << 20 caps the read at 1 MiB.
    ASSERT_EQ(core::ReadWholeFile(rig.home.Path() + "/" + f.name, 1 << 20, bytes), "") << f.name;
    EXPECT_EQ(bytes,
              std::vector<uint8_t>(table.begin() + f.offset, table.begin() + f.offset + f.size))
        << f.name;
  }
}

TEST(OrphanOnDrive, ReadFailuresEndWithTheBlockTableStatus) {
  struct Case {
    const char* revision;
    const char* first;
  };
  // Without the package, each layout fails at its first table read. The second-to-last status
  // names that table and the last one reports the block table.
  for (const Case& c : {Case{"QN5870_FW100", "Read Orphan Diff Table Fail...."},
                        Case{"QN5870RB_IM3D", "Read BadBlkBuf_BitBase Table Fail...."}}) {
    sim::DriveProfile p = SmallDrive();
    p.firmwareRevision = c.revision;
    FlashRig rig(p, /*packages=*/false);  // the flash command package cannot load
    core::LineList memo;
    EXPECT_FALSE(core::ShowOrphanInfo(*rig.state, memo));
    EXPECT_TRUE(memo.lines.empty());
    const auto statuses = rig.ui.StatusTexts();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], c.first) << c.revision;
    EXPECT_EQ(statuses.back(), "Read Orphan Block Table Fail....") << c.revision;
  }
}

TEST(OrphanOnDrive, AFullDiskFailsTheIm3dListing) {
  sim::DriveProfile p = SmallDrive();
  p.firmwareRevision = "QN5870RB_IM3D";
  FlashRig rig(p);
  core::LineList memo;
  bool ok = true;
  {
    // The limit lasts only for this block, so it is lifted before the checks. Under it, writing
    // DiffEntryBuf.bin fails and shows an "Error" message naming the file.
    talvo::test::ScopedFileSizeLimit full(1000);
    ok = core::ShowOrphanInfo(*rig.state, memo);
  }
  EXPECT_FALSE(ok);
  const auto messages = rig.ui.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages[0].text, ::testing::HasSubstr("DiffEntryBuf.bin"));
  EXPECT_EQ(messages[0].caption, "Error");
}

TEST(OrphanOnDrive, NoSelectedDriveListsNothing) {
  FlashRig rig;
  rig.state->SelectedDeviceIndex = -1;
  core::LineList memo;
  // A stale line that must be cleared even though nothing gets listed.
  memo.lines = {"old"};
  EXPECT_FALSE(core::ShowOrphanInfo(*rig.state, memo));
  EXPECT_TRUE(memo.lines.empty());
}

}  // namespace
}  // namespace talvo::testing
