// The simulated operating system: names, enumeration, handles, volume locks, NVMe ports, and the
// default farm a new user starts with.
#include <gtest/gtest.h>

#include <set>

#include "raw_io.h"
#include "sim/dgisp_packages.h"

namespace talvo::sim {
namespace {

using namespace testing;

TEST(SimPlatform, NamesFollowTheSystemsConventions) {
  SimPlatform os;
  EXPECT_EQ("\\\\.\\PHYSICALDRIVE3", os.PhysicalDrivePath(3));
  EXPECT_EQ("PHYSICALDRIVE3", os.PhysicalDriveShortName(3));
  EXPECT_EQ("\\\\.\\e:", os.VolumePath('e'));
  EXPECT_EQ("e:", os.VolumeShortName('e'));
  EXPECT_EQ("\\\\.\\Scsi2:", os.ScsiPortPath(2));
  EXPECT_EQ("SCSI 2:", os.ScsiPortShortName(2));
}

TEST(SimPlatform, EnumeratesDisksWithGapsVolumesAndPorts) {
  SimPlatform os;
  // Both profiles start from defaults. a is put on SCSI port 1 and b on USB, so only a's disks
  // bring up a port.
  DriveProfile a, b;
  b.transport = Transport::Usb;
  a.scsiPort = 1;
  // Disks are added out of order and with gaps, yet the listing below comes back sorted as 0, 4,
  // 7.
  os.AddDisk(4, a);
  os.AddDisk(0, a);
  os.AddDisk(7, b);
  os.AddVolume('c', 0);
  os.AddVolume('f', 0);
  // The letter is given in upper case here and opened as 'g' below, so letters match in either
  // case.
  os.AddVolume('G', 7);
  os.AddNvmePort(3);

  std::vector<int> disks;
  ASSERT_TRUE(os.ListDisks(disks));
  EXPECT_EQ((std::vector<int>{0, 4, 7}), disks);
  // One bit per letter, counted from 'a': c gives bit 2, f bit 5 and G bit 6, so the mask is 4 +
  // 32 + 64 = 0x64.
  EXPECT_EQ((1u << 2) | (1u << 5) | (1u << 6), os.LogicalDriveMask());

  for (auto [letter, disk] : {std::pair{'c', 0}, {'f', 0}, {'g', 7}}) {
    Handle v(os, os.VolumePath(letter));
    ASSERT_TRUE(v.valid()) << letter;
    int n = -1;
    EXPECT_TRUE(os.GetVolumeDiskNumber(v.get(), n));
    EXPECT_EQ(disk, n);
  }
  {
    Handle d(os, "\\\\.\\physicaldrive4");  // names are case-insensitive
    ASSERT_TRUE(d.valid());
    int n = -1;
    // A whole-disk handle has no volume behind it, so the disk-number query fails on it.
    EXPECT_FALSE(os.GetVolumeDiskNumber(d.get(), n));
  }
  // Each path misses in its own way: disk 1 and volume h were never added, port 9 has nothing on
  // it, the bare short name lacks the prefix, and the last path has extra characters after the
  // number.
  for (const char* missing : {"\\\\.\\PHYSICALDRIVE1", "\\\\.\\h:", "\\\\.\\Scsi9:",
                              "PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE0x"}) {
    EXPECT_EQ(core::kInvalidHandle, os.Open(missing)) << missing;
  }

  // Port 3 answers NVMe identify; port 1 exists (a SATA disk sits on it) but is no NVMe device;
  // the USB disk puts no port on the system.
  uint8_t id[4096];
  {
    Handle nvme(os, os.ScsiPortPath(3));
    ASSERT_TRUE(nvme.valid());
    EXPECT_TRUE(os.NvmeIdentifyController(nvme.get(), id, 5));
    // Bytes 24 to 41 of the identify page carry the simulated controller's model text.
    EXPECT_EQ("TALVO SIM NVME SSD", std::string(reinterpret_cast<char*>(id + 24), 18));
    Handle sata(os, os.ScsiPortPath(1));
    ASSERT_TRUE(sata.valid());
    EXPECT_FALSE(os.NvmeIdentifyController(sata.get(), id, 5));
    Handle disk(os, os.PhysicalDrivePath(0));
    EXPECT_FALSE(os.NvmeIdentifyController(disk.get(), id, 5));
  }
  // Port 0 was never created: both disks with profile a sit on port 1, and the USB disk brings up
  // no port.
  EXPECT_EQ(core::kInvalidHandle, os.Open(os.ScsiPortPath(0)));
  // Every Handle above has gone out of scope and closed its handle.
  EXPECT_EQ(0, os.OpenHandleCount());
}

TEST(SimPlatform, CountsOpenHandlesAndBadCloses) {
  SimPlatform os;
  os.AddDisk(0, DriveProfile{});
  const core::OsHandle a = os.Open(os.PhysicalDrivePath(0));
  const core::OsHandle b = os.Open(os.PhysicalDrivePath(0));
  ASSERT_NE(core::kInvalidHandle, a);
  // Two opens of the same path give two distinct handles, and both are counted.
  ASSERT_NE(a, b);
  EXPECT_EQ(2, os.OpenHandleCount());
  os.Close(a);
  EXPECT_EQ(1, os.OpenHandleCount());
  // A second close of the same handle leaves the open count at 1 and is tallied separately as an
  // invalid close.
  os.Close(a);
  EXPECT_EQ(1, os.InvalidCloseCount());
  os.Close(b);
  EXPECT_EQ(0, os.OpenHandleCount());
  Sector buf(512);
  EXPECT_FALSE(Read10(os, a, 0, 1, buf.data()));  // a closed handle reaches nothing
}

TEST(SimPlatform, VolumeLockDismountAndUnlockAreRecorded) {
  SimPlatform os;
  os.AddDisk(0, DriveProfile{});
  os.AddVolume('c', 0);
  {
    Handle v(os, os.VolumePath('c'));
    ASSERT_TRUE(os.LockVolume(v.get()));
    EXPECT_TRUE(os.IsVolumeLocked('c'));
    // A second handle cannot take the lock while the first holds it.
    Handle other(os, os.VolumePath('c'));
    EXPECT_FALSE(os.LockVolume(other.get()));
    // The dismount goes through the handle that holds the lock, and afterwards the per-letter
    // state reads as unmounted.
    EXPECT_TRUE(os.DismountVolume(v.get()));
    EXPECT_FALSE(os.IsVolumeMountedNow('c'));
    EXPECT_TRUE(os.UnlockVolume(v.get()));
    EXPECT_TRUE(os.IsVolumeMounted(v.get()));  // asking mounts it again
    EXPECT_TRUE(os.IsVolumeMountedNow('c'));
  }
  // The log has one entry per handle-based call, in call order, and that includes the refused lock
  // from the second handle. The per-letter queries IsVolumeLocked and IsVolumeMountedNow leave no
  // entry.
  EXPECT_EQ((std::vector<std::string>{"lock c:", "lock c: failed",
                                      "dismount c:", "unlock c:", "is-mounted c:"}),
            os.VolumeEvents());

  // Configured failures; closing the handle releases a lock that was never undone.
  os.SetDismountFails('c', true);
  {
    Handle v(os, os.VolumePath('c'));
    ASSERT_TRUE(os.LockVolume(v.get()));
    // With dismount set to fail, the lock is taken but the dismount reports failure, and the scope
    // then ends without an unlock.
    EXPECT_FALSE(os.DismountVolume(v.get()));
  }
  // The lock went away when the handle closed at the end of the scope.
  EXPECT_FALSE(os.IsVolumeLocked('c'));
  os.SetLockFails('c', true);
  Handle v(os, os.VolumePath('c'));
  EXPECT_FALSE(os.LockVolume(v.get()));
  // A configured lock failure is logged with the same text as a refusal caused by another holder.
  EXPECT_EQ("lock c: failed", os.VolumeEvents().back());
  // Lock calls mean nothing on a whole disk.
  Handle d(os, os.PhysicalDrivePath(0));
  EXPECT_FALSE(os.LockVolume(d.get()));
}

TEST(SimPlatform, SystemPropertiesAreSettableAndSleepsAreOnlyCounted) {
  SimPlatform os;
  // A new platform reports major version 10 until it is changed.
  EXPECT_EQ(10, os.OsMajorVersion());
  os.SetOsMajorVersion(5);
  EXPECT_EQ(5, os.OsMajorVersion());
  os.SleepMs(1000);
  os.SleepMs(3);
  // SleepMs adds to a running total and does not wait: 1000 + 3 gives 1003.
  EXPECT_EQ(1003u, os.SleptMs());
  EXPECT_TRUE(os.EnablePrivilege("SeLoadDriverPrivilege"));
  EXPECT_EQ(std::vector<std::string>{"SeLoadDriverPrivilege"}, os.PrivilegeRequests());
}

TEST(DefaultFarm, OffersEveryKindOfDriveTheProbesKnow) {
  SimPlatform os;
  BuildDefaultFarm(os);
  std::vector<int> disks;
  ASSERT_TRUE(os.ListDisks(disks));
  std::set<uint8_t> modes;
  std::set<Transport> transports;
  std::set<std::string> serials, revisions;
  bool plain = false, alt = false;
  for (int n : disks) {
    const DriveProfile& p = os.Disk(n)->Profile();
    serials.insert(p.serial);
    transports.insert(p.transport);
    if (!p.vendorFirmware) {
      plain = true;
      continue;
    }
    modes.insert(p.codeMode);
    revisions.insert(p.firmwareRevision);
    alt = alt || p.commandLba == 0x789;
  }
  // Every code mode from 0 to 3 must appear and all five transports must be used. Serials must be
  // unique per disk, and vendor drives may share at most two firmware revisions.
  EXPECT_EQ((std::set<uint8_t>{0, 1, 2, 3}), modes);
  EXPECT_EQ(5u, transports.size());
  EXPECT_EQ(disks.size(), serials.size());
  EXPECT_LE(revisions.size(), 2u);
  EXPECT_TRUE(plain);
  // At least one vendor drive must take its commands at LBA 0x789.
  EXPECT_TRUE(alt);
  EXPECT_NE(0u, os.LogicalDriveMask());
  bool nvme = false;
  // Ports 0 to 15 are probed, and the loop stops at the first one that opens and answers NVMe
  // identify.
  for (int port = 0; port < 16 && !nvme; ++port) {
    Handle h(os, os.ScsiPortPath(port));
    uint8_t id[4096];
    nvme = h.valid() && os.NvmeIdentifyController(h.get(), id, 5);
  }
  EXPECT_TRUE(nvme);
}

TEST(DefaultFarm, BuildWrotePackagesTheIspDrivesAccept) {
  SimPlatform os;
  BuildDefaultFarm(os);
  std::vector<int> disks;
  os.ListDisks(disks);
  int ispDrives = 0;
  for (int n : disks) {
    SimDrive* d = os.Disk(n);
    const DriveProfile& p = d->Profile();
    // Only vendor drives in code mode 2 get a package; every other drive is skipped.
    if (!p.vendorFirmware || p.codeMode != 2) continue;
    ++ispDrives;
    // The package is found by firmware revision under the build's binary directory, and the file
    // must supply a full 3072 bytes.
    const std::string path =
        std::string(TALVO_BIN_DIR) + "/" + p.firmwareRevision + "/DgISP_VendorCmd.bin";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f) << path;
    Sector image(3072);
    ASSERT_EQ(image.size(), std::fread(image.data(), 1, image.size(), f));
    std::fclose(f);
    // The image is written straight into simulated drive memory at the load address, without going
    // through the command channel.
    d->PokeMemory(kDgIspLoadAddress, image.data(), 3072);
    Handle h(os, os.PhysicalDrivePath(n));
    Sector reply(512);
    // Class 0xF0 makes Exchange read one sector back. The result is 0 only if the key reads, the
    // signature check, the command write and that read all succeed.
    EXPECT_EQ(0, Exchange(os, h.get(), Block(0xF0, 0x3F), reply.data(), 1)) << p.label;
  }
  // This keeps the test from passing with no checks run when the farm has no such drive.
  EXPECT_GT(ispDrives, 0);
}

}  // namespace
}  // namespace talvo::sim
