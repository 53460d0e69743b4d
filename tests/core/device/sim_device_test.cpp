// The device layer on the simulated platform: every disk kind probed and used through its route,
// volumes with their lock rules, and the enumeration edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/aspi_lib.h"
#include "core/device/storage_device.h"
#include "sim/sim_platform.h"

namespace talvo::core {
namespace {

using sim::DriveProfile;
using sim::SimPlatform;
using sim::Transport;

// Builds a DriveProfile with the given transport and SCSI address; the default address is port 1,
// target 2, lun 0.
DriveProfile Profile(Transport transport, int port = 1, int target = 2, int lun = 0) {
  DriveProfile p;
  p.transport = transport;
  p.scsiPort = port;
  p.scsiTarget = target;
  p.scsiLun = lun;
  return p;
}

// Byte i is seed + 13 * i, wrapped to 8 bits; seed 0x21 gives 0x21, 0x2E, 0x3B and so on.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// Every handle the device layer opened was closed exactly once.
void ExpectHandlesBalanced(const SimPlatform& os) {
  EXPECT_EQ(os.OpenHandleCount(), 0);
  EXPECT_EQ(os.InvalidCloseCount(), 0);
}

// ------------------------------------------------------------------ disk kinds

struct KindCase {
  const char* name;
  // The simulated drive's kind.
  Transport transport;
  // Passed to SetSatProbe before probing.
  bool satOption;
  // Exact flag set expected after the probe.
  uint32_t wantFlags;
  // With any value other than 255, the packed address must also hold port 3 and target 4.
  int wantPort;  // the SCSI port recorded (255: none asked for)
};

class SimDiskKind : public ::testing::TestWithParam<KindCase> {};

// Each kind is probed on disk 1 at port 3, target 4, then written and read back through the route
// its flags select.
TEST_P(SimDiskKind, ProbesAndMovesSectorsThroughItsRoute) {
  const KindCase& c = GetParam();
  SimPlatform os;
  os.AddDisk(1, Profile(c.transport, 3, 4, 0));
  StorageDevice d(os);
  d.SetSatProbe(c.satOption);
  ASSERT_TRUE(d.ProbePhysicalDrive(1));
  EXPECT_EQ(d.GetFlags(), c.wantFlags) << std::hex << d.GetFlags();
  EXPECT_EQ(d.GetPort(), c.wantPort);
  if (c.wantPort != 255) {
    EXPECT_EQ(d.GetPackedAddress(), 0x00030400u);
  }
  EXPECT_EQ(d.GetShortName(), "PHYSICALDRIVE1");

  // Sector I/O the way the vendor channel does it: ATA when ATA reaches the drive, else SCSI.
  const auto data = Pattern(3 * 512, 0x21);
  std::vector<uint8_t> back(3 * 512);
  // The route is picked from the probed flags: the ATA sector commands when kTransportAta is set,
  // else SCSI WRITE(10) and READ(10).
  const bool ata = d.GetFlags() & kTransportAta;
  ASSERT_TRUE(ata ? d.AtaWriteSectors(0x1234, 3, data.data(), true)
                  : d.ScsiWrite10(0x1234, 3, data.data()));
  ASSERT_TRUE(ata ? d.AtaReadSectors(0x1234, 3, back.data(), true)
                  : d.ScsiRead10(0x1234, 3, back.data()));
  EXPECT_EQ(back, data);
  uint8_t stored[512];
  // The medium is read directly: LBA 0x1236 is the third of the three sectors written at 0x1234,
  // so it must hold data bytes 1024 to 1535.
  os.Disk(1)->PeekSector(0x1236, stored);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 512),
            std::vector<uint8_t>(data.begin() + 1024, data.end()));
  ExpectHandlesBalanced(os);
}

constexpr uint32_t kPd = kTransportPhysicalDrive;
constexpr uint32_t kInq = kTransportScsiInquiry;

// Worked cases: a bridge never gains kTransportAta, even with the probe option on; a SAT drive
// gains it only with the option; a USB drive is never asked for its address and keeps port 255.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimDiskKind,
    ::testing::Values(KindCase{"AtaDirect", Transport::AtaDirect, false, kTransportAta | kPd, 3},
                      KindCase{"SatWithProbe", Transport::Sat, true,
                               kTransportAta | kTransportAtaPassThrough16 | kInq | kPd, 3},
                      KindCase{"SatWithoutProbe", Transport::Sat, false, kInq | kPd, 3},
                      KindCase{"Bridge", Transport::Bridge, false, kTransportBridge | kInq | kPd,
                               3},
                      KindCase{"BridgeWithProbeOption", Transport::Bridge, true,
                               kTransportBridge | kInq | kPd, 3},
                      KindCase{"ScsiOnly", Transport::ScsiOnly, true, kInq | kPd, 3},
                      KindCase{"UsbKeepsPort255", Transport::Usb, false, kInq | kPd, 255}),
    [](const auto& info) { return info.param.name; });

