// One simulated drive: user sectors, the QN5870RB firmware behind the reserved-LBA vendor
// channel, controller memory, and the SCSI / ATA / bridge routes that reach them.
#include <algorithm>
#include <cstring>

#include "sim/dgisp_packages.h"
#include "sim/firmware/firmware_area.h"
#include "sim/firmware/host_area.h"
#include "sim/firmware_records.h"
#include "sim/sim_drive_impl.h"

namespace talvo::sim {
namespace {

// Reading these five LBAs one sector at a time, in this order, opens the vendor channel; the last
// one is also the status LBA.
constexpr uint32_t kKeyLbas[5] = {0x00AA, 0xAA00, 0x0055, 0x5500, 0x55AA};
constexpr uint32_t kStatusLba = 0x55AA;
// Second LBA that accepts a command sector; a profile whose commandLba is this value refuses
// commands written to the status LBA.
constexpr uint32_t kAltCommandLba = 0x0789;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Opcodes whose data flows from host to drive; Serves requires an F1 command sector for these and
// an F0 one for every other opcode.
bool IsDataOutOpcode(uint8_t op) {
  return op == 0x0B || op == 0x27 || op == 0x28 || op == 0x2B || op == 0xC0 ||
         op == 0xB2;  // scripted commands: write scratch
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The command block's three selector bytes (plane, CE, channel) as 0x0PCH.
uint16_t ChCe(const uint8_t* p) {
  // Each selector byte keeps its low nibble only: bytes 0x11, 0x02, 0x03 give 0x0123.
  return static_cast<uint16_t>(((p[0] & 0x0F) << 8) | ((p[1] & 0x0F) << 4) | (p[2] & 0x0F));
}

// Fixed-format sense (response code 0x70) with the key in byte 2, additional length 10 and
// ASC/ASCQ in bytes 12 and 13. It sets CHECK CONDITION (status 2), copies at most senseLength
// bytes and at most 32, and leaves the rest of r.sense zeroed.
void FixedSense(core::ScsiPassThroughRequest& r, uint8_t key, uint8_t asc, uint8_t ascq) {
  uint8_t s[32] = {};
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  r.scsiStatus = 2;
  std::memset(r.sense, 0, sizeof r.sense);
  std::memcpy(r.sense, s, std::min<size_t>(r.senseLength, sizeof s));
}

// Descriptor-format sense with the ATA status return descriptor, as a SAT layer reports it.
void AtaDescriptorSense(core::ScsiPassThroughRequest& r, uint8_t key, const AtaOut& o, bool ext) {
  // The descriptor starts at byte 8 and carries the returned ATA registers; byte 10 holds the
  // extend flag for 48-bit commands.
  uint8_t s[32] = {};
  s[0] = 0x72;
  s[1] = key;
  s[2] = 0x00;
  s[3] = 0x1D;  // ATA pass-through information available
  s[7] = 14;
  s[8] = 0x09;
  s[9] = 0x0C;
  s[10] = ext ? 1 : 0;
  s[11] = o.error;
  s[13] = o.count;
  s[15] = o.lbaLow;
  s[17] = o.lbaMid;
  s[19] = o.lbaHigh;
  s[20] = o.device;
  s[21] = o.status;
  r.scsiStatus = 2;
  std::memset(r.sense, 0, sizeof r.sense);
  std::memcpy(r.sense, s, std::min<size_t>(r.senseLength, sizeof s));
}

// Read and write medium errors differ only in ASC (0x11 for reads, 0x0C for writes); an
// out-of-range LBA gives ILLEGAL REQUEST with ASC 0x21.
void IoSense(core::ScsiPassThroughRequest& r, IoResult res, bool write) {
  switch (res) {
    case IoResult::Ok:
      r.scsiStatus = 0;
      break;
    case IoResult::MediumError:
      FixedSense(r, 0x03, write ? 0x0C : 0x11, 0x00);
      break;
    case IoResult::Aborted:
      FixedSense(r, 0x0B, 0x00, 0x00);
      break;
    case IoResult::OutOfRange:
      FixedSense(r, 0x05, 0x21, 0x00);
      break;
  }
}

}  // namespace

// The register window is placed in controller memory before anything else. Preloaded sectors start
// at LBA 0x800: each begins with the 16-byte text tag and fills the rest with (sector + byte
// offset) truncated to a byte, so sector 1 at offset 20 holds 533 & 0xFF = 21. The write counter
// is a local, so the preload does not add to userWrites.
SimDrive::Impl::Impl(const DriveProfile& p) : profile(p), codeMode(p.codeMode) {
  const auto regs = BuildRegisterWindow(profile);
  MemWrite(kRegisterWindowAddress, regs.data(), static_cast<uint32_t>(regs.size()));
  if (profile.preloadedSectors > 0) {
    std::vector<uint8_t> data(size_t{profile.preloadedSectors} * 512);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>((i % 512) < 16 ? "TALVO SIM DATA  "[i % 16] : i / 512 + i);
    }
    uint64_t stored = 0;
    l2p.StartCacheAt(static_cast<uint16_t>(l2p.FirstSlcBlock() + 8));
    l2p.Write(0x800, profile.preloadedSectors, data.data(), stored);
  }
}

// ---------------------------------------------------------------- storage and memory

void SimDrive::Impl::PlainRead(uint32_t lba, uint32_t count, uint8_t* out) const {
  // Bypasses the vendor key, fault lists and transfer log.
  l2p.Read(lba, count, out);
}

bool SimDrive::Impl::PlainWrite(uint32_t lba, uint32_t count, const uint8_t* in) {
  return l2p.Write(lba, count, in, userWrites);
}

// Memory is a sparse map of 4 KiB pages keyed by address >> 12; address 0x12345 is page 0x12,
// offset 0x345. Bytes never written read as 0.
void SimDrive::Impl::MemRead(uint32_t address, uint8_t* data, uint32_t length) const {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t a = address + i;
    auto it = memory.find(a >> 12);
    data[i] = it == memory.end() ? 0 : it->second[a & 0xFFF];
  }
}

