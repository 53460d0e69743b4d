// The device scan and the rescan of the main window on simulated drive farms.
#include "core/shell/scan_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/controller/result_codes.h"
#include "core/device/fake_os_device.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"
#include "support/recording_os_device.h"
#include "support/scripted_ui.h"
#include "temp_folder.h"

namespace talvo::core {
namespace {

using talvo::testing::RecordingOsDevice;
using talvo::testing::ScriptedUi;
using talvo::testing::TempFolder;

class Scan : public ::testing::Test {
 protected:
  TempFolder home;
  sim::SimPlatform platform;
  RecordingOsDevice rec{platform};
  ScriptedUi ui;
  std::unique_ptr<AppState> state;

  void SetUp() override {
    ASSERT_FALSE(home.Path().empty());
    ASSERT_TRUE(sim::WriteDgIspPackages(home.Path(), "QN5870_FW100"));
    state = std::make_unique<AppState>(rec, ui, home.Path());
  }

  sim::SimDrive& AddDrive(int disk, uint8_t codeMode = kCodeModeIsp,
                          sim::Transport transport = sim::Transport::AtaDirect) {
    sim::DriveProfile p;
    p.codeMode = codeMode;
    p.transport = transport;
    p.scsiPort = 0;
    p.scsiTarget = disk;
    p.serial = "SIM000000" + std::to_string(disk);
    return platform.AddDisk(disk, p);
  }

