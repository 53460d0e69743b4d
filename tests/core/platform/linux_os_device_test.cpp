// The Linux backend against a fake kernel: the sg headers and CDBs it builds, sense parsing,
// errno mapping, the disk list from sysfs and NVMe identify.
#include "core/platform/linux/linux_os_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/fake_kernel.h"

namespace talvo::core {
namespace {

using testing::FakeKernel;
using Bytes = std::vector<uint8_t>;

// Builds a byte vector from int literals, keeping only the low 8 bits of each, so the tables below
// can write sense and CDB bytes such as 0xE0 without casts.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Every fixture test starts from a fake kernel holding two SCSI disks. sda is at 2:0:0:0 and sdb
// at 6:0:0:0, and only sdb is added with the last argument true; BusTypeAndScsiAddressFromSysfs
// shows that sdb then reports kBusTypeUsb.
class LinuxBackend : public ::testing::Test {
 protected:
  LinuxBackend() {
    kernel.AddScsiDisk("sda", "2:0:0:0", false);
    kernel.AddScsiDisk("sdb", "6:0:0:0", true);
    os = std::make_unique<LinuxOsDevice>(kernel);
  }
  // EXPECT_NE rather than ASSERT_NE, so a failed open is recorded and the test goes on with
  // kInvalidHandle instead of returning from this helper.
  OsHandle OpenSda() {
    OsHandle h = os->Open("/dev/sda");
    EXPECT_NE(h, kInvalidHandle);
    return h;
  }
  // Makes the next SG_IO answer with check condition and the given sense bytes.
  void AnswerCheckCondition(Bytes sense) {
    // The sense vector is captured by value so the handler still owns it when SG_IO runs later.
    // The copy is clipped to mx_sb_len, which the backend sets to 32, so a 22-byte sense arrives
    // whole and sb_len_wr reports what was really copied. masked_status 1 is status 2 shifted
    // right by one, and driver_status 0x08 marks that sense was written, as in the Linux sg
    // header.
    kernel.onSgIo = [sense](const std::string&, sg_io_hdr_t& h) {
      h.status = 2;
      h.masked_status = 1;
      h.driver_status = 0x08;
      const size_t n = std::min<size_t>(sense.size(), h.mx_sb_len);
      std::memcpy(h.sbp, sense.data(), n);
      h.sb_len_wr = static_cast<uint8_t>(n);
      return 0;
    };
  }

  // Declared before os, so os is destroyed first and never outlives the kernel it was built over.
  FakeKernel kernel;
  std::unique_ptr<LinuxOsDevice> os;
};

// ------------------------------------------------------------------ disks from sysfs

TEST_F(LinuxBackend, WholeScsiDisksInKernelNameOrder) {
  // Only whole sd disks count: loop0, nvme0n1, sr0 and dm-0 are dropped. The rest are put in
  // kernel name order, shorter names first, so sdz comes before sdaa, and numbers are positions
  // 0..4 in that order.
  kernel.directories["/sys/block"] = {"loop0", "sdc", "nvme0n1", "sdaa", "sda",
                                      "sr0",   "sdb", "dm-0",    "sdz"};
  std::vector<int> numbers;
  ASSERT_TRUE(os->ListDisks(numbers));
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4}));
  const std::vector<std::string> want = {"sda", "sdb", "sdc", "sdz", "sdaa"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(os->PhysicalDriveShortName(i), want[i]);
    EXPECT_EQ(os->PhysicalDrivePath(i), "/dev/" + want[i]);
  }
  // Numbers past the list, or negative, give an empty path rather than a guess.
  EXPECT_EQ(os->PhysicalDrivePath(5), "");
  EXPECT_EQ(os->PhysicalDrivePath(-1), "");

  // Without /sys/block the listing fails instead of returning an empty list.
  kernel.directories.erase("/sys/block");
  EXPECT_FALSE(os->ListDisks(numbers));
}

