// StorageDevice request building, status mapping and the three ATA routes, on a scripted OS.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device/fake_os_device.h"
#include "core/device/storage_device.h"

namespace talvo::core {
namespace {

using testing::FakeNode;
using testing::FakeOsDevice;
using Bytes = std::vector<uint8_t>;

// Converts an int list into CDB bytes so the expected commands below can be written as literals;
// each value keeps only its low 8 bits.
Bytes Cdb(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A physical drive probed on the fake OS, with the request log cleared afterwards.
class ProbedDrive : public ::testing::Test {
 protected:
  // Installs the node as disk 0 on a non-NVMe port and builds a fresh StorageDevice, replacing any
  // earlier one. The SAT probe option is set before probing so it can change the detected
  // transport. The logs are cleared afterwards so assertions see only the test's own traffic.
  StorageDevice& Probe(FakeNode node, bool satProbe = false) {
    os.Disk(0) = node;
    os.Port(node.port).nvme = false;
    device = std::make_unique<StorageDevice>(os);
    device->SetSatProbe(satProbe);
    EXPECT_TRUE(device->ProbePhysicalDrive(0));
    os.scsiCalls.clear();
    os.ataCalls.clear();
    os.events.clear();
    return *device;
  }
  // Port 2, target 5 and lun 3 are all non-default, so ScsiCommandsCarryTheirExactCdbs can check
  // that every call carries this exact address.
  static FakeNode ScsiOnly() {
    FakeNode n;
    n.port = 2;
    n.target = 5;
    n.lun = 3;
    return n;
  }
  static FakeNode Sat() {
    FakeNode n;
    n.sat = true;
    return n;
  }
  // Only the bridge flag and vendor string are set here, and with them the probe yields the bridge
  // transport checked in BridgeSendsTaskFileDataAndStatus.
  static FakeNode Bridge() {
    FakeNode n;
    n.bridge = true;
    n.vendor = "VRQ DISK";
    return n;
  }
  static FakeNode AtaDirect() {
    FakeNode n;
    n.ata = true;
    return n;
  }

  // Scripted OS shared by the device and the assertions; tests change its disk state and callbacks
  // after Probe to steer later requests.
  FakeOsDevice os;
  // Owned here so that a second Probe in the same test destroys the first device and starts from a
  // new one.
  std::unique_ptr<StorageDevice> device;
};

// ------------------------------------------------------------------ status mapping

struct StatusCase {
  const char* name;
  bool delivered;
  // OS error code that the fake returns when the request is not delivered; it is used only when
  // delivered is false.
  int osError;
  // SCSI status byte that the fake writes into the request; the cases use 0, 2 and 8.
  uint8_t scsiStatus;
  std::vector<std::pair<int, uint8_t>> sense;  // returned sense bytes
  uint8_t wantStatus;
  int wantSenseKey;  // byte 2 of the request's sense afterwards
};

class StatusMapping : public ProbedDrive, public ::testing::WithParamInterface<StatusCase> {};

// Every sense byte is preset to 0xEE, so a 0xEE at byte 2 afterwards shows that the device never
// wrote the sense area. The Good and Busy cases keep 0xEE, while the status-2 cases get the
// returned bytes. This shows that sense is copied back only with status 2.
TEST_P(StatusMapping, MapsThePassThroughOutcome) {
  const StatusCase& c = GetParam();
  StorageDevice& d = Probe(ScsiOnly());
  os.onScsi = [&](const std::string&, ScsiPassThroughRequest& r) {
    r.scsiStatus = c.scsiStatus;
    for (auto [at, value] : c.sense) r.sense[at] = value;
    return PassThroughResult{c.delivered, c.osError};
  };
  ScsiRequest request;
  request.command = kSrbCommandExecScsi;
  request.flags = kSrbDirIn;
  request.senseLength = 32;
  request.cdbLength = 6;
  std::memset(request.sense, 0xEE, sizeof request.sense);
  d.ExecuteScsiRequest(request, 1);

  EXPECT_EQ(request.status, c.wantStatus);
  EXPECT_EQ(request.sense[2], c.wantSenseKey);
  // A rejected request gets sense built by the device: byte 0 is 0x70, byte 2 carries a key chosen
  // from the OS error, and bytes 3 to 31 are zero.
  if (!c.delivered) {
    // Synthesised fixed-format sense over a cleared area.
    EXPECT_EQ(request.sense[0], 0x70);
    for (int i = 3; i < 32; ++i) EXPECT_EQ(request.sense[i], 0) << i;
  } else {
    // A delivered request reports the drive's status byte as its target status, with an adapter
    // status of 0.
    EXPECT_EQ(request.targetStatus, c.scsiStatus);
    EXPECT_EQ(request.adapterStatus, 0);
  }
  // After the call the fake's open count is back to zero.
  EXPECT_EQ(os.OpenCount(), 0);
}

// AtaDescriptor cases put a descriptor (code 0x09, length 0x0C) at byte 8, so its byte 13 is sense
// byte 21. With 0x50 there, bit 0 is clear and the request completes despite status 2. With 0x51,
// bit 0 is set and the request is an error. A plain fixed-format check condition is an error and
// passes key 5 through. Rejections give key 5 for OS error 87 and key 4 for OS error 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMapping,
    ::testing::Values(StatusCase{"Good", true, 0, 0, {}, kSrbStatusComplete, 0xEE},
                      StatusCase{"AtaDescriptorErrClear",
                                 true,
                                 0,
                                 2,
                                 {{0, 0x72}, {7, 14}, {8, 0x09}, {9, 0x0C}, {21, 0x50}},
                                 kSrbStatusComplete,
                                 0},
                      StatusCase{"AtaDescriptorErrSet",
                                 true,
                                 0,
                                 2,
                                 {{0, 0x72}, {7, 14}, {8, 0x09}, {9, 0x0C}, {21, 0x51}},
                                 kSrbStatusError,
                                 0},
                      StatusCase{"PlainCheckCondition",
                                 true,
                                 0,
                                 2,
                                 {{0, 0x70}, {2, 0x05}, {12, 0x20}},
                                 kSrbStatusError,
                                 5},
                      StatusCase{"Busy", true, 0, 8, {}, kSrbStatusError, 0xEE},
                      StatusCase{
                          "InvalidParameter", false, 87, 0, {}, kSrbStatusInvalidParameter, 5},
                      StatusCase{"OtherRejection", false, 31, 0, {}, kSrbStatusError, 4}),
    [](const auto& info) { return info.param.name; });

// With senseWritable false, even a rejection that would build sense leaves all bytes at 0xEE,
// while the status is still mapped from the OS error.
TEST_F(ProbedDrive, UnwritableSenseAreaIsLeftAlone) {
  StorageDevice& d = Probe(ScsiOnly());
  os.onScsi = [](const std::string&, ScsiPassThroughRequest&) {
    return PassThroughResult{false, 87};
  };
  ScsiRequest request;
  request.command = kSrbCommandExecScsi;
  request.senseLength = 32;
  request.cdbLength = 6;
  request.senseWritable = false;
  std::memset(request.sense, 0xEE, sizeof request.sense);
  d.ExecuteScsiRequest(request, 1);
  EXPECT_EQ(request.status, kSrbStatusInvalidParameter);
  EXPECT_EQ(request.sense[0], 0xEE);
  EXPECT_EQ(request.sense[2], 0xEE);
}

// Commands 0 and 3 report complete, and commands 1 and 7 report an error. None of them makes a
// pass-through call or opens the device.
TEST_F(ProbedDrive, CommandsOtherThanExecuteSendNothing) {
  StorageDevice& d = Probe(ScsiOnly());
  for (auto [command, want] : {std::pair<uint8_t, uint8_t>{0, kSrbStatusComplete},
                               {3, kSrbStatusComplete},
                               {1, kSrbStatusError},
                               {7, kSrbStatusError}}) {
    ScsiRequest request;
    request.command = command;
    d.ExecuteScsiRequest(request, 1);
    EXPECT_EQ(request.status, want) << int(command);
  }
  EXPECT_TRUE(os.scsiCalls.empty());
  EXPECT_EQ(os.OpenCount(), 0);
}

TEST_F(ProbedDrive, DeviceThatDoesNotOpenGivesErrorWithoutIo) {
  StorageDevice& d = Probe(ScsiOnly());
  // Opening is disabled only after the probe succeeded, so this checks the per-request open. Both
  // the SCSI and ATA paths fail before any pass-through.
  os.Disk(0).opens = false;
  ScsiRequest request;
  request.command = kSrbCommandExecScsi;
  d.ExecuteScsiRequest(request, 1);
  EXPECT_EQ(request.status, kSrbStatusError);
  EXPECT_TRUE(os.scsiCalls.empty());
  uint8_t buffer[512];
  EXPECT_FALSE(d.AtaIdentify(buffer));
}

// ------------------------------------------------------------------ SCSI commands

TEST_F(ProbedDrive, ScsiCommandsCarryTheirExactCdbs) {
  StorageDevice& d = Probe(ScsiOnly());
  // The timeout of 77 must appear in each of the four calls below.
  d.SetTimeout(77);
  // 0x102 = 258 sectors, which is 132096 bytes. Each byte is preset to 0x11 so the read's effect
  // shows at buffer[0].
  std::vector<uint8_t> buffer(0x102 * 512, 0x11);
  uint8_t inquiry[56];
  uint8_t identify[512];

  ASSERT_TRUE(d.ScsiInquiry(inquiry));
  ASSERT_TRUE(d.ScsiRead10(0x12345678, 0x0102, buffer.data()));
  ASSERT_TRUE(d.ScsiWrite10(0x00ABCDEF, 0x0102, buffer.data()));
  // The fake answers the SAT IDENTIFY only once the disk is marked SAT, so the flag is set after
  // probing.
  os.Disk(0).sat = true;
  ASSERT_TRUE(d.SatIdentify(identify));

  struct Want {
    Bytes cdb;
    DataDirection direction;
    uint32_t length;
  };
  // INQUIRY has allocation length 0x38 = 56. READ(10) puts LBA 0x12345678 big-endian in bytes 2 to
  // 5 and the count 0x0102 in bytes 7 and 8, with byte 1 fixed at 0x04. WRITE(10) uses byte 1 =
  // 0x64. The 16-byte 0x85 command carries count 1, device 0xE0 and command 0xEC in bytes 6, 13
  // and 14.
  const std::vector<Want> want = {
      {Cdb({0x12, 0, 0, 0, 0x38, 0}), DataDirection::In, 56},
      {Cdb({0x28, 0x04, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0}), DataDirection::In, 0x102 * 512},
      {Cdb({0x2A, 0x64, 0x00, 0xAB, 0xCD, 0xEF, 0, 0x01, 0x02, 0}), DataDirection::Out,
       0x102 * 512},
      {Cdb({0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}), DataDirection::In,
       512},
  };
  ASSERT_EQ(os.scsiCalls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& call = os.scsiCalls[i];
    EXPECT_EQ(call.cdb, want[i].cdb) << i;
    EXPECT_EQ(call.direction, want[i].direction) << i;
    EXPECT_EQ(call.length, want[i].length) << i;
    EXPECT_EQ(call.target, 5) << i;
    EXPECT_EQ(call.lun, 3) << i;
    EXPECT_EQ(call.senseLength, 32) << i;
    EXPECT_EQ(call.timeout, 77u) << i;
  }
  // READ(10) fills the buffer from the device (the fake answers 0xDA).
  EXPECT_EQ(buffer[0], 0xDA);
  // 0x5A is the byte that the fake places at offset 4 of its IDENTIFY reply, so the data reached
  // the caller.
  EXPECT_EQ(identify[4], 0x5A);
  EXPECT_EQ(os.OpenCount(), 0);
}

// A READ(10) of 2 sectors covers 1024 bytes. After the rejection all of them are zero, not the old
// 0x77.
TEST_F(ProbedDrive, ReadTenClearsTheBufferBeforeAFailedRead) {
  StorageDevice& d = Probe(ScsiOnly());
  os.onScsi = [](const std::string&, ScsiPassThroughRequest&) {
    return PassThroughResult{false, 31};
  };
  std::vector<uint8_t> buffer(1024, 0x77);
  EXPECT_FALSE(d.ScsiRead10(0, 2, buffer.data()));
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0));
}

