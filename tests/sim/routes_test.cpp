// How each transport reaches the simulated drive: SCSI, the direct ATA route, SAT ATA
// PASS-THROUGH(16) and the "VRQ DISK" bridge protocol.
#include <gtest/gtest.h>

#include "raw_io.h"
#include "sim/firmware/host_area.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

using namespace testing;

// ATA identify strings keep two characters per 16-bit word with the first one in the high byte, so
// i ^ 1 swaps each pair: character 0 comes from byte firstWord*2+1 and character 1 from
// firstWord*2.
std::string AtaString(const std::vector<uint8_t>& id, int firstWord, int words) {
  std::string s;
  for (int i = 0; i < words * 2; ++i) s += static_cast<char>(id[firstWord * 2 + (i ^ 1)]);
  return s;
}
// Identify words are little-endian: byte 2w is the low half and byte 2w+1 the high half.
uint16_t Word(const std::vector<uint8_t>& id, int w) { return id[2 * w] | (id[2 * w + 1] << 8); }

// IDENTIFY through the direct ATA route.
core::PassThroughResult AtaIdentify(core::OsDevice& os, core::OsHandle h, uint8_t* buf,
                                    core::AtaTaskFile* regsOut = nullptr) {
  core::AtaPassThroughRequest r;
  // This is a one-sector read with count 1, device 0xE0 and command 0xEC. The task file is copied
  // back after the call because the route writes the drive's status into command and its error
  // into features.
  r.ataFlags = core::kAtaFlagsDrdyRequired | core::kAtaFlagsDataIn;
  r.dataTransferLength = 512;
  r.dataBuffer = buf;
  r.currentTaskFile.count = 1;
  r.currentTaskFile.device = 0xE0;
  r.currentTaskFile.command = 0xEC;
  auto res = os.AtaPassThrough(h, r);
  if (regsOut) *regsOut = r.currentTaskFile;
  return res;
}

// IDENTIFY through ATA PASS-THROUGH(16), built as the device layer builds it.
ScsiReply SatIdentify(core::OsDevice& os, core::OsHandle h, uint8_t* buf) {
  // Byte 1, 0x08, is protocol 4 (PIO data-in) shifted left one bit. Byte 2, 0x2E, sets CK_COND,
  // T_DIR (to the host), BYT_BLOK and T_LENGTH 2, so even a good command comes back as CHECK
  // CONDITION carrying the ATA registers.
  return Scsi(os, h, {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0},
              core::DataDirection::In, buf, 512);
}

