// The simulated controller's code changes: what the boot ROM accepts to run, and what a reset
// leaves.
#include "sim/firmware/boot_area.h"

#include <gtest/gtest.h>

#include <cstring>

#include "raw_io.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

using namespace testing;

class BootArea : public ::testing::Test {
 protected:
  SimDrive& Add(uint8_t codeMode) {
    DriveProfile p;
    p.codeMode = codeMode;
    drive_ = &os_.AddDisk(0, p);
    handle_ = std::make_unique<Handle>(os_, os_.PhysicalDrivePath(0));
    return *drive_;
  }
  static Sector CodeBlock(uint8_t op, uint32_t address) {
    Sector b = Block(0xF1, op);
    for (int i = 0; i < 4; ++i) b[6 + i] = uint8_t(address >> (8 * i));  // little-endian
    return b;
  }
  // LoadCode of a whole code image in one command, then JumpToCode with its first sector.
  int Load(uint32_t address, Sector code) {
    code.resize((code.size() + 511) / 512 * 512, 0);
    const int r = Exchange(os_, handle_->get(), CodeBlock(0x27, address), code.data(),
                           static_cast<uint32_t>(code.size() / 512));
    return r;
  }
  int Jump(uint32_t address, const Sector& code) {
    Sector first(code.begin(), code.begin() + 512);
    return Exchange(os_, handle_->get(), CodeBlock(0x28, address), first.data(), 1);
  }
  int Reset(uint8_t force) {
    Sector block = Block(0xF0, 0x2C);
    block[2] = force;
    Sector reply(512);
    return Exchange(os_, handle_->get(), block, reply.data(), 1);
  }
  void PutParameterBlock() {
    Sector block(2560, 0);
    const auto table = ParameterTableFile(drive_->Profile());
    std::copy(table.begin(), table.end(), block.begin());
    ASSERT_EQ(
        0, Exchange(os_, handle_->get(), CodeBlock(0x27, kParameterBlockAddress), block.data(), 5));
  }

  SimPlatform os_;
  SimDrive* drive_ = nullptr;
  std::unique_ptr<Handle> handle_;
};

TEST_F(BootArea, TheRomStartsOnlyALoaderBuiltForTheAddress) {
  SimDrive& d = Add(0);
  const Sector mpisp = LoaderCode(LoaderKind::MpIsp, 0x20000, 3000);
  // Loaded somewhere else than it was built for: refused.
  ASSERT_EQ(0, Load(0x40000, mpisp));
  EXPECT_EQ(-7, Jump(0x40000, mpisp));
  EXPECT_EQ(0, d.CodeMode());
  // A damaged byte: refused.
  Sector damaged = mpisp;
  damaged[2500] ^= 1;
  ASSERT_EQ(0, Load(0x20000, damaged));
  EXPECT_EQ(-7, Jump(0x20000, damaged));
  EXPECT_EQ(0, d.CodeMode());
  // Intact at its address: the MP loader runs.
  ASSERT_EQ(0, Load(0x20000, mpisp));
  EXPECT_EQ(0, Jump(0x20000, mpisp));
  EXPECT_EQ(1, d.CodeMode());
  // Only the boot ROM jumps.
  EXPECT_EQ(-7, Jump(0x20000, mpisp));
  EXPECT_EQ(1, d.CodeMode());
  EXPECT_EQ(d.LoadCodeLog().size(), 3u);
  EXPECT_EQ(d.LoadCodeLog()[0].address, 0x40000u);
  EXPECT_EQ(d.LoadCodeLog()[0].sectors, 6u);
}

TEST_F(BootArea, RomDebugNeedsItsParameterBlock) {
  SimDrive& d = Add(0);
  const Sector romDebug = LoaderCode(LoaderKind::RomDebug, kRomDebugLoadAddress, 5000);
  ASSERT_EQ(0, Load(kRomDebugLoadAddress, romDebug));
  EXPECT_EQ(-7, Jump(kRomDebugLoadAddress, romDebug));
  EXPECT_EQ(0, d.CodeMode());
  PutParameterBlock();
  EXPECT_EQ(0, Jump(kRomDebugLoadAddress, romDebug));
  EXPECT_EQ(3, d.CodeMode());
}

