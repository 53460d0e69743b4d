// The vendor channel on the simulated drive: each result code from the situation that causes it,
// the abort read, the read-back and restore, the first-contact probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim_rig.h"

namespace talvo::core {
namespace {

using testing::Pattern;
using testing::SectorTransfer;
using testing::SimRig;

sim::DriveProfile Profile(sim::Transport transport = sim::Transport::AtaDirect) {
  sim::DriveProfile p;
  p.transport = transport;
  return p;
}

std::vector<uint8_t> ReadFwInfoBlock() {
  std::vector<uint8_t> block(512, 0);
  block[0] = 0xF0;
  block[1] = 0x04;
  return block;
}

bool HasRead(const std::vector<SectorTransfer>& t, uint32_t lba) {
  return std::any_of(t.begin(), t.end(), [&](auto& x) { return !x.write && x.lba == lba; });
}

bool HasWrite(const std::vector<SectorTransfer>& t) {
  return std::any_of(t.begin(), t.end(), [](auto& x) { return x.write; });
}

class Channel : public ::testing::TestWithParam<sim::Transport> {};

// Transfers of one data-in exchange at 0x55AA: save, five key reads, command write, data phase,
// read-back. A fault at each of the key reads, the command write and the data phase gives its
// code; only failures after the command write see a read-back.
TEST_P(Channel, EachStepFailureGivesItsCode) {
  const struct {
    int index;
    int32_t code;
  } cases[] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {6, -6}, {7, -7}};
  for (const auto& c : cases) {
    SimRig rig(Profile(GetParam()));
    std::vector<uint8_t> data(1024);
    auto block = ReadFwInfoBlock();
    rig.drive->ArmTransferFault(c.index);
    EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), c.code)
        << "fault at transfer " << c.index;
    const auto t = rig.Transfers();
    ASSERT_GT(t.size(), static_cast<size_t>(c.index));
    EXPECT_FALSE(t[c.index].ok);
    if (c.code == -7) {
      // The data phase failed after the command went out: the read-back still runs.
      EXPECT_FALSE(HasRead(t, kAbortLba));
      ASSERT_EQ(t.size(), 9u);
      EXPECT_EQ(t[8].lba, kStatusLba);
      EXPECT_FALSE(t[8].write);
    } else {
      // Anything before the data phase ends with the abort read and nothing after it.
      EXPECT_EQ(t.back().lba, kAbortLba);
      EXPECT_FALSE(t.back().write);
      EXPECT_EQ(t.size(), static_cast<size_t>(c.index + 2));
    }
    // Key and signature failures write nothing; later failures only the block itself.
    const bool blockSent = c.code == -6 || c.code == -7;
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](auto& x) { return x.write; }),
              blockSent ? 1 : 0);
    EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
  }
}

TEST_P(Channel, SuccessfulExchangeReadsTheReplyAndWritesOnlyTheBlock) {
  SimRig rig(Profile(GetParam()));
  std::vector<uint8_t> data(1024, 0xCC);
  auto block = ReadFwInfoBlock();
  ASSERT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOk);
  const auto t = rig.Transfers();
  ASSERT_EQ(t.size(), 9u);
  const uint32_t expected[9] = {kStatusLba, kKeyLba1,   kKeyLba2,   kKeyLba3,  kKeyLba4,
                                kStatusLba, kStatusLba, kStatusLba, kStatusLba};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].lba, expected[i]) << i;
  EXPECT_TRUE(t[6].write);
  EXPECT_EQ(t[7].count, 2u);
  // The firmware revision of the reply lies at 512.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()) + 512),
            rig.drive->Profile().firmwareRevision);
  EXPECT_EQ(rig.drive->UserWriteCount(), 0u);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Channel,
                         ::testing::Values(sim::Transport::AtaDirect, sim::Transport::ScsiOnly));