// One ATA command through the bridge: task file, data, one status read.
struct BridgeReply {
  // Each flag is the outcome of one of the three SCSI requests, and status holds the 16 bytes from
  // the final status read.
  bool taskOk = false, dataOk = false, statusOk = false;
  uint8_t status[16] = {};
};
BridgeReply BridgeAta(core::OsDevice& os, core::OsHandle h, uint8_t command, uint32_t lba,
                      uint8_t count, bool dataIn, uint8_t* data, uint32_t length) {
  BridgeReply out;
  // Task file layout: byte 0 is 2, byte 2 the command, and bytes 4 to 6 the low 24 LBA bits, least
  // significant first. Byte 7 is the device byte with LBA bits 24 to 27, byte 12 the count, byte
  // 20 the direction, and bytes 21 to 24 the length, big-endian.
  Sector tf(512, 0);
  tf[0] = 2;
  tf[2] = command;
  tf[4] = uint8_t(lba);
  tf[5] = uint8_t(lba >> 8);
  tf[6] = uint8_t(lba >> 16);
  tf[7] = uint8_t(0xE0 | ((lba >> 24) & 0x0F));
  tf[12] = count;
  tf[20] = dataIn ? 1 : 0;
  tf[21] = uint8_t(length >> 24);
  tf[22] = uint8_t(length >> 16);
  tf[23] = uint8_t(length >> 8);
  tf[24] = uint8_t(length);
  // A phase counts as good only when the OS delivered it and the device answered with status 0.
  auto good = [](const ScsiReply& r) { return r.ok && r.status == 0; };
  out.taskOk = good(Scsi(os, h, {0xF1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
                         core::DataDirection::Out, tf.data(), 512));
  // A zero length skips the data phase. Otherwise the CDB carries the length in 512-byte blocks,
  // low byte in byte 11 and high byte in byte 12, so 512 bytes gives 1 and 0.
  if (length) {
    out.dataOk =
        good(Scsi(os, h,
                  {uint8_t(dataIn ? 0xF4 : 0xF3), 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   uint8_t(length >> 9), uint8_t(length >> 17), 0, 0, 0},
                  dataIn ? core::DataDirection::In : core::DataDirection::Out, data, length));
  }
  // The status read is sent even when an earlier phase failed, so the reply still shows the
  // drive's status byte.
  out.statusOk = good(Scsi(os, h, {0xF5, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           core::DataDirection::In, out.status, 16));
  return out;
}

class Routes : public ::testing::Test {
 protected:
  // The drive is always disk 1 on port 2, target 3. Assigning handle_ destroys the previous
  // Handle, which closes the old handle.
  SimDrive& Add(Transport t) {
    DriveProfile p;
    p.transport = t;
    p.scsiPort = 2;
    p.scsiTarget = 3;
    drive_ = &platform_.AddDisk(1, p);
    handle_ = std::make_unique<Handle>(platform_, platform_.PhysicalDrivePath(1));
    return *drive_;
  }
  core::OsHandle h() { return handle_->get(); }
  SimPlatform platform_;
  SimDrive* drive_ = nullptr;
  std::unique_ptr<Handle> handle_;
};

TEST_F(Routes, EachTransportOffersItsOwnRoutes) {
  // bus is the value QueryBusType must report. The USB case expects no SCSI address, and every
  // other case expects port 2, target 3 from the profile.
  const struct {
    Transport t;
    const char* vendor;
    bool direct, sat, bridge;
    uint32_t bus;
    bool address;
  } cases[] = {
      {Transport::AtaDirect, "ATA     ", true, true, false, 11, true},
      {Transport::Sat, "ATA     ", false, true, false, 11, true},
      {Transport::Bridge, "VRQ DISK", false, false, true, 1, true},
      {Transport::ScsiOnly, "TALVO   ", false, false, false, 1, true},
      {Transport::Usb, "USB3.0  ", false, false, false, core::kBusTypeUsb, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor);
    Add(c.t);
    uint8_t inq[56] = {};
    auto r = Scsi(platform_, h(), {0x12, 0, 0, 0, 56, 0}, core::DataDirection::In, inq, 56);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string(c.vendor), std::string(reinterpret_cast<char*>(inq + 8), 8));
    // INQUIRY must report response data format 2 in the low nibble of byte 3 and peripheral type
    // 0, a direct-access device, in byte 0 on every transport.
    EXPECT_EQ(2, inq[3] & 0x0F);
    EXPECT_EQ(0, inq[0] & 0x1F);

    Sector id(512);
    EXPECT_EQ(c.direct, AtaIdentify(platform_, h(), id.data()).ok);
    auto sat = SatIdentify(platform_, h(), id.data());
    // Because SatIdentify sets CK_COND, success means CHECK CONDITION with an ATA Status Return
    // descriptor (code 9 at sense byte 8) whose status byte, at sense byte 21, has the error bit
    // clear.
    EXPECT_EQ(c.sat, sat.ok && sat.status == 2 && sat.sense[8] == 9 && !(sat.sense[21] & 1));
    auto bridge = BridgeAta(platform_, h(), 0xEC, 0, 1, true, id.data(), 512);
    // The bridge route counts only when all three of its phases were good.
    EXPECT_EQ(c.bridge, bridge.taskOk && bridge.dataOk && bridge.statusOk);

    uint32_t bus = 0;
    ASSERT_TRUE(platform_.QueryBusType(h(), bus));
    EXPECT_EQ(c.bus, bus);
    int port = -1, path = -1, target = -1, lun = -1;
    EXPECT_EQ(c.address, platform_.GetScsiAddress(h(), port, path, target, lun));
    if (c.address) {
      EXPECT_EQ(2, port);
      EXPECT_EQ(3, target);
    }
  }
}

TEST_F(Routes, IdentifyDataIsConsistentAndTheSameOnEveryRoute) {
  SimDrive& d = Add(Transport::AtaDirect);
  const DriveProfile& p = d.Profile();
  Sector direct(512), sat(512);
  core::AtaTaskFile regs;
  ASSERT_TRUE(AtaIdentify(platform_, h(), direct.data(), &regs).ok);
  EXPECT_EQ(0x50, regs.command);  // status register
  EXPECT_EQ(0, regs.features);    // error register
  auto r = SatIdentify(platform_, h(), sat.data());
  ASSERT_TRUE(r.ok);
  // Both routes must return byte-identical identify data.
  EXPECT_EQ(direct, sat);

  // The two bytes of word 2 must be bitwise complements of each other.
  EXPECT_EQ(direct[4], static_cast<uint8_t>(~direct[5]));
  // Model and serial are padded, so only the profile's length is compared, while the firmware
  // revision fills its four words exactly.
  EXPECT_EQ(p.model, AtaString(direct, 27, 20).substr(0, p.model.size()));
  EXPECT_EQ(p.serial, AtaString(direct, 10, 10).substr(0, p.serial.size()));
  EXPECT_EQ(p.ataFirmwareRevision, AtaString(direct, 23, 4));
  // Bit 10 of word 83 advertises 48-bit addressing.
  EXPECT_TRUE(Word(direct, 83) & (1 << 10));
  uint64_t cap48 = 0;
  // Words 100 to 103 hold the 48-bit capacity with word 103 most significant, so the loop shifts
  // word 103 in first.
  for (int i = 3; i >= 0; --i) cap48 = (cap48 << 16) | Word(direct, 100 + i);
  EXPECT_EQ(p.capacitySectors, cap48);
  // Words 60 and 61 hold the 28-bit capacity, capped at 0x0FFFFFFF on larger drives.
  EXPECT_EQ(std::min<uint64_t>(p.capacitySectors, 0x0FFFFFFF),
            Word(direct, 60) | (uint32_t{Word(direct, 61)} << 16));
  // Byte 510 is the 0xA5 signature, and byte 511 is a checksum chosen so that all 512 bytes sum to
  // 0 modulo 256.
  EXPECT_EQ(0xA5, direct[510]);
  uint8_t sum = 0;
  for (uint8_t b : direct) sum += b;
  EXPECT_EQ(0, sum);
}

TEST_F(Routes, FailedIdentifyIsAnErrorOnEveryRoute) {
  for (Transport t : {Transport::AtaDirect, Transport::Sat, Transport::Bridge}) {
    SimDrive& d = Add(t);
    // Every route must report the refused IDENTIFY as status 0x51 (0x50 with the error bit set)
    // and error 0x04, each in its own format.
    d.MutableFaults().failIdentify = true;
    Sector id(512);
    if (t == Transport::AtaDirect) {
      core::AtaTaskFile regs;
      EXPECT_FALSE(AtaIdentify(platform_, h(), id.data(), &regs).ok);
      EXPECT_EQ(0x51, regs.command);
      EXPECT_EQ(0x04, regs.features);
    } else if (t == Transport::Sat) {
      auto r = SatIdentify(platform_, h(), id.data());
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(2, r.status);
      // SAT returns descriptor-format sense 0x72 with the ATA Status Return descriptor at byte 8.
      // The error register lands at byte 11 and the status at byte 21.
      EXPECT_EQ(0x72, r.sense[0]);
      EXPECT_EQ(9, r.sense[8]);
      EXPECT_EQ(0x04, r.sense[11]);
      EXPECT_EQ(0x51, r.sense[21]);
    } else {
      auto b = BridgeAta(platform_, h(), 0xEC, 0, 1, true, id.data(), 512);
      // On the bridge the data phase fails, while the status read still returns 0x51 in byte 0.
      EXPECT_FALSE(b.dataOk);
      EXPECT_EQ(0x51, b.status[0]);
    }
  }
}

TEST_F(Routes, SectorsWrittenOnOneRouteReadBackOnTheOthers) {
  SimDrive& d = Add(Transport::AtaDirect);
  Sector data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5C);
  // WRITE DMA of 2 sectors at LBA 0x01234567 (28-bit: the top nibble rides in the device byte).
  core::AtaPassThroughRequest w;
  w.ataFlags = core::kAtaFlagsDrdyRequired | core::kAtaFlagsDataOut | core::kAtaFlagsUseDma;
  w.dataTransferLength = 1024;
  w.dataBuffer = data.data();
  // Fields are features, count, LBA low, mid, high, device and command. 0x67, 0x45 and 0x23 plus
  // the 1 in device byte 0xE1 make LBA 0x01234567, and 0xCA is WRITE DMA.
  w.currentTaskFile = {0, 2, 0x67, 0x45, 0x23, 0xE1, 0xCA, 0};
  ASSERT_TRUE(platform_.AtaPassThrough(h(), w).ok);

  Sector viaScsi(1024), viaSat(1024);
  ASSERT_TRUE(Read10(platform_, h(), 0x01234567, 2, viaScsi.data()));
  EXPECT_EQ(data, viaScsi);
  // READ DMA through SAT with the CDB's extend bit set, as the device layer sends it for 0xC8.
  auto r =
      Scsi(platform_, h(), {0x85, 0x15, 0x2E, 0, 0, 0, 2, 0, 0x67, 0, 0x45, 0, 0x23, 0xE1, 0xC8, 0},
           core::DataDirection::In, viaSat.data(), 1024);
  ASSERT_TRUE(r.ok);
  // Bit 0 of the returned status byte is the error bit, and it must be clear.
  EXPECT_FALSE(r.sense[21] & 1);
  EXPECT_EQ(data, viaSat);
  // The two-sector write counts as 2, and the log holds three records with the ATA write first.
  EXPECT_EQ(2u, d.UserWriteCount());
  ASSERT_EQ(3u, d.Log().size());
  EXPECT_EQ(TransferRecord::Write, d.Log()[0].kind);
  EXPECT_EQ(0x01234567u, d.Log()[0].lba);
  EXPECT_EQ(2u, d.Log()[0].count);
}

