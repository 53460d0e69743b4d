#include "sim/firmware_records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "sim/firmware/boot_area.h"
#include "sim/firmware/orphan_tables.h"
#include "sim/nand/sim_nand.h"

namespace talvo::sim {
namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
// ATA strings: space padded, the first character of each pair in the word's high byte.
void PutAtaString(std::vector<uint8_t>& b, int firstWord, int words, const std::string& text) {
  for (int i = 0; i < words * 2; ++i) {
    char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    b[firstWord * 2 + (i ^ 1)] = static_cast<uint8_t>(c);
  }
}
void PutWord(std::vector<uint8_t>& b, int word, uint16_t v) { Put16(b, word * 2, v); }

// A plausible 6-byte NAND ID per maker (maker code first).
void FlashIdFor(uint8_t maker, uint8_t out[6]) {
  static const uint8_t kIds[][6] = {
      {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2}, {0xEC, 0x3C, 0xA4, 0x93, 0x7E, 0x50},
      {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00}, {0xAD, 0x3C, 0x98, 0x83, 0x79, 0x20},
      {0x45, 0x3C, 0x98, 0xB3, 0x76, 0xF2}, {0x89, 0xC4, 0x08, 0x32, 0xA6, 0x00},
  };
  for (const auto& id : kIds) {
    if (id[0] == maker) {
      std::memcpy(out, id, 6);
      return;
    }
  }
  const uint8_t generic[6] = {maker, 0x3C, 0x90, 0x93, 0x76, 0x50};
  std::memcpy(out, generic, 6);
}

const char kParameterMagic[] = "QN5870PARA";
constexpr uint32_t kRatedEraseCycles = 3000;

// The wear of the drive's data blocks, shared by the erase-count table and SMART.
uint32_t BaseEraseCount(const DriveProfile& p) {
  Rng rng{StableHash(p.serial + "/erase")};
  return 100 + rng.Below(1500);
}

}  // namespace

uint64_t StableHash(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

FlashGeometry GeometryOf(const DriveProfile& profile) {
  FlashGeometry g;
  g.channels =
      static_cast<uint8_t>(std::popcount(static_cast<unsigned>(profile.channelMask & 0x0F)));
  g.ces = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(profile.ceMask)));
  if (g.channels == 0) g.channels = 1;
  if (g.ces == 0) g.ces = 1;
  g.diesPerCe = std::max<uint8_t>(1, profile.diesPerCe);
  g.sectorsPerHblock =
      uint32_t{g.sectorsPerPlane} * g.planes * g.pagesPerBlock * g.channels * g.ces * g.diesPerCe;
  // Enough H-blocks for the user capacity plus about 7% over-provisioning, all in F-blocks after
  // the system area and the spare pool.
  uint64_t hblocks = (profile.capacitySectors + g.sectorsPerHblock - 1) / g.sectorsPerHblock;
  hblocks += hblocks * 7 / 100 + 1;
  g.totalHblock = static_cast<uint16_t>(std::min<uint64_t>(hblocks, 0xF000));
  g.totalFblock = static_cast<uint16_t>(g.totalHblock + g.firstFblock + g.spareBlocks);
  g.systemAreaLastBlock = profile.systemAreaLastBlock != 0
                              ? profile.systemAreaLastBlock
                              : static_cast<uint16_t>(g.firstFblock + kSystemAreaBlocks - 1);
  g.firstSlcBlock = static_cast<uint16_t>(g.systemAreaLastBlock + 1);
  // An SLC cache of 48 blocks, an eighth of the blocks after the system area on a small drive
  // (three at least, so one fold has its sources).
  g.firstTlcBlock = static_cast<uint16_t>(g.firstSlcBlock +
                                          std::clamp((g.totalFblock - g.firstSlcBlock) / 8, 3, 48));
  Rng rng{StableHash(profile.serial)};
  g.vendorBadBlocks = static_cast<uint16_t>(2 + rng.Below(9));
  g.pretestBadBlocks = static_cast<uint16_t>(rng.Below(4));
  g.runtimeBadBlocks = static_cast<uint16_t>(rng.Below(3));
  if (profile.runtimeBadBlocks) g.runtimeBadBlocks = *profile.runtimeBadBlocks;
  return g;
}