// Linux exposes no drive letters: the mask is empty, VolumePath gives "", that empty path cannot
// be opened, and the volume calls fail even on a valid disk handle.
TEST_F(LinuxBackend, NoDriveLettersOnLinux) {
  EXPECT_EQ(os->LogicalDriveMask(), 0u);
  EXPECT_EQ(os->VolumePath('c'), "");
  EXPECT_EQ(os->Open(os->VolumePath('c')), kInvalidHandle);
  OsHandle h = OpenSda();
  int disk = 0;
  EXPECT_FALSE(os->GetVolumeDiskNumber(h, disk));
  EXPECT_FALSE(os->LockVolume(h));
  EXPECT_FALSE(os->DismountVolume(h));
  EXPECT_EQ(os->OsMajorVersion(), 6);
  os->Close(h);
}

// Read-only: closing such a handle raises no udev change event, and with CAP_SYS_RAWIO every
// SCSI/ATA command still goes through it.
TEST_F(LinuxBackend, OpenUsesReadOnlyNonBlockingAndCloseReleases) {
  OsHandle h = OpenSda();
  ASSERT_EQ(kernel.opens.size(), 1u);
  // opens records each path with its flags, so the access mode is masked out with O_ACCMODE before
  // it is compared.
  EXPECT_EQ(kernel.opens[0].second & O_ACCMODE, O_RDONLY);
  EXPECT_FALSE(kernel.opens[0].second & O_EXCL);
  EXPECT_TRUE(kernel.opens[0].second & O_NONBLOCK);
  EXPECT_FALSE(kernel.opens[0].second & O_CREAT);
  os->Close(h);
  EXPECT_EQ(kernel.OpenFds(), 0);
  // A refused open still counts as a kernel call, unlike the empty path that follows.
  kernel.openErrno["/dev/sdb"] = EACCES;
  EXPECT_EQ(os->Open("/dev/sdb"), kInvalidHandle);
  EXPECT_EQ(os->Open(""), kInvalidHandle);
  EXPECT_EQ(kernel.opens.size(), 2u);  // the empty path never reaches the kernel
}

// inUse starts true so the test proves a successful open clears it. Only EBUSY, which O_EXCL on a
// block device gives when the disk is mounted, sets it; EACCES fails the open without claiming the
// disk is busy.
TEST_F(LinuxBackend, ExclusiveOpenTellsADiskInUseApart) {
  bool inUse = true;
  OsHandle h = os->OpenExclusive("/dev/sda", inUse);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(inUse);
  EXPECT_EQ(kernel.opens.back().second & (O_ACCMODE | O_EXCL), O_RDONLY | O_EXCL);
  os->Close(h);
  kernel.openErrno["/dev/sda"] = EBUSY;  // mounted
  EXPECT_EQ(os->OpenExclusive("/dev/sda", inUse), kInvalidHandle);
  EXPECT_TRUE(inUse);
  kernel.openErrno["/dev/sda"] = EACCES;
  EXPECT_EQ(os->OpenExclusive("/dev/sda", inUse), kInvalidHandle);
  EXPECT_FALSE(inUse);
}

// Tests point the backend at trees of their own through the environment.
TEST(LinuxRoots, SysAndDevRootsComeFromTheEnvironment) {
  // Host numbers 0 and 3 put the first NVMe controller at port 4, one past the highest host
  // number, so port 5 is nvme1. No /fake/dev/nvme1 device is registered, yet the path is still
  // returned.
  FakeKernel kernel;
  kernel.directories["/fake/sys/block"] = {"sdc"};
  kernel.directories["/fake/sys/class/scsi_host"] = {"host0", "host3"};
  ::setenv(LinuxOsDevice::kSysRootVariable, "/fake/sys", 1);
  ::setenv(LinuxOsDevice::kDevRootVariable, "/fake/dev/", 1);
  // The variables are unset right after construction and the paths below still use the fake roots,
  // so the roots are fixed when the backend is built. The trailing slash on the dev root gives no
  // double slash.
  LinuxOsDevice os(kernel);
  ::unsetenv(LinuxOsDevice::kSysRootVariable);
  ::unsetenv(LinuxOsDevice::kDevRootVariable);
  EXPECT_EQ(os.PhysicalDrivePath(0), "/fake/dev/sdc");
  EXPECT_EQ(os.ScsiPortPath(5), "/fake/dev/nvme1");
  LinuxOsDevice plain(kernel);
  // Built after unsetenv, this backend uses the default /sys, which the fake tree lacks.
  EXPECT_EQ(plain.PhysicalDrivePath(0), "");  // /sys/block is not in this fake tree
}

