// What keeps a real bench safe at the device layer: probes bounded in time and hung disks
// skipped, exclusive opens for "Lock", ATA registers from either sense format and from a
// drive-side error on the direct route, no 28-bit LBA wrapped, no short read taken for a whole.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device/aspi_lib.h"
#include "core/device/fake_os_device.h"
#include "core/device/storage_device.h"

namespace talvo::core {
namespace {

using testing::FakeNode;
using testing::FakeOsDevice;

FakeNode AtaDisk() {
  FakeNode n;
  n.ata = true;
  return n;
}

FakeNode SatDisk() {
  FakeNode n;
  n.sat = true;
  return n;
}

// Every probe request carries a few seconds at most, not the commands' long default; a disk whose
// IDENTIFY times out is skipped and named.
TEST(RealDisks, ProbesAreBoundedAndAHungDiskIsSkipped) {
  FakeOsDevice os;
  os.Disk(0) = AtaDisk();
  os.Disk(1) = AtaDisk();
  os.Disk(2) = SatDisk();
  os.disks = {0, 1, 2};
  os.onAta = [&](const std::string& path, AtaPassThroughRequest& r) -> PassThroughResult {
    if (path == "PD1") return {false, kOsErrorTimeout};
    if (!os.nodes[path].ata) return {false, kOsErrorGeneric};
    FakeOsDevice::FillIdentify(static_cast<uint8_t*>(r.dataBuffer));
    return {true, 0};
  };
  AspiLib lib(os);
  lib.SetAtaPassThrough(1);
  lib.EnumerateDevices();
  EXPECT_EQ(lib.GetDeviceCount(), 2);
  EXPECT_EQ(lib.HungDevices(), std::vector<std::string>{"PHYSICALDRIVE1"});
  ASSERT_FALSE(os.ataCalls.empty());
  ASSERT_FALSE(os.scsiCalls.empty());
  for (const auto& call : os.ataCalls) EXPECT_LE(call.request.timeoutSeconds, 5u);
  for (const auto& call : os.scsiCalls) EXPECT_LE(call.timeout, 5u);
  // The probe's bound does not stay: commands get the long default again.
  EXPECT_EQ(lib.GetDevice(0).GetTimeout(), kDefaultTimeoutSeconds);
}

// "Lock" on a whole disk is an exclusive open; a mounted disk refuses it, which the device tells
// apart so the person can be told. Tolerant opens go on without the lock, strict ones fail.
TEST(RealDisks, LockIsAnExclusiveOpenThatTellsADiskInUse) {
  FakeOsDevice os;
  os.Disk(0) = AtaDisk();
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  d.SetSkipLock(false);
  os.events.clear();
  ASSERT_TRUE(d.Open(1));
  EXPECT_FALSE(d.InUse());
  EXPECT_EQ(os.EventsFor("PD0"), std::vector<std::string>{"open-exclusive"});
  d.Close();
  os.Disk(0).inUse = true;
  EXPECT_FALSE(d.Open(0));
  EXPECT_TRUE(d.InUse());
  EXPECT_TRUE(d.Open(1));
  EXPECT_TRUE(d.InUse());
  d.Close();
  d.SetSkipLock(true);
  os.events.clear();
  ASSERT_TRUE(d.Open(0));
  EXPECT_FALSE(d.InUse());
  EXPECT_EQ(os.EventsFor("PD0"), std::vector<std::string>{"open"});
  d.Close();
}

// A drive-side ATA error delivered by the direct route fails the command with its registers
// (the microcode results "drive error" and "drive abort" depend on them).
TEST(RealDisks, DirectRouteDriveErrorKeepsItsRegisters) {
  FakeOsDevice os;
  os.Disk(0) = AtaDisk();
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  os.onAta = [](const std::string&, AtaPassThroughRequest& r) -> PassThroughResult {
    r.currentTaskFile = {0x04, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x51, 0};
    r.registersReturned = true;
    return {true, 0};
  };
  std::vector<uint8_t> image(512, 0x11);
  uint8_t registers[7] = {};
  EXPECT_FALSE(d.AtaDownloadMicrocode(0x07, 0, 1, image.data(), registers, true));
  EXPECT_EQ(registers[0], 0x04);  // error: abort
  EXPECT_EQ(registers[6], 0x51);  // status: ERR
  EXPECT_TRUE(d.LastRequestAnswered());
  std::vector<uint8_t> sector(512);
  EXPECT_FALSE(d.AtaReadSectors(5, 1, sector.data(), true));
}

// The ATA PASS-THROUGH(16) route reads the registers from fixed-format sense as well as from
// descriptor sense, for a good command and for a failed one.
TEST(RealDisks, PassThrough16AcceptsFixedFormatSense) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sense;
    bool ok;
    uint8_t error, status;
  } cases[] = {
      {"information available",
       {0x70, 0, 0x01, 0x00, 0x50, 0xE0, 0x01, 10, 0, 0x05, 0, 0, 0x00, 0x1D},
       true,
       0x00,
       0x50},
      {"unrecovered read error",
       {0x70, 0, 0x03, 0x40, 0x51, 0xE0, 0x01, 10, 0, 0x05, 0, 0, 0x11, 0x04},
       false,
       0x40,
       0x51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOsDevice os;
    os.Disk(0) = SatDisk();
    StorageDevice d(os);
    d.SetSatProbe(true);
    ASSERT_TRUE(d.ProbePhysicalDrive(0));
    ASSERT_TRUE(d.GetFlags() & kTransportAtaPassThrough16);
    os.onScsi = [&](const std::string&, ScsiPassThroughRequest& r) -> PassThroughResult {
      r.scsiStatus = 2;
      std::memset(r.sense, 0, sizeof r.sense);
      std::memcpy(r.sense, c.sense.data(), c.sense.size());
      return {true, 0};
    };
    std::vector<uint8_t> image(512, 0x22);
    uint8_t registers[7] = {};
    EXPECT_EQ(d.AtaDownloadMicrocode(0x07, 0, 1, image.data(), registers, true), c.ok);
    EXPECT_EQ(registers[0], c.error);
    EXPECT_EQ(registers[6], c.status);
    EXPECT_EQ(registers[2], 0x05);  // LBA low from the command-specific field
  }
}

// A 28-bit command cannot name a sector at or past 2^28: such a request is refused before
// anything is sent, rather than sent with the high bits dropped.
TEST(RealDisks, TwentyEightBitLbaIsNeverWrapped) {
  FakeOsDevice os;
  os.Disk(0) = AtaDisk();
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  os.ataCalls.clear();
  std::vector<uint8_t> buffer(1024, 0x33);
  EXPECT_FALSE(d.AtaWriteSectors(0x10000005, 1, buffer.data(), true));
  EXPECT_FALSE(d.AtaReadSectors(0x0FFFFFFF, 2, buffer.data(), true));
  EXPECT_TRUE(os.ataCalls.empty());
  EXPECT_TRUE(d.AtaReadSectors(0x0FFFFFFF, 1, buffer.data(), true));
  ASSERT_EQ(os.ataCalls.size(), 1u);
  EXPECT_EQ(os.ataCalls[0].request.currentTaskFile.device, 0xEF);
}

// A read that came back short is a failed transfer, not success with zeros; INQUIRY alone may
// answer with less than its buffer.
TEST(RealDisks, ShortReadIsAFailedTransfer) {
  FakeOsDevice os;
  os.Disk(0) = FakeNode{};
  StorageDevice d(os);
  ASSERT_TRUE(d.ProbePhysicalDrive(0));
  os.onScsi = [](const std::string&, ScsiPassThroughRequest& r) -> PassThroughResult {
    r.scsiStatus = 0;
    r.residual = 512;
    return {true, 0};
  };
  std::vector<uint8_t> buffer(1024);
  EXPECT_FALSE(d.ScsiRead10(7, 2, buffer.data()));
  uint8_t inquiry[56];
  EXPECT_TRUE(d.ScsiInquiry(inquiry));
}

}  // namespace
}  // namespace talvo::core