  void Prefill(int entry, uint8_t value) {
    state->FwInfoTables[entry].fill(value);
    state->IdentifyTables[entry].fill(value);
    state->FlashIdTables[entry].fill(value);
  }
};

TEST_F(Scan, IspDriveGetsItsFourTablesAndThePackage) {
  sim::SimDrive& drive = AddDrive(1);
  ScanDevices(*state);
  ASSERT_EQ(state->DeviceCount, 1);
  EXPECT_EQ(state->CodeModes[0], kCodeModeIsp);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->FwInfoTables[0].data()) + 512),
            "QN5870_FW100");
  // Serial number, words 10..19 in ATA string order.
  EXPECT_EQ(state->IdentifyTables[0][20 + 1], 'S');
  EXPECT_EQ(state->IdentifyTables[0][20], 'I');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->FlashIdTables[0].data()) + 336, 10),
            "QN5870PARA");
  std::vector<uint8_t> memory(3072);
  drive.PeekMemory(0xF400, memory.data(), 3072);
  EXPECT_EQ(memory, sim::DgIspPackageImage("DgISP_VendorCmd.bin", "QN5870_FW100"));
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(Scan, MpIspDriveKeepsOnlyTheSecondHalvesAtTheStart) {
  AddDrive(1, kCodeModeMpIsp);
  Prefill(0, 0xEE);
  ScanDevices(*state);
  ASSERT_EQ(state->DeviceCount, 1);
  EXPECT_EQ(state->CodeModes[0], kCodeModeMpIsp);

  // What the drive answers, read again directly.
  QN5870RB& controller = state->DeviceTable[0];
  std::vector<uint8_t> fw(1024), flash(2048), identify(512);
  ASSERT_EQ(controller.ReadFwInfo(fw.data()), kResultOk);
  ASSERT_EQ(controller.ReadFlashId(4, flash.data()), kResultOk);
  ASSERT_EQ(controller.ReadIdentify(identify.data()), kResultOk);

  const auto& fwTable = state->FwInfoTables[0];
  const auto& flashTable = state->FlashIdTables[0];
  EXPECT_TRUE(std::equal(fw.begin() + 512, fw.end(), fwTable.begin()));
  EXPECT_TRUE(
      std::all_of(fwTable.begin() + 512, fwTable.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::equal(flash.begin() + 512, flash.begin() + 1024, flashTable.begin()));
  EXPECT_TRUE(
      std::all_of(flashTable.begin() + 512, flashTable.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::equal(identify.begin(), identify.end(), state->IdentifyTables[0].begin()));
  // The loader's records really are in the second half: the halves differ.
  EXPECT_FALSE(std::equal(fw.begin(), fw.begin() + 512, fw.begin() + 512));
}

TEST_F(Scan, NineDrivesEnterEight) {
  std::vector<sim::SimDrive*> drives;
  for (int disk = 0; disk < 9; ++disk) drives.push_back(&AddDrive(disk));
  RescanResult result = RescanDevices(*state);
  EXPECT_EQ(state->DeviceCount, 8);
  ASSERT_EQ(result.items.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(result.items[i],
              "PHYSICALDRIVE" + std::to_string(i) + " (0, " + std::to_string(i) + ")");
  }
  // The ninth drive was enumerated but never asked for the vendor key.
  const auto& log = drives[8]->Log();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                           [](const sim::TransferRecord& r) { return r.lba == 0x00AA; }));
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(Scan, FailedPackageLoadIsStillListedWithTheEarlierTables) {
  sim::DriveProfile p;
  p.firmwareRevision = "QN5870_FW999";  // no packages for it in the program folder
  platform.AddDisk(1, p);
  Prefill(0, 0xEE);
  RescanResult result = RescanDevices(*state);
  ASSERT_EQ(state->DeviceCount, 1);
  ASSERT_EQ(result.items.size(), 1u);
  const auto messages = ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "It can't open " + home.Path() + "/QN5870_FW999/DgISP_VendorCmd.bin");
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].icon, MsgIcon::Error);
  EXPECT_TRUE(std::all_of(state->IdentifyTables[0].begin(), state->IdentifyTables[0].end(),
                          [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(state->FlashIdTables[0].begin(), state->FlashIdTables[0].end(),
                          [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(Scan, ListItemsAndPanelOfTheFirstDrive) {
  AddDrive(1);
  AddDrive(2, kCodeModeRom, sim::Transport::ScsiOnly);
  sim::DriveProfile plain;
  plain.vendorFirmware = false;
  platform.AddDisk(3, plain);
  RescanResult result = RescanDevices(*state);
  // A drive reached only through the SCSI INQUIRY branch is listed by its name alone; the plain
  // disk is not listed.
  EXPECT_EQ(result.items, (std::vector<std::string>{"PHYSICALDRIVE1 (0, 1)", "PHYSICALDRIVE2"}));
  EXPECT_EQ(state->SelectedDeviceIndex, 0);
  ASSERT_FALSE(result.panel.lines.empty());
  EXPECT_EQ(result.panel.lines[0], "PHYSICALDRIVE1");
  EXPECT_EQ(result.panel.lines[1], "IC Controller: QN5870RB (ATA) ASPI:0");
  EXPECT_EQ(ui.StatusTexts().front(), "Waitting scan device......");
  EXPECT_TRUE(std::all_of(state->RawViewFlags.begin(), state->RawViewFlags.end(),
                          [](uint8_t b) { return b == 0; }));
  // Drive 2 runs ROM code: its panel (not the first one) carries the warning.
  EXPECT_TRUE(ui.Messages().empty());
  state->SelectedDeviceIndex = 1;
  EXPECT_TRUE(RefreshDeviceInfo(*state).romCodeMode);
  EXPECT_EQ(ui.Messages().size(), 1u);
}

TEST_F(Scan, RescanListsOnlyTheDrivesFoundNow) {
  AddDrive(1);
  AddDrive(2);
  sim::SimDrive& third = AddDrive(3);
  ASSERT_EQ(RescanDevices(*state).items.size(), 3u);
  third.MutableFaults().vanished = true;
  RescanResult result = RescanDevices(*state);
  EXPECT_EQ(state->DeviceCount, 2);
  // Entry 2 still says "identified" from the first scan, but it is not this scan's drive.
  EXPECT_EQ(result.items.size(), 2u);
  for (int disk : {1, 2}) platform.Disk(disk)->MutableFaults().vanished = true;
  result = RescanDevices(*state);
  EXPECT_TRUE(result.items.empty());
  EXPECT_TRUE(result.panel.lines.empty());
  EXPECT_EQ(state->SelectedDeviceIndex, -1);
}

TEST_F(Scan, IdentificationRunsWithTheShortTimeoutAndTheLockPolicy) {
  AddDrive(1);
  platform.AddVolume('e', 1);
  for (bool lock : {false, true}) {
    rec.Clear();
    state->EnableLockDev = lock;
    ScanDevices(*state);
    ASSERT_EQ(state->DeviceCount, 1);
    const auto events = platform.VolumeEvents();
    const bool locked = std::count(events.begin(), events.end(), "lock e:") > 0;
    EXPECT_EQ(locked, lock);
    if (lock) {
      // Locked for the whole turn and unlocked by its close.
      auto lastLock = std::find(events.rbegin(), events.rend(), "lock e:");
      EXPECT_NE(std::find(events.rbegin(), lastLock, "unlock e:"), lastLock);
    }
    // Every vendor exchange of the scan ran with the 5-second time-out.
    int keyReads = 0;
    for (const auto& t : rec.Transfers()) {
      if (t.lba == 0x00AA) {
        ++keyReads;
        EXPECT_EQ(t.timeoutSeconds, 5u);
      }
    }
    EXPECT_GT(keyReads, 0);
    EXPECT_EQ(state->aspi.GetDevice(0).GetTimeout(), kDefaultTimeoutSeconds);
    EXPECT_EQ(platform.OpenHandleCount(), 0);
  }
}

// On real disks: a disk whose IDENTIFY times out is named on the status line and left out of the
// scan; a disk that refuses the lock (mounted) is named in a message.
TEST(ScanRealDisks, AHungDiskIsNamedAndSkippedAndABusyDiskIsNamed) {
  core::testing::FakeOsDevice os;
  os.Disk(0).ata = true;
  os.Disk(1).ata = true;
  os.Disk(1).inUse = true;
  os.disks = {0, 1};
  os.onAta = [](const std::string& path, AtaPassThroughRequest& r) -> PassThroughResult {
    if (path == "PD0") return {false, kOsErrorTimeout};
    if (r.currentTaskFile.command == 0xEC) {
      core::testing::FakeOsDevice::FillIdentify(static_cast<uint8_t*>(r.dataBuffer));
    }
    return {true, 0};
  };
  TempFolder home;
  ScriptedUi ui;
  AppState state(os, ui, home.Path());
  state.EnableLockDev = true;
  ScanDevices(state);
  const std::vector<std::string> statuses = ui.StatusTexts();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "PHYSICALDRIVE0 does not answer (timed out): skipped"),
            statuses.end());
  bool toldInUse = false;
  for (const auto& m : ui.Messages()) {
    toldInUse =
        toldInUse || m.text ==
                         "PHYSICALDRIVE1 is in use (mounted or held by another program): it "
                         "cannot be locked";
  }
  EXPECT_TRUE(toldInUse);
  // Only the disk that answered was looked at.
  EXPECT_EQ(state.aspi.GetDeviceCount(), 1);
}

}  // namespace
}  // namespace talvo::core
