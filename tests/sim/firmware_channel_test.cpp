// The simulated firmware's vendor channel, seen through raw OS requests.
#include <gtest/gtest.h>

#include "raw_io.h"
#include "sim/dgisp_packages.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

using namespace testing;

class FirmwareChannel : public ::testing::Test {
 protected:
  SimDrive& Add(const DriveProfile& p) {
    drive_ = &platform_.AddDisk(1, p);
    handle_ = std::make_unique<Handle>(platform_, platform_.PhysicalDrivePath(1));
    return *drive_;
  }
  core::OsHandle h() { return handle_->get(); }
  // Puts a package into controller memory at its load address (as WriteMemory would).
  void LoadPackage(const std::string& name) {
    const auto image = DgIspPackageImage(name, drive_->Profile().firmwareRevision);
    drive_->PokeMemory(kDgIspLoadAddress, image.data(), static_cast<uint32_t>(image.size()));
  }
  SimPlatform platform_;
  SimDrive* drive_ = nullptr;
  std::unique_ptr<Handle> handle_;
};

TEST_F(FirmwareChannel, KeyInOrderAnswersStatusSectorAndAnyOtherTransferBreaksIt) {
  DriveProfile p;
  p.codeMode = 1;
  SimDrive& d = Add(p);
  const Sector user = Filled(0x5A);
  d.PokeSector(0x55AA, user.data());

  Sector status;
  ASSERT_TRUE(EnterVendorMode(platform_, h(), status));
  EXPECT_EQ(0, std::memcmp(status.data(), "MPISP", 5));
  EXPECT_EQ(0, std::memcmp(status.data() + 46, "QN5870", 6));

  // Reads 1..4 then an unrelated read: the fifth read is plain user data again.
  Sector buf(512);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Read10(platform_, h(), kKeys[i], 1, buf.data()));
  ASSERT_TRUE(Read10(platform_, h(), 0, 1, buf.data()));
  ASSERT_TRUE(Read10(platform_, h(), 0x55AA, 1, buf.data()));
  EXPECT_EQ(user, buf);

  // A two-sector read in the middle is not a key read either.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Read10(platform_, h(), kKeys[i], 1, buf.data()));
  Sector two(1024);
  ASSERT_TRUE(Read10(platform_, h(), kKeys[2], 2, two.data()));
  for (int i = 3; i < 5; ++i) ASSERT_TRUE(Read10(platform_, h(), kKeys[i], 1, buf.data()));
  EXPECT_EQ(user, buf);
}

TEST_F(FirmwareChannel, StatusSectorNamesTheCodeOfEachMode) {
  const struct {
    uint8_t mode;
    const char* name;
  } cases[] = {{0, "ROM"}, {1, "MPISP"}, {2, "ISP"}, {3, "ROMDE"}};
  for (const auto& c : cases) {
    DriveProfile p;
    p.codeMode = c.mode;
    Add(p);
    Sector status;
    ASSERT_TRUE(EnterVendorMode(platform_, h(), status));
    const std::string name(reinterpret_cast<char*>(status.data()), std::strlen(c.name));
    EXPECT_EQ(c.name, name) << "mode " << int(c.mode);
    // GetCodeMode tells modes apart by these prefixes; ROM code must match none of the others.
    if (c.mode == 0) {
      EXPECT_NE(0, std::memcmp(status.data(), "ISP", 3));
      EXPECT_NE(0, std::memcmp(status.data(), "MPISP", 5));
      EXPECT_NE(0, std::memcmp(status.data(), "ROMDE", 5));
    }
  }
}

TEST_F(FirmwareChannel, CommandBlockIsConsumedAndReadBackReturnsUserData) {
  DriveProfile p;
  SimDrive& d = Add(p);
  const Sector user = Filled(0xC3);
  d.PokeSector(0x55AA, user.data());

  Sector reply(1024);
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 2));
  const auto card = BuildCardInfo(p);
  EXPECT_EQ(card, reply);
  EXPECT_EQ(0, std::memcmp(reply.data() + 512, "QN5870_FW100", 12));

  Sector back(512);
  ASSERT_TRUE(Read10(platform_, h(), 0x55AA, 1, back.data()));
  EXPECT_EQ(user, back);
  EXPECT_EQ(0u, d.UserWriteCount());
}