// ------------------------------------------------------------------ SCSI through SG_IO

// A data-in that came back short is not a whole transfer: the direct ATA route fails it, and the
// SCSI route hands the residual count to the device layer.
TEST_F(LinuxBackend, ShortDataInIsAFailedTransfer) {
  // resid 512 of a 1024-byte request means only half the data arrived.
  kernel.onSgIo = [](const std::string&, sg_io_hdr_t& h) {
    h.resid = 512;
    return 0;
  };
  OsHandle h = OpenSda();
  std::vector<uint8_t> buffer(1024);
  AtaPassThroughRequest ata;
  ata.ataFlags = kAtaFlagsDataIn | kAtaFlagsUseDma;
  ata.dataTransferLength = 1024;
  ata.dataBuffer = buffer.data();
  // Fields run features, count, lbaLow, lbaMid, lbaHigh, device, command: count 2 matches the 1024
  // bytes as two 512-byte sectors.
  ata.currentTaskFile = {0, 2, 0, 0, 0, 0xE0, 0xC8, 0};
  EXPECT_FALSE(os->AtaPassThrough(h, ata).ok);
  ScsiPassThroughRequest scsi;
  scsi.cdb[0] = 0x28;
  scsi.cdbLength = 10;
  scsi.direction = DataDirection::In;
  scsi.buffer = buffer.data();
  scsi.length = 1024;
  ASSERT_TRUE(os->ScsiPassThrough(h, scsi).ok);
  EXPECT_EQ(scsi.residual, 512u);
  os->Close(h);
}

// Each case pairs the request's direction, length and seconds with the sg header fields the
// backend must produce.
struct SgCase {
  const char* name;
  DataDirection direction;
  uint32_t length;
  uint32_t timeoutSeconds;
  int wantDirection;
  uint32_t wantLength;
  uint32_t wantTimeoutMs;
};

class SgHeader : public LinuxBackend, public ::testing::WithParamInterface<SgCase> {};

TEST_P(SgHeader, CarriesTheRequest) {
  const SgCase& c = GetParam();
  OsHandle h = OpenSda();
  // The vector is never empty, so data() always gives a real buffer.
  Bytes data(c.length ? c.length : 1, 0x5C);
  ScsiPassThroughRequest r;
  const Bytes cdb = B({0x28, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00});
  std::memcpy(r.cdb, cdb.data(), cdb.size());
  r.cdbLength = 10;
  r.direction = c.direction;
  r.buffer = data.data();
  r.length = c.length;
  r.timeoutSeconds = c.timeoutSeconds;
  ASSERT_TRUE(os->ScsiPassThrough(h, r).ok);
  ASSERT_EQ(kernel.sgCalls.size(), 1u);
  const auto& call = kernel.sgCalls[0];
  EXPECT_EQ(call.header.interface_id, 'S');
  // Timeouts go from seconds to milliseconds with no cap; the DefaultTimeout case still expects
  // 65536 s to become 65536000 ms. A None request sends dxfer_len 0 even when length is 512.
  EXPECT_EQ(call.header.dxfer_direction, c.wantDirection);
  EXPECT_EQ(call.header.cmd_len, 10);
  EXPECT_EQ(call.header.mx_sb_len, 32);
  EXPECT_EQ(call.header.dxfer_len, c.wantLength);
  EXPECT_EQ(call.header.timeout, c.wantTimeoutMs);
  EXPECT_EQ(call.cdb, cdb);
  // Only a data-out request must hand the kernel the caller's bytes, here all 0x5C.
  if (c.wantDirection == SG_DXFER_TO_DEV) {
    EXPECT_EQ(call.dataOut, Bytes(c.length, 0x5C));
  }
  EXPECT_EQ(r.scsiStatus, 0);
  os->Close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, SgHeader,
    ::testing::Values(SgCase{"In", DataDirection::In, 512, 5, SG_DXFER_FROM_DEV, 512, 5000},
                      SgCase{"Out", DataDirection::Out, 1024, 1, SG_DXFER_TO_DEV, 1024, 1000},
                      SgCase{"None", DataDirection::None, 512, 30, SG_DXFER_NONE, 0, 30000},
                      SgCase{"DefaultTimeout", DataDirection::In, 512, 65536, SG_DXFER_FROM_DEV,
                             512, 65536000}),
    [](const auto& info) { return info.param.name; });