std::vector<uint8_t> BuildIdentify(const DriveProfile& p) {
  std::vector<uint8_t> b(512, 0);
  const uint64_t cap = p.capacitySectors;
  PutWord(b, 0, 0x0040);  // fixed, non-removable
  PutWord(b, 1, 16383);
  PutWord(b, 2, 0xC837);  // specific configuration: bytes are each other's complement
  PutWord(b, 3, 16);
  PutWord(b, 6, 63);
  PutAtaString(b, 10, 10, p.serial);
  PutAtaString(b, 23, 4, p.ataFirmwareRevision);
  PutAtaString(b, 27, 20, p.model);
  PutWord(b, 47, 0x8010);
  PutWord(b, 49, 0x2F00);  // DMA, LBA, IORDY
  PutWord(b, 50, 0x4000);
  PutWord(b, 53, 0x0007);
  PutWord(b, 54, 16383);
  PutWord(b, 55, 16);
  PutWord(b, 56, 63);
  Put32(b, 57 * 2, 16383u * 16 * 63);
  PutWord(b, 59, 0x0110);
  const uint32_t cap28 = static_cast<uint32_t>(std::min<uint64_t>(cap, 0x0FFFFFFF));
  Put32(b, 60 * 2, cap28);
  PutWord(b, 63, 0x0407);
  PutWord(b, 64, 0x0003);
  PutWord(b, 65, 120);
  PutWord(b, 66, 120);
  PutWord(b, 67, 120);
  PutWord(b, 68, 120);
  PutWord(b, 69, p.microcodeDma ? 0x0100 : 0);  // DOWNLOAD MICROCODE DMA supported
  PutWord(b, 75, 31);
  PutWord(b, 76, 0x870E);  // SATA gen 1..3, NCQ, host power management, phy events
  PutWord(b, 77, 0x0006);
  PutWord(b, 78, 0x0144);
  PutWord(b, 79, 0x0040);
  PutWord(b, 80, 0x03F0);  // ATA/ATAPI-4 .. ACS-2
  PutWord(b, 81, 0x0110);
  PutWord(b, 82, 0x746B);
  // 48-bit addressing (bit 10), FLUSH CACHE (EXT), DOWNLOAD MICROCODE (bit 0)
  PutWord(b, 83, p.microcodeSupported ? 0x7501 : 0x7500);
  PutWord(b, 84, 0x6163);
  PutWord(b, 85, 0x7469);
  PutWord(b, 86, 0xB401);
  PutWord(b, 87, 0x6163);
  PutWord(b, 88, 0x407F);  // UDMA 0..6 supported, mode 6 selected
  PutWord(b, 89, 2);
  PutWord(b, 90, 2);
  for (int i = 0; i < 4; ++i) PutWord(b, 100 + i, static_cast<uint16_t>(cap >> (16 * i)));
  PutWord(b, 106, 0x4000);
  PutWord(b, 119, p.microcodeSegmented ? 0x4010 : 0x4000);  // segmented DOWNLOAD MICROCODE
  PutWord(b, 120, p.microcodeSegmented ? 0x4010 : 0x4000);
  PutWord(b, 128, 0x0021);
  PutWord(b, 169, 0x0001);  // TRIM
  PutWord(b, 217, 0x0001);  // non-rotating medium
  PutWord(b, 222, 0x101F);
  PutWord(b, 234, p.microcodeMinBlocks);  // DOWNLOAD MICROCODE segment: at least this many
  PutWord(b, 235, p.microcodeMaxBlocks);  // and at most this many blocks
  // Word 255: signature 0xA5 and a checksum making the 512 bytes sum to zero.
  b[510] = 0xA5;
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum += b[i];
  b[511] = static_cast<uint8_t>(-sum);
  return b;
}