TEST(ChannelCodes, WrongSignatureOrNoKeyGivesMinus10AndAbortRead) {
  sim::DriveProfile other = Profile();
  other.signature = "QN5630";
  sim::DriveProfile noKey = Profile();
  noKey.faults.noKey = true;
  sim::DriveProfile plain = Profile();
  plain.vendorFirmware = false;
  for (const auto& p : {other, noKey, plain}) {
    SimRig rig(p);
    auto block = ReadFwInfoBlock();
    std::vector<uint8_t> data(1024);
    EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1),
              kResultSignatureMismatch);
    const auto t = rig.Transfers();
    EXPECT_EQ(t.back().lba, kAbortLba);
    EXPECT_FALSE(HasWrite(t));
  }
}

TEST(ChannelCodes, DeviceThatCannotOpenGivesMinus12AndSendsNothing) {
  SimRig rig(Profile());
  rig.drive->MutableFaults().vanished = true;
  auto block = ReadFwInfoBlock();
  std::vector<uint8_t> data(1024);
  EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOpenFailed);
  EXPECT_EQ(rig.controller.VendorCmdOut(block.data(), data.data(), 1024, 1), kResultOpenFailed);
  EXPECT_EQ(rig.controller.VendorCmdInStrict(block.data(), data.data(), 1024), kResultOpenFailed);
  EXPECT_EQ(rig.controller.VendorCmdInProbe(block.data(), data.data(), 1024, 1), kResultOpenFailed);
  EXPECT_EQ(rig.controller.ReadLba(0, 1, data.data()), kResultOpenFailed);
  EXPECT_EQ(rig.controller.WriteLba(0, 1, data.data()), kResultOpenFailed);
  EXPECT_TRUE(rig.rec.requests.empty());
}

TEST(ChannelCodes, StrictSlotsRefuseAVolumeThatCannotBeLocked) {
  sim::SimPlatform platform;
  platform.AddDisk(1, Profile());
  platform.AddVolume('e', 1);
  platform.SetLockFails('e', true);
  StorageDevice device(platform);
  int disk = -1;
  ASSERT_TRUE(device.ProbeVolume('e', disk));
  QN5870RB controller;
  controller.SetDevice(&device);
  auto block = ReadFwInfoBlock();
  std::vector<uint8_t> data(1024);
  EXPECT_EQ(controller.VendorCmdInStrict(block.data(), data.data(), 1024), kResultOpenFailed);
  EXPECT_EQ(controller.VendorCmdOutStrict(block.data(), data.data(), 0), kResultOpenFailed);
  // The tolerant slot goes on without the lock.
  EXPECT_EQ(controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOk);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST(ChannelCodes, PlainSectorTransferFailureGivesMinus127) {
  SimRig rig(Profile());
  std::vector<uint8_t> data(512);
  rig.drive->ArmTransferFault(0);
  EXPECT_EQ(rig.controller.ReadSectors(100, 1, data.data()), kResultSectorIoFailed);
  rig.drive->ArmTransferFault(0);
  EXPECT_EQ(rig.controller.WriteLba(100, 1, data.data()), kResultSectorIoFailed);
  EXPECT_EQ(rig.controller.ReadLba(100, 1, data.data()), kResultOk);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

TEST(ChannelCodes, AnOpenDeviceStaysOpenAcrossAnExchange) {
  SimRig rig(Profile());
  ASSERT_TRUE(rig.controller.OpenDevice(1));
  auto block = ReadFwInfoBlock();
  std::vector<uint8_t> data(1024);
  EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOk);
  EXPECT_TRUE(rig.controller.IsOpen());
  rig.controller.CloseDevice();
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

TEST(ReadBack, BlockStoredAsDataIsRestored) {
  sim::DriveProfile p = Profile();
  p.faults.ignoreCommands = true;
  SimRig rig(p);
  const auto before = Pattern(1, 512);
  rig.drive->PokeSector(kStatusLba, before.data());
  auto block = ReadFwInfoBlock();
  std::vector<uint8_t> data(1024);
  // The drive serves no command, so its data phase yields whatever it stores: still success.
  EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOk);
  const auto t = rig.Transfers();
  ASSERT_TRUE(t.back().write);
  EXPECT_EQ(t.back().lba, kStatusLba);
  std::vector<uint8_t> after(512);
  rig.drive->PeekSector(kStatusLba, after.data());
  EXPECT_EQ(after, before);
}

TEST(ReadBack, ConsumedBlockIsNotRestored) {
  SimRig rig(Profile());
  auto block = ReadFwInfoBlock();
  std::vector<uint8_t> data(1024);
  EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1), kResultOk);
  const auto t = rig.Transfers();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](auto& x) { return x.write; }), 1);
}