// ioctlResult is what the fake's SG_IO returns, a negative errno for failures; the three status
// bytes are written into the header before that.
struct OutcomeCase {
  const char* name;
  int ioctlResult;
  uint8_t status, hostStatus, driverStatus;
  bool wantOk;
  int wantError;
};

class SgOutcome : public LinuxBackend, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SgOutcome, MapsKernelAndTransportFailures) {
  const OutcomeCase& c = GetParam();
  // Sense goes straight into h.sbp in fixed format: sense key 5 at byte 2, additional sense code
  // 0x24 at byte 12, 18 bytes reported written.
  kernel.onSgIo = [&](const std::string&, sg_io_hdr_t& h) {
    h.status = c.status;
    h.host_status = c.hostStatus;
    h.driver_status = c.driverStatus;
    if (c.status == 2) {
      auto* sense = static_cast<uint8_t*>(h.sbp);
      sense[0] = 0x70;
      sense[2] = 0x05;
      sense[12] = 0x24;
      h.sb_len_wr = 18;
    }
    return c.ioctlResult;
  };
  OsHandle h = OpenSda();
  ScsiPassThroughRequest r;
  r.cdb[0] = 0x00;
  r.cdbLength = 6;
  // Pre-filling with 0xEE lets the check on r.sense[18] prove that bytes beyond sb_len_wr are
  // cleared rather than left over.
  std::memset(r.sense, 0xEE, sizeof r.sense);
  PassThroughResult result = os->ScsiPassThrough(h, r);
  EXPECT_EQ(result.ok, c.wantOk);
  if (!c.wantOk) {
    EXPECT_EQ(result.osError, c.wantError);
  }
  if (c.wantOk && c.status == 2) {
    EXPECT_EQ(r.scsiStatus, 2);
    EXPECT_EQ(r.sense[2], 0x05);
    EXPECT_EQ(r.sense[12], 0x24);
    EXPECT_EQ(r.sense[18], 0x00);  // beyond what the device wrote
  }
  os->Close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SgOutcome,
    ::testing::Values(OutcomeCase{"Good", 0, 0, 0, 0, true, 0},
                      OutcomeCase{"CheckConditionWithSense", 0, 2, 0, 0x08, true, 0},
                      OutcomeCase{"EinvalIsInvalidParameter", -EINVAL, 0, 0, 0, false, 87},
                      OutcomeCase{"EioIsGeneric", -EIO, 0, 0, 0, false, kOsErrorGeneric},
                      OutcomeCase{"EpermIsGeneric", -EPERM, 0, 0, 0, false, kOsErrorGeneric},
                      OutcomeCase{"HostNoConnect", 0, 0, 0x01, 0, false, kOsErrorGeneric},
                      OutcomeCase{"DriverTimeout", 0, 0, 0, 0x06, false, kOsErrorTimeout},
                      OutcomeCase{"HostTimeout", 0, 0, 0x03, 0, false, kOsErrorTimeout}),
    [](const auto& info) { return info.param.name; });

// EINVAL is the only errno with its own code; every other listed one becomes generic, and 0 means
// no error.
TEST(LinuxErrno, Mapping) {
  EXPECT_EQ(LinuxOsDevice::MapErrno(EINVAL), kOsErrorInvalidParameter);
  for (int e : {EIO, EPERM, EACCES, ENODEV, ENOTTY, EBUSY}) {
    EXPECT_EQ(LinuxOsDevice::MapErrno(e), kOsErrorGeneric) << e;
  }
  EXPECT_EQ(LinuxOsDevice::MapErrno(0), kOsErrorNone);
}