void ComposeStatusSector(const DriveProfile& p, uint8_t codeMode, uint8_t* out512) {
  std::memset(out512, 0, 512);
  const char* name = codeMode == 2   ? "ISP"
                     : codeMode == 1 ? "MPISP"
                     : codeMode == 3 ? "ROMDE"
                                     : "ROM";
  std::memcpy(out512, name, std::strlen(name));
  std::memcpy(out512 + 46, p.signature.data(), std::min<size_t>(p.signature.size(), 16));
  // The running revision beside the code name, as the firmware would show it to a terminal.
  std::memcpy(out512 + 16, p.firmwareRevision.data(),
              std::min<size_t>(p.firmwareRevision.size(), 16));
}

std::vector<uint8_t> BuildStatusSector(const DriveProfile& p, uint8_t codeMode) {
  std::vector<uint8_t> b(512);
  ComposeStatusSector(p, codeMode, b.data());
  return b;
}

std::vector<uint8_t> RevisionField(const std::string& revision) {
  std::vector<uint8_t> b(16, 0);
  for (size_t i = 0; i < 16 && i < revision.size(); ++i) b[i] = revision[i];
  return b;
}

std::vector<uint8_t> BuildCardInfo(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> b(1024, 0);
  // Bytes 0..10 are the head of the flash parameter table this record is built from.
  std::memcpy(b.data(), kParameterMagic, 10);
  b[10] = p.flashMaker;
  b[0x0B] = static_cast<uint8_t>(0x11 | (g.diesPerCe > 1 ? 0x04 : 0));  // interleave, SLC mode
  b[0x0C] = 0x26;      // TLC, synchronous, multi-plane
  b[0x0D] = 0x1B;      // multi-plane read/program, cache read/program
  b[0x10] = p.ceMask;  // CE map: populated chip enables, then populated channels
  b[0x11] = p.channelMask & 0x0F;
  b[0x12] = g.ces;
  b[0x13] = g.planes;
  b[0x14] = g.channels;
  b[0x15] = g.ces;
  b[0x16] = static_cast<uint8_t>(g.channels * g.ces);
  b[0x17] = g.diesPerCe;
  b[0x18] = 0x28;
  b[0x19] = 0x10;
  b[0x1A] = 9;  // page number register width: 384 pages need 9 bits
  b[0x1B] = 1;
  // System block indexes: MPInfo, four Info, four ISP, Index, Bad Info, Log.
  const uint8_t sys[12] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x01, 0x0C};
  std::memcpy(&b[0x20], sys, 12);
  Put16(b, 0x30, g.firstFblock);
  Put16(b, 0x32, g.totalFblock);
  Put16(b, 0x34, g.totalHblock);
  Put16(b, 0x36, static_cast<uint16_t>(g.totalFblock * g.diesPerCe));
  Put16(b, 0x38, g.totalFblock);
  Put16(b, 0x3A, g.spareBlocks);
  Put16(b, 0x3C, g.vendorBadBlocks);
  Put16(b, 0x3E, g.pretestBadBlocks);
  b[0x40] = static_cast<uint8_t>(g.sectorsPerPlane / 2);
  b[0x41] = g.sectorsPerPlane;
  b[0x42] = static_cast<uint8_t>(g.sectorsPerPlane / 2);
  b[0x43] = g.sectorsPerPlane;
  Put16(b, 0x44, g.pagesPerBlock);
  Put32(b, 0x4C, g.sectorsPerHblock);
  // Start pages of the Info Blocks' keyed tables, as the NAND image lays them out.
  for (int key = 1; key <= 7; ++key) b[0x6F + key] = InfoTableStartPage(g.sectorsPerPlane, key);
  Put16(b, 0xB8, g.systemAreaLastBlock);
  Put16(b, 0xBA, g.firstTlcBlock);
  PutOrphanCardFields(p, b);  // where the orphan tables' entries lie
  for (size_t i = 0; i < 4 && i < p.cardOemTag.size(); ++i) b[416 + i] = p.cardOemTag[i];
  const auto rev = RevisionField(p.firmwareRevision);
  std::copy(rev.begin(), rev.end(), b.begin() + 512);
  return b;
}