// A data-out exchange writes back only what it overwrote, and only when the read-back shows the
// drive stored it: zero data over a zero-filled command LBA on a drive that consumes commands
// changes nothing there, so nothing is written back; the same data over the person's sector on a
// drive that stores blocks as data is put back.
TEST(ReadBack, DataOutRestoresOnlyWhatTheDriveStored) {
  const struct {
    const char* name;
    bool drivesStores;
    bool seeded;
    bool restoreExpected;
  } cases[] = {{"consumed, zero-filled LBA", false, false, false},
               {"stored over the person's data", true, true, true},
               {"stored over a zero-filled LBA", true, false, false}};
  for (const auto& c : cases) {
    sim::DriveProfile p = Profile();
    p.faults.ignoreCommands = c.drivesStores;
    SimRig rig(p);
    const auto before = c.seeded ? Pattern(9, 512) : std::vector<uint8_t>(512, 0);
    rig.drive->PokeSector(kStatusLba, before.data());
    const std::vector<uint8_t> zeros(512, 0);
    rig.controller.WriteFlash(1, 2, 0, 0, 1, zeros.data());
    // Block write and data phase, then at most the restore.
    const auto writes = rig.rec.Writes();
    EXPECT_EQ(writes.size(), c.restoreExpected ? 3u : 2u) << c.name;
    std::vector<uint8_t> after(512);
    rig.drive->PeekSector(kStatusLba, after.data());
    EXPECT_EQ(after, before) << c.name;
  }
}

// A command LBA that cannot be read in normal mode does not stop the channel: the command goes
// through, and the unread sector is never written back with bytes the tool did not read.
TEST(ReadBack, UnreadableCommandLbaStillCarriesCommands) {
  for (bool stores : {false, true}) {
    sim::DriveProfile p = Profile();
    p.faults.unreadableSectors = {kStatusLba};
    p.faults.ignoreCommands = stores;
    SimRig rig(p);
    auto block = ReadFwInfoBlock();
    std::vector<uint8_t> data(1024);
    // A drive that stores the block serves the data phase from the unreadable sector too.
    EXPECT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1024, 1),
              stores ? kResultDataPhaseFailed : kResultOk);
    if (!stores) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()) + 512),
                rig.drive->Profile().firmwareRevision);
    }
    const auto writes = rig.rec.Writes();
    ASSERT_EQ(writes.size(), 1u) << "only the block itself";
    EXPECT_EQ(writes[0].data, block);
  }
}

TEST(DataPhase, LengthIsRoundedUpToWholeSectors) {
  SimRig rig(Profile());
  std::vector<uint8_t> data(1024);
  auto block = ReadFwInfoBlock();
  ASSERT_EQ(rig.controller.VendorCmdIn(block.data(), data.data(), 1000, 1), kResultOk);
  const auto t = rig.Transfers();
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(t[7].count, 2u);
  // Without a data buffer there is no data phase at all.
  rig.rec.Clear();
  ASSERT_EQ(rig.controller.VendorCmdIn(block.data(), nullptr, 1000, 1), kResultOk);
  EXPECT_EQ(rig.Transfers().size(), 8u);
}

TEST(BlockBuffer, ResetCpuLeavesItsReplyInTheBlockBuffer) {
  SimRig rig(Profile());
  ASSERT_EQ(rig.controller.ResetCpu(0), kResultOk);
  const auto t = rig.Transfers();
  // The data phase is the read at 0x55AA right after the command write.
  auto write = std::find_if(t.begin(), t.end(), [](auto& x) { return x.write; });
  ASSERT_NE(write, t.end());
  ASSERT_NE(write + 1, t.end());
  const std::vector<uint8_t> buffer(rig.controller.CommandBlock(),
                                    rig.controller.CommandBlock() + 512);
  EXPECT_EQ(buffer, (write + 1)->data);
  EXPECT_NE(buffer, write->data);
}