// Three requests are refused before SG_IO: an unknown handle 42, a zero-length CDB, and a data-in
// length of 512 with no buffer. sgCalls stays empty to prove none reached the kernel.
TEST_F(LinuxBackend, RequestsOnUnknownHandlesOrBadCdbsNeverReachTheKernel) {
  ScsiPassThroughRequest r;
  r.cdbLength = 6;
  EXPECT_EQ(os->ScsiPassThrough(42, r).osError, kOsErrorInvalidParameter);
  OsHandle h = OpenSda();
  r.cdbLength = 0;
  EXPECT_EQ(os->ScsiPassThrough(h, r).osError, kOsErrorInvalidParameter);
  r.cdbLength = 6;
  r.direction = DataDirection::In;
  r.length = 512;  // no buffer
  EXPECT_EQ(os->ScsiPassThrough(h, r).osError, kOsErrorInvalidParameter);
  EXPECT_TRUE(kernel.sgCalls.empty());
  os->Close(h);
}

// ------------------------------------------------------------------ ATA through SG_IO

struct AtaCdbCase {
  const char* name;
  uint16_t flags;
  uint8_t command;
  Bytes wantCdb;
  int wantDirection;
};

class AtaCdb : public LinuxBackend, public ::testing::WithParamInterface<AtaCdbCase> {};

// A descriptor sense with ATA registers is queued so every protocol's call completes. In every CDB
// the current task file lands at bytes 4, 6, 8, 10, 12, 13 and 14. The previous task file,
// 0xA1..0xA5, fills bytes 3, 5, 7, 9 and 11 only in Dma48In, whose flags 0x1B differ from DmaIn's
// 0x13 by 0x08. Byte 1 changes with the protocol, from 0x0C to 0x0D there.
TEST_P(AtaCdb, TaskFileBecomesAtaPassThrough16) {
  const AtaCdbCase& c = GetParam();
  AnswerCheckCondition(B(
      {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x50}));
  OsHandle h = OpenSda();
  Bytes data(1024, 0x33);
  AtaPassThroughRequest r;
  r.ataFlags = c.flags;
  r.dataTransferLength = 1024;
  r.dataBuffer = data.data();
  r.timeoutSeconds = 7;
  r.previousTaskFile = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0, 0};
  r.currentTaskFile = {0xB1, 0x02, 0xB3, 0xB4, 0xB5, 0xE0, c.command, 0};
  ASSERT_TRUE(os->AtaPassThrough(h, r).ok);
  ASSERT_EQ(kernel.sgCalls.size(), 1u);
  const auto& call = kernel.sgCalls[0];
  EXPECT_EQ(call.cdb, c.wantCdb);
  EXPECT_EQ(call.header.dxfer_direction, c.wantDirection);
  // Even with dataTransferLength 1024, a non-data request sends dxfer_len 0.
  EXPECT_EQ(call.header.dxfer_len, c.wantDirection == SG_DXFER_NONE ? 0u : 1024u);
  EXPECT_EQ(call.header.timeout, 7000u);
  EXPECT_EQ(call.header.mx_sb_len, 32);
  os->Close(h);
}