TEST_F(FirmwareChannel, IgnoredCommandIsStoredSoTheToolMustRestoreIt) {
  DriveProfile p;
  p.faults.ignoreCommands = true;
  SimDrive& d = Add(p);
  const Sector user = Filled(0x11);
  d.PokeSector(0x55AA, user.data());
  const Sector block = Block(0xF0, 0x04);

  Sector reply(1024);
  EXPECT_EQ(0, Exchange(platform_, h(), block, reply.data(), 2));
  Sector back(512);
  ASSERT_TRUE(Read10(platform_, h(), 0x55AA, 1, back.data()));
  EXPECT_EQ(block, back);
  EXPECT_EQ(1u, d.UserWriteCount());

  ASSERT_TRUE(Write10(platform_, h(), 0x55AA, 1, user.data()));
  d.PeekSector(0x55AA, back.data());
  EXPECT_EQ(user, back);
}

TEST_F(FirmwareChannel, DriveAnsweringOnlyAt789RefusesCommandsAt55AA) {
  DriveProfile p;
  p.commandLba = 0x789;
  SimDrive& d = Add(p);
  Sector reply(512);
  EXPECT_EQ(-6, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 1, 0x55AA));
  EXPECT_EQ(0u, d.UserWriteCount());

  // At 0x789 the command is consumed; data-in still comes from 0x55AA.
  Sector card(1024);
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), card.data(), 2, 0x789));
  EXPECT_EQ(BuildCardInfo(p), card);

  // Data-out is written at the command LBA.
  Sector data = Filled(0x77);
  ASSERT_EQ(0, Exchange(platform_, h(), MemoryBlock(0x2B, 0x20000, 1), data.data(), 1, 0x789));
  Sector mem(512);
  d.PeekMemory(0x20000, mem.data(), 512);
  EXPECT_EQ(data, mem);
  EXPECT_EQ(0u, d.UserWriteCount());
}

TEST_F(FirmwareChannel, RefusedCommandAt55AAIsAcceptedAt789) {
  DriveProfile p;
  p.faults.refuseCommandAt55AA = true;
  Add(p);
  Sector reply(1024);
  EXPECT_EQ(-6, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 2));
  EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 2, 0x789));
}

TEST_F(FirmwareChannel, DrivesWithoutTheKeyStoreEverything) {
  DriveProfile plain;
  plain.vendorFirmware = false;
  DriveProfile noKey;
  noKey.faults.noKey = true;
  for (const DriveProfile& p : {plain, noKey}) {
    SimDrive& d = Add(p);
    Sector status;
    ASSERT_TRUE(EnterVendorMode(platform_, h(), status));
    EXPECT_EQ(Filled(0), status);  // the sector's user data, no signature
    const Sector block = Block(0xF0, 0x04);
    // Writes at reserved LBAs are plain data on such a drive.
    ASSERT_TRUE(Write10(platform_, h(), 0x55AA, 1, block.data()));
    ASSERT_TRUE(Write10(platform_, h(), 0x789, 1, block.data()));
    Sector back(512);
    d.PeekSector(0x55AA, back.data());
    EXPECT_EQ(block, back);
    d.PeekSector(0x789, back.data());
    EXPECT_EQ(block, back);
    EXPECT_EQ(2u, d.UserWriteCount());
  }
}

