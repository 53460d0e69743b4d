#include "sim/firmware/host_area.h"

#include <cstring>

#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

constexpr uint32_t kHeaderBytes = 512;

struct MemoryRegion {
  uint32_t first, last;
};
constexpr MemoryRegion kMemoryMap[] = {
    {0x00000000, 0x0007FFFF},  // SRAM: code, data, the DgISP load addresses 0xE400 and 0xF400
    {0x40000000, 0x4FFFFFFF},  // DRAM buffer: tables, cache information, parameter block
    {0x50000000, 0x5000FFFF},  // registers, the register window at 0x5000A000 among them
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t BodySum(const uint8_t* image, size_t bytes) {
  uint32_t sum = 0;
  for (size_t i = kHeaderBytes; i < bytes; ++i) sum += image[i];
  return sum;
}

// The image length a header announces; 0 when the header is not one of this firmware's.
uint32_t AnnouncedBlocks(const uint8_t* header) {
  if (std::memcmp(header, kMicrocodeMagic, 8) != 0) return 0;
  const uint32_t blocks = Le32(header + 16);
  return blocks >= 2 && blocks <= 0xFFFF ? blocks : 0;
}

std::string RevisionOf(const uint8_t* header) {
  std::string revision(reinterpret_cast<const char*>(header + 8), 8);
  while (!revision.empty() && (revision.back() == ' ' || revision.back() == '\0')) {
    revision.pop_back();
  }
  return revision;
}

// The segment address a memory command carries and the sector count of its block, which must
// agree with the data phase.
bool MemoryCommandFits(const SimDrive::Impl& drive, uint32_t count) {
  const uint32_t sectors = (uint32_t{drive.block[10]} << 8) | drive.block[11];
  return sectors == count && InControllerMemoryMap(Be32(&drive.block[4]), uint64_t{count} * 512);
}

}  // namespace

bool InControllerMemoryMap(uint32_t address, uint64_t length) {
  if (length == 0) return false;
  const uint64_t last = uint64_t{address} + length - 1;
  for (const MemoryRegion& region : kMemoryMap) {
    if (address >= region.first && last <= region.last) return true;
  }
  return false;
}

std::vector<uint8_t> BuildMicrocodeImage(const std::string& ataRevision, uint32_t blocks) {
  if (blocks < 2) blocks = 2;
  std::vector<uint8_t> image(size_t{blocks} * 512, 0);
  std::memcpy(image.data(), kMicrocodeMagic, 8);
  for (size_t i = 0; i < 8; ++i) image[8 + i] = i < ataRevision.size() ? ataRevision[i] : ' ';
  PutLe32(&image[16], blocks);
  uint64_t state = StableHash("microcode@" + ataRevision) | 1;
  for (size_t i = kHeaderBytes; i < image.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    image[i] = static_cast<uint8_t>(state);
  }
  PutLe32(&image[20], BodySum(image.data(), image.size()));
  return image;
}