TEST_F(ProbedDrive, SectorCountsTheCdbCannotCarryAreRefused) {
  StorageDevice& d = Probe(ScsiOnly());
  std::vector<uint8_t> buffer(257 * 512);
  // READ(10)/WRITE(10) carry 16 bits: 0x10000 would go out as 0 sectors and "succeed".
  EXPECT_FALSE(d.ScsiRead10(0, 0x10000, buffer.data()));
  EXPECT_FALSE(d.ScsiWrite10(0, 0x10000, buffer.data()));
  // Both oversize requests are refused before any pass-through.
  EXPECT_TRUE(os.scsiCalls.empty());

  // Probing again replaces the device and clears the logs, so the ATA checks start from an empty
  // call list.
  StorageDevice& a = Probe(AtaDirect());
  // The ATA count register is 8 bits (0 meaning 256).
  EXPECT_FALSE(a.AtaReadSectors(0, 0, buffer.data(), true));
  EXPECT_FALSE(a.AtaReadSectors(0, 257, buffer.data(), true));
  EXPECT_FALSE(a.AtaWriteSectors(0, 257, buffer.data(), false));
  EXPECT_TRUE(os.ataCalls.empty());
  // The largest count, 256, is accepted. It is written to the task file as 0 with a transfer
  // length of 131072 bytes.
  EXPECT_TRUE(a.AtaReadSectors(0, 256, buffer.data(), true));
  ASSERT_EQ(os.ataCalls.size(), 1u);
  EXPECT_EQ(os.ataCalls[0].request.currentTaskFile.count, 0);
  EXPECT_EQ(os.ataCalls[0].request.dataTransferLength, 256u * 512);
}