TEST_F(FirmwareChannel, ArmedTransferFaultFailsTheKthSectorRequestOnce) {
  DriveProfile p;
  SimDrive& d = Add(p);
  d.ArmTransferFault(2);
  Sector buf(512);
  // Key reads 1 and 2 pass, the third request fails, and the exchange after it works.
  EXPECT_TRUE(Read10(platform_, h(), kKeys[0], 1, buf.data()));
  EXPECT_TRUE(Read10(platform_, h(), kKeys[1], 1, buf.data()));
  auto r = Scsi(platform_, h(), {0x28, 0, 0, 0, 0, 0x55, 0, 0, 1, 0}, core::DataDirection::In,
                buf.data(), 512);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(0x70, r.sense[0]);
  EXPECT_EQ(0x03, r.sense[2] & 0x0F);
  ASSERT_EQ(3u, d.Log().size());
  EXPECT_FALSE(d.Log()[2].ok);
  Sector reply(1024);
  EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 2));

  // Counted in requests that move sectors: INQUIRY does not count, the data phase does.
  d.ArmTransferFault(6);
  uint8_t inq[56];
  Scsi(platform_, h(), {0x12, 0, 0, 0, 56, 0}, core::DataDirection::In, inq, 56);
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x04), reply.data(), 2));
}

TEST_F(FirmwareChannel, VanishedDriveFailsOpensAndRequests) {
  DriveProfile p;
  SimDrive& d = Add(p);
  d.MutableFaults().vanished = true;
  Sector buf(512);
  auto r = Scsi(platform_, h(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, core::DataDirection::In,
                buf.data(), 512);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(core::kInvalidHandle, platform_.Open(platform_.PhysicalDrivePath(1)));
  std::vector<int> disks;
  ASSERT_TRUE(platform_.ListDisks(disks));
  EXPECT_TRUE(disks.empty());
}

TEST_F(FirmwareChannel, IspModeServesACommandOnlyWhileItsPackageIsLoaded) {
  DriveProfile p;
  p.codeMode = 2;
  Add(p);
  Sector buf(16 * 512);
  const auto identify = BuildIdentify(p);
  // Base firmware commands need nothing.
  EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), buf.data(), 2));
  EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x20), buf.data(), 4));
  // Package commands fail in their data phase until their package sits at 0xF400.
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));
  LoadPackage("DgISP_VendorCmd.bin");
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));
  EXPECT_TRUE(std::equal(identify.begin(), identify.end(), buf.begin()));
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x43), buf.data(), 16));
  LoadPackage("DgISP_ReadBadInfo.bin");
  EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x43), buf.data(), 16));
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));

  // A package built for another revision is not the code the firmware runs.
  const auto foreign = DgIspPackageImage("DgISP_VendorCmd.bin", "QN5870_FW999");
  drive_->PokeMemory(kDgIspLoadAddress, foreign.data(), static_cast<uint32_t>(foreign.size()));
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));
}

TEST_F(FirmwareChannel, OtherModesServePackageCommandsWithoutPackages) {
  for (uint8_t mode : {0, 1, 3}) {
    DriveProfile p;
    p.codeMode = mode;
    Add(p);
    Sector buf(33 * 512);
    EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1)) << int(mode);
    EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x42), buf.data(), 33)) << int(mode);
  }
}

TEST_F(FirmwareChannel, PackagesWrittenForARevisionAreTheOnesTheDriveRuns) {
  DriveProfile p;
  p.firmwareRevision = "QN5870_FW1";  // shorter than 16: the version field is NUL padded
  SimDrive& d = Add(p);
  const std::string folder = ::testing::TempDir() + "sim_packages";
  ASSERT_TRUE(WriteDgIspPackages(folder, p.firmwareRevision));
  for (const std::string& name : DgIspPackageNames()) {
    FILE* f = std::fopen((folder + "/QN5870_FW1/" + name).c_str(), "rb");
    ASSERT_NE(nullptr, f) << name;
    std::vector<uint8_t> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_EQ(3104u, bytes.size()) << name;
    const auto card = BuildCardInfo(p);
    // Where the package loader and the image loader each look for the version.
    EXPECT_TRUE(std::equal(card.begin() + 512, card.begin() + 528, bytes.begin() + 3072)) << name;
    EXPECT_TRUE(std::equal(card.begin() + 512, card.begin() + 528, bytes.end() - 32)) << name;
    if (name == "DgISP_VendorCmd.bin") {
      // Loaded with WriteMemory through the channel, it serves its commands.
      Sector image(bytes.begin(), bytes.begin() + 3072);
      ASSERT_EQ(0, Exchange(platform_, h(), MemoryBlock(0x2B, 0xF400, 6), image.data(), 6));
      Sector buf(512);
      EXPECT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));
    }
  }
  EXPECT_EQ(0u, d.UserWriteCount());
  // A revision is one folder name, never a path.
  EXPECT_FALSE(WriteDgIspPackages(folder, "../QN5870"));
  EXPECT_FALSE(WriteDgIspPackages(folder, ".."));
}