void SimDrive::Impl::MemWrite(uint32_t address, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t a = address + i;
    // The first write into a page allocates it zero-filled, so the bytes around the written ones
    // keep reading 0.
    auto& page = memory[a >> 12];
    if (page.empty()) page.assign(4096, 0);
    page[a & 0xFFF] = data[i];
  }
}

// Every transfer since the last arm is numbered from 0. With failTransferAt 2 and count 2,
// transfers 0 and 1 pass and 2 and 3 fail, after which failTransferAt becomes -1 and nothing fails
// until the fault is re-armed.
bool SimDrive::Impl::StartTransfer() {
  const int index = transfersSinceArm++;
  const int first = profile.faults.failTransferAt;
  if (first >= 0 && index >= first && index < first + profile.faults.failTransferCount) {
    if (index + 1 == first + profile.faults.failTransferCount) profile.faults.failTransferAt = -1;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the vendor channel

IoResult SimDrive::Impl::Read(uint32_t lba, uint32_t count, uint8_t* out) {
  // A zero-length read succeeds before the range check and is neither counted as a transfer nor
  // logged.
  if (count == 0) return IoResult::Ok;
  // The sum is taken in 64 bits so an LBA near 2^32 cannot wrap past the capacity check.
  if (uint64_t{lba} + count > profile.capacitySectors) return IoResult::OutOfRange;
  if (!StartTransfer()) {
    // A failed transfer also drops any key progress or pending command.
    ResetChannel();
    LogTransfer(TransferRecord::Read, lba, count, false);
    return IoResult::MediumError;
  }
  if (AnswersKey()) {
    // The reply to an F0 command is read from the status LBA; the channel returns to idle first,
    // so a failed reply also ends the command.
    if (phase == Phase::DataIn && lba == kStatusLba) {
      ResetChannel();
      const IoResult r = ServeDataIn(count, out);
      LogTransfer(TransferRecord::Read, lba, count, r == IoResult::Ok);
      return r;
    }
    // The key: five single-sector reads in order; any other transfer starts it over.
    if (count == 1 && lba == kKeyLbas[0]) {
      // Reading the first key LBA always restarts the key at step 1 and drops any pending phase,
      // even in the middle of another sequence.
      keyStep = 1;
      phase = Phase::Idle;
    } else if (count == 1 && keyStep >= 1 && keyStep <= 3 && lba == kKeyLbas[keyStep]) {
      ++keyStep;
    } else if (count == 1 && keyStep == 4 && lba == kKeyLbas[4]) {
      // The fifth read returns the status sector in place of user data; the four earlier key reads
      // fall through and return ordinary user data.
      keyStep = 0;
      phase = Phase::Vendor;
      ComposeStatusSector(profile, codeMode, out);
      LogTransfer(TransferRecord::Read, lba, count, true);
      return IoResult::Ok;
    } else {
      // Any other read while the drive answers the key breaks the sequence.
      ResetChannel();
    }
  }
  for (uint32_t bad : profile.faults.unreadableSectors) {
    // bad >= lba is checked first, so the unsigned difference bad - lba is the sector's offset
    // into the request.
    if (bad >= lba && bad - lba < count) {
      LogTransfer(TransferRecord::Read, lba, count, false);
      return IoResult::MediumError;
    }
  }
  PlainRead(lba, count, out);
  LogTransfer(TransferRecord::Read, lba, count, true);
  return IoResult::Ok;
}

IoResult SimDrive::Impl::Write(uint32_t lba, uint32_t count, const uint8_t* in) {
  if (count == 0) return IoResult::Ok;
  if (uint64_t{lba} + count > profile.capacitySectors) return IoResult::OutOfRange;
  if (!StartTransfer()) {
    ResetChannel();
    LogTransfer(TransferRecord::Write, lba, count, false);
    return IoResult::MediumError;
  }
  if (AnswersKey()) {
    const Phase was = phase;
    // Any write ends the current phase and any key in progress, including the writes that are then
    // served as commands or data.
    ResetChannel();
    // A command must be a single sector starting with 0xF0 (its data will be read back) or 0xF1
    // (its data will be written), sent right after the key. Other writes to these LBAs fall
    // through and are stored as user data.
    if (was == Phase::Vendor && count == 1 && (lba == kStatusLba || lba == kAltCommandLba) &&
        !profile.faults.ignoreCommands && (in[0] == 0xF0 || in[0] == 0xF1)) {
      if (lba == kStatusLba &&
          (profile.commandLba == kAltCommandLba || profile.faults.refuseCommandAt55AA)) {
        LogTransfer(TransferRecord::Write, lba, count, false);
        return IoResult::Aborted;
      }
      // Consumed as a command: nothing is stored, the sector keeps its user data.
      std::memcpy(block.data(), in, 512);
      // The data-out sector must later be written to this same LBA.
      blockLba = lba;
      phase = in[0] == 0xF0 ? Phase::DataIn : Phase::DataOut;
      LogTransfer(TransferRecord::Write, lba, count, true);
      log.back().command = true;
      std::memcpy(log.back().commandHead.data(), in, 16);
      return IoResult::Ok;
    }
    // Because the phase was reset above, each F1 command accepts exactly one data transfer.
    if (was == Phase::DataOut && lba == blockLba) {
      const IoResult r = ServeDataOut(count, in);
      LogTransfer(TransferRecord::Write, lba, count, r == IoResult::Ok);
      return r;
    }
  }
  const bool stored = PlainWrite(lba, count, in);
  LogTransfer(TransferRecord::Write, lba, count, stored);
  return stored ? IoResult::Ok : IoResult::MediumError;
}

bool SimDrive::Impl::Serves(uint8_t op) const {
  // The command sector's first byte fixes the direction: an F0 sector cannot run a data-out
  // opcode, nor an F1 sector a data-in one.
  const bool outCommand = block[0] == 0xF1;
  if (outCommand != IsDataOutOpcode(op)) return false;
  const std::string package = PackageServing(op);
  if (package == "?") return false;
  // Outside code mode 2, or when no package serves the opcode, the opcode is served as is; a "?"
  // package refuses it outright.
  if (codeMode != 2 || package.empty()) return true;
  // ISP mode: the diagnostic code that serves the command must sit at its load address.
  const auto image = DgIspPackageImage(package, profile.firmwareRevision);
  std::vector<uint8_t> loaded(image.size());
  // Reads exactly the image's length from memory and compares byte for byte; one differing byte
  // refuses the command.
  MemRead(PackageLoadAddress(package), loaded.data(), static_cast<uint32_t>(loaded.size()));
  return loaded == image;
}

const std::vector<uint8_t>& SimDrive::Impl::CardInfo() {
  // Built on first use and kept for the life of the drive, so later profile edits do not change
  // it.
  if (cardInfo.empty()) cardInfo = BuildCardInfo(profile);
  return cardInfo;
}

const std::vector<uint8_t>& SimDrive::Impl::FlashIdBlock() {
  // Cached the same way as CardInfo.
  if (flashIdBlock.empty()) flashIdBlock = BuildFlashIdBlock(profile);
  return flashIdBlock;
}

IoResult SimDrive::Impl::ServeDataIn(uint32_t count, uint8_t* out) {
  // The opcode is byte 1 of the stored command sector; the bytes after it are that opcode's
  // parameters.
  const uint8_t op = block[1];
  if (!Serves(op)) return IoResult::Aborted;
  const size_t length = size_t{count} * 512u;
  // A reply is written to the caller's buffer only once the command cannot fail any more, so a
  // failed command leaves that buffer untouched. Records and flash pages are checked before a byte
  // is composed and go straight there, zeroing only what the record does not cover; the firmware
  // areas compose aside (they may fail half-way) in a buffer kept between commands.
  auto place = [&](const uint8_t* record, size_t size, size_t at) {
    // With a 1024-byte reply and a 600-byte record placed at 512, start is 512 and n is 512: the
    // first sector is zeroed, the second gets the record's first 512 bytes, and the rest is cut
    // off.
    const size_t start = std::min(at, length);
    const size_t n = std::min(size, length - start);
    std::memset(out, 0, start);
    std::memcpy(out + start, record, n);
    std::memset(out + start + n, 0, length - start - n);
  };
  auto placeRecord = [&](const std::vector<uint8_t>& record) {
    place(record.data(), record.size(), 0);
  };
  // In MPISP mode the loader returns the identification records' first sector in the reply's
  // second sector.
  auto placeIdRecord = [&](const std::vector<uint8_t>& record) {
    if (codeMode == 1) {
      // With a one-sector request the second sector lies outside the reply, so the reply comes
      // back all zero.
      place(record.data(), std::min<size_t>(record.size(), 512), 512);
    } else {
      placeRecord(record);
    }
  };
  switch (op) {
    case 0x04:
      placeIdRecord(CardInfo());
      break;
    case 0x20:
      placeIdRecord(FlashIdBlock());
      break;
    case 0x3F:
      if (profile.faults.failIdentify) return IoResult::Aborted;
      placeRecord(BuildIdentify(profile));
      break;
    case 0x3E:
      // SMART data is only served when parameter byte 3 is 0xD0.
      if (block[3] != 0xD0) return IoResult::Aborted;
      placeRecord(BuildSmartData(profile));
      break;
    case 0x23:
      placeRecord(BuildVariableTable(profile));
      break;
    case 0x42:
      placeRecord(BuildEraseCounts(profile));
      break;
    case 0x43:
      placeRecord(BuildBadBlockInfo(profile));
      break;
    case 0x47:
      placeRecord(BuildCidOption(profile));
      break;
    case 0xA7:
      placeRecord(BuildErrorLog(profile));
      break;
    case 0x0A:  // read a flash page: data sectors, then the spare sector (every byte written)
      // Bytes 2..3 give the block, 4..5 the page, 6 the chunk, 7..9 the plane, CE and channel, and
      // 10 the option byte; `count` includes the spare sector.
      if (!nand.Read(Be16(&block[2]), Be16(&block[4]), ChCe(&block[7]), block[10], count, out,
                     block[6])) {
        return IoResult::Aborted;
      }
      break;
    case 0x0C:  // erase a block; the reply's first byte is the erase status (0 = done)
      if (!nand.Erase(Be16(&block[2]))) return IoResult::Aborted;
      // A successful erase reports status 0 in the reply's first byte by zeroing the whole reply.
      std::memset(out, 0, length);
      break;
    default: {
      std::vector<uint8_t>& reply = replyBuffer;
      // The reply buffer persists between commands and is cleared to the request's length each
      // time. Firmware areas are tried in order and the first one that returns a result owns the
      // opcode.
      reply.assign(length, 0);
      std::optional<IoResult> served;
      for (const FirmwareArea& area : FirmwareAreas()) {
        if (area.dataIn && (served = area.dataIn(*this, op, count, reply))) break;
      }
      if (!served) return IoResult::Aborted;
      // A failure from an area leaves the caller's buffer untouched; only a successful reply is
      // copied out.
      if (*served != IoResult::Ok) return *served;
      std::memcpy(out, reply.data(), length);
      break;
    }
  }
  const std::vector<uint8_t>& noise = profile.faults.replyXor;
  // The fault XOR covers the first bytes of every successful reply, flash reads included, and
  // stops at the reply's length.
  for (size_t i = 0; i < noise.size() && i < length; ++i) out[i] ^= noise[i];
  return IoResult::Ok;
}

IoResult SimDrive::Impl::ServeDataOut(uint32_t count, const uint8_t* in) {
  const uint8_t op = block[1];
  if (!Serves(op)) return IoResult::Aborted;
  switch (op) {
    case 0x0B:
      // Uses the same parameter layout as the 0x0A read; the chunk byte plays no part in a write.
      return nand.Write(Be16(&block[2]), Be16(&block[4]), ChCe(&block[7]), block[10], count, in)
                 ? IoResult::Ok
                 : IoResult::Aborted;
    default:
      for (const FirmwareArea& area : FirmwareAreas()) {
        if (!area.dataOut) continue;
        // The first area that returns a result decides the outcome; an opcode no area claims is
        // aborted.
        if (const std::optional<IoResult> served = area.dataOut(*this, op, count, in)) {
          return *served;
        }
      }
      return IoResult::Aborted;
  }
}

// ---------------------------------------------------------------- ATA command set

AtaExecResult SimDrive::Impl::AtaExec(const AtaRegs& r, bool ext, AtaDir dir, uint8_t* data,
                                      uint32_t length, AtaOut& o) {
  o = AtaOut{};
  // The input registers are echoed back so a successful command returns them unchanged.
  o.count = r.count;
  o.lbaLow = r.lbaLow;
  o.lbaMid = r.lbaMid;
  o.lbaHigh = r.lbaHigh;
  o.device = r.device;
  auto fail = [&](uint8_t error) {
    // Every failure reports status 0x51 with the given error byte and still counts as Done, so
    // callers get registers rather than a request error.
    o.status = 0x51;
    o.error = error;
    return AtaExecResult::Done;
  };
  auto ioFail = [&](IoResult res) {
    // Medium errors map to error 0x40 and out-of-range to 0x10; anything else becomes 0x04.
    return fail(res == IoResult::MediumError ? 0x40 : res == IoResult::OutOfRange ? 0x10 : 0x04);
  };
  // In 28-bit addressing bits 24..27 come from the low nibble of the device register.
  const uint32_t lba28 = r.lbaLow | (uint32_t{r.lbaMid} << 8) | (uint32_t{r.lbaHigh} << 16) |
                         (uint32_t{r.device & 0x0Fu} << 24);
  const uint64_t lba48 = r.lbaLow | (uint64_t{r.lbaMid} << 8) | (uint64_t{r.lbaHigh} << 16) |
                         (uint64_t{r.lbaLowHi} << 24) | (uint64_t{r.lbaMidHi} << 32) |
                         (uint64_t{r.lbaHighHi} << 40);
  // A zero sector count means 256 in 28-bit commands and 65536 in 48-bit ones, so a full 48-bit
  // transfer needs a 32 MiB buffer.
  const uint32_t count28 = r.count ? r.count : 256;
  const uint32_t count48 =
      (r.count | (uint32_t{r.countHi} << 8)) ? (r.count | (uint32_t{r.countHi} << 8)) : 65536;
  switch (r.command) {
    case 0xEC: {
      if (dir != AtaDir::In || length < 512) return AtaExecResult::BadRequest;
      if (profile.faults.failIdentify) return fail(0x04);
      const auto id = BuildIdentify(profile);
      std::memcpy(data, id.data(), 512);
      return AtaExecResult::Done;
    }
    case 0xC8:
    case 0x20:
    case 0x25:
    case 0x24: {
      const bool is48 = r.command == 0x25 || r.command == 0x24;
      // A 48-bit read refused without the extended flag is a drive failure, not a bad request.
      if (is48 && !ext) return fail(0x04);
      const uint32_t n = is48 ? count48 : count28;
      const uint64_t lba = is48 ? lba48 : lba28;
      // A buffer too short for the whole transfer is the caller's fault and yields BadRequest, not
      // a drive error.
      if (dir != AtaDir::In || length < n * 512u) return AtaExecResult::BadRequest;
      if (lba > 0xFFFFFFFFull) return fail(0x10);
      // Goes through the same Read as SCSI, so ATA reads also take part in the vendor key and the
      // fault checks.
      const IoResult res = Read(static_cast<uint32_t>(lba), n, data);
      return res == IoResult::Ok ? AtaExecResult::Done : ioFail(res);
    }
    case 0xCA:
    case 0x30:
    case 0x35:
    case 0x34: {
      const bool is48 = r.command == 0x35 || r.command == 0x34;
      if (is48 && !ext) return fail(0x04);
      const uint32_t n = is48 ? count48 : count28;
      const uint64_t lba = is48 ? lba48 : lba28;
      if (dir != AtaDir::Out || length < n * 512u) return AtaExecResult::BadRequest;
      if (lba > 0xFFFFFFFFull) return fail(0x10);
      const IoResult res = Write(static_cast<uint32_t>(lba), n, data);
      return res == IoResult::Ok ? AtaExecResult::Done : ioFail(res);
    }
    case 0x92:
    case 0x93:
      return HostDownloadMicrocode(*this, r, dir, data, length, o);
    case 0xB0: {
      // SMART READ DATA is accepted only with feature 0xD0 and the 0x4F/0xC2 signature in LBA mid
      // and high.
      if (r.features != 0xD0 || r.lbaMid != 0x4F || r.lbaHigh != 0xC2) return fail(0x04);
      if (dir != AtaDir::In || length < 512) return AtaExecResult::BadRequest;
      const auto smart = BuildSmartData(profile);
      std::memcpy(data, smart.data(), 512);
      return AtaExecResult::Done;
    }
    case 0xE7:
    case 0xEA:
      // Both opcodes are accepted and do nothing.
      return AtaExecResult::Done;
    default:
      return fail(0x04);
  }
}

core::PassThroughResult SimDrive::Impl::AtaDirect(core::AtaPassThroughRequest& req) {
  const bool in = req.ataFlags & core::kAtaFlagsDataIn;
  const bool out = req.ataFlags & core::kAtaFlagsDataOut;
  // A request cannot move data both ways.
  if (in && out) return {false, core::kOsErrorInvalidParameter};
  const AtaDir dir = in ? AtaDir::In : out ? AtaDir::Out : AtaDir::None;
  // A data direction needs both a buffer and a nonzero length.
  if (dir != AtaDir::None && (req.dataBuffer == nullptr || req.dataTransferLength == 0)) {
    return {false, core::kOsErrorInvalidParameter};
  }
  const bool ext = req.ataFlags & core::kAtaFlags48BitCommand;
  const core::AtaTaskFile& c = req.currentTaskFile;
  AtaRegs regs{c.features, c.count, c.lbaLow, c.lbaMid, c.lbaHigh, c.device, c.command};
  // For 48-bit commands the previous task file supplies the high-order bytes.
  if (ext) {
    const core::AtaTaskFile& p = req.previousTaskFile;
    regs.featuresHi = p.features;
    regs.countHi = p.count;
    regs.lbaLowHi = p.lbaLow;
    regs.lbaMidHi = p.lbaMid;
    regs.lbaHighHi = p.lbaHigh;
  }
  AtaOut o;
  const AtaExecResult res = AtaExec(regs, ext, dir, static_cast<uint8_t*>(req.dataBuffer),
                                    dir == AtaDir::None ? 0 : req.dataTransferLength, o);
  // A malformed request returns no registers, unlike a command the drive failed.
  if (res == AtaExecResult::BadRequest) return {false, core::kOsErrorInvalidParameter};
  req.currentTaskFile = {o.error, o.count, o.lbaLow, o.lbaMid, o.lbaHigh, o.device, o.status, 0};
  req.registersReturned = true;
  // The disk stack reports a command the drive failed as a failed request (a medium error as
  // a data error, anything else as an I/O device error); the registers are returned anyway.
  if (o.Failed()) return {false, (o.error & 0x40) ? kOsErrorCrc : kOsErrorIoDevice};
  return {true, 0};
}

// ---------------------------------------------------------------- SCSI

core::PassThroughResult SimDrive::Impl::Scsi(core::ScsiPassThroughRequest& r) {
  // The CDB must be 1 to 16 bytes long.
  if (r.cdbLength == 0 || r.cdbLength > 16) return {false, core::kOsErrorInvalidParameter};
  if (r.length > 0 && r.buffer == nullptr) return {false, core::kOsErrorInvalidParameter};
  if (r.direction != core::DataDirection::None && r.length == 0 && r.buffer == nullptr) {
    return {false, core::kOsErrorInvalidParameter};
  }
  // Status and sense are cleared first so that every path which sets no sense reports GOOD with
  // empty sense.
  r.scsiStatus = 0;
  std::memset(r.sense, 0, sizeof r.sense);
  uint8_t* buf = static_cast<uint8_t*>(r.buffer);
  const uint8_t* cdb = r.cdb;
  const Transport t = profile.transport;
  const bool dirIn = r.direction == core::DataDirection::In;
  const bool dirOut = r.direction == core::DataDirection::Out;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return {true, 0};
    case 0x12: {            // INQUIRY
      if (cdb[1] & 0x01) {  // vital product data pages are not offered
        FixedSense(r, 0x05, 0x24, 0x00);
        return {true, 0};
      }
      uint8_t inq[56] = {};
      inq[0] = 0x00;  // direct-access block device
      // Byte 1 bit 7 marks the medium removable on USB only.
      inq[1] = t == Transport::Usb ? 0x80 : 0x00;
      inq[2] = 0x05;
      inq[3] = 0x02;  // response data format 2
      // Additional length counts the bytes after byte 4: 56 - 5 = 51.
      inq[4] = sizeof inq - 5;
      const char* vendor = t == Transport::Bridge     ? "VRQ DISK"
                           : t == Transport::Usb      ? "USB3.0  "
                           : t == Transport::ScsiOnly ? "TALVO   "
                                                      : "ATA     ";
      std::memcpy(&inq[8], vendor, 8);
      for (int i = 0; i < 16; ++i) {
        inq[16 + i] = i < static_cast<int>(profile.model.size()) ? profile.model[i] : ' ';
      }
      for (int i = 0; i < 4; ++i) {
        const std::string& fw = profile.ataFirmwareRevision;
        // Takes the last four characters of the revision, or the first ones padded with spaces
        // when it is shorter; "ABC12345" gives "2345" and "1.0" gives "1.0 ".
        inq[32 + i] =
            i < static_cast<int>(fw.size()) ? fw[fw.size() > 4 ? fw.size() - 4 + i : i] : ' ';
      }
      const uint32_t alloc = (uint32_t{cdb[3]} << 8) | cdb[4];
      // The transfer is the smallest of the allocation length, the buffer and the 56 bytes built.
      const uint32_t n = std::min<uint32_t>({alloc, r.length, sizeof inq});
      if (n > 0 && !dirIn) return {false, core::kOsErrorInvalidParameter};
      std::memcpy(buf, inq, n);
      return {true, 0};
    }
    case 0x25: {  // READ CAPACITY(10)
      if (!dirIn || r.length < 8) return {false, core::kOsErrorInvalidParameter};
      // Reports the last LBA, clamped to 0xFFFFFFFF, and a 512-byte block length; an empty drive
      // reports LBA 0.
      const uint64_t last = profile.capacitySectors ? profile.capacitySectors - 1 : 0;
      const uint32_t l = static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFull));
      const uint8_t cap[8] = {
          uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l), 0, 0, 0x02, 0x00};
      std::memcpy(buf, cap, 8);
      return {true, 0};
    }
    case 0x28:    // READ(10)
    case 0x2A: {  // WRITE(10)
      const bool write = cdb[0] == 0x2A;
      const uint32_t lba = Be32(&cdb[2]);
      const uint32_t count = (uint32_t{cdb[7]} << 8) | cdb[8];
      // A zero-length transfer skips the buffer checks and reaches Read or Write, which succeed at
      // once.
      if (count > 0 && ((write ? !dirOut : !dirIn) || r.length < count * 512u)) {
        return {false, core::kOsErrorInvalidParameter};
      }
      const IoResult res = write ? Write(lba, count, buf) : Read(lba, count, buf);
      // Drive errors come back as sense data on a request that itself succeeded.
      IoSense(r, res, write);
      return {true, 0};
    }
    case 0x85: {  // ATA PASS-THROUGH(16)
      // On other transports this opcode falls through to the invalid-opcode sense.
      if (t != Transport::AtaDirect && t != Transport::Sat) break;
      const uint8_t protocol = (cdb[1] >> 1) & 0x0F;
      const bool ext = cdb[1] & 0x01;
      const bool ckCond = cdb[2] & 0x20;
      const bool fromDevice = cdb[2] & 0x08;
      const uint8_t tLength = cdb[2] & 0x03;
      AtaDir dir = AtaDir::None;
      // Protocol 3 or a zero T_LENGTH means no data phase; otherwise T_DIR picks the direction.
      if (protocol != 3 && tLength != 0) dir = fromDevice ? AtaDir::In : AtaDir::Out;
      if ((dir == AtaDir::In && !dirIn) || (dir == AtaDir::Out && !dirOut)) {
        FixedSense(r, 0x05, 0x24, 0x00);
        return {true, 0};
      }
      // The 28-bit registers come from the odd CDB bytes 4..14, and with the extend bit the high
      // bytes come from the bytes just before them.
      AtaRegs regs{cdb[4], cdb[6], cdb[8], cdb[10], cdb[12], cdb[13], cdb[14]};
      if (ext) {
        regs.featuresHi = cdb[3];
        regs.countHi = cdb[5];
        regs.lbaLowHi = cdb[7];
        regs.lbaMidHi = cdb[9];
        regs.lbaHighHi = cdb[11];
      }
      AtaOut o;
      const AtaExecResult res = AtaExec(regs, ext, dir, buf, dir == AtaDir::None ? 0 : r.length, o);
      if (res == AtaExecResult::BadRequest) {
        FixedSense(r, 0x05, 0x24, 0x00);
      } else if (o.Failed()) {
        AtaDescriptorSense(r, 0x0B, o, ext);
      } else if (ckCond) {
        // With CK_COND set, a successful command still returns the registers, under sense key
        // 0x01.
        AtaDescriptorSense(r, 0x01, o, ext);
      }
      return {true, 0};
    }
    case 0xF1:
    case 0xF3:
    case 0xF4:
    case 0xF5:
      // Vendor opcodes reach the bridge only on the bridge transport and with 0xFF in CDB byte 1.
      if (t != Transport::Bridge || cdb[1] != 0xFF) break;
      Bridge(r);
      return {true, 0};
    default:
      break;
  }
  FixedSense(r, 0x05, 0x20, 0x00);  // invalid command operation code
  return {true, 0};
}