std::vector<uint8_t> BuildFlashIdBlock(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> b(2048, 0);
  Put16(b, 0x10, g.runtimeBadBlocks);
  b[0x0A] = p.runMode.value_or(p.codeMode);
  b[0x12] = p.systemOperationFlag;
  uint8_t id[6];
  FlashIdFor(p.flashMaker, id);
  uint8_t otherId[6];
  FlashIdFor(p.flashMaker == 0xEC ? 0x98 : 0xEC, otherId);
  for (int ce = 0; ce < 8; ++ce) {
    if (!(p.ceMask & (1u << ce))) continue;
    for (int ch = 0; ch < 4; ++ch) {
      if (!(p.channelMask & (1u << ch))) continue;
      std::memcpy(&b[48 + 32 * ce + 8 * ch], ce == p.flashIdMismatchCe ? otherId : id, 6);
    }
  }
  // The flash parameter table copy: laid out like CardInfo, from byte 336.
  const auto card = BuildCardInfo(p);
  std::copy(card.begin(), card.end(), b.begin() + 336);  // 336 + 1024 fits in the 2048 bytes
  if (!p.parameterMagic) std::fill(b.begin() + 336, b.begin() + 346, 0);
  // The parameter table lists the populated channels before the populated chip enables.
  b[352] = p.channelMask & 0x0F;
  b[353] = p.ceMask;
  b[346] = p.flashMaker;
  return b;
}

std::vector<uint8_t> BuildSmartData(const DriveProfile& p) {
  std::vector<uint8_t> b(512, 0);
  Put16(b, 0, 0x0010);
  Rng rng{StableHash(p.serial + "/smart")};
  const FlashGeometry g = GeometryOf(p);
  const uint64_t hours = 200 + rng.Below(20000);
  const uint64_t cycles = 20 + rng.Below(3000);
  const uint64_t hostWrites = hours * (50 + rng.Below(400)) * 65536;  // sectors
  const uint32_t wear = BaseEraseCount(p) + 30;  // mean of the table's data blocks
  // The wear split between the TLC pool and the SLC cache, which takes every write first.
  const uint64_t tlcErases = p.tlcEraseCount.value_or(wear / 3);
  const uint64_t slcErases = p.slcEraseCount.value_or(static_cast<uint16_t>(wear * 4));
  struct Attr {
    uint8_t id;
    uint16_t flags;
    uint8_t current, worst;
    uint64_t raw;
  };
  const uint8_t temperature = static_cast<uint8_t>(30 + rng.Below(20));
  const Attr attrs[] = {
      {0x01, 0x000B, 100, 100, 0},
      {0x05, 0x0013, 100, 100, g.runtimeBadBlocks},
      {0x09, 0x0012, 100, 100, hours},
      {0x0C, 0x0012, 100, 100, cycles},
      // SLC cache erases in raw bytes 2..3, the least erased SLC block's count below them.
      {0xA5, 0x0012, 100, 100, slcErases << 16 | slcErases / 2},
      {0xA7, 0x0022, 100, 100, wear},
      {0xA8, 0x0012, 100, 100, tlcErases},
      {0xA9, 0x0003, 100, 100, 100 - wear * 100 / kRatedEraseCycles},
      {0xAD, 0x0012, 100, 100, wear},
      {0xAF, 0x0033, 100, 100, 0},
      {0xB1, 0x0013, 100, 100, rng.Below(200)},
      {0xC0, 0x0012, 100, 100, rng.Below(50)},
      {0xC2, 0x0022, static_cast<uint8_t>(100 - temperature), 30,
       temperature | (uint64_t{temperature} + 10) << 16},
      {0xC7, 0x0032, 100, 100, 0},
      {0xF1, 0x0032, 100, 100, hostWrites},
      {0xF2, 0x0032, 100, 100, hostWrites * 11 / 10},
  };
  size_t at = 2;
  for (const Attr& a : attrs) {
    b[at] = a.id;
    Put16(b, at + 1, a.flags);
    b[at + 3] = a.current;
    b[at + 4] = a.worst;
    for (int i = 0; i < 6; ++i) b[at + 5 + i] = (a.raw >> (8 * i)) & 0xFF;
    at += 12;
  }
  b[362] = 0x00;  // off-line collection status
  b[367] = 0x7B;  // off-line data collection capability
  Put16(b, 368, 0x0003);
  b[370] = 0x01;  // error logging supported
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum += b[i];
  b[511] = static_cast<uint8_t>(-sum);
  return b;
}

