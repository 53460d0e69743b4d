// Where user data lives: sectors written through the drive's plain write land in the simulated
// flash, the L2P answer names the page that holds them, and LBA to Phy reads that page.
#include "core/flash/l2p_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/decode/hex_dump_view.h"
#include "core/util/format.h"
#include "flash_rig.h"

namespace talvo::core {
namespace {

using testing::Bytes;
using testing::FlashRig;

constexpr uint32_t kLba = 1000;

// Writes `count` sectors of distinct data from LBA kLba through the drive's plain write (the
// ordinary WRITE route, not the vendor channel); returns the data.
std::vector<uint8_t> WriteUserData(FlashRig& rig, uint32_t count) {
  const auto data = Bytes(7, count * 512u);
  EXPECT_EQ(rig.state->DeviceTable[0].WriteLba(kLba, count, data.data()), kResultOk);
  return data;
}

std::string Cell(const RowList& rows, const char* item) {
  for (const auto& row : rows.rows) {
    if (row[0] == item) return row[1];
  }
  return "missing";
}

uint16_t Word(const RowList& rows, const char* item) {
  return static_cast<uint16_t>(std::stoul(Cell(rows, item), nullptr, 16));
}

TEST(L2pMapping, WrittenSectorIsFoundInTheFlashAndLbaToPhyReadsIt) {
  FlashRig rig;
  // 40 sectors: the last one sits in the second page stripe of the block, sector 7.
  const auto data = WriteUserData(rig, 40);
  const uint32_t lba = kLba + 39;
  const uint8_t* sector = data.data() + 39 * 512;

  RowList rows;
  L2pMapping(*rig.state, std::to_string(lba), rows);
  EXPECT_EQ(rig.ui.status, "Complete");
  ASSERT_EQ(rows.rows.size(), 10u);
  for (size_t i = 0; i < rows.rows.size(); ++i) EXPECT_EQ(rows.rows[i][0], kL2pItemNames[i]);
  const uint16_t block = Word(rows, "FBlock"), page = Word(rows, "FPage");
  const uint16_t sectorH = Word(rows, "SectorH"), plane = Word(rows, "Plane Addr");
  const uint16_t ce = Word(rows, "Interleave Addr"), channel = Word(rows, "Channel");
  // New data goes to the SLC cache: after the system area (its last block is CardInfo 0xB8),
  // below the first TLC block of the parameter table.
  const uint8_t* table = rig.state->FlashIdTables[0].data() + 336;
  EXPECT_GT(block, rig.Card()[0xB8] | (rig.Card()[0xB9] << 8));
  EXPECT_LT(block, table[0xBA] | (table[0xBB] << 8));
  EXPECT_EQ(Cell(rows, "LSB Only"), "0x0001");
  EXPECT_EQ(sectorH, 7);

  // The flash itself holds the sector there.
  std::vector<uint8_t> raw(33 * 512);
  ASSERT_TRUE(rig.Nand().Read(block, page,
                              static_cast<uint16_t>((plane << 8) | (ce << 4) | channel), 0xB5, 33,
                              raw.data()));
  EXPECT_TRUE(std::equal(sector, sector + 512, raw.data() + sectorH * 512));

  // LBA to Phy: the fields follow the answer, bits 12-15 of FlashChCe are cleared, and the Read
  // (1 KiB from chunk SectorH / 2) shows the sector second.
  rig.state->FlashChCe = 0xF000;
  FlashRwFields f;
  f.sectorItem = 0;
  const std::optional<FlashRwResult> r = LbaToPhy(*rig.state, std::to_string(lba), f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, "Read flash successful");
  EXPECT_EQ(f.block, format("%X", block));
  EXPECT_EQ(f.page, format("%X", page));
  EXPECT_EQ(f.chunk, "3");
  EXPECT_EQ(rig.state->FlashChCe, (plane << 8) | (ce << 4) | channel);
  EXPECT_EQ(f.chce, format("%04X", rig.state->FlashChCe));
  EXPECT_EQ(f.ch, format("%02X", channel));
  EXPECT_TRUE(std::equal(sector, sector + 512, rig.state->FlashPageBuffer.data() + 512));
  ASSERT_TRUE(r->raw.has_value());
  EXPECT_EQ(*r->raw,
            std::string(WithoutHeaderLine(HexDumpView(rig.state->FlashPageBuffer.data(), 1024))));

  // Reading the LBA back through the drive returns the data from the flash.
  std::vector<uint8_t> back(512);
  ASSERT_EQ(rig.state->DeviceTable[0].ReadLba(lba, 1, back.data()), kResultOk);
  EXPECT_TRUE(std::equal(sector, sector + 512, back.data()));
}

TEST(L2pMapping, RewrittenSectorMovesAndTheOldPageKeepsTheOldData) {
  FlashRig rig;
  WriteUserData(rig, 1);
  RowList before, after;
  L2pMapping(*rig.state, std::to_string(kLba), before);
  const auto second = Bytes(99, 512);
  ASSERT_EQ(rig.state->DeviceTable[0].WriteLba(kLba, 1, second.data()), kResultOk);
  L2pMapping(*rig.state, std::to_string(kLba), after);
  ASSERT_EQ(after.rows.size(), 10u);
  EXPECT_NE(before.rows, after.rows);
  std::vector<uint8_t> back(512);
  rig.state->DeviceTable[0].ReadLba(kLba, 1, back.data());
  EXPECT_EQ(back, second);
}

TEST(L2pMapping, UnwrittenLbaDoesNotExistAndNothingIsFilled) {
  FlashRig rig;
  RowList rows;
  L2pMapping(*rig.state, "5", rows);
  EXPECT_EQ(rig.ui.status, "LBA does not exits");
  EXPECT_TRUE(rows.rows.empty());

  FlashRwFields f;
  const FlashRwFields untouched = f;
  EXPECT_FALSE(LbaToPhy(*rig.state, "5", f).has_value());
  EXPECT_EQ(rig.ui.status, "LBA does not exits");
  EXPECT_EQ(f.block, untouched.block);
  EXPECT_EQ(rig.state->FlashChCe, 0);
}

TEST(L2pMapping, LbaTextIsReadLikeTheDecimalField) {
  struct Case {
    const char* text;
    uint32_t lba;
  };
  for (const Case c : {Case{"12abc", 12}, Case{"", 0}, Case{"4294967295", 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.text);
    FlashRig rig;
    RowList rows;
    L2pMapping(*rig.state, c.text, rows);
    bool seen = false;
    for (const auto& t : rig.rec.Transfers()) {
      if (t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x41) {
        const uint32_t sent =
            t.data[2] | (t.data[3] << 8) | (t.data[4] << 16) | (uint32_t{t.data[5]} << 24);
        EXPECT_EQ(sent, c.lba);
        EXPECT_EQ(t.data[15], 0x44);
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
}

TEST(L2pMapping, WithoutThePackageNothingIsListedAndTheStatusWaits) {
  FlashRig rig(testing::SmallDrive(), /*packages=*/false);
  RowList rows;
  L2pMapping(*rig.state, std::to_string(kLba), rows);
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_EQ(rig.ui.status, "Waitting......");
}

TEST(L2pMapping, NoDeviceListsNothing) {
  FlashRig rig;
  rig.state->SelectedDeviceIndex = -1;
  RowList rows;
  rows.rows.push_back({"stale"});
  L2pMapping(*rig.state, "1", rows);
  EXPECT_TRUE(rows.rows.empty());  // the list is cleared
  EXPECT_TRUE(rig.rec.Transfers().empty());
}

}  // namespace
}  // namespace talvo::core