TEST_F(FirmwareChannel, ForcedResetEntersRomAndLosesTheLoadedPackage) {
  DriveProfile p;
  SimDrive& d = Add(p);
  LoadPackage("DgISP_VendorCmd.bin");
  Sector buf(512);
  Sector reset = Block(0xF0, 0x2C);
  reset[2] = 1;
  ASSERT_EQ(0, Exchange(platform_, h(), reset, buf.data(), 1));
  EXPECT_EQ(0, d.CodeMode());
  Sector status;
  ASSERT_TRUE(EnterVendorMode(platform_, h(), status));
  EXPECT_NE(0, std::memcmp(status.data(), "ISP", 3));

  // A plain reset boots the drive's own firmware again, with an empty RAM.
  reset[2] = 0;
  ASSERT_EQ(0, Exchange(platform_, h(), reset, buf.data(), 1));
  EXPECT_EQ(2, d.CodeMode());
  EXPECT_EQ(-7, Exchange(platform_, h(), Block(0xF0, 0x3F), buf.data(), 1));
}

TEST_F(FirmwareChannel, MpispRepliesCarryIdentificationInTheSecondHalf) {
  DriveProfile p;
  p.codeMode = 1;
  Add(p);
  Sector fw(1024), flash(2048);
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), fw.data(), 2));
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x20), flash.data(), 4));
  const auto card = BuildCardInfo(p);
  const auto fib = BuildFlashIdBlock(p);
  EXPECT_TRUE(std::equal(card.begin(), card.begin() + 512, fw.begin() + 512));
  EXPECT_TRUE(std::equal(fib.begin(), fib.begin() + 512, flash.begin() + 512));
}

// Replies are composed in the caller's buffer: whatever the record does not cover reads as zero
// whatever the buffer held, and a command that fails leaves the buffer as it was.
TEST_F(FirmwareChannel, RepliesOverwriteTheWholeBufferOrNothing) {
  DriveProfile p;
  p.codeMode = 3;  // ROM debug: every command served without a package
  p.flashMaker = 0x2C;
  p.firmwareRevision = "REV-A";
  p.faults.failIdentify = true;
  SimDrive& d = Add(p);
  const uint8_t kStale = 0xEE;

  // The flash ID block (2048 bytes) read with 8 sectors: the maker at 48 and 346, zeros after.
  Sector flash = Filled(kStale, 8 * 512);
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x20), flash.data(), 8));
  EXPECT_EQ(0x2C, flash[48]);
  EXPECT_EQ(0x2C, flash[346]);
  EXPECT_EQ(Sector(4 * 512, 0), Sector(flash.begin() + 2048, flash.end()));

  // MPISP: the record's first sector in the second one; the first sector is zeros.
  d.SetCodeMode(1);
  Sector card = Filled(kStale, 2 * 512);
  ASSERT_EQ(0, Exchange(platform_, h(), Block(0xF0, 0x04), card.data(), 2));
  EXPECT_EQ(Sector(512, 0), Sector(card.begin(), card.begin() + 512));
  EXPECT_EQ("QN5870PARA", std::string(card.begin() + 512, card.begin() + 522));
  d.SetCodeMode(3);

  Sector page = Block(0xF0, 0x0A);
  page[2] = 0xFF;  // block 0xFFxx: far past the last block
  const struct {
    const char* what;
    Sector block;
  } failing[] = {{"identify on a drive whose identify fails", Block(0xF0, 0x3F)},
                 {"flash page read outside the flash", page}};
  for (const auto& f : failing) {
    SCOPED_TRACE(f.what);
    Sector buf = Filled(kStale, 2 * 512);
    EXPECT_EQ(-7, Exchange(platform_, h(), f.block, buf.data(), 2));
    EXPECT_EQ(Filled(kStale, 2 * 512), buf);
  }
}