namespace {

// The erase-count table and the bad blocks it lists. Every card-info and flash-ID reply looks for
// the failed blocks (the orphan fields of card info), so the last table built is kept, keyed by
// everything it is made from, with its bad blocks found once.
struct EraseCountTable {
  std::string serial;
  uint16_t firstFblock = 0, count = 0;
  std::vector<uint16_t> failedBlocks;  // the profile's own, part of the key
  std::vector<uint8_t> table;
  std::vector<uint16_t> bad;  // blocks whose entry is 0xFFFF, in block order
};

const EraseCountTable& EraseCountsOf(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  const uint16_t count = std::min<uint16_t>(g.totalFblock, 8192);
  thread_local EraseCountTable last;
  if (!last.table.empty() && last.serial == p.serial && last.firstFblock == g.firstFblock &&
      last.count == count && last.failedBlocks == p.failedBlocks) {
    return last;
  }
  std::vector<uint8_t> b(33 * 512, 0);
  Rng rng{StableHash(p.serial + "/erase")};
  rng.Next();  // the draw BaseEraseCount made
  const uint32_t base = BaseEraseCount(p);
  for (uint16_t block = 0; block < count; ++block) {
    uint16_t entry;
    if (block >= g.firstFblock && rng.Below(400) == 0) {
      entry = 0xFFFF;  // bad block
    } else {
      uint32_t ec = block < g.firstFblock ? base / 4 + rng.Below(10) : base + rng.Below(60);
      entry = static_cast<uint16_t>(ec & 0x7FFF);
      if (block >= g.firstFblock && rng.Below(50) == 0) entry |= 0x8000;  // SLC-mode block
    }
    Put16(b, block * 2u, entry);
  }
  for (uint16_t block : p.failedBlocks) {
    if (block < count) Put16(b, block * 2u, 0xFFFF);
  }
  Put16(b, 16384, count);
  std::vector<uint16_t> bad;
  for (uint16_t block = 0; block < count; ++block) {
    if (b[block * 2u] == 0xFF && b[block * 2u + 1] == 0xFF) bad.push_back(block);
  }
  last =
      EraseCountTable{p.serial, g.firstFblock, count, p.failedBlocks, std::move(b), std::move(bad)};
  return last;
}

}  // namespace

std::vector<uint8_t> BuildEraseCounts(const DriveProfile& p) { return EraseCountsOf(p).table; }

std::vector<uint16_t> FailedBlocks(const DriveProfile& p) { return EraseCountsOf(p).bad; }

std::vector<uint8_t> BuildCidOption(const DriveProfile& p) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data(), "CIDOPT", 6);
  Rng rng{StableHash(p.serial + "/cid")};
  // Option bytes the CID table names: a small header then option flags.
  b[32] = 0x01;  // version
  b[33] = p.flashMaker;
  b[34] = static_cast<uint8_t>(GeometryOf(p).channels);
  b[35] = static_cast<uint8_t>(GeometryOf(p).ces);
  for (int i = 36; i < 160; ++i) b[i] = static_cast<uint8_t>(rng.Below(4) == 0 ? rng.Next() : 0);
  return b;
}

