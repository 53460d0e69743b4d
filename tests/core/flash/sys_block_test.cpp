// System block addresses and the two readers, against the simulated drive's factory image.
#include "core/flash/sys_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/flash/flash_rw.h"
#include "flash_rig.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SmallDrive;

TEST(SysBlock, TranslationCountsChannelsThenCesThenPlanesThenBlocks) {
  std::array<uint8_t, 1024> card{};
  card[kCardPositionsPerPlane] = 8;
  card[kCardPlaneCount] = 2;
  card[kCardChannelCount] = 4;
  struct Case {
    uint8_t index, block, plane, ce, channel;
  };
  for (const Case c :
       {Case{37, 2, 0, 1, 1}, Case{0, 0, 0, 0, 0}, Case{15, 0, 1, 1, 3}, Case{255, 15, 1, 1, 3}}) {
    SysBlkAddr a;
    EXPECT_FALSE(tranSysBlkAddr(c.index, card.data(), a, nullptr));
    EXPECT_EQ(a.block, c.block) << int(c.index);
    EXPECT_EQ(a.plane, c.plane) << int(c.index);
    EXPECT_EQ(a.ce, c.ce) << int(c.index);
    EXPECT_EQ(a.channel, c.channel) << int(c.index);
  }
}

TEST(SysBlock, ZeroDivisorFailsWithBothMessages) {
  for (size_t zero : {kCardPositionsPerPlane, kCardPlaneCount, kCardChannelCount}) {
    FlashRig rig;
    rig.state->FwInfoTables[0][zero] = 0;
    SysBlkAddr a;
    EXPECT_TRUE(TranslateSystemBlock(*rig.state, 3, a));
    ASSERT_EQ(rig.ui.calls.size(), 2u);
    EXPECT_EQ(rig.ui.calls[0].text, "Fail in tranSysBlkAddr()");
    EXPECT_EQ(rig.ui.calls[1].text, "Transger System Block Addr Fail...");
    EXPECT_EQ(rig.ui.calls[1].caption, "ERROR");
    EXPECT_EQ(rig.ui.calls[1].icon, MsgIcon::Warning);
    uint32_t collected = 1;
    std::vector<uint8_t> dest(1024);
    EXPECT_EQ(ReadInfoBlockTable(*rig.state, 0, 0, 1, dest.data(), dest.size(), collected),
              kResultTranslateFailed);
    EXPECT_EQ(collected, 0u);
  }
}

TEST(SysBlock, BadInfoBlockGivesTheNewestCopy) {
  // Outside ISP code the flash command needs no package.
  FlashRig rig(SmallDrive(1));
  std::vector<uint8_t> dest(16384, 0xEE);
  ASSERT_EQ(ReadBadInfoBlock(*rig.state, dest.data()), 0);
  const auto table = sim::BuildBadBlockInfo(rig.drive->Profile());
  EXPECT_TRUE(std::equal(table.begin(), table.end(), dest.begin()));
  EXPECT_TRUE(std::all_of(dest.begin() + table.size(), dest.end(), [](uint8_t b) { return !b; }));

  // Without a marked page 0 the destination is all zero and the read still succeeds.
  rig.Nand().Erase(0);
  ASSERT_EQ(ReadBadInfoBlock(*rig.state, dest.data()), 0);
  EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return !b; }));
}

