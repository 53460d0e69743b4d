// Opening and locking, the probes, and AspiLib's enumeration order, on a scripted OS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/aspi_lib.h"
#include "core/device/fake_os_device.h"
#include "core/device/storage_device.h"

namespace talvo::core {
namespace {

using testing::FakeNode;
using testing::FakeOsDevice;
using Events = std::vector<std::string>;

// ------------------------------------------------------------------ volumes: open and lock

struct LockCase {
  // Used by the name generator as the suffix of each gtest instance.
  const char* name;
  // Major OS version of the fake: in the cases below, 6 dismounts after locking, while 5 only
  // locks.
  int osMajor;
  // skipLock is applied only after the probe; lockOk and dismountOk script the fake volume's
  // answers to those requests.
  bool skipLock, lockOk, dismountOk;
  // Passed to Open. With 0, a lock or dismount failure fails the open; with 1, the open goes on
  // unlocked.
  uint8_t tolerate;
  bool wantOpen;
  // Whether kTransportLocked is set after Open returns.
  bool wantLocked;
  Events wantOpenEvents;   // from open to the end of Open()
  Events wantCloseEvents;  // what Close() adds (when open)
};

// Each LockCase runs the same open/close script against the scripted volume.
class VolumeLocking : public ::testing::TestWithParam<LockCase> {};

TEST_P(VolumeLocking, OpenAndClose) {
  const LockCase& c = GetParam();
  FakeOsDevice os;
  os.osMajor = c.osMajor;
  // The volume answers ATA and reports disk 1, which is enough for ProbeVolume to succeed.
  FakeNode& vol = os.Volume('e');
  vol.ata = true;
  vol.volumeDisk = 1;
  StorageDevice d(os);
  d.SetSkipLock(true);  // the probe itself never locks
  int disk = -1;
  ASSERT_TRUE(d.ProbeVolume('e', disk));
  // The case's lock option and the fake's lock and dismount answers take effect only now. The
  // probe's own open and close are cleared from the event log next, so they never enter the
  // comparisons.
  d.SetSkipLock(c.skipLock);
  vol.lockOk = c.lockOk;
  vol.dismountOk = c.dismountOk;
  os.events.clear();

  // Open's result and IsOpen must agree: a failed Open leaves no handle behind.
  EXPECT_EQ(d.Open(c.tolerate), c.wantOpen);
  EXPECT_EQ(d.IsOpen(), c.wantOpen);
  EXPECT_EQ(os.EventsFor("VOLe"), c.wantOpenEvents);
  EXPECT_EQ((d.GetFlags() & kTransportLocked) != 0, c.wantLocked);
  os.events.clear();
  // Close runs even after a failed Open. Those cases expect no close events, so closing a closed
  // device touches nothing.
  d.Close();
  EXPECT_EQ(os.EventsFor("VOLe"), c.wantCloseEvents);
  // Close clears the lock flag whatever Open did.
  EXPECT_EQ(d.GetFlags() & kTransportLocked, 0u);
  // The probe, Open and Close together left no handle open.
  EXPECT_EQ(os.OpenCount(), 0);
}

// Worked example, FailedDismountTolerated: lock succeeds, dismount fails, and Open unlocks inside
// itself yet returns true with tolerate 1, leaving kTransportLocked clear. Close still unlocks,
// checks mounted and closes. With tolerate 0 the same failure also closes the handle and Open
// returns false.
INSTANTIATE_TEST_SUITE_P(Cases, VolumeLocking,
                         ::testing::Values(LockCase{"NewerSystemLocksAndDismounts",
                                                    6,
                                                    false,
                                                    true,
                                                    true,
                                                    0,
                                                    true,
                                                    true,
                                                    {"open", "lock", "dismount"},
                                                    {"unlock", "mounted", "close"}},
                                           LockCase{"OlderSystemNeverDismounts",
                                                    5,
                                                    false,
                                                    true,
                                                    true,
                                                    0,
                                                    true,
                                                    true,
                                                    {"open", "lock"},
                                                    {"unlock", "close"}},
                                           // Close always asks for the unlock of a volume;
                                           // unlocking an unlocked volume is harmless.
                                           LockCase{"SkipLockOption",
                                                    6,
                                                    true,
                                                    true,
                                                    true,
                                                    0,
                                                    true,
                                                    false,
                                                    {"open"},
                                                    {"unlock", "mounted", "close"}},
                                           LockCase{"FailedDismountIsUndoneAndFatal",
                                                    6,
                                                    false,
                                                    true,
                                                    false,
                                                    0,
                                                    false,
                                                    false,
                                                    {"open", "lock", "dismount", "unlock", "close"},
                                                    {}},
                                           LockCase{"FailedDismountTolerated",
                                                    6,
                                                    false,
                                                    true,
                                                    false,
                                                    1,
                                                    true,
                                                    false,
                                                    {"open", "lock", "dismount", "unlock"},
                                                    {"unlock", "mounted", "close"}},
                                           LockCase{"FailedLockFatal",
                                                    6,
                                                    false,
                                                    false,
                                                    true,
                                                    0,
                                                    false,
                                                    false,
                                                    {"open", "lock", "close"},
                                                    {}},
                                           LockCase{"FailedLockOnOlderSystemTolerated",
                                                    5,
                                                    false,
                                                    false,
                                                    true,
                                                    1,
                                                    true,
                                                    false,
                                                    {"open", "lock"},
                                                    {"unlock", "close"}}),
                         [](const auto& info) { return info.param.name; });

// Lock is made to fail only after probing, so the probe's own open is unaffected.
TEST(VolumeAccess, ReadsTolerateALockFailureWritesDoNot) {
  FakeOsDevice os;
  FakeNode& vol = os.Volume('c');
  vol.ata = true;
  vol.volumeDisk = 0;
  StorageDevice d(os);
  int disk = -1;
  ASSERT_TRUE(d.ProbeVolume('c', disk));
  vol.lockOk = false;
  os.ataCalls.clear();
  uint8_t buffer[512] = {};
  // Both calls pass the same last argument, yet only the read goes through. The write is refused
  // before any ATA command is sent, leaving exactly one recorded call.
  EXPECT_TRUE(d.AtaReadSectors(0, 1, buffer, true));
  EXPECT_FALSE(d.AtaWriteSectors(0, 1, buffer, true));
  ASSERT_EQ(os.ataCalls.size(), 1u);
  // 0xC8 is the ATA READ DMA opcode: the single command on record is the read's.
  EXPECT_EQ(os.ataCalls[0].request.currentTaskFile.command, 0xC8);
  EXPECT_EQ(os.OpenCount(), 0);
}

// ------------------------------------------------------------------ probes

struct ProbeCase {
  const char* name;
  // Installed as physical drive 3 of the fake.
  FakeNode disk;
  // Passed to SetSatProbe before probing.
  bool satOption;
  // Makes the SCSI port of the disk's node answer NVMe.
  bool nvmeOnPort;
  // Exact flag set expected after the probe.
  uint32_t wantFlags;
};

// Returns a FakeNode at port 4, target 6, lun 0, then lets the lambda adjust it. Port 4 and target
// 6 are what the non-USB cases expect packed as 0x00040600.
FakeNode Node(std::function<void(FakeNode&)> edit) {
  FakeNode n;
  n.port = 4;
  n.target = 6;
  n.lun = 0;
  edit(n);
  return n;
}

// Each ProbeCase probes one physical drive and checks which route the probe settled on.
class PhysicalProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PhysicalProbe, FindsTheWorkingRoute) {
  const ProbeCase& c = GetParam();
  FakeOsDevice os;
  // The disk's node is copied in before its port is marked as NVMe, so the port is the one the
  // node names.
  os.Disk(3) = c.disk;
  os.Port(c.disk.port).nvme = c.nvmeOnPort;
  StorageDevice d(os);
  d.SetSatProbe(c.satOption);
  // The probe succeeds in every case here; only the resulting flags tell the routes apart.
  ASSERT_TRUE(d.ProbePhysicalDrive(3));
  EXPECT_EQ(d.GetFlags(), c.wantFlags) << std::hex << d.GetFlags();
  EXPECT_EQ(d.GetShortName(), "PHYSICALDRIVE3");
  EXPECT_EQ(d.GetPath(), "PD3");
  EXPECT_EQ(d.GetIndex(), 3);
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(os.OpenCount(), 0);
  // A USB disk keeps port 255 and is never asked for its SCSI address at all.
  if (c.disk.busType == kBusTypeUsb) {
    EXPECT_EQ(d.GetPort(), 255);
    EXPECT_EQ(os.scsiAddressQueries, 0);
  } else {
    EXPECT_EQ(d.GetPackedAddress(), 0x00040600u);
  }
  // The SCSI INQUIRY branch runs only when neither ATA nor NVMe answered.
  bool inquired = false;
  // Scans every SCSI call the probe made for the INQUIRY opcode.
  for (const auto& call : os.scsiCalls) inquired |= call.cdb[0] == 0x12;
  EXPECT_EQ(inquired, (c.wantFlags & kTransportScsiInquiry) != 0);
}

// Short names for the two flags that most cases share.
constexpr uint32_t kPd = kTransportPhysicalDrive;
constexpr uint32_t kInq = kTransportScsiInquiry;

// Worked cases: a SAT disk gains kTransportAta and PassThrough16 only when the probe option is on,
// its LBA 0 read works and its INQUIRY format is not 1; otherwise only INQUIRY is recorded. A
// bridge adds kTransportBridge to INQUIRY. An NVMe answer on the disk's port replaces INQUIRY
// entirely.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PhysicalProbe,
    ::testing::Values(
        ProbeCase{"AtaDirect", Node([](FakeNode& n) { n.ata = true; }), false, false,
                  kTransportAta | kPd},
        ProbeCase{"SatWithProbeOption", Node([](FakeNode& n) { n.sat = true; }), true, false,
                  kTransportAta | kTransportAtaPassThrough16 | kInq | kPd},
        ProbeCase{"SatWithoutProbeOption", Node([](FakeNode& n) { n.sat = true; }), false, false,
                  kInq | kPd},
        ProbeCase{"SatWhoseReadFails", Node([](FakeNode& n) {
                    n.sat = true;
                    n.satReadFails = true;
                  }),
                  true, false, kInq | kPd},
        ProbeCase{"SatBehindOldInquiryFormat", Node([](FakeNode& n) {
                    n.sat = true;
                    n.inquiryFormat = 1;
                  }),
                  true, false, kInq | kPd},
        ProbeCase{"Bridge", Node([](FakeNode& n) {
                    n.bridge = true;
                    n.vendor = "VRQ DISK";
                  }),
                  false, false, kTransportBridge | kInq | kPd},
        ProbeCase{"ScsiOnly", Node([](FakeNode&) {}), true, false, kInq | kPd},
        ProbeCase{"UsbKeepsPort255", Node([](FakeNode& n) { n.busType = kBusTypeUsb; }), false,
                  false, kInq | kPd},
        ProbeCase{"NvmeBehindItsPort", Node([](FakeNode&) {}), false, true, kTransportNvme | kPd}),
    [](const auto& info) { return info.param.name; });