// The drive keeps its card info and flash ID block between commands; each drive answers its own,
// and the code mode's placement and a reply-corrupting fault act on every reply afresh.
TEST_F(FirmwareChannel, IdentificationRecordsAreEachDrivesOwnAndFollowItsState) {
  DriveProfile a;
  a.codeMode = 3;
  a.flashMaker = 0x98;
  a.firmwareRevision = "FIRST-DRIVE";
  DriveProfile b = a;
  b.flashMaker = 0xAD;
  b.firmwareRevision = "SECOND";
  SimDrive& first = Add(a);
  SimDrive& second = platform_.AddDisk(2, b);
  Handle secondHandle(platform_, platform_.PhysicalDrivePath(2));

  auto read = [&](core::OsHandle handle, uint8_t op, uint32_t sectors) {
    Sector reply(sectors * 512);
    EXPECT_EQ(0, Exchange(platform_, handle, Block(0xF0, op), reply.data(), sectors));
    return reply;
  };
  auto revision = [](const Sector& card) {
    return std::string(card.begin() + 512, card.begin() + 528);
  };
  const Sector firstCard = read(h(), 0x04, 2);
  EXPECT_EQ(std::string("FIRST-DRIVE") + std::string(5, '\0'), revision(firstCard));
  EXPECT_EQ(0x98, read(h(), 0x20, 4)[48]);
  EXPECT_EQ(std::string("SECOND") + std::string(10, '\0'),
            revision(read(secondHandle.get(), 0x04, 2)));
  EXPECT_EQ(0xAD, read(secondHandle.get(), 0x20, 4)[48]);

  // Corrupted replies, then clean ones again: the fault never reaches the kept record.
  const Sector clean = read(secondHandle.get(), 0x20, 4);
  second.MutableFaults().replyXor = {0xFF, 0x0F};
  Sector expected = clean;
  expected[0] ^= 0xFF;
  expected[1] ^= 0x0F;
  EXPECT_EQ(expected, read(secondHandle.get(), 0x20, 4));
  second.MutableFaults().replyXor.clear();
  EXPECT_EQ(clean, read(secondHandle.get(), 0x20, 4));

  // The same drive in MPISP mode and back.
  first.SetCodeMode(1);
  const Sector mpisp = read(h(), 0x04, 2);
  EXPECT_EQ(Sector(firstCard.begin(), firstCard.begin() + 512),
            Sector(mpisp.begin() + 512, mpisp.end()));
  first.SetCodeMode(3);
  EXPECT_EQ(firstCard, read(h(), 0x04, 2));
}

TEST_F(FirmwareChannel, MemoryWrittenThroughTheChannelReadsBack) {
  DriveProfile p;
  Add(p);
  Sector data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // Straddles a 4 KiB page boundary of the sparse memory.
  ASSERT_EQ(0, Exchange(platform_, h(), MemoryBlock(0x2B, 0x40000F00, 2), data.data(), 2));
  Sector back(1024);
  ASSERT_EQ(0, Exchange(platform_, h(), MemoryBlock(0x2A, 0x40000F00, 2), back.data(), 2));
  EXPECT_EQ(data, back);
}

}  // namespace
}  // namespace talvo::sim