TEST(SimStatus, RejectedRequestAndVanishedDrive) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::ScsiOnly));
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));

  // A data-in request without a buffer: the OS refuses it as an invalid parameter.
  ScsiRequest request;
  request.command = kSrbCommandExecScsi;
  request.flags = kSrbDirIn;
  request.bufferLength = 512;
  request.cdbLength = 10;
  request.cdb[0] = 0x28;
  request.cdb[8] = 1;
  request.senseLength = 32;
  d.ExecuteScsiRequest(request, 1);
  EXPECT_EQ(request.status, kSrbStatusInvalidParameter);
  // The status comes with fixed-format sense (0x70) and sense key 5.
  EXPECT_EQ(request.sense[0], 0x70);
  EXPECT_EQ(request.sense[2], 5);

  // A drive that is gone no longer opens: error status, and the boolean operations fail.
  os.Disk(0)->MutableFaults().vanished = true;
  // With the drive gone, the request fails at open (error status) instead of at parameter
  // checking.
  request.buffer = nullptr;
  d.ExecuteScsiRequest(request, 1);
  EXPECT_EQ(request.status, kSrbStatusError);
  std::vector<uint8_t> buffer(512);
  EXPECT_FALSE(d.ScsiRead10(0, 1, buffer.data()));
  ExpectHandlesBalanced(os);
}

// A bridge drive's IDENTIFY must come back through the bridge with the profile's model string, and
// without any sleeps.
TEST(SimBridge, IdentifyTravelsThroughTheBridge) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::Bridge));
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  ASSERT_EQ(d.GetFlags() & kTransportBridge, kTransportBridge);
  uint8_t identify[512] = {};
  ASSERT_TRUE(d.AtaIdentify(identify));
  // Model number, IDENTIFY words 27..46, byte-swapped pairs.
  std::string model;
  // Twenty words make forty characters; each word stores its first character in the high byte, so
  // each pair is swapped.
  for (int i = 54; i < 94; i += 2) {
    model += static_cast<char>(identify[i + 1]);
    model += static_cast<char>(identify[i]);
  }
  // Only the length of the default model is compared; the rest of the field is padding.
  EXPECT_EQ(model.substr(0, DriveProfile{}.model.size()), DriveProfile{}.model);
  EXPECT_EQ(os.SleptMs(), 0u);
  ExpectHandlesBalanced(os);
}

TEST(SimBridge, BusyBridgeTakesTheTwentiethStatusRead) {
  SimPlatform os;
  DriveProfile p = Profile(Transport::Bridge);
  p.faults.bridgeBusy = true;
  os.AddDisk(0, p);
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  const auto data = Pattern(512, 0x40);
  // The twentieth status read itself succeeds (only busy), so the request counts as done; the
  // OS waited one second between the busy reads.
  EXPECT_TRUE(d.AtaWriteSectors(7, 1, data.data(), false));
  // Nineteen waits of 1000 ms each, one between each pair of the twenty status reads.
  EXPECT_EQ(os.SleptMs(), 19u * 1000);
  uint8_t stored[512];
  os.Disk(0)->PeekSector(7, stored);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 512), data);
  ExpectHandlesBalanced(os);
}

// Disk 0 occupies port 0, so only port 2 is probed as a port. It becomes slot 1 with port 2 and
// target 2 packed as 0x00020200, and its identify data comes from the simulated controller.
TEST(SimNvme, PortAnsweringIdentifyIsRecordedWithItsAddress) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::AtaDirect, 0));
  os.AddNvmePort(0);  // shares a port with a recorded disk: not probed as a port
  os.AddNvmePort(2);
  AspiLib lib(os);
  lib.EnumerateDevices();
  ASSERT_EQ(lib.GetDeviceCount(), 2);
  StorageDevice& nvme = lib.GetDevice(1);
  EXPECT_EQ(nvme.GetShortName(), "SCSI 2:");
  EXPECT_EQ(nvme.GetFlags(), kTransportNvme | kTransportScsiPort);
  EXPECT_EQ(nvme.GetPackedAddress(), 0x00020200u);
  uint8_t identify[4096] = {};
  ASSERT_TRUE(nvme.NvmeIdentify(identify));
  EXPECT_EQ(identify[0], 0x79);
  ExpectHandlesBalanced(os);
}

TEST(SimNvme, ScsiOnlyDriveBehindAnNvmePortIsTakenForNvme) {
  // The probe asks the drive's own SCSI port for an NVMe identify before trying SCSI.
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::ScsiOnly, 5));
  os.AddNvmePort(5);
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  // NVMe takes the place of the INQUIRY route; no kTransportScsiInquiry is recorded.
  EXPECT_EQ(d.GetFlags(), kTransportNvme | kPd);
  ExpectHandlesBalanced(os);
}