// ------------------------------------------------------------------ ATA task files (direct)

struct TaskFileCase {
  const char* name;
  // Calls one StorageDevice method on the shared buffer and returns its result.
  std::function<bool(StorageDevice&, uint8_t*)> run;
  // Expected ataFlags on the pass-through request.
  uint16_t flags;
  AtaTaskFile taskFile;  // features, count, low, mid, high, device, command
  // Expected data transfer length in bytes; 0 means no data phase.
  uint32_t length;
};

class AtaTaskFiles : public ProbedDrive, public ::testing::WithParamInterface<TaskFileCase> {};

TEST_P(AtaTaskFiles, DirectRouteCarriesTheTaskFile) {
  const TaskFileCase& c = GetParam();
  StorageDevice& d = Probe(AtaDirect());
  // The timeout of 9 must reach the request's timeoutSeconds field unchanged.
  d.SetTimeout(9);
  // Sized for the largest case, the 0x304-sector microcode segment. Each byte is preset to 0x3C so
  // data-out cases can check the exact bytes sent.
  std::vector<uint8_t> buffer(0x304 * 512, 0x3C);
  ASSERT_TRUE(c.run(d, buffer.data()));
  ASSERT_EQ(os.ataCalls.size(), 1u);
  const AtaPassThroughRequest& r = os.ataCalls[0].request;
  // The request's length field is fixed at 40 for every command.
  EXPECT_EQ(r.length, 40);
  EXPECT_EQ(r.ataFlags, c.flags);
  EXPECT_EQ(r.timeoutSeconds, 9u);
  EXPECT_EQ(r.dataTransferLength, c.length);
  const AtaTaskFile& t = r.currentTaskFile;
  EXPECT_EQ(Bytes({t.features, t.count, t.lbaLow, t.lbaMid, t.lbaHigh, t.device, t.command}),
            Bytes({c.taskFile.features, c.taskFile.count, c.taskFile.lbaLow, c.taskFile.lbaMid,
                   c.taskFile.lbaHigh, c.taskFile.device, c.taskFile.command}));
  // Data-out sends exactly `length` bytes of the caller's buffer, no more.
  if (c.flags & kAtaFlagsDataOut) {
    EXPECT_EQ(os.ataCalls[0].dataOut, Bytes(c.length, 0x3C));
  }
  // The transfer went through an aligned bounce buffer, not the caller's memory.
  if (c.length) {
    EXPECT_NE(r.dataBuffer, buffer.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.dataBuffer) % 16, 0u);
  }
  EXPECT_EQ(os.OpenCount(), 0);
}