// The SAT probe's last SCSI call is the test read, made after at least two earlier calls. CDB byte
// 0 is the PASS-THROUGH(16) opcode, byte 14 the ATA command, and byte 6 a count of one sector,
// giving a 512-byte transfer.
TEST(Probes, SatProbeReadsLbaZeroThroughPassThrough16) {
  FakeOsDevice os;
  os.Disk(0).sat = true;
  StorageDevice d(os);
  d.SetSatProbe(true);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  ASSERT_GE(os.scsiCalls.size(), 3u);
  const auto& read = os.scsiCalls.back();
  EXPECT_EQ(read.cdb[0], 0x85);
  EXPECT_EQ(read.cdb[14], 0xC8);
  EXPECT_EQ(read.cdb[6], 1);
  EXPECT_EQ(read.length, 512u);
}

// A disk that won't open fails the probe and leaves flags at 0, so the same device can still probe
// disk 0. Once flags are set, a second probe is refused without opening anything; Reset clears the
// flags and allows probing again.
TEST(Probes, RejectedWhenAlreadyProbedOrUnopenable) {
  FakeOsDevice os;
  os.Disk(0).ata = true;
  os.Disk(1).opens = false;
  StorageDevice d(os);
  EXPECT_FALSE(d.ProbePhysicalDrive(1));
  EXPECT_EQ(d.GetFlags(), 0u);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  const size_t opens = os.events.size();
  EXPECT_FALSE(d.ProbePhysicalDrive(0));  // flags not 0: refused at once
  EXPECT_EQ(os.events.size(), opens);
  d.Reset();
  EXPECT_TRUE(d.ProbePhysicalDrive(0));
}