INSTANTIATE_TEST_SUITE_P(Protocols, AtaCdb,
                         ::testing::Values(AtaCdbCase{"DmaIn", 0x13, 0xC8,
                                                      B({0x85, 0x0C, 0x2E, 0, 0xB1, 0, 0x02, 0,
                                                         0xB3, 0, 0xB4, 0, 0xB5, 0xE0, 0xC8, 0}),
                                                      SG_DXFER_FROM_DEV},
                                           AtaCdbCase{"PioIn", 0x03, 0xEC,
                                                      B({0x85, 0x08, 0x2E, 0, 0xB1, 0, 0x02, 0,
                                                         0xB3, 0, 0xB4, 0, 0xB5, 0xE0, 0xEC, 0}),
                                                      SG_DXFER_FROM_DEV},
                                           AtaCdbCase{"PioOut", 0x25, 0x30,
                                                      B({0x85, 0x0A, 0x26, 0, 0xB1, 0, 0x02, 0,
                                                         0xB3, 0, 0xB4, 0, 0xB5, 0xE0, 0x30, 0}),
                                                      SG_DXFER_TO_DEV},
                                           AtaCdbCase{"DmaOut", 0x15, 0xCA,
                                                      B({0x85, 0x0C, 0x26, 0, 0xB1, 0, 0x02, 0,
                                                         0xB3, 0, 0xB4, 0, 0xB5, 0xE0, 0xCA, 0}),
                                                      SG_DXFER_TO_DEV},
                                           AtaCdbCase{"NonData", 0x01, 0x93,
                                                      B({0x85, 0x06, 0x20, 0, 0xB1, 0, 0x02, 0,
                                                         0xB3, 0, 0xB4, 0, 0xB5, 0xE0, 0x93, 0}),
                                                      SG_DXFER_NONE},
                                           AtaCdbCase{
                                               "Dma48In", 0x1B, 0x25,
                                               B({0x85, 0x0D, 0x2E, 0xA1, 0xB1, 0xA2, 0x02, 0xA3,
                                                  0xB3, 0xA4, 0xB4, 0xA5, 0xB5, 0xE0, 0x25, 0}),
                                               SG_DXFER_FROM_DEV}),
                         [](const auto& info) { return info.param.name; });

// want holds the registers expected back; the drive's status byte is compared in the command
// field.
struct SenseCase {
  const char* name;
  Bytes sense;
  bool wantOk;
  AtaTaskFile want;  // error, count, low, mid, high, device, status
};

class AtaRegisters : public LinuxBackend, public ::testing::WithParamInterface<SenseCase> {};