std::vector<uint8_t> BuildErrorLog(const DriveProfile& p) {
  std::vector<uint8_t> b(1024, 0);
  Rng rng{StableHash(p.serial + "/errlog")};
  Put16(b, 0, static_cast<uint16_t>(rng.Below(30)));
  Put16(b, 2, static_cast<uint16_t>(rng.Below(5)));
  Put16(b, 4, static_cast<uint16_t>(rng.Below(10)));
  Put16(b, 6, static_cast<uint16_t>(rng.Below(3)));
  Put32(b, 16, rng.Below(100));
  Put32(b, 20, rng.Below(40));
  return b;
}

std::vector<uint8_t> BuildVariableTable(const DriveProfile& p) {
  std::vector<uint8_t> b(1024, 0);
  Put32(b, 0, static_cast<uint32_t>(StableHash(p.firmwareRevision)));
  if (p.faults.untaggedVariableTable) {
    Put32(b, 24, 0xDEAD0000);
    return b;
  }
  Put32(b, 24, kBlockStateMapAddress);
  std::memcpy(&b[1016], "Variable", 8);
  return b;
}

std::vector<uint8_t> BuildBadBlockInfo(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> b(16 * 512, 0);
  Rng rng{StableHash(p.serial + "/markbad")};
  int n = g.runtimeBadBlocks + static_cast<int>(rng.Below(4));
  // A test that sets the count gets every record layout: the reasons then take turns.
  const bool set = p.badBlocks.runTime >= 0;
  if (set) n = std::min(p.badBlocks.runTime, 511);
  static const uint8_t kReasons[] = {0x00, 0x80, 0xE0, 0xE1, 0xFE, 0xEE};
  for (int i = 1; i <= n; ++i) {
    const size_t at = i * 16u;
    const uint8_t drawn = kReasons[rng.Below(sizeof kReasons)];
    const uint8_t reason = set ? kReasons[(i - 1) % sizeof kReasons] : drawn;
    const uint8_t ch = static_cast<uint8_t>(rng.Below(g.channels));
    const uint8_t ce = static_cast<uint8_t>(rng.Below(g.ces));
    Put16(b, at, static_cast<uint16_t>(g.firstFblock + rng.Below(g.totalFblock - g.firstFblock)));
    Put16(b, at + 2, static_cast<uint16_t>(reason == 0x80 ? 0 : rng.Below(g.pagesPerBlock)));
    Put16(b, at + 4, static_cast<uint16_t>(100 + rng.Below(2000)));
    b[at + 6] = static_cast<uint8_t>((ch << 4) | ce);
    b[at + 7] = reason;
    b[at + 12] = ch;
    b[at + 13] = ce;
    const uint8_t plane = static_cast<uint8_t>(1u << rng.Below(g.planes));
    // Other failures carry the die in the high nibble beside the plane mask.
    const uint8_t die = g.diesPerCe > 1 ? static_cast<uint8_t>(rng.Below(g.diesPerCe)) : 0;
    b[at + 14] = reason == 0x80 ? ce : static_cast<uint8_t>(plane | (die << 4));
    b[at + 15] = reason == 0x80 ? plane : static_cast<uint8_t>(35 + rng.Below(30));
  }
  Put16(b, 0, static_cast<uint16_t>(n));
  Put16(b, 8, static_cast<uint16_t>(n + 1));
  return b;
}

std::vector<uint8_t> BuildRegisterWindow(const DriveProfile& p) {
  std::vector<uint8_t> b(8 * 512, 0);
  Rng rng{StableHash(p.serial + "/regs")};
  Put32(b, 0, 0x58700001);  // chip id / revision
  Put32(b, 4, p.channelMask);
  Put32(b, 8, p.ceMask);
  for (size_t at = 16; at < b.size(); at += 4) {
    Put32(b, at, rng.Below(3) == 0 ? static_cast<uint32_t>(rng.Next()) : 0);
  }
  return b;
}

}  // namespace talvo::sim