// The "VRQ DISK" bridge: a task file, then the data, then status polls.
void SimDrive::Impl::Bridge(core::ScsiPassThroughRequest& r) {
  uint8_t* buf = static_cast<uint8_t*>(r.buffer);
  const bool dirIn = r.direction == core::DataDirection::In;
  const bool dirOut = r.direction == core::DataDirection::Out;
  switch (r.cdb[0]) {
    case 0xF1: {
      // The task file arrives as a 512-byte data-out block.
      if (!dirOut || r.length < 512) return FixedSense(r, 0x05, 0x24, 0x00);
      const uint8_t* tf = buf;
      // Command at byte 2, features at 3, LBA low/mid/high at 4..6, device at 7, high LBA bytes at
      // 8..10, high features at 11, count at 12..13; byte 20 equal to 1 marks a data-in command
      // and bytes 21..24 hold a big-endian length.
      bridgeRegs = AtaRegs{tf[3], tf[12], tf[4], tf[5], tf[6], tf[7], tf[2]};
      bridgeRegs.featuresHi = tf[11];
      bridgeRegs.countHi = tf[13];
      bridgeRegs.lbaLowHi = tf[8];
      bridgeRegs.lbaMidHi = tf[9];
      bridgeRegs.lbaHighHi = tf[10];
      bridgeDataIn = tf[20] == 1;
      bridgeLength = Be32(&tf[21]);
      bridgeHasTask = true;
      bridgeOut = AtaOut{};
      if (bridgeLength == 0) {
        // No data phase: the command runs now.
        bridgeHasTask = false;
        // A command with no data phase runs at once, and a malformed one is turned into an abort
        // status for the next poll.
        if (AtaExec(bridgeRegs, true, AtaDir::None, nullptr, 0, bridgeOut) ==
            AtaExecResult::BadRequest) {
          bridgeOut.status = 0x51;
          bridgeOut.error = 0x04;
        }
      }
      return;
    }
    case 0xF3:
    case 0xF4: {
      const bool in = r.cdb[0] == 0xF4;
      // The data length is a little-endian sector count in CDB bytes 11..12, times 512.
      const uint32_t length = ((uint32_t{r.cdb[12]} << 8) | r.cdb[11]) * 512u;
      // A data phase needs a pending task file of the same direction; without one the request gets
      // ASC 0x2C.
      if (!bridgeHasTask || bridgeDataIn != in) return FixedSense(r, 0x05, 0x2C, 0x00);
      if ((in ? !dirIn : !dirOut) || r.length < length) return FixedSense(r, 0x05, 0x24, 0x00);
      // The task is consumed before it runs, so a second data phase for the same task file is
      // refused.
      bridgeHasTask = false;
      const AtaExecResult res =
          AtaExec(bridgeRegs, true, in ? AtaDir::In : AtaDir::Out, buf, length, bridgeOut);
      if (res == AtaExecResult::BadRequest) {
        bridgeOut.status = 0x51;
        bridgeOut.error = 0x04;
      }
      if (bridgeOut.Failed()) {
        // An error byte with bit 0x40 set becomes a medium error (key 3, ASC 0x11); any other
        // failure becomes an aborted command.
        FixedSense(r, bridgeOut.error & 0x40 ? 0x03 : 0x0B, bridgeOut.error & 0x40 ? 0x11 : 0x00,
                   0x00);
      }
      return;
    }
    case 0xF5: {
      if (!dirIn || r.length < 16) return FixedSense(r, 0x05, 0x24, 0x00);
      // Every poll is counted, and it reports the registers of the last command run.
      ++bridgePolls;
      uint8_t s[16] = {};
      s[0] = bridgeOut.status;
      // Byte 1 reports busy only when the profile's bridge-busy fault is set.
      s[1] = profile.faults.bridgeBusy ? 0x01 : 0x00;
      s[2] = bridgeOut.error;
      s[3] = bridgeOut.count;
      s[4] = bridgeOut.lbaLow;
      s[5] = bridgeOut.lbaMid;
      s[6] = bridgeOut.lbaHigh;
      s[7] = bridgeOut.device;
      std::memcpy(buf, s, 16);
      return;
    }
    default:
      return FixedSense(r, 0x05, 0x20, 0x00);
  }
}