TEST_F(BootArea, AResetLosesRamAndBootsTheDrivesOwnCodeUnlessForced) {
  SimDrive& d = Add(2);
  ASSERT_EQ(0, Reset(1));
  EXPECT_EQ(0, d.CodeMode());
  const Sector mpisp = LoaderCode(LoaderKind::MpIsp, 0x20000, 3000);
  ASSERT_EQ(0, Load(0x20000, mpisp));
  ASSERT_EQ(0, Jump(0x20000, mpisp));
  ASSERT_EQ(1, d.CodeMode());
  ASSERT_EQ(0, Reset(0));
  EXPECT_EQ(2, d.CodeMode());
  Sector ram(512);
  d.PeekMemory(0x20000, ram.data(), 512);
  EXPECT_EQ(ram, Sector(512, 0));
  // The register window is hardware: still there.
  Sector regs(4);
  d.PeekMemory(kRegisterWindowAddress, regs.data(), 4);
  EXPECT_NE(regs, Sector(4, 0));
}

TEST_F(BootArea, ADriveThatCameUpInRomCodeHasNoFirmwareToBoot) {
  SimDrive& d = Add(0);
  ASSERT_EQ(0, Reset(0));
  EXPECT_EQ(0, d.CodeMode());
}

TEST(BootAreaFiles, ParameterTableFoldersNameTheFlashIdAndSignedMasks) {
  DriveProfile p;
  p.flashMaker = 0xAD;
  p.ceMask = 0xFF;
  p.channelMask = 0x0F;
  EXPECT_EQ(ParameterTableFolder(p),
            "DataBase/Parameter Table/Hynix/AD 3C 98 83 79 20/ChMap F/CeMap FFFFFFFF");
}

// One block layout from the first F-block on: the system area (last block CardInfo 0xB8), the SLC
// cache after it, the TLC blocks from 0xBA. Host data, folds included, never touches the system
// area the ROM-debug chain reads.
TEST(BlockLayout, HostDataAndFoldsStayOutOfTheSystemArea) {
  // One channel, one CE: 2 positions, so an SLC block holds 128 pages x 2 x 32 sectors = 8192
  // sectors, and about 22 H-blocks make 62 F-blocks: a cache of (62 - 0x20) / 8 = 3 blocks.
  DriveProfile p;
  p.channelMask = 0x01;
  p.ceMask = 0x01;
  p.capacitySectors = 20u * 24576;
  const auto card = BuildCardInfo(p);
  const auto table = BuildFlashIdBlock(p);
  const auto u16 = [](const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
  };
  const int first = u16(card, 0x30), last = u16(card, 0xB8), tlc = u16(card, 0xBA);
  EXPECT_EQ(first, 0x10);
  EXPECT_EQ(last, 0x1F);
  EXPECT_EQ(tlc, 0x23);
  // The parameter table's copy in the flash ID block says the same.
  EXPECT_EQ(u16(table, 336 + 0x30), first);
  EXPECT_EQ(u16(table, 336 + 0xBA), tlc);

  SimPlatform os;
  SimDrive& d = os.AddDisk(0, p);
  SimNand& nand = d.Nand();
  // Page 0 of CH0/CE0/plane 0 of each system-area block as the factory wrote it (tags from the
  // second block on).
  std::vector<std::vector<uint8_t>> factory;
  for (int b = first; b <= last; ++b) {
    std::vector<uint8_t> page(33 * 512);
    nand.Read(static_cast<uint16_t>(b), 0, 0x000, 0xB5, 33, page.data());
    factory.push_back(page);
  }

  // Four SLC blocks' worth of host sectors, each sector naming its LBA: the three cache blocks
  // fill and the firmware folds them into a TLC block to make room.
  const uint32_t sectors = 4 * 8192;
  std::vector<uint8_t> data(512);
  for (uint32_t lba = 0; lba < sectors; ++lba) {
    std::fill(data.begin(), data.end(), static_cast<uint8_t>(lba));
    std::memcpy(data.data(), &lba, sizeof lba);
    d.PokeSector(lba, data.data());
  }
  bool folded = false;
  for (int b = tlc; b < nand.Blocks(); ++b) folded = folded || nand.HasStoredPage(uint16_t(b));
  EXPECT_TRUE(folded);
  for (int b = first; b <= last; ++b) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(nand.HasStoredPage(static_cast<uint16_t>(b)));
    EXPECT_EQ(nand.Erases(static_cast<uint16_t>(b)), 0u);
    std::vector<uint8_t> page(33 * 512);
    nand.Read(static_cast<uint16_t>(b), 0, 0x000, 0xB5, 33, page.data());
    EXPECT_EQ(page, factory[b - first]);
  }
  for (uint32_t lba = 0; lba < sectors; lba += 997) {
    d.PeekSector(lba, data.data());
    uint32_t named = 0;
    std::memcpy(&named, data.data(), sizeof named);
    EXPECT_EQ(named, lba);
  }
}

}  // namespace
}  // namespace talvo::sim