// ReadDma at LBA 0x9123456 splits into low 0x56, mid 0x34 and high 0x12. Bits 24 to 27 (0x9) are
// ORed into device 0xE0, giving 0xE9. WriteDma at 0xFFFFFFE gives FE FF FF and device 0xEF. DMA
// commands get flags 0x13 or 0x15, and PIO commands get 0x23 or 0x25.
INSTANTIATE_TEST_SUITE_P(
    Commands, AtaTaskFiles,
    ::testing::Values(
        TaskFileCase{"Identify",
                     [](StorageDevice& d, uint8_t* b) { return d.AtaIdentify(b); },
                     0x03,
                     {0, 1, 0, 0, 0, 0xE0, 0xEC, 0},
                     512},
        TaskFileCase{
            "ReadDma",
            [](StorageDevice& d, uint8_t* b) { return d.AtaReadSectors(0x9123456, 8, b, true); },
            0x13,
            {0, 8, 0x56, 0x34, 0x12, 0xE9, 0xC8, 0},
            8 * 512},
        TaskFileCase{
            "ReadPio",
            [](StorageDevice& d, uint8_t* b) { return d.AtaReadSectors(0x0000102, 1, b, false); },
            0x23,
            {0, 1, 0x02, 0x01, 0x00, 0xE0, 0x20, 0},
            512},
        TaskFileCase{
            "WriteDma",
            [](StorageDevice& d, uint8_t* b) { return d.AtaWriteSectors(0xFFFFFFE, 2, b, true); },
            0x15,
            {0, 2, 0xFE, 0xFF, 0xFF, 0xEF, 0xCA, 0},
            2 * 512},
        TaskFileCase{
            "WritePio",
            [](StorageDevice& d, uint8_t* b) { return d.AtaWriteSectors(0x55AA, 1, b, false); },
            0x25,
            {0, 1, 0xAA, 0x55, 0x00, 0xE0, 0x30, 0},
            512},
        TaskFileCase{"MicrocodeSegmentDma",
                     [](StorageDevice& d, uint8_t* b) {
                       // Mode 3 goes in features. The block count 0x0304 is split into count 0x04
                       // and LBA low 0x03. The offset 0x0102 is split into LBA mid 0x02 and LBA
                       // high 0x01. The DMA command is 0x93 and 0x304 sectors are transferred.
                       return d.AtaDownloadMicrocode(3, 0x0102, 0x0304, b, nullptr, true);
                     },
                     0x15,
                     {3, 0x04, 0x03, 0x02, 0x01, 0xE0, 0x93, 0},
                     0x304 * 512},
        TaskFileCase{"MicrocodeSaveActivatePio",
                     [](StorageDevice& d, uint8_t* b) {
                       // The PIO variant uses command 0x92. Block count 2 gives count 0x02 and LBA
                       // low 0, and offset 0x80 gives LBA mid 0x80.
                       return d.AtaDownloadMicrocode(0x0E, 0x0080, 0x0002, b, nullptr, false);
                     },
                     0x25,
                     {0x0E, 0x02, 0x00, 0x80, 0x00, 0xE0, 0x92, 0},
                     2 * 512},
        TaskFileCase{"MicrocodeActivate",
                     [](StorageDevice& d, uint8_t* b) {
                       // Mode 0x0F sends no data. The count, offset and LBA registers are all zero
                       // and the flags are 0x01, even though the block count and DMA were
                       // requested.
                       return d.AtaDownloadMicrocode(0x0F, 0x0080, 0x0002, b, nullptr, true);
                     },
                     0x01,
                     {0x0F, 0, 0, 0, 0, 0xE0, 0x93, 0},
                     0}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProbedDrive, MicrocodeReturnsTheSevenRegisters) {
  StorageDevice& d = Probe(AtaDirect());
  // The scripted drive overwrites the task file on return; the seven output registers must mirror
  // it in order.
  os.onAta = [](const std::string&, AtaPassThroughRequest& r) {
    r.currentTaskFile = {0x04, 0x02, 0x11, 0x22, 0x33, 0xA0, 0x51, 0};
    return PassThroughResult{true, 0};
  };
  uint8_t image[512] = {};
  uint8_t registers[7] = {};
  ASSERT_TRUE(d.AtaDownloadMicrocode(3, 0, 1, image, registers, true));
  EXPECT_EQ(Bytes(registers, registers + 7), Bytes({0x04, 0x02, 0x11, 0x22, 0x33, 0xA0, 0x51}));
}

TEST_F(ProbedDrive, AtaRouterRefusesIncoherentRequestsWithoutIo) {
  StorageDevice& d = Probe(AtaDirect());
  uint8_t data[512];
  // A data-in flag without a buffer is refused.
  AtaRequest noBuffer;
  noBuffer.ataFlags = kAtaFlagsDataIn;
  EXPECT_FALSE(d.AtaCommand(nullptr, 512, noBuffer, true, 1));
  // A buffer and length without any direction flag is also refused. Neither request reaches the OS
  // or opens the device.
  AtaRequest noDirection;
  EXPECT_FALSE(d.AtaCommand(data, 512, noDirection, true, 1));
  EXPECT_TRUE(os.ataCalls.empty());
  EXPECT_EQ(os.OpenCount(), 0);
  // No data phase at all is fine.
  AtaRequest nonData;
  nonData.currentTaskFile.command = 0xE7;
  EXPECT_TRUE(d.AtaCommand(nullptr, 0, nonData, true, 1));
  ASSERT_EQ(os.ataCalls.size(), 1u);
  EXPECT_EQ(os.ataCalls[0].request.ataFlags, kAtaFlagsDrdyRequired);
  EXPECT_EQ(os.ataCalls[0].request.dataBuffer, nullptr);
}

TEST_F(ProbedDrive, BouncedDataInReachesTheCallerOnlyOnSuccess) {
  StorageDevice& d = Probe(AtaDirect());
  bool succeed = false;
  // The fake fills the bounce buffer with 0x99 before reporting the result. The test can then see
  // whether that data is copied to the caller.
  os.onAta = [&](const std::string&, AtaPassThroughRequest& r) {
    std::memset(r.dataBuffer, 0x99, r.dataTransferLength);
    return PassThroughResult{succeed, succeed ? 0 : 31};
  };
  std::vector<uint8_t> buffer(1024, 0x01);
  // On failure the caller's 0x01 bytes are untouched; on success all 1024 bytes become 0x99.
  EXPECT_FALSE(d.AtaReadSectors(0, 2, buffer.data(), true));
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0x01));
  succeed = true;
  EXPECT_TRUE(d.AtaReadSectors(0, 2, buffer.data(), true));
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0x99));
}