// ---------------------------------------------------------------- first contact

TEST(Probe, NormalDriveSettlesOn55AA) {
  SimRig rig(Profile());
  std::vector<uint8_t> data(2048);
  EXPECT_EQ(rig.controller.ProbeFlashId(4, data.data()), kResultOk);
  EXPECT_EQ(rig.controller.GetCommandLba(), kStatusLba);
  EXPECT_FALSE(HasRead(rig.Transfers(), kAlternateCommandLba));
}

TEST(Probe, DriveAnsweringOnlyAt789SettlesOn789) {
  sim::DriveProfile p = Profile();
  p.commandLba = kAlternateCommandLba;
  p.codeMode = kCodeModeRomDebug;
  SimRig rig(p);
  std::vector<uint8_t> data(2048);
  EXPECT_EQ(rig.controller.ProbeFlashId(4, data.data()), kResultOk);
  EXPECT_EQ(rig.controller.GetCommandLba(), kAlternateCommandLba);

  // Afterwards data-out phases go to 0x789, data-in phases still come from 0x55AA.
  rig.rec.Clear();
  const auto image = Pattern(7, 1024);
  ASSERT_EQ(rig.controller.WriteMemory(0x20000, 2, image.data()), kResultOk);
  auto t = rig.Transfers();
  auto isWrite789 = [](auto& x) { return x.write && x.lba == kAlternateCommandLba; };
  ASSERT_EQ(std::count_if(t.begin(), t.end(), isWrite789), 2);
  auto dataOut = std::find_if(t.begin(), t.end(), [](auto& x) { return x.write && x.count == 2; });
  ASSERT_NE(dataOut, t.end());
  EXPECT_EQ(dataOut->lba, kAlternateCommandLba);
  EXPECT_EQ(dataOut->data, image);

  rig.rec.Clear();
  std::vector<uint8_t> back(1024);
  ASSERT_EQ(rig.controller.ReadMemory(0x20000, 2, back.data()), kResultOk);
  EXPECT_EQ(back, image);
  t = rig.Transfers();
  auto dataIn = std::find_if(t.begin(), t.end(), [](auto& x) { return !x.write && x.count == 2; });
  ASSERT_NE(dataIn, t.end());
  EXPECT_EQ(dataIn->lba, kStatusLba);
}

TEST(Probe, SecondAttemptKeyFailureReturnsItsCodeAndKeeps55AA) {
  sim::DriveProfile p = Profile();
  p.faults.refuseCommandAt55AA = true;
  SimRig rig(p);
  std::vector<uint8_t> data(1024);
  auto block = ReadFwInfoBlock();
  // save, key 1..5, refused write, abort read, save at 0x789, key read 1 (index 9) fails.
  rig.drive->ArmTransferFault(9);
  EXPECT_EQ(rig.controller.VendorCmdInProbe(block.data(), data.data(), 1024, 1),
            kResultKeyRead1Failed);
  EXPECT_EQ(rig.controller.GetCommandLba(), kStatusLba);
  const auto t = rig.Transfers();
  ASSERT_GE(t.size(), 11u);
  EXPECT_EQ(t[7].lba, kAbortLba);
  EXPECT_EQ(t[8].lba, kAlternateCommandLba);
  EXPECT_EQ(t.back().lba, kAbortLba);
}

TEST(Probe, SecondAttemptDataPhaseFailureKeeps55AA) {
  sim::DriveProfile p = Profile();
  p.commandLba = kAlternateCommandLba;
  p.codeMode = kCodeModeRomDebug;
  SimRig rig(p);
  std::vector<uint8_t> data(1024);
  auto block = ReadFwInfoBlock();
  // First attempt: save, key x5, refused write (6), abort (7); second: save (8), key x5 (9-13),
  // write (14), data phase (15).
  rig.drive->ArmTransferFault(15);
  EXPECT_EQ(rig.controller.VendorCmdInProbe(block.data(), data.data(), 1024, 1),
            kResultDataPhaseFailed);
  EXPECT_EQ(rig.controller.GetCommandLba(), kStatusLba);
}

}  // namespace
}  // namespace talvo::core