// The volume's disk number becomes both the out-parameter and GetIndex. The short name is the
// letter plus a colon, and the flags carry kTransportVolume instead of kTransportPhysicalDrive.
TEST(Probes, VolumeTakesItsDiskNumberAndLetterName) {
  FakeOsDevice os;
  FakeNode& vol = os.Volume('d');
  vol.ata = true;
  vol.volumeDisk = 7;
  StorageDevice d(os);
  int disk = -1;
  ASSERT_TRUE(d.ProbeVolume('d', disk));
  EXPECT_EQ(disk, 7);
  EXPECT_EQ(d.GetIndex(), 7);
  EXPECT_EQ(d.GetShortName(), "d:");
  EXPECT_EQ(d.GetFlags(), kTransportAta | kTransportVolume);

  StorageDevice e(os);
  // With the disk number unreadable, the probe fails, leaves flags at 0 and still closes the
  // volume.
  os.Volume('e').volumeDisk = -1;  // the extents query fails
  EXPECT_FALSE(e.ProbeVolume('e', disk));
  EXPECT_EQ(e.GetFlags(), 0u);
  EXPECT_EQ(os.OpenCount(), 0);
}

// A port that answers NVMe is recorded as kTransportNvme plus kTransportScsiPort. It is named
// "SCSI n:", its index is the port number, and it has no path.
TEST(Probes, ScsiPortAnsweringNvme) {
  FakeOsDevice os;
  os.Port(3).nvme = true;
  os.Port(4).nvme = false;
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbeScsiPort(3));
  EXPECT_EQ(d.GetFlags(), kTransportNvme | kTransportScsiPort);
  EXPECT_EQ(d.GetShortName(), "SCSI 3:");
  EXPECT_EQ(d.GetIndex(), 3);
  EXPECT_TRUE(d.GetPath().empty());
  // It has no path of its own: SCSI requests cannot reach it.
  ScsiRequest request;
  request.command = kSrbCommandExecScsi;
  d.ExecuteScsiRequest(request, 1);
  EXPECT_NE(request.status, kSrbStatusComplete);

  StorageDevice e(os);
  // Port 4 opens but does not answer NVMe, so the probe fails with flags still 0.
  EXPECT_FALSE(e.ProbeScsiPort(4));
  EXPECT_EQ(e.GetFlags(), 0u);
  EXPECT_FALSE(e.ProbeScsiPort(9));  // does not open
  EXPECT_EQ(os.OpenCount(), 0);
}