// Never-written sectors read as zeros wherever they sit in a read, whatever the buffer held.
TEST_F(Routes, AReadAcrossWrittenAndFreshSectorsGivesZerosForTheFreshOnes) {
  SimDrive& d = Add(Transport::AtaDirect);
  const Sector a = Filled(0xA1), b = Filled(0xB2);
  d.PokeSector(0x1001, a.data());
  d.PokeSector(0x1003, b.data());
  // The buffer starts filled with 0xEE, so a fresh sector the read left untouched could not pass
  // as zeros.
  Sector got = Filled(0xEE, 6 * 512);
  ASSERT_TRUE(Read10(platform_, h(), 0x1000, 6, got.data()));
  const Sector zero = Filled(0);
  // The read covers LBA 0x1000 to 0x1005, and only 0x1001 and 0x1003 were poked.
  const Sector expected[6] = {zero, a, zero, b, zero, zero};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(expected[i], Sector(got.begin() + i * 512, got.begin() + (i + 1) * 512)) << i;
  }
}

TEST_F(Routes, BridgeCarriesSectorIoAndReportsBusyAsAsked) {
  SimDrive& d = Add(Transport::Bridge);
  Sector data(512, 0xA1), back(512);
  EXPECT_TRUE(BridgeAta(platform_, h(), 0xCA, 0x300, 1, false, data.data(), 512).dataOk);
  auto r = BridgeAta(platform_, h(), 0xC8, 0x300, 1, true, back.data(), 512);
  EXPECT_TRUE(r.dataOk);
  EXPECT_EQ(data, back);
  // Byte 0 of the status block is the ATA status 0x50, and bit 0 of byte 1 is the busy flag the
  // bridge reports.
  EXPECT_EQ(0, r.status[1] & 1);
  EXPECT_EQ(0x50, r.status[0]);

  d.MutableFaults().bridgeBusy = true;
  r = BridgeAta(platform_, h(), 0xC8, 0x300, 1, true, back.data(), 512);
  EXPECT_TRUE(r.statusOk);
  EXPECT_EQ(1, r.status[1] & 1);
  // Each BridgeAta makes exactly one status read, and three have run on this drive, so the count
  // is 3.
  EXPECT_EQ(3u, d.BridgeStatusPollCount());

  // A data phase with no task file before it is a sequence error.
  auto stray = Scsi(platform_, h(), {0xF4, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
                    core::DataDirection::In, back.data(), 512);
  // The stray data phase is refused as CHECK CONDITION with sense key 0x05, ILLEGAL REQUEST.
  EXPECT_EQ(2, stray.status);
  EXPECT_EQ(0x05, stray.sense[2] & 0x0F);
}

TEST_F(Routes, UnsupportedCdbsAndWrongHandlesFailAsTheSystemWould) {
  Add(Transport::ScsiOnly);
  uint8_t buf[512] = {};
  const std::vector<std::vector<uint8_t>> unsupported = {
      {0x1A, 0, 0x3F, 0, 0xFF, 0},                                      // MODE SENSE(6)
      {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0},  // no SAT here
      {0xF4, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},           // not a bridge
  };
  for (const auto& cdb : unsupported) {
    auto r = Scsi(platform_, h(), cdb, core::DataDirection::In, buf, 255);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(2, r.status);
    // Each one comes back in fixed-format sense 0x70 with key ILLEGAL REQUEST and additional sense
    // code 0x20.
    EXPECT_EQ(0x70, r.sense[0]);
    EXPECT_EQ(0x05, r.sense[2] & 0x0F);
    EXPECT_EQ(0x20, r.sense[12]);
  }

  // Out of range.
  auto r = Scsi(platform_, h(), {0x28, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 1, 0},
                core::DataDirection::In, buf, 512);
  // LBA 0xFFFFFFF0 lies past the drive's end, which gives additional sense code 0x21 instead.
  EXPECT_EQ(0x21, r.sense[12]);

  // A buffer too small for the transfer is refused by the system before the device sees it.
  r = Scsi(platform_, h(), {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, core::DataDirection::In, buf, 512);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(core::kOsErrorInvalidParameter, r.osError);

  platform_.AddNvmePort(4);
  Handle port(platform_, platform_.ScsiPortPath(4));
  ASSERT_TRUE(port.valid());
  r = Scsi(platform_, port.get(), {0x12, 0, 0, 0, 56, 0}, core::DataDirection::In, buf, 56);
  // An NVMe port handle takes neither SCSI nor ATA pass-through, and both fail with an
  // invalid-parameter OS error.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(core::kOsErrorInvalidParameter, r.osError);
  core::AtaPassThroughRequest ata;
  EXPECT_EQ(core::kOsErrorInvalidParameter, platform_.AtaPassThrough(port.get(), ata).osError);
  // A handle value that Open never returned fails the request outright.
  r = Scsi(platform_, 9999, {0x00, 0, 0, 0, 0, 0}, core::DataDirection::None, nullptr, 0);
  EXPECT_FALSE(r.ok);
}

TEST_F(Routes, SegmentedMicrocodeDownloadReportsItsState) {
  SimDrive& d = Add(Transport::AtaDirect);
  const Sector image = BuildMicrocodeImage("SIMFW777", 256);
  // The subcommand goes in features, the block count in count and LBA low, and the offset in
  // blocks in LBA mid and high. A zero block count sends no data buffer.
  auto send = [&](uint8_t sub, uint16_t offset, uint16_t blocks, core::AtaTaskFile& out) {
    core::AtaPassThroughRequest r;
    r.ataFlags = core::kAtaFlagsDrdyRequired | (blocks ? core::kAtaFlagsDataOut : 0);
    r.dataTransferLength = blocks * 512u;
    r.dataBuffer = blocks ? const_cast<uint8_t*>(image.data()) + offset * 512u : nullptr;
    r.currentTaskFile = {sub,
                         uint8_t(blocks),
                         uint8_t(blocks >> 8),
                         uint8_t(offset),
                         uint8_t(offset >> 8),
                         0xE0,
                         0x93,
                         0};
    auto res = platform_.AtaPassThrough(h(), r);
    out = r.currentTaskFile;
    return res.ok;
  };
  // The 256-block image is sent as two 128-block segments.
  const uint16_t half = 128;
  core::AtaTaskFile out;
  ASSERT_TRUE(send(0x0E, 0, half, out));
  EXPECT_EQ(1, out.count);  // more expected
  ASSERT_TRUE(send(0x0E, half, half, out));
  EXPECT_EQ(3, out.count);                                 // saved, activation pending
  EXPECT_EQ("SIMFW100", d.Profile().ataFirmwareRevision);  // not before the activation
  ASSERT_TRUE(send(0x0F, 0, 0, out));
  // After activation the returned count is 2, and the new revision appears in the profile.
  EXPECT_EQ(2, out.count);
  EXPECT_EQ("SIMFW777", d.Profile().ataFirmwareRevision);
  EXPECT_FALSE(send(0x0F, 0, 0, out));  // nothing left to activate
  // The refusal shows as status 0x51 in the returned task file.
  EXPECT_EQ(0x51, out.command);

  ASSERT_TRUE(send(0x03, 0, half, out));
  // This segment starts at block 129 instead of 128, which would leave block 128 unsent.
  EXPECT_FALSE(send(0x03, half + 1, half - 1, out));  // a gap in the offsets is refused
  ASSERT_GE(d.MicrocodeLog().size(), 2u);
  // The log's second entry is the second half sent earlier, blocks 128 to 255, not the refused
  // segment.
  EXPECT_EQ(Sector(image.begin() + half * 512, image.end()), d.MicrocodeLog()[1].data);
}

}  // namespace
}  // namespace talvo::sim