// The request's task file, 0x0F and 0x92, never appears in any expected row, so every compared
// value must come from the sense.
TEST_P(AtaRegisters, ComeBackFromTheSense) {
  const SenseCase& c = GetParam();
  AnswerCheckCondition(c.sense);
  OsHandle h = OpenSda();
  AtaPassThroughRequest r;
  r.ataFlags = 0x01;
  r.currentTaskFile = {0x0F, 0, 0, 0, 0, 0xE0, 0x92, 0};
  EXPECT_EQ(os->AtaPassThrough(h, r).ok, c.wantOk);
  const AtaTaskFile& t = r.currentTaskFile;
  EXPECT_EQ(B({t.features, t.count, t.lbaLow, t.lbaMid, t.lbaHigh, t.device, t.command}),
            B({c.want.features, c.want.count, c.want.lbaLow, c.want.lbaMid, c.want.lbaHigh,
               c.want.device, c.want.command}));
  os->Close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AtaRegisters,
    ::testing::Values(
        SenseCase{"Descriptor",
                  B({0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    14,   0x09, 0x0C, 0x00,
                     0x00, 0x00, 0x02, 0x00, 0x11, 0x00, 0x22, 0x00, 0x33, 0xA0, 0x50}),
                  true,
                  {0x00, 0x02, 0x11, 0x22, 0x33, 0xA0, 0x50, 0}},
        // Another descriptor first: the ATA one is found by walking the list.
        SenseCase{"DescriptorAfterAnother",
                  B({0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    22,   0x02, 0x06,
                     0x80, 0,    0,    0,    0,    0,    0x09, 0x0C, 0x00, 0x00,
                     0x00, 0x03, 0x00, 0x44, 0x00, 0x55, 0x00, 0x66, 0xE0, 0x50}),
                  true,
                  {0x00, 0x03, 0x44, 0x55, 0x66, 0xE0, 0x50, 0}},
        SenseCase{
            "Fixed",
            B({0x70, 0, 0x01, 0x00, 0x50, 0xE0, 0x03, 10, 0x00, 0x12, 0x34, 0x56, 0x00, 0x1D}),
            true,
            {0x00, 0x03, 0x12, 0x34, 0x56, 0xE0, 0x50, 0}},
        // A drive-side error was delivered: its registers come back, the caller judges them.
        SenseCase{"DriveAbortIsDeliveredWithItsRegisters",
                  B({0x72, 0x0B, 0x00, 0x00, 0,    0,    0,    14,   0x09, 0x0C, 0x00,
                     0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x51}),
                  true,
                  {0x04, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x51, 0}},
        // Fixed format as libata fills it for a failed command: medium error 11/04, the
        // registers in the information and command-specific fields.
        SenseCase{
            "FixedFormatDriveErrorKeepsItsRegisters",
            B({0x70, 0, 0x03, 0x40, 0x51, 0xE0, 0x01, 10, 0x00, 0x05, 0x00, 0x00, 0x11, 0x04}),
            true,
            {0x40, 0x01, 0x05, 0x00, 0x00, 0xE0, 0x51, 0}},
        // No registers came back: the request's own are never handed back as the drive's.
        SenseCase{"PlainScsiDiskRejectsTheOpcode",
                  B({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00}),
                  false,
                  {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// A fixed unit attention, code 0x29, is not read as registers. Neither is a descriptor sense
// claiming 14 more bytes but holding only 10.
TEST(LinuxSense, FixedFormatWithoutAtaInformationIsNotRegisters) {
  AtaTaskFile t;
  const Bytes unitAttention = B({0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00});
  EXPECT_FALSE(LinuxOsDevice::ParseAtaRegisters(unitAttention.data(), unitAttention.size(), t));
  const Bytes truncated = B({0x72, 0, 0, 0, 0, 0, 0, 14, 0x09, 0x0C});
  EXPECT_FALSE(LinuxOsDevice::ParseAtaRegisters(truncated.data(), truncated.size(), t));
}

// With no sense, good status still succeeds, but registersReturned is false and the command byte
// is cleared rather than echoing 0xE7. A later -EINVAL maps to kOsErrorInvalidParameter.
TEST_F(LinuxBackend, AtaGoodStatusWithoutSenseSucceeds) {
  OsHandle h = OpenSda();
  AtaPassThroughRequest r;
  r.ataFlags = 0x01;
  r.currentTaskFile.command = 0xE7;
  EXPECT_TRUE(os->AtaPassThrough(h, r).ok);
  // Nothing came back, and the record says so instead of echoing the request.
  EXPECT_FALSE(r.registersReturned);
  EXPECT_EQ(r.currentTaskFile.command, 0);
  kernel.onSgIo = [](const std::string&, sg_io_hdr_t&) { return -EINVAL; };
  PassThroughResult rejected = os->AtaPassThrough(h, r);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.osError, kOsErrorInvalidParameter);
  os->Close(h);
}

// ------------------------------------------------------------------ NVMe, address, bus

TEST_F(LinuxBackend, NvmeIdentifyIsAnAdminIdentifyController) {
  // Registering the device lets Open succeed. The ioctl hook answers only the admin command on
  // /dev/nvme1 and fills the buffer it was given with 0x4E, proving the backend passed its own
  // buffer address and length.
  kernel.devices.insert("/dev/nvme1");
  nvme_admin_cmd seen{};
  int answer = 0;
  kernel.onIoctl = [&](const std::string& path, unsigned long request, void* argument) {
    if (path != "/dev/nvme1" || request != NVME_IOCTL_ADMIN_CMD) return -ENOTTY;
    seen = *static_cast<nvme_admin_cmd*>(argument);
    std::memset(reinterpret_cast<void*>(seen.addr), 0x4E, seen.data_len);
    return answer;
  };
  // SCSI hosts 0..2 exist, so NVMe controllers are numbered from port 3 on.
  kernel.directories["/sys/class/scsi_host"] = {"host2", "host0", "host1"};
  // Hosts 0..2 are SCSI ports, so port 2 has no NVMe path.
  EXPECT_EQ(os->ScsiPortPath(2), "");
  EXPECT_EQ(os->ScsiPortPath(4), "/dev/nvme1");
  EXPECT_EQ(os->ScsiPortShortName(4), "nvme1");
  OsHandle h = os->Open(os->ScsiPortPath(4));
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buffer(4096);
  ASSERT_TRUE(os->NvmeIdentifyController(h, buffer.data(), 5));
  // Expects an identify admin command with nsid 0, cdw10 1, a 4096-byte buffer and 5 s passed as
  // 5000 ms. A positive answer is an NVMe status and a negative one an errno; both fail.
  EXPECT_EQ(seen.opcode, 0x06);
  EXPECT_EQ(seen.nsid, 0u);
  EXPECT_EQ(seen.cdw10, 1u);
  EXPECT_EQ(seen.data_len, 4096u);
  EXPECT_EQ(seen.addr, reinterpret_cast<uintptr_t>(buffer.data()));
  EXPECT_EQ(seen.timeout_ms, 5000u);
  EXPECT_EQ(buffer[4095], 0x4E);
  answer = 0x4002;  // an NVMe status: invalid field
  EXPECT_FALSE(os->NvmeIdentifyController(h, buffer.data(), 5));
  answer = -EACCES;
  EXPECT_FALSE(os->NvmeIdentifyController(h, buffer.data(), 5));
  os->Close(h);
}

TEST_F(LinuxBackend, BusTypeAndScsiAddressFromSysfs) {
  OsHandle a = OpenSda();
  OsHandle b = os->Open("/dev/sdb");
  uint32_t bus = 0;
  ASSERT_TRUE(os->QueryBusType(a, bus));
  EXPECT_EQ(bus, 11u);
  ASSERT_TRUE(os->QueryBusType(b, bus));
  EXPECT_EQ(bus, kBusTypeUsb);

  int port = -1, path = -1, target = -1, lun = -1;
  // This directory entry replaces the 2:1:3:4 disk address, and its name is parsed as port, path,
  // target and lun.
  kernel.directories["/sys/block/sda/device/scsi_device"] = {"2:1:3:4"};
  ASSERT_TRUE(os->GetScsiAddress(a, port, path, target, lun));  // SG_GET_SCSI_ID: not on sd
  EXPECT_EQ(std::vector<int>({port, path, target, lun}), std::vector<int>({2, 1, 3, 4}));

  // Once SG_GET_SCSI_ID answers, its values win over sysfs.
  kernel.onIoctl = [](const std::string&, unsigned long request, void* argument) {
    if (request != SG_GET_SCSI_ID) return -ENOTTY;
    auto* id = static_cast<sg_scsi_id*>(argument);
    id->host_no = 9;
    id->channel = 0;
    id->scsi_id = 7;
    id->lun = 1;
    return 0;
  };
  ASSERT_TRUE(os->GetScsiAddress(a, port, path, target, lun));
  EXPECT_EQ(std::vector<int>({port, path, target, lun}), std::vector<int>({9, 0, 7, 1}));
  // An unknown handle fails instead of reusing the last address.
  EXPECT_FALSE(os->GetScsiAddress(1234, port, path, target, lun));
  os->Close(a);
  os->Close(b);
}

struct PrivilegeCase {
  bool root, rawIo, want;
};

// Root alone or the raw I/O capability alone is enough; with neither, the privilege request fails.
TEST(LinuxPrivilege, RootOrRawIoCapability) {
  for (const PrivilegeCase c :
       {PrivilegeCase{false, false, false}, PrivilegeCase{true, false, true},
        PrivilegeCase{false, true, true}}) {
    FakeKernel kernel;
    kernel.root = c.root;
    kernel.rawIo = c.rawIo;
    LinuxOsDevice os(kernel);
    EXPECT_EQ(os.EnablePrivilege("SeLoadDriverPrivilege"), c.want) << c.root << c.rawIo;
  }
  FakeKernel kernel;
  LinuxOsDevice os(kernel);
  // SleepMs goes through the fake kernel, which records the 1000 ms instead of waiting.
  os.SleepMs(1000);
  EXPECT_EQ(kernel.sleeps, std::vector<uint32_t>{1000});
}

}  // namespace
}  // namespace talvo::core