// ------------------------------------------------------------------ ATA PASS-THROUGH(16) route

struct Pt16Case {
  // Names the test instance.
  const char* name;
  // ATA flags for the request, chosen from the data-in, data-out, DMA and 48-bit bits.
  uint16_t flags;
  uint8_t command;
  // Expected CDB bytes 1 and 2 for this combination of flags and command.
  uint8_t wantByte1;
  uint8_t wantByte2;
};

class PassThrough16 : public ProbedDrive, public ::testing::WithParamInterface<Pt16Case> {};

TEST_P(PassThrough16, ProtocolBytesFollowDirectionAndCommand) {
  const Pt16Case& c = GetParam();
  // Only with the SAT probe enabled does the probe add the PASS-THROUGH(16) transport.
  StorageDevice& d = Probe(Sat(), /*satProbe=*/true);
  ASSERT_EQ(d.GetFlags(), kTransportAta | kTransportAtaPassThrough16 | kTransportScsiInquiry |
                              kTransportPhysicalDrive);
  uint8_t data[512] = {};
  AtaRequest request;
  request.ataFlags = c.flags;
  // The previous and current registers use distinct values so the CDB shows where each lands. With
  // the 48-bit flag, A1 to A5 fill bytes 3, 5, 7, 9 and 11, interleaved with B1 to B5. Without the
  // flag those bytes are 0.
  request.previousTaskFile = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0, 0};
  request.currentTaskFile = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xE0, c.command, 0};
  const bool hasData = c.flags & (kAtaFlagsDataIn | kAtaFlagsDataOut);
  EXPECT_TRUE(d.AtaCommand(hasData ? data : nullptr, hasData ? 512 : 0, request, true, 1));
  ASSERT_EQ(os.scsiCalls.size(), 1u);
  const Bytes& cdb = os.scsiCalls[0].cdb;
  ASSERT_EQ(cdb.size(), 16u);
  const bool ext = c.flags & kAtaFlags48BitCommand;
  EXPECT_EQ(cdb, Cdb({0x85, c.wantByte1, c.wantByte2, ext ? 0xA1 : 0, 0xB1, ext ? 0xA2 : 0, 0xB2,
                      ext ? 0xA3 : 0, 0xB3, ext ? 0xA4 : 0, 0xB4, ext ? 0xA5 : 0, 0xB5, 0xE0,
                      c.command, 0}));
  // The transfer length and direction follow only the flags: a data-in flag gives In, a data-out
  // flag gives Out, and neither gives None with length 0.
  EXPECT_EQ(os.scsiCalls[0].length, hasData ? 512u : 0u);
  EXPECT_EQ(os.scsiCalls[0].direction, (c.flags & kAtaFlagsDataIn)    ? DataDirection::In
                                       : (c.flags & kAtaFlagsDataOut) ? DataDirection::Out
                                                                      : DataDirection::None);
}