// ------------------------------------------------------------------ volumes

TEST(SimVolume, SkipLockOpensWithoutLocking) {
  // Each run probes with the lock skipped, then opens with skip set to the loop value. A lock is
  // asked for and held only when skip is false; after Close the volume is unlocked and mounted
  // either way.
  for (bool skip : {false, true}) {
    SimPlatform os;
    os.AddDisk(0, Profile(Transport::AtaDirect));
    os.AddVolume('c', 0);
    StorageDevice d(os);
    d.SetSkipLock(true);
    int disk = -1;
    ASSERT_TRUE(d.ProbeVolume('c', disk));
    d.SetSkipLock(skip);
    const size_t before = os.VolumeEvents().size();
    ASSERT_TRUE(d.Open(0));
    EXPECT_EQ(os.IsVolumeLocked('c'), !skip) << skip;
    EXPECT_EQ((d.GetFlags() & kTransportLocked) != 0, !skip);
    const auto events = os.VolumeEvents();
    // Only events logged after Open started are searched.
    const bool lockAsked =
        std::find(events.begin() + before, events.end(), "lock c:") != events.end();
    EXPECT_EQ(lockAsked, !skip);
    d.Close();
    EXPECT_FALSE(os.IsVolumeLocked('c'));
    EXPECT_TRUE(os.IsVolumeMountedNow('c'));
    ExpectHandlesBalanced(os);
  }
}

struct OsLockCase {
  const char* name;
  // Major OS version reported by the simulated platform.
  int osMajor;
  // Makes the dismount request for d: fail.
  bool dismountFails;
  uint8_t tolerate;
  bool wantOpen;
  std::vector<std::string> wantEvents;  // Open then Close
};

class SimVolumeLock : public ::testing::TestWithParam<OsLockCase> {};

// The probe runs with the lock skipped, so only the events from this Open and Close are compared.
TEST_P(SimVolumeLock, LockAndDismountRules) {
  const OsLockCase& c = GetParam();
  SimPlatform os;
  os.SetOsMajorVersion(c.osMajor);
  os.AddDisk(0, Profile(Transport::AtaDirect));
  os.AddVolume('d', 0);
  os.SetDismountFails('d', c.dismountFails);
  StorageDevice d(os);
  d.SetSkipLock(true);
  int disk = -1;
  ASSERT_TRUE(d.ProbeVolume('d', disk));
  d.SetSkipLock(false);
  const size_t before = os.VolumeEvents().size();
  EXPECT_EQ(d.Open(c.tolerate), c.wantOpen);
  d.Close();
  const auto all = os.VolumeEvents();
  EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.wantEvents);
  EXPECT_FALSE(os.IsVolumeLocked('d'));
  ExpectHandlesBalanced(os);
}

// Worked cases: on version 5, the lock is taken and no dismount is tried, even though a dismount
// would fail. On 6, Close unlocks and then checks mounting. A failed dismount with tolerate 0 is
// unlocked inside Open, Open fails and Close adds nothing. With tolerate 1 the device stays open,
// and Close's second unlock fails because the volume is already unlocked.
INSTANTIATE_TEST_SUITE_P(
    Systems, SimVolumeLock,
    ::testing::Values(
        OsLockCase{"OlderLocksWithoutDismount", 5, true, 0, true, {"lock d:", "unlock d:"}},
        OsLockCase{"NewerDismountsAndRemounts",
                   6,
                   false,
                   0,
                   true,
                   {"lock d:", "dismount d:", "unlock d:", "is-mounted d:"}},
        OsLockCase{"NewerFailedDismountIsUndone",
                   6,
                   true,
                   0,
                   false,
                   {"lock d:", "dismount d: failed", "unlock d:"}},
        // Tolerated: the device stays open unlocked; Close still asks for the unlock.
        OsLockCase{"NewerFailedDismountTolerated",
                   10,
                   true,
                   1,
                   true,
                   {"lock d:", "dismount d: failed", "unlock d:", "unlock d: failed"}}),
    [](const auto& info) { return info.param.name; });

// Lock failure is set before the probe, and the probe still succeeds. The read then works, but the
// write is refused without a single user write reaching the disk.
TEST(SimVolume, WriteToAVolumeThatCannotBeLockedFails) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::AtaDirect));
  os.AddVolume('e', 0);
  StorageDevice d(os);
  int disk = -1;
  os.SetLockFails('e', true);
  ASSERT_TRUE(d.ProbeVolume('e', disk));
  const auto data = Pattern(512, 1);
  std::vector<uint8_t> back(512);
  EXPECT_TRUE(d.AtaReadSectors(0, 1, back.data(), true));
  EXPECT_FALSE(d.AtaWriteSectors(0, 1, data.data(), true));
  EXPECT_EQ(os.Disk(0)->UserWriteCount(), 0u);
  ExpectHandlesBalanced(os);
}