// ---------------------------------------------------------------- SimDrive

SimDrive::SimDrive(const DriveProfile& profile) : impl_(std::make_unique<Impl>(profile)) {}
SimDrive::~SimDrive() = default;

const DriveProfile& SimDrive::Profile() const { return impl_->profile; }
// Edits change the drive's own profile copy and take effect on the next transfer.
Faults& SimDrive::MutableFaults() { return impl_->profile.faults; }

// A count below 1 is raised to 1, and transfers are numbered from 0 again from this call.
void SimDrive::ArmTransferFault(int k, int count) {
  impl_->profile.faults.failTransferAt = k;
  impl_->profile.faults.failTransferCount = count < 1 ? 1 : count;
  impl_->transfersSinceArm = 0;
}

// Writes through the mapping layer while skipping the vendor channel, fault checks, the transfer
// log and the user-write count.
void SimDrive::PokeSector(uint32_t lba, const uint8_t* data512) {
  uint64_t uncounted = 0;
  impl_->l2p.Write(lba, 1, data512, uncounted);
}

void SimDrive::PeekSector(uint32_t lba, uint8_t* data512) const {
  // Reads stored data without logging or fault checks.
  impl_->PlainRead(lba, 1, data512);
}

const std::vector<TransferRecord>& SimDrive::Log() const { return impl_->log; }
void SimDrive::ClearLog() { impl_->log.clear(); }
uint64_t SimDrive::UserWriteCount() const { return impl_->userWrites; }

void SimDrive::PeekMemory(uint32_t address, uint8_t* data, uint32_t length) const {
  impl_->MemRead(address, data, length);
}
void SimDrive::PokeMemory(uint32_t address, const uint8_t* data, uint32_t length) {
  impl_->MemWrite(address, data, length);
}

uint8_t SimDrive::CodeMode() const { return impl_->codeMode; }
// The mode decides how Serves checks loaded code and where identification records are placed in a
// reply.
void SimDrive::SetCodeMode(uint8_t mode) { impl_->codeMode = mode; }
uint32_t SimDrive::BridgeStatusPollCount() const { return impl_->bridgePolls; }
const std::vector<MicrocodeRecord>& SimDrive::MicrocodeLog() const { return impl_->microcode; }

SimNand& SimDrive::Nand() { return impl_->nand; }
const std::vector<LoadCodeRecord>& SimDrive::LoadCodeLog() const { return impl_->loadCodeLog; }
SimDrive::Impl& SimDrive::impl() { return *impl_; }

}  // namespace talvo::sim