AtaExecResult HostDownloadMicrocode(SimDrive::Impl& drive, const AtaRegs& r, AtaDir dir,
                                    const uint8_t* data, uint32_t length, AtaOut& o) {
  const DriveProfile& profile = drive.profile;
  HostAreaState& host = drive.host;
  auto forget = [&] {
    host.image.clear();
    host.expectedBlocks = 0;
  };
  auto abort = [&] {
    forget();
    o.status = 0x51;
    o.error = 0x04;
    return AtaExecResult::Done;
  };

  MicrocodeRecord rec;
  rec.subcommand = r.features;
  if (rec.subcommand == 0x0F) {
    drive.microcode.push_back(rec);
    drive.LogTransfer(TransferRecord::Other, 0, 0, host.activationPending);
    if (!profile.microcodeSupported || !host.activationPending) return abort();
    host.activationPending = false;
    drive.profile.ataFirmwareRevision = host.pendingRevision;
    drive.ProfileChanged();
    o.count = 2;  // activated
    return AtaExecResult::Done;
  }
  rec.blocks = static_cast<uint16_t>(r.count | (r.lbaLow << 8));
  rec.offset = static_cast<uint16_t>(r.lbaMid | (r.lbaHigh << 8));
  const uint32_t bytes = rec.blocks * 512u;
  if (dir != AtaDir::Out || length < bytes) return AtaExecResult::BadRequest;
  rec.data.assign(data, data + bytes);
  drive.microcode.push_back(rec);
  drive.LogTransfer(TransferRecord::Other, rec.offset, rec.blocks, true);

  const bool dma = r.command == 0x93;
  if (!profile.microcodeSupported || (dma && !profile.microcodeDma)) return abort();
  if (rec.blocks == 0) return abort();

  if (rec.subcommand == 0x07) {
    // The whole image in one command, applied at once.
    forget();
    host.activationPending = false;
    if (rec.blocks < 2 || AnnouncedBlocks(data) != rec.blocks) return abort();
    if (BodySum(data, bytes) != Le32(data + 20)) {
      o.status = 0x51;
      o.error = 0x40;
      return AtaExecResult::Done;
    }
    drive.profile.ataFirmwareRevision = RevisionOf(data);
    drive.ProfileChanged();
    o.count = 0;
    return AtaExecResult::Done;
  }
  if (rec.subcommand != 0x03 && rec.subcommand != 0x0E) return abort();
  if (rec.subcommand == 0x03 && !profile.microcodeSegmented) return abort();
  if (rec.blocks > profile.microcodeMaxBlocks) return abort();

  if (rec.offset == 0) {
    // A first segment starts a new download; its header announces the image.
    forget();
    host.activationPending = false;
    host.expectedBlocks = AnnouncedBlocks(data);
    if (host.expectedBlocks == 0) return abort();
  } else if (host.expectedBlocks == 0 || rec.offset != host.image.size() / 512) {
    return abort();  // out of order, or no download in progress
  }
  host.image.insert(host.image.end(), data, data + bytes);
  const uint32_t received = static_cast<uint32_t>(host.image.size() / 512);
  if (received > host.expectedBlocks) return abort();
  if (received < host.expectedBlocks) {
    if (rec.blocks < profile.microcodeMinBlocks) return abort();
    o.count = 1;  // more segments expected
    return AtaExecResult::Done;
  }
  // The image is complete: its checksum decides.
  const bool good = BodySum(host.image.data(), host.image.size()) == Le32(&host.image[20]);
  const std::string revision = RevisionOf(host.image.data());
  forget();
  if (!good) {
    o.status = 0x51;
    o.error = 0x40;  // the image was received but rejected: an error, not an abort
    return AtaExecResult::Done;
  }
  if (rec.subcommand == 0x03) {
    drive.profile.ataFirmwareRevision = revision;
    drive.ProfileChanged();
    o.count = 2;  // applied
  } else {
    host.activationPending = true;
    host.pendingRevision = revision;
    o.count = 3;  // saved, activation pending
  }
  return AtaExecResult::Done;
}

std::optional<IoResult> HostDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                   std::vector<uint8_t>& reply) {
  switch (op) {
    case 0x2A:  // read controller memory
      if (!MemoryCommandFits(drive, count)) return IoResult::Aborted;
      drive.MemRead(Be32(&drive.block[4]), reply.data(), count * 512);
      return IoResult::Ok;
    case 0xC1:  // PMIC read: the three codes, and the tag at the end of the sector
      std::memcpy(reply.data(), drive.host.pmicCodes, 3);
      if (drive.profile.pmicTag && reply.size() >= 512) std::memcpy(&reply[508], "PMIC", 4);
      return IoResult::Ok;
    default:
      return std::nullopt;
  }
}

std::optional<IoResult> HostDataOut(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                    const uint8_t* in) {
  switch (op) {
    case 0x2B:  // write controller memory
      if (!MemoryCommandFits(drive, count)) return IoResult::Aborted;
      drive.MemWrite(Be32(&drive.block[4]), in, count * 512);
      return IoResult::Ok;
    case 0xC0:  // PMIC setup: tagged data, a code of 0 leaves its rail as it is
      if (std::memcmp(in, "PMIC", 4) != 0) return IoResult::Aborted;
      for (int rail = 0; rail < 3; ++rail) {
        if (in[16 + rail] != 0) drive.host.pmicCodes[rail] = in[16 + rail];
      }
      return IoResult::Ok;
    default:
      return std::nullopt;
  }
}

}  // namespace talvo::sim