TEST(SysBlock, InfoBlockTablesEndAtTheNextKey) {
  FlashRig rig;
  const uint8_t* card = rig.Card();
  std::vector<uint8_t> dest(1 << 20, 0xEE);
  uint32_t collected = 0;
  // The original bad-block bitmap, as the drive keeps it.
  ASSERT_EQ(ReadInfoBlockTable(*rig.state, 2, card[0x70], 1, dest.data(), dest.size(), collected),
            0);
  EXPECT_EQ(collected, 262144u);
  std::vector<uint8_t> bitmap(262144);
  sim::DiagnosisBitmapSlice(rig.drive->Profile(), 1, 0, bitmap);
  EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), dest.begin()));

  struct Case {
    int startPage;
    uint8_t key;
    size_t room;
    int32_t result;
    uint32_t collected;
  };
  const Case cases[] = {
      {card[0x71], 1, dest.size(), 0, 0},          // page 0 of the scan carries key 2
      {card[0x76], 7, dest.size(), 0, 5 * 16384},  // the last table ends at the end page
      {card[0x70], 1, 100000, kResultTableScanExhausted, 100000},  // bounded by the buffer
      {card[0x70], 1, 262144, 0, 262144},                          // exactly the table fits
      // The buffer ends inside the table's last page: the next page has another key, but the
      // table was not copied whole, so it is not complete.
      {card[0x70], 1, 262144 - 100, kResultTableScanExhausted, 262144 - 100},
      {120, 1, dest.size(), kResultTableMarkerMissing, 0},         // an erased page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startPage);
    std::fill(dest.begin(), dest.end(), 0xEE);
    EXPECT_EQ(ReadInfoBlockTable(*rig.state, 0, c.startPage, c.key, dest.data(), c.room, collected),
              c.result);
    EXPECT_EQ(collected, c.collected);
    if (c.room < dest.size()) {
      EXPECT_EQ(dest[c.room], 0xEE);  // nothing written past the caller's room
    }
  }
}

TEST(SysBlock, ATranslatedCeBeyondTheWaysIsStillVisitedFirst) {
  // The 4th Info Block lies on CE 1. A card naming one interleave way puts that CE at the ways'
  // bound: the reader must still read the block there, not skip the whole scan.
  FlashRig rig;
  SysBlkAddr at;
  ASSERT_FALSE(TranslateSystemBlock(*rig.state, 3, at));
  ASSERT_EQ(at.ce, 1);
  rig.state->FwInfoTables[0][kCardInterleaveWays] = 1;
  std::vector<uint8_t> dest(262144);
  uint32_t collected = 0;
  EXPECT_EQ(ReadInfoBlockTable(*rig.state, 3, rig.Card()[0x70], 1, dest.data(), dest.size(),
                               collected),
            0);
  EXPECT_EQ(collected, 262144u);
  std::vector<uint8_t> bitmap(262144);
  sim::DiagnosisBitmapSlice(rig.drive->Profile(), 1, 0, bitmap);
  EXPECT_EQ(dest, bitmap);
}

TEST(SysBlock, InfoBlockTableWithoutThePackageIsMinus123) {
  FlashRig rig(SmallDrive(), /*packages=*/false);
  std::vector<uint8_t> dest(4096);
  uint32_t collected = 7;
  EXPECT_EQ(ReadInfoBlockTable(*rig.state, 0, 0, 1, dest.data(), dest.size(), collected), -123);
  EXPECT_EQ(collected, 0u);
}

TEST(SysBlock, SelectorFillsTheAddressAndReadsThePageInTheField) {
  FlashRig rig(SmallDrive(1));
  FlashRwFields f;
  f.page = "0002";
  f.option = "B5";
  f.sectorItem = 4;
  const auto r = SelectSystemBlock(*rig.state, f, kSystemBlockBadInfo);
  ASSERT_TRUE(r.has_value());
  // Index 0x0B on 4 channels x 2 CEs x 2 planes: block 0, plane 1, CE 0, channel 3.
  EXPECT_EQ(f.block, "0000");
  EXPECT_EQ(f.plane, "01");
  EXPECT_EQ(f.ce, "00");
  EXPECT_EQ(f.ch, "03");
  EXPECT_EQ(f.chce, "0103");
  EXPECT_EQ(rig.state->FlashChCe, 0x0103);
  EXPECT_EQ(f.page, "0002");
  EXPECT_EQ(r->status, "Read flash successful");
  EXPECT_EQ(rig.state->FlashPageBuffer[16384 + 0x10], 6);  // the Bad Info marker of page 2

  EXPECT_FALSE(SelectSystemBlock(*rig.state, f, -1).has_value());
  rig.state->SelectedDeviceIndex = -1;
  EXPECT_FALSE(SelectSystemBlock(*rig.state, f, 0).has_value());
}

}  // namespace
}  // namespace talvo::core