// Byte 2 is 0x2E for data-in, 0x26 for data-out and 0x20 with no data. Commands 0xF0 and 0xFB give
// byte 1 = 0x0C whatever the DMA or direction flags.
INSTANTIATE_TEST_SUITE_P(Commands, PassThrough16,
                         ::testing::Values(Pt16Case{"ReadDma", 0x12, 0xC8, 0x15, 0x2E},
                                           Pt16Case{"VendorInF0", 0x12, 0xF0, 0x0C, 0x2E},
                                           Pt16Case{"VendorInFB", 0x02, 0xFB, 0x0C, 0x2E},
                                           Pt16Case{"IdentifyPio", 0x02, 0xEC, 0x08, 0x2E},
                                           Pt16Case{"WriteDma", 0x14, 0xCA, 0x16, 0x26},
                                           Pt16Case{"MicrocodeDma", 0x14, 0x93, 0x16, 0x26},
                                           Pt16Case{"VendorOutF0", 0x04, 0xF0, 0x0C, 0x26},
                                           Pt16Case{"WritePio", 0x24, 0x30, 0x0A, 0x26},
                                           Pt16Case{"NonData", 0x00, 0xE7, 0x06, 0x20},
                                           Pt16Case{"ReadDmaExt", 0x1A, 0x25, 0x09, 0x2E},
                                           Pt16Case{"WriteDmaExt", 0x1C, 0x35, 0x0B, 0x26}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProbedDrive, PassThrough16ReturnsRegistersFromTheDescriptor) {
  StorageDevice& d = Probe(Sat(), true);
  uint8_t status = 0x51;
  // Answers with status 2 and an ATA descriptor at byte 8. Error, count, LBA low, device and
  // status are set at bytes 11, 13, 15, 20 and 21. The LBA mid and high bytes 17 and 19 stay zero
  // from the memset.
  os.onScsi = [&](const std::string&, ScsiPassThroughRequest& r) {
    r.scsiStatus = 2;
    std::memset(r.sense, 0, sizeof r.sense);
    r.sense[0] = 0x72;
    r.sense[7] = 14;
    r.sense[8] = 0x09;
    r.sense[9] = 0x0C;
    r.sense[11] = 0x04;    // error
    r.sense[13] = 0x03;    // count
    r.sense[15] = 0x77;    // LBA low
    r.sense[20] = 0xA0;    // device
    r.sense[21] = status;  // status
    return PassThroughResult{true, 0};
  };
  uint8_t image[512] = {};
  uint8_t registers[7];
  // Status 0x51 has bit 0 set, so the call fails, yet the registers are still filled from the
  // descriptor.
  EXPECT_FALSE(d.AtaDownloadMicrocode(3, 0x10, 1, image, registers, true));
  // Every register is the drive's: none is the request's own (its LBA mid was 0x10).
  EXPECT_EQ(Bytes(registers, registers + 7), Bytes({0x04, 0x03, 0x77, 0x00, 0x00, 0xA0, 0x51}));
  status = 0x50;
  // With status 0x50 the same exchange succeeds and the status register reads back 0x50.
  EXPECT_TRUE(d.AtaDownloadMicrocode(3, 0x10, 1, image, registers, true));
  EXPECT_EQ(registers[6], 0x50);
}

// ------------------------------------------------------------------ bridge route

TEST_F(ProbedDrive, BridgeSendsTaskFileDataAndStatus) {
  // Writing 2 sectors by DMA at LBA 0x1ABCDEF takes three SCSI calls: an 0xF1 task block, an 0xF3
  // data transfer and an 0xF5 status read.
  StorageDevice& d = Probe(Bridge());
  ASSERT_EQ(d.GetFlags(), kTransportBridge | kTransportScsiInquiry | kTransportPhysicalDrive);
  std::vector<uint8_t> out(2 * 512);
  // Each byte is i*7 modulo 256 so the data phase can be compared byte for byte.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(d.AtaWriteSectors(0x1ABCDEF, 2, out.data(), true));
  ASSERT_EQ(os.scsiCalls.size(), 3u);

  const auto& task = os.scsiCalls[0];
  // Byte 11 = 1 gives the task block's size in 512-byte blocks.
  EXPECT_EQ(task.cdb, Cdb({0xF1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(task.direction, DataDirection::Out);
  ASSERT_EQ(task.dataOut.size(), 512u);
  Bytes wantBlock(512, 0);
  // Byte 0 selects the mode (2 for DMA, 1 for PIO) and byte 2 is the command. Bytes 4 to 6 hold
  // LBA EF CD AB, and byte 7 is device 0xE0 ORed with bit-24 nibble 0x1.
  wantBlock[0] = 2;  // DMA
  wantBlock[2] = 0xCA;
  wantBlock[4] = 0xEF;
  wantBlock[5] = 0xCD;
  wantBlock[6] = 0xAB;
  wantBlock[7] = 0xE1;
  wantBlock[12] = 2;
  wantBlock[23] = 0x04;  // 1024 bytes, big-endian at 21..24
  EXPECT_EQ(task.dataOut, wantBlock);

  const auto& data = os.scsiCalls[1];
  // Byte 11 carries the sector count, 2.
  EXPECT_EQ(data.cdb, Cdb({0xF3, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(data.dataOut, out);

  const auto& status = os.scsiCalls[2];
  EXPECT_EQ(status.cdb, Cdb({0xF5, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(status.direction, DataDirection::In);
  // The status read returns 16 bytes from the device.
  EXPECT_EQ(status.length, 16u);
  EXPECT_EQ(os.OpenCount(), 0);
}

TEST_F(ProbedDrive, BridgeReadOfTwoHundredFiftySixSectorsSplitsTheLength) {
  StorageDevice& d = Probe(Bridge());
  std::vector<uint8_t> in(256 * 512);
  // 256 PIO sectors make a transfer of 0x20000 bytes.
  ASSERT_TRUE(d.AtaReadSectors(0x10, 256, in.data(), false));
  ASSERT_EQ(os.scsiCalls.size(), 3u);
  const Bytes& block = os.scsiCalls[0].dataOut;
  EXPECT_EQ(block[0], 1);  // PIO
  EXPECT_EQ(block[2], 0x20);
  // The count byte wraps to 0 for 256 sectors, the data-in marker at byte 20 is 1, and the length
  // 0x20000 appears big-endian at 21 to 24.
  EXPECT_EQ(block[12], 0);  // 256 sectors
  EXPECT_EQ(block[20], 1);  // data-in
  EXPECT_EQ(Bytes(block.begin() + 21, block.begin() + 25), Cdb({0x00, 0x02, 0x00, 0x00}));
  const Bytes& cdb = os.scsiCalls[1].cdb;
  // Data-in uses 0xF4 rather than the 0xF3 used for writes.
  EXPECT_EQ(cdb[0], 0xF4);
  EXPECT_EQ(cdb[11], 0x00);  // (0x20000 >> 9) & 0xFF
  EXPECT_EQ(cdb[12], 0x01);  // 0x20000 >> 17
  EXPECT_EQ(os.scsiCalls[1].direction, DataDirection::In);
}

TEST_F(ProbedDrive, BridgeWithoutDataSkipsTheDataPhase) {
  StorageDevice& d = Probe(Bridge());
  AtaRequest request;
  // A non-data command skips the 0xF3 and 0xF4 phases, leaving only the task block and status
  // read.
  request.currentTaskFile.command = 0xE7;
  ASSERT_TRUE(d.AtaCommand(nullptr, 0, request, true, 1));
  ASSERT_EQ(os.scsiCalls.size(), 2u);
  EXPECT_EQ(os.scsiCalls[0].cdb[0], 0xF1);
  EXPECT_EQ(os.scsiCalls[1].cdb[0], 0xF5);
}

TEST_F(ProbedDrive, BridgeTaskFileFailureEndsTheRequest) {
  StorageDevice& d = Probe(Bridge());
  // Only the 0xF1 task block is rejected; every later call would succeed.
  os.onScsi = [](const std::string&, ScsiPassThroughRequest& r) {
    return PassThroughResult{r.cdb[0] != 0xF1, 31};
  };
  uint8_t buffer[512];
  // After the failed task block, no data or status call follows.
  EXPECT_FALSE(d.AtaReadSectors(0, 1, buffer, true));
  EXPECT_EQ(os.scsiCalls.size(), 1u);
}

struct PollCase {
  const char* name;
  // Scripted answers to successive 0xF5 status reads; each entry is 0 ready, 1 busy or -1 fails.
  std::vector<int> polls;  // 0 ready, 1 busy, -1 fails
  bool want;
  // Expected count of 0xF5 calls made.
  size_t wantPolls;
  // Expected count of sleep calls recorded by the fake, each with value 1000.
  size_t wantSleeps;
};

class BridgePolls : public ProbedDrive, public ::testing::WithParamInterface<PollCase> {};

TEST_P(BridgePolls, StatusLoop) {
  const PollCase& c = GetParam();
  FakeNode node = Bridge();
  node.bridgePolls = c.polls;
  StorageDevice& d = Probe(node);
  // The script is installed again after probing and the counter reset, so the read consumes the
  // answers from the first entry.
  os.Disk(0).bridgePolls = c.polls;
  os.Disk(0).bridgePollsDone = 0;
  uint8_t buffer[512];
  EXPECT_EQ(d.AtaReadSectors(0, 1, buffer, true), c.want);
  size_t polls = 0;
  // Counts only 0xF5 status reads; the task and data calls are ignored.
  for (const auto& call : os.scsiCalls) polls += call.cdb[0] == 0xF5;
  EXPECT_EQ(polls, c.wantPolls);
  EXPECT_EQ(os.sleeps, std::vector<uint32_t>(c.wantSleeps, 1000));
}

// Builds `times` copies of value followed by tail; for example, Repeat(1, 19, {0}) is 19 busy
// answers then one ready, 20 entries.
std::vector<int> Repeat(int value, int times, std::vector<int> tail = {}) {
  std::vector<int> out(times, value);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Each busy answer before the last read is followed by one sleep, while failed reads are retried
// immediately. Status reading stops after 20 reads. A busy 20th read still counts as success with
// 19 sleeps. A failed 20th read, or 20 failures in a row, returns false.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePolls,
    ::testing::Values(PollCase{"ReadyAtOnce", {0}, true, 1, 0},
                      PollCase{"BusyThreeTimes", {1, 1, 1, 0}, true, 4, 3},
                      PollCase{"FailedReadsRetriedWithoutSleep", {-1, -1, 0}, true, 3, 0},
                      PollCase{"BusyUntilTheTwentiethReadIsReady", Repeat(1, 19, {0}), true, 20,
                               19},
                      PollCase{"AlwaysBusyTakesTheTwentiethRead", Repeat(1, 30), true, 20, 19},
                      PollCase{"BusyThenTwentiethReadFails", Repeat(1, 19, {-1}), false, 20, 19},
                      PollCase{"EveryReadFails", Repeat(-1, 25), false, 20, 0}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ settings

TEST(StorageDeviceSettings, TimeoutAddressAndOptions) {
  FakeOsDevice os;
  StorageDevice d(os);
  // The default timeout is 65536, and port 255 marks that no address is set.
  EXPECT_EQ(d.GetTimeout(), 65536u);
  EXPECT_EQ(d.GetPort(), 255);
  d.SetTimeout(5);
  EXPECT_EQ(d.GetTimeout(), 5u);
  // A zero timeout is not stored; it restores the default of 65536.
  d.SetTimeout(0);
  EXPECT_EQ(d.GetTimeout(), 65536u);

  // The address packs as port << 16 | target << 8 | lun, so 0x12, 0x34, 0x56 gives 0x00123456.
  d.SetAddress(0x12, 0x34, 0x56);
  EXPECT_EQ(d.GetPackedAddress(), 0x00123456u);
  d.SetAddress(1, 2, 3);  // ignored once a port is set
  EXPECT_EQ(d.GetPackedAddress(), 0x00123456u);

  d.SetSkipLock(true);
  d.SetSatProbe(true);
  // The option flags are independent bits, so clearing SkipLock leaves SatProbe set.
  EXPECT_EQ(d.GetOptionFlags(), kOptionSkipLock | kOptionSatProbe);
  d.SetSkipLock(false);
  EXPECT_EQ(d.GetOptionFlags(), kOptionSatProbe);
  // Reset returns the port to 255 and the transport flags to 0, but keeps the option flags.
  d.Reset();
  EXPECT_EQ(d.GetOptionFlags(), kOptionSatProbe);  // options survive a reset
  EXPECT_EQ(d.GetPort(), 255);
  EXPECT_EQ(d.GetFlags(), 0u);
}

}  // namespace
}  // namespace talvo::core
