// The boot area of the simulated firmware: LoadCode (0x27), JumpToCode (0x28) and ResetCpu
// (0x2C), the loader images they accept, and the system-area pages of the factory image that the
// ROM-debug chain reads.
#include "sim/firmware/boot_area.h"

#include <algorithm>
#include <cstring>

#include "sim/dgisp_packages.h"
#include "sim/firmware/firmware_area.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

constexpr size_t kLoaderHeadBytes = 32;
constexpr size_t kImageHeaderBytes = 1024;
// RAM ends where the register space begins; a reset loses everything below it.
constexpr uint32_t kRamEnd = 0x50000000;

const char* LoaderTag(LoaderKind kind) {
  return kind == LoaderKind::MpIsp ? "QN5870 MPISP" : "QN5870 ROMDEBUG";
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// FNV-1a over the code after the head: a piece lost or loaded at the wrong place changes it.
uint32_t Checksum(const uint8_t* data, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

uint8_t FillByte(uint64_t seed, size_t i) {
  uint64_t x = seed + i * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  return static_cast<uint8_t>(x >> 40);
}

// The kind of loader RAM holds at `address`, checked as the boot ROM would before jumping.
bool LoaderInRam(const SimDrive::Impl& d, uint32_t address, LoaderKind& kind) {
  uint8_t head[kLoaderHeadBytes];
  d.MemRead(address, head, sizeof head);
  if (std::memcmp(head, LoaderTag(LoaderKind::MpIsp), 13) == 0) {
    kind = LoaderKind::MpIsp;
  } else if (std::memcmp(head, LoaderTag(LoaderKind::RomDebug), 16) == 0) {
    kind = LoaderKind::RomDebug;
  } else {
    return false;
  }
  const uint32_t length = Le32(head + 20);
  if (Le32(head + 16) != address || length < kLoaderHeadBytes || length > (16u << 20)) return false;
  std::vector<uint8_t> code(length);
  d.MemRead(address, code.data(), length);
  return Checksum(code.data() + kLoaderHeadBytes, length - kLoaderHeadBytes) == Le32(head + 24);
}

// A reset: RAM is lost (loaded code, diagnostic packages, the ROM-debug tables); the register
// window is hardware and stays.
void ForgetRam(SimDrive::Impl& d) {
  for (auto it = d.memory.begin(); it != d.memory.end();) {
    it = (it->first << 12) < kRamEnd ? d.memory.erase(it) : std::next(it);
  }
}

std::optional<IoResult> BootDataIn(SimDrive::Impl& d, uint8_t op, uint32_t,
                                   std::vector<uint8_t>& reply) {
  if (op != 0x2C) return std::nullopt;
  // Forced: the boot ROM answers next. Plain: the ROM boots the drive's own firmware, unless the
  // drive came up in ROM code, which means it has none the ROM can start.
  const bool force = d.block[2] == 1 && !d.profile.faults.ignoreForcedReset;
  d.codeMode = force || d.profile.codeMode == 0 ? 0 : 2;
  ForgetRam(d);
  const auto status = BuildStatusSector(d.profile, d.codeMode);
  std::copy_n(status.begin(), std::min(status.size(), reply.size()), reply.begin());
  return IoResult::Ok;
}

std::optional<IoResult> BootDataOut(SimDrive::Impl& d, uint8_t op, uint32_t count,
                                    const uint8_t* in) {
  const uint32_t address = Le32(&d.block[6]);
  const uint32_t length = count * 512u;
  if (op == 0x27) {
    d.loadCodeLog.push_back({address, count});
    d.MemWrite(address, in, length);
    return IoResult::Ok;
  }
  if (op != 0x28) return std::nullopt;
  // Only the boot ROM jumps, and only into a loader built for the address, whose first sector
  // is what the command carries.
  if (d.codeMode != 0) return IoResult::Aborted;
  LoaderKind kind;
  if (!LoaderInRam(d, address, kind)) return IoResult::Aborted;
  std::vector<uint8_t> first(std::min<uint32_t>(length, 512));
  d.MemRead(address, first.data(), static_cast<uint32_t>(first.size()));
  if (!std::equal(first.begin(), first.end(), in)) return IoResult::Aborted;
  if (kind == LoaderKind::MpIsp) {
    d.codeMode = 1;
    return IoResult::Ok;
  }
  // The ROM-debug loader runs only at its own address and needs its parameter block.
  uint8_t magic[10];
  d.MemRead(kParameterBlockAddress, magic, sizeof magic);
  if (address != kRomDebugLoadAddress || std::memcmp(magic, "QN5870PARA", 10) != 0) {
    return IoResult::Aborted;
  }
  d.codeMode = 3;
  return IoResult::Ok;
}

}  // namespace

extern const FirmwareArea kBootArea = {"boot", BootDataIn, BootDataOut};

std::vector<uint8_t> LoaderCode(LoaderKind kind, uint32_t address, size_t length) {
  length = std::max(length, kLoaderHeadBytes);
  std::vector<uint8_t> code(length, 0);
  const char* tag = LoaderTag(kind);
  std::memcpy(code.data(), tag, std::strlen(tag));
  Put32(&code[16], address);
  Put32(&code[20], static_cast<uint32_t>(length));
  const uint64_t seed = StableHash(std::string(tag) + "@" + std::to_string(address));
  for (size_t i = kLoaderHeadBytes; i < length; ++i) code[i] = FillByte(seed, i);
  Put32(&code[24], Checksum(code.data() + kLoaderHeadBytes, length - kLoaderHeadBytes));
  return code;
}

std::vector<uint8_t> LoaderImageFile(LoaderKind kind, uint32_t address, size_t codeLength) {
  std::vector<uint8_t> file(kImageHeaderBytes, 0);
  std::memcpy(file.data(), kind == LoaderKind::MpIsp ? "MPISP" : "ROMDBG", 5);
  Put32(&file[6], address);
  const auto code = LoaderCode(kind, address, codeLength);
  file.insert(file.end(), code.begin(), code.end());
  return file;
}

std::vector<uint8_t> ParameterTableFile(const DriveProfile& profile) {
  // The table the controller's CardInfo is built from: the same head, the drive's geometry.
  std::vector<uint8_t> table = BuildCardInfo(profile);
  std::fill(table.begin() + 512, table.end(), 0);
  return table;
}

std::vector<uint8_t> SeedTableFile() {
  std::vector<uint8_t> seed(1024);
  std::memcpy(seed.data(), "SEEDTAB", 7);
  for (size_t i = 16; i < seed.size(); ++i) seed[i] = FillByte(0x5EED, i);
  return seed;
}

uint16_t CacheBlock(const DriveProfile& profile) {
  return static_cast<uint16_t>(GeometryOf(profile).firstFblock + 9);
}

bool BootAreaFactoryPage(const DriveProfile& profile, uint8_t sectorsPerPlane, const NandAddress& a,
                         std::vector<uint8_t>& data, std::vector<uint8_t>& spare) {
  const FlashGeometry g = GeometryOf(profile);
  const uint16_t first = g.firstFblock;
  const uint16_t last = g.systemAreaLastBlock;
  // The first F-block itself is left to the flash tools (it reads erased, as it always has).
  if (a.block <= first || a.block > last) return false;
  const int offset = a.block - first;
  const bool home = a.plane == 0 && a.ce == 0 && a.channel == 0;
  // Cache copies: sequence 5, 9, then the live one reporting 0, then an older 7.
  struct CacheCopy {
    int offset;
    uint32_t sequence;
  };
  static constexpr CacheCopy kCopies[] = {{3, 5}, {6, 9}, {9, 0}, {12, 7}};
  const CacheCopy* cache = nullptr;
  for (const CacheCopy& c : kCopies) {
    if (c.offset == offset) cache = &c;
  }
  const bool live = cache && cache->sequence == 0;
  const bool written = (a.page == 0 && home) || (live && a.page < kCachePages);
  if (!written) return false;

  data.assign(size_t{sectorsPerPlane} * 512, 0);
  spare.assign(512, 0);
  const uint64_t seed = StableHash(profile.serial + "/sysarea") + a.block * 0x10001ull +
                        a.page * 0x101ull + (a.plane << 8) + (a.ce << 4) + a.channel;
  for (size_t i = 0; i < data.size(); ++i) data[i] = FillByte(seed, i);
  if (a.page == 0 && home) {
    static constexpr uint16_t kTags[] = {kTagBlockState1, kTagBlockState2, kTagBlockState0, 0x1234};
    const uint16_t tag = kTags[offset % 4];
    spare[37] = static_cast<uint8_t>(tag);
    spare[38] = static_cast<uint8_t>(tag >> 8);
  }
  if (cache) {
    spare[16] = kSpareBlockKindCache;
    Put32(&spare[18], cache->sequence);
  }
  return true;
}

}  // namespace talvo::sim