// ------------------------------------------------------------------ enumeration

std::vector<std::string> Names(AspiLib& lib) {
  // Short names of all recorded devices, in slot order.
  std::vector<std::string> out;
  for (int i = 0; i < lib.GetDeviceCount(); ++i) out.push_back(lib.GetDevice(i).GetShortName());
  return out;
}

// Disk 1 has the letter c:, so it is recorded once as the volume, with index 1 and
// kTransportVolume, and is not probed again as PHYSICALDRIVE1.
TEST(SimEnumeration, DiskWithALetterIsRecordedOnceAsItsVolume) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::AtaDirect));
  os.AddDisk(1, Profile(Transport::Sat));
  os.AddVolume('c', 1);
  AspiLib lib(os);
  lib.EnumerateDevices();
  EXPECT_EQ(Names(lib), (std::vector<std::string>{"c:", "PHYSICALDRIVE0"}));
  EXPECT_EQ(lib.GetDevice(0).GetIndex(), 1);
  EXPECT_EQ(lib.GetDevice(0).GetFlags() & kTransportVolume, kTransportVolume);
  ExpectHandlesBalanced(os);
}

// The volumes are added f then d but recorded in letter order, and their shared disk 0 is not
// recorded as a drive.
TEST(SimEnumeration, TwoVolumesOnOneDiskAreRecordedTwice) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::AtaDirect));
  os.AddVolume('f', 0);
  os.AddVolume('d', 0);
  AspiLib lib(os);
  lib.EnumerateDevices();
  EXPECT_EQ(Names(lib), (std::vector<std::string>{"d:", "f:"}));
  ExpectHandlesBalanced(os);
}

TEST(SimEnumeration, NoLettersGivesDrivesInNumberOrderAndGapsHideNothing) {
  SimPlatform os;
  // Disk numbers 0, 2 and 5: three disks listed, yet the highest numbers are tried as well.
  os.AddDisk(5, Profile(Transport::Bridge, 1));
  os.AddDisk(0, Profile(Transport::AtaDirect, 1));
  os.AddDisk(2, Profile(Transport::Usb, 1));
  AspiLib lib(os);
  lib.SetAtaPassThrough(1);
  lib.EnumerateDevices();
  EXPECT_EQ(Names(lib),
            (std::vector<std::string>{"PHYSICALDRIVE0", "PHYSICALDRIVE2", "PHYSICALDRIVE5"}));
  // The USB disk, number 2, lands in slot 1 with port 255.
  EXPECT_EQ(lib.GetDevice(1).GetPort(), 255);
  EXPECT_EQ(lib.GetDevice(2).GetFlags() & kTransportBridge, kTransportBridge);
  // Enumeration asked the platform for privileges at least once.
  EXPECT_FALSE(os.PrivilegeRequests().empty());
  ExpectHandlesBalanced(os);
}

// The volume c: on disk 35 takes slot 0, and drives 0 to 30 fill slots 1 to 31. The NVMe port on
// 200 is never reached because the slots are full.
TEST(SimEnumeration, ThirtyTwoSlotsAtMost) {
  SimPlatform os;
  for (int n = 0; n < 36; ++n) os.AddDisk(n, Profile(Transport::AtaDirect, n));
  os.AddVolume('c', 35);
  os.AddNvmePort(200);
  AspiLib lib(os);
  lib.EnumerateDevices();
  ASSERT_EQ(lib.GetDeviceCount(), 32);
  EXPECT_EQ(lib.GetDevice(0).GetShortName(), "c:");
  EXPECT_EQ(lib.GetDevice(31).GetShortName(), "PHYSICALDRIVE30");
  ExpectHandlesBalanced(os);

  // A rescan after a reset finds the same set again.
  lib.ResetDevices();
  lib.EnumerateDevices();
  EXPECT_EQ(lib.GetDeviceCount(), 32);
  ExpectHandlesBalanced(os);
}

// The vanished disk 1 fails to open and records nothing, so disk 2 takes the slot after disk 0.
TEST(SimEnumeration, VanishedDiskIsSkippedSilently) {
  SimPlatform os;
  os.AddDisk(0, Profile(Transport::AtaDirect));
  DriveProfile gone = Profile(Transport::AtaDirect);
  gone.faults.vanished = true;
  os.AddDisk(1, gone);
  os.AddDisk(2, Profile(Transport::ScsiOnly));
  AspiLib lib(os);
  lib.EnumerateDevices();
  EXPECT_EQ(Names(lib), (std::vector<std::string>{"PHYSICALDRIVE0", "PHYSICALDRIVE2"}));
  ExpectHandlesBalanced(os);
}

}  // namespace
}  // namespace talvo::core