// SetAddress alone, with no probe, gives NvmeIdentify its port. The call opens PORT2, fills the
// whole 4096-byte buffer, and closes it again.
TEST(Probes, NvmeIdentifyOpensThePortOfTheDevice) {
  FakeOsDevice os;
  os.Port(2).nvme = true;
  StorageDevice d(os);
  d.SetAddress(2, 0, 0);
  uint8_t buffer[4096] = {};
  ASSERT_TRUE(d.NvmeIdentify(buffer));
  EXPECT_EQ(buffer[4095], 0x4E);
  EXPECT_EQ(os.EventsFor("PORT2"), (Events{"open", "close"}));
  EXPECT_EQ(os.OpenCount(), 0);
}

// ------------------------------------------------------------------ enumeration

std::vector<std::string> Names(AspiLib& lib) {
  // Short names of all recorded devices, in slot order.
  std::vector<std::string> out;
  for (int i = 0; i < lib.GetDeviceCount(); ++i) out.push_back(lib.GetDevice(i).GetShortName());
  return out;
}

// Sets bit (letter - 'a') for each letter; "abcef" sets bits 0, 1, 2, 4 and 5, giving 0x37. Only
// lowercase a to z fit in the 32-bit mask.
uint32_t Letters(const std::string& letters) {
  uint32_t mask = 0;
  for (char c : letters) mask |= 1u << (c - 'a');
  return mask;
}

// Volumes come first in letter order. e: and f: share disk 2 and are both recorded. Disks 0 and 2
// are already covered by volumes, so only PHYSICALDRIVE1 is probed as a drive. Port 0 carries
// recorded disks and is skipped, leaving port 5 as the only port device.
TEST(Enumeration, VolumesFirstThenUncoveredDrivesThenNvmePorts) {
  FakeOsDevice os;
  os.disks = {0, 1, 2};
  os.letters = Letters("abcef");  // a: and b: are never probed
  os.Volume('c') = Node([](FakeNode& n) {
    n.ata = true;
    n.volumeDisk = 0;
    n.port = 0;
  });
  os.Volume('e') = Node([](FakeNode& n) {
    n.ata = true;
    n.volumeDisk = 2;
    n.port = 0;
  });
  os.Volume('f') = Node([](FakeNode& n) {
    n.ata = true;
    n.volumeDisk = 2;
    n.port = 0;
  });
  for (int i = 0; i < 3; ++i)
    os.Disk(i) = Node([](FakeNode& n) {
      n.ata = true;
      n.port = 0;
    });
  os.Port(0).nvme = true;  // a disk sits on port 0: never probed as a port
  os.Port(5).nvme = true;
  AspiLib lib(os);
  lib.EnumerateDevices();
  // Five slots: three volumes, one uncovered drive, one NVMe port.
  EXPECT_EQ(Names(lib), (std::vector<std::string>{"c:", "e:", "f:", "PHYSICALDRIVE1", "SCSI 5:"}));
  EXPECT_EQ(lib.GetDevice(4).GetPackedAddress(), 0x00050500u);  // port 5, target = index
  EXPECT_TRUE(os.EventsFor("VOLa").empty());
  EXPECT_TRUE(os.EventsFor("PD0").empty());
  EXPECT_TRUE(os.EventsFor("PD2").empty());
  EXPECT_TRUE(os.EventsFor("PORT0").empty());
  EXPECT_EQ(os.OpenCount(), 0);
}

