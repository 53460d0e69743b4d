// Identification of drives by the controller models on the simulated platform.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/controller/qn4420rk.h"
#include "core/controller/qn4610rb.h"
#include "sim_rig.h"

namespace talvo::core {
namespace {

using testing::SimRig;

sim::DriveProfile Profile() {
  sim::DriveProfile p;
  p.scsiPort = 3;
  p.scsiTarget = 2;
  return p;
}

TEST(Identify, RecognisesTheQN5870AndTakesItsAddress) {
  SimRig rig(Profile());
  ASSERT_TRUE(rig.controller.Identify(rig.device));
  EXPECT_TRUE(rig.controller.IsIdentified());
  EXPECT_EQ(rig.controller.GetDeviceName(), "PHYSICALDRIVE0");
  EXPECT_EQ(rig.controller.GetCapacity(), 500118192u);
  EXPECT_EQ(rig.controller.GetBlockLength(), 512u);
  EXPECT_EQ(rig.controller.GetHostAdapter(), 3);
  EXPECT_EQ(rig.controller.GetTargetId(), 2);
  EXPECT_EQ(rig.controller.GetDeviceType(), 0);
  EXPECT_EQ(rig.controller.GetCommandLba(), kStatusLba);
  EXPECT_EQ(rig.controller.GetSignatureRead(), "QN5870");
  EXPECT_EQ(rig.controller.GetFlashMap(), 0u);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
}

TEST(Identify, RefusesEveryOtherDrive) {
  struct Case {
    std::string name;
    sim::DriveProfile profile;
  };
  std::vector<Case> cases;
  {
    sim::DriveProfile p = Profile();
    p.signature = "QN5630";  // only one model is recognised by this tool
    cases.push_back({"QN5630", p});
  }
  {
    sim::DriveProfile p = Profile();
    p.faults.noKey = true;
    cases.push_back({"no key", p});
  }
  {
    sim::DriveProfile p = Profile();
    p.vendorFirmware = false;
    cases.push_back({"plain disk", p});
  }
  for (const auto& c : cases) {
    SimRig rig(c.profile);
    EXPECT_FALSE(rig.controller.Identify(rig.device)) << c.name;
    EXPECT_FALSE(rig.controller.IsIdentified()) << c.name;
    // A refused drive leaves no address or size behind.
    EXPECT_EQ(rig.controller.GetHostAdapter(), 0) << c.name;
    EXPECT_EQ(rig.controller.GetTargetId(), 0) << c.name;
    EXPECT_EQ(rig.controller.GetCapacity(), 0u) << c.name;
    EXPECT_EQ(rig.controller.GetBlockLength(), 0u) << c.name;
    EXPECT_EQ(rig.drive->UserWriteCount(), 0u) << c.name;
    EXPECT_EQ(rig.platform.OpenHandleCount(), 0) << c.name;
  }
}

TEST(Identify, ADeviceThatVanishedIsRefused) {
  SimRig rig(Profile());
  ASSERT_TRUE(rig.controller.Identify(rig.device));
  rig.drive->MutableFaults().vanished = true;
  EXPECT_FALSE(rig.controller.Identify(rig.device));
  EXPECT_EQ(rig.controller.GetCapacity(), 0u);
}

TEST(Identify, DriveAnsweringAt789KeepsThatCommandLba) {
  sim::DriveProfile p = Profile();
  p.commandLba = kAlternateCommandLba;
  p.codeMode = kCodeModeRom;
  SimRig rig(p);
  ASSERT_TRUE(rig.controller.Identify(rig.device));
  EXPECT_EQ(rig.controller.GetCommandLba(), kAlternateCommandLba);
}

TEST(Identify, AFailedProbeDoesNotStopIdentification) {
  // A drive refusing commands at 0x55AA is probed again at 0x789; that attempt's data phase (the
  // first read of four sectors) fails too, so the whole probe fails.
  sim::DriveProfile p = Profile();
  p.faults.refuseCommandAt55AA = true;
  int dataPhase = -1;
  {
    SimRig rig(p);
    ASSERT_TRUE(rig.controller.Identify(rig.device));
    const auto t = rig.Transfers();
    for (size_t i = 0; i < t.size() && dataPhase < 0; ++i) {
      if (!t[i].write && t[i].count == 4) dataPhase = static_cast<int>(i);
    }
  }
  ASSERT_GE(dataPhase, 0);
  SimRig rig(p);
  rig.drive->ArmTransferFault(dataPhase);
  EXPECT_TRUE(rig.controller.Identify(rig.device));
  EXPECT_EQ(rig.controller.GetCommandLba(), kStatusLba);
}

TEST(Identify, UsbDriveWithoutScsiAddressGetsPortMinusOne) {
  sim::DriveProfile p = Profile();
  p.transport = sim::Transport::Usb;
  SimRig rig(p);
  ASSERT_TRUE(rig.controller.Identify(rig.device));
  // Port 255 ("none") is kept as a signed byte, as the device list shows it.
  EXPECT_EQ(rig.controller.GetHostAdapter(), -1);
}

// The earlier models differ only in how they recognise their own drives.
TEST(Identify, EarlierModelsRecogniseTheirOwnSignature) {
  {
    sim::DriveProfile p = Profile();
    p.signature = "QN4610RB";
    p.model = "QN777 SMALL SSD";
    p.ceMask = 0x05;
    p.channelMask = 0x03;
    SimRig rig(p);
    QN4610RB model;
    ASSERT_TRUE(model.Identify(rig.device));
    EXPECT_TRUE(model.IsSmallModel());
    // Chip enables 0 and 2 on channels 0 and 1 report the same ID.
    EXPECT_EQ(model.GetFlashMap(), (0x3u << 0) | (0x3u << 8));
    const uint8_t* id = model.GetFlashId();
    EXPECT_NE(id[0] | id[1], 0);
    QN5870RB other;
    EXPECT_FALSE(other.Identify(rig.device));
  }
  {
    sim::DriveProfile p = Profile();
    p.signature = "QN4420RK";
    SimRig rig(p);
    QN4420RK model;
    ASSERT_TRUE(model.Identify(rig.device));
    EXPECT_FALSE(model.IsSmallModel());
    EXPECT_EQ(model.GetFlashMap(), 0u);
    // Its plain read of LBA 0 ends the identification.
    const auto t = rig.Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().lba, 0u);
    EXPECT_FALSE(t.back().write);
  }
}

}  // namespace
}  // namespace talvo::core
