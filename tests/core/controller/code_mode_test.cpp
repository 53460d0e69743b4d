// The code mode read from the status sector, and the reset that forces ROM code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim_rig.h"

namespace talvo::core {
namespace {

using testing::SimRig;

// Each mode the profile sets must be read back unchanged, and reading it must send no write to the
// drive.
TEST(CodeMode, EachModeIsReadFromTheStatusSector) {
  for (uint8_t mode : {kCodeModeRom, kCodeModeMpIsp, kCodeModeIsp, kCodeModeRomDebug}) {
    sim::DriveProfile p;
    p.codeMode = mode;
    SimRig rig(p);
    uint8_t read = 0xFF;
    EXPECT_EQ(rig.controller.GetCodeMode(read), kResultOk);
    EXPECT_EQ(read, mode);
    EXPECT_TRUE(rig.rec.Writes().empty());
  }
}

// A drive without vendor firmware whose status sector starts with "ROMDEBUG" fails the signature
// check, yet the mode is still set from that sector.
TEST(CodeMode, ModeIsDerivedEvenWhenTheSignatureIsWrong) {
  sim::DriveProfile p;
  p.vendorFirmware = false;
  SimRig rig(p);
  uint8_t sector[512] = {};
  std::memcpy(sector, "ROMDEBUG", 8);
  rig.drive->PokeSector(kStatusLba, sector);
  uint8_t mode = 0xFF;
  EXPECT_EQ(rig.controller.GetCodeMode(mode), kResultSignatureMismatch);
  EXPECT_EQ(mode, kCodeModeRomDebug);
  // A failed key read leaves the cleared buffer: ROM code.
  rig.drive->ArmTransferFault(0);
  EXPECT_EQ(rig.controller.GetCodeMode(mode), kResultKeyRead1Failed);
  EXPECT_EQ(mode, kCodeModeRom);
}

// ResetCpu(1) takes a drive that was in ISP code to ROM code, as the following mode read shows.
TEST(CodeMode, ResetCpuForcingRomLeavesTheDriveInRomCode) {
  sim::DriveProfile p;
  p.codeMode = kCodeModeIsp;
  SimRig rig(p);
  ASSERT_EQ(rig.controller.ResetCpu(1), kResultOk);
  uint8_t mode = 0xFF;
  EXPECT_EQ(rig.controller.GetCodeMode(mode), kResultOk);
  EXPECT_EQ(mode, kCodeModeRom);
}

// With the device closed, WriteLba opens it for the one transfer and leaves no handle behind. Once
// OpenDevice is called, ReadLba leaves it open until CloseDevice.
TEST(PlainSectors, ReadLbaAndWriteLbaKeepAnOpenDeviceOpen) {
  sim::DriveProfile p;
  SimRig rig(p);
  const auto data = testing::Pattern(9, 1024);
  EXPECT_EQ(rig.controller.WriteLba(5000, 2, data.data()), kResultOk);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
  ASSERT_TRUE(rig.controller.OpenDevice(1));
  std::vector<uint8_t> back(1024);
  EXPECT_EQ(rig.controller.ReadLba(5000, 2, back.data()), kResultOk);
  EXPECT_TRUE(rig.controller.IsOpen());
  EXPECT_EQ(back, data);
  rig.controller.CloseDevice();
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace talvo::core