TEST(Enumeration, NoLettersGivesDrivesInNumberOrderAcrossGaps) {
  FakeOsDevice os;
  // Listed out of order, with an unreadable number and a gap: disks 3 and 7 must still be tried.
  os.disks = {7, -1, 0, 3};
  for (int n : {0, 3, 7}) os.Disk(n).ata = true;
  AspiLib lib(os);
  lib.EnumerateDevices();
  // The drives come out in ascending number even though the list is unsorted and holds -1; number
  // 1, which is not listed, is never opened.
  EXPECT_EQ(Names(lib),
            (std::vector<std::string>{"PHYSICALDRIVE0", "PHYSICALDRIVE3", "PHYSICALDRIVE7"}));
  EXPECT_TRUE(os.EventsFor("PD1").empty());
}

// Disk 0 fails to open, so its slot is reused: PHYSICALDRIVE1 lands in slot 0 and the count is 2,
// not 3. SetAtaPassThrough(1) turns on the SAT probe, which gives disk 1 PassThrough16, and the
// option flag is set on the last slot as well.
TEST(Enumeration, FailedProbeSlotIsReusedAndOptionReachesEverySlot) {
  FakeOsDevice os;
  os.disks = {0, 1, 2};
  os.Disk(0).opens = false;
  os.Disk(1).sat = true;
  os.Disk(2).ata = true;
  AspiLib lib(os);
  lib.SetAtaPassThrough(1);
  lib.EnumerateDevices();
  ASSERT_EQ(lib.GetDeviceCount(), 2);
  EXPECT_EQ(lib.GetDevice(0).GetShortName(), "PHYSICALDRIVE1");
  EXPECT_EQ(lib.GetDevice(0).GetFlags() & kTransportAtaPassThrough16, kTransportAtaPassThrough16);
  EXPECT_EQ(lib.GetDevice(1).GetOptionFlags() & kOptionSatProbe, kOptionSatProbe);
}

// The volumes on disks 40 and 41 take slots 0 and 1, and drives 0 to 29 fill slots 2 to 31. Once
// all 32 slots are full, PD30 and the NVMe port are never opened.
TEST(Enumeration, StopsAtThirtyTwoSlots) {
  FakeOsDevice os;
  os.letters = Letters("cd");
  os.Volume('c') = Node([](FakeNode& n) {
    n.ata = true;
    n.volumeDisk = 40;
  });
  os.Volume('d') = Node([](FakeNode& n) {
    n.ata = true;
    n.volumeDisk = 41;
  });
  for (int n = 0; n < 40; ++n) {
    os.disks.push_back(n);
    os.Disk(n).ata = true;
  }
  os.Port(0).nvme = true;
  AspiLib lib(os);
  lib.EnumerateDevices();
  EXPECT_EQ(lib.GetDeviceCount(), 32);
  EXPECT_EQ(lib.GetDevice(31).GetShortName(), "PHYSICALDRIVE29");
  EXPECT_TRUE(os.EventsFor("PD30").empty());
  EXPECT_TRUE(os.EventsFor("PORT0").empty());
}

TEST(Enumeration, ResetAndRescanAndAFailedDiskListKeepsTheCount) {
  FakeOsDevice os;
  os.disks = {0};
  os.Disk(0).ata = true;
  AspiLib lib(os);
  lib.EnumerateDevices();
  ASSERT_EQ(lib.GetDeviceCount(), 1);

  // ResetDevices clears each slot's flags but keeps the slot, so GetDevice(0) is still valid.
  lib.ResetDevices();
  EXPECT_EQ(lib.GetDevice(0).GetFlags(), 0u);
  os.disks = {0, 1};
  os.Disk(1).ata = true;
  lib.EnumerateDevices();
  EXPECT_EQ(lib.GetDeviceCount(), 2);

  lib.ResetDevices();
  // The disk list now fails, and the count stays at the 2 found by the previous scan, even though
  // both slots were reset.
  os.listOk = false;
  lib.EnumerateDevices();
  EXPECT_EQ(lib.GetDeviceCount(), 2);
  EXPECT_EQ(os.OpenCount(), 0);
}

}  // namespace
}  // namespace talvo::core
