#include "sim/firmware/l2p.h"

#include <algorithm>
#include <cstring>

#include "sim/firmware/firmware_area.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint16_t kMapped = 0x5555;
constexpr uint16_t kUnmapped = 0xAAAA;
constexpr uint32_t kClassMapBlocks = 4096;

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

SimL2p::SimL2p(const DriveProfile& profile, SimNand& nand) : profile_(profile), nand_(nand) {
  const FlashGeometry g = GeometryOf(profile);
  blocks_ = nand.Blocks();
  firstFblock_ = std::min(g.firstFblock, blocks_);
  firstSlc_ = std::min(g.firstSlcBlock, blocks_);
  firstTlc_ = std::min(g.firstTlcBlock, blocks_);
  sectorsPerPage_ = std::max<uint32_t>(1, nand.SectorsPerPlane());
  positions_ = std::max<uint32_t>(1, uint32_t{nand.Channels()} * nand.Ces() * nand.Planes());
  slcPages_ = std::max<uint32_t>(1, nand.PagesPerBlock() / 3);
  valid_.assign(blocks_, 0);
  class_.assign(blocks_, kSlcUnassigned);
  const auto counts = BuildEraseCounts(profile);
  const uint16_t n = Le16(counts, 16384);
  factoryEraseCounts_.resize(n);
  for (uint16_t b = 0; b < n; ++b) factoryEraseCounts_[b] = Le16(counts, b * 2u);
}

uint32_t SimL2p::SlotsPerBlock(uint16_t block) const {
  const uint32_t pages = IsSlc(block) ? slcPages_ : nand_.PagesPerBlock();
  return pages * positions_ * sectorsPerPage_;
}

// Slots fill a page stripe across every channel, then CE, then plane (as the firmware spreads
// host data over the flash's parallel units) before moving to the next page.
NandAddress SimL2p::AddressOf(const Place& p, uint32_t& sector) const {
  sector = p.slot % sectorsPerPage_;
  const uint32_t stripe = p.slot / sectorsPerPage_;
  const uint32_t position = stripe % positions_;
  NandAddress a;
  a.block = p.block;
  a.page = static_cast<uint16_t>(stripe / positions_);
  const uint32_t channels = std::max<uint32_t>(1, nand_.Channels());
  const uint32_t ces = std::max<uint32_t>(1, nand_.Ces());
  a.channel = static_cast<uint8_t>(position % channels);
  a.ce = static_cast<uint8_t>((position / channels) % ces);
  a.plane = static_cast<uint8_t>(position / (channels * ces));
  return a;
}

bool SimL2p::IsBad(uint16_t block) const {
  return block < factoryEraseCounts_.size() && factoryEraseCounts_[block] == 0xFFFF;
}

uint32_t SimL2p::EraseCount(uint16_t block) const {
  const uint32_t factory =
      block < factoryEraseCounts_.size() ? (factoryEraseCounts_[block] & 0x7FFF) : 0;
  return factory + nand_.Erases(block);
}

void SimL2p::Read(uint32_t lba, uint32_t count, uint8_t* out) const {
  // Unwritten sectors read as zeros. A run of them is cleared at once: one wide clear costs far
  // less than a clear per sector, and a large read of fresh space is the common case.
  uint32_t zeroFrom = 0;
  auto clearRun = [&](uint32_t end) {
    if (end > zeroFrom)
      std::memset(out + size_t{zeroFrom} * kSector, 0, size_t{end - zeroFrom} * kSector);
  };
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* dst = out + size_t{i} * kSector;
    auto it = map_.find(lba + i);
    if (it == map_.end()) continue;
    clearRun(i);
    zeroFrom = i + 1;
    uint32_t sector;
    const NandAddress a = AddressOf(it->second, sector);
    const uint8_t* src = nand_.StoredSector(a, sector);
    // A page erased behind the firmware's back (a raw erase) reads as erased flash.
    if (src) {
      std::memcpy(dst, src, kSector);
    } else {
      std::memset(dst, 0xFF, kSector);
    }
  }
  clearRun(count);
}

bool SimL2p::Write(uint32_t lba, uint32_t count, const uint8_t* in, uint64_t& changed) {
  uint8_t old[kSector];
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* src = in + size_t{i} * kSector;
    Read(lba + i, 1, old);
    if (std::memcmp(old, src, kSector) == 0) continue;
    Place place;
    if (!Allocate(place)) return false;
    uint32_t sector = 0;
    const NandAddress at = AddressOf(place, sector);
    nand_.ProgramSector(at, sector, src);
    if (auto it = map_.find(lba + i); it != map_.end()) {
      --valid_[it->second.block];
      it->second = place;
    } else {
      map_.emplace(lba + i, place);
    }
    ++valid_[place.block];
    ++changed;
  }
  return true;
}

bool SimL2p::IsOpen(uint16_t block) const {
  return block == open_[0] || block == open_[1] || block == open_[2];
}

bool SimL2p::IsFilling(uint16_t block) const {
  for (int cls = 0; cls < 3; ++cls) {
    if (open_[cls] == block && nextSlot_[cls] < SlotsPerBlock(block)) return true;
  }
  return false;
}

bool SimL2p::Allocate(Place& out) {
  const uint32_t stripe = positions_ * sectorsPerPage_;
  while (true) {
    const uint8_t cls = turn_;
    if (open_[cls] == kNoBlock || nextSlot_[cls] >= SlotsPerBlock(open_[cls])) {
      open_[cls] = kNoBlock;
      if (!OpenSlcBlock(cls)) return false;
    }
    uint32_t& slot = nextSlot_[cls];
    // A page someone programmed with a raw write is skipped, never written over.
    if (slot % sectorsPerPage_ == 0) {
      uint32_t sector;
      if (nand_.IsProgrammed(AddressOf(Place{open_[cls], slot}, sector))) {
        slot += sectorsPerPage_;
        if (slot % stripe == 0) turn_ = static_cast<uint8_t>((cls + 1) % 3);
        continue;
      }
    }
    out = Place{open_[cls], slot++};
    if (slot % stripe == 0) turn_ = static_cast<uint8_t>((cls + 1) % 3);
    return true;
  }
}

bool SimL2p::OpenSlcBlock(uint8_t cls) {
  if (firstTlc_ <= firstSlc_) return false;
  const uint32_t cache = firstTlc_ - firstSlc_;
  // Blank blocks first (taken in turn round the cache, to spread wear), then blocks holding
  // nothing current, which are erased and reused; when neither is left, a fold frees three.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t start = lastOpened_ == kNoBlock ? 0 : lastOpened_ + 1u - firstSlc_;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t k = 0; k < cache; ++k) {
        const uint16_t b = static_cast<uint16_t>(firstSlc_ + (start + k) % cache);
        if (IsBad(b) || IsOpen(b)) continue;
        if (nand_.HasStoredPage(b)) {
          if (pass == 0 || valid_[b] != 0) continue;
          nand_.Erase(b);
        }
        open_[cls] = lastOpened_ = b;
        nextSlot_[cls] = 0;
        class_[b] = cls;
        return true;
      }
    }
    if (attempt == 0 && !FoldToMakeRoom()) return false;
  }
  return false;
}

bool SimL2p::FoldToMakeRoom() {
  // The oldest-numbered full block of each class, or failing that any three written blocks. A
  // block still open for its class but full can go: in a cache of three blocks those are all.
  uint16_t sources[3] = {kNoBlock, kNoBlock, kNoBlock};
  for (uint16_t b = firstSlc_; b < firstTlc_; ++b) {
    if (IsBad(b) || IsFilling(b) || !nand_.HasStoredPage(b)) continue;
    if (class_[b] < 3 && sources[class_[b]] == kNoBlock) sources[class_[b]] = b;
  }
  for (uint16_t b = firstSlc_; b < firstTlc_; ++b) {
    if (IsBad(b) || IsFilling(b) || !nand_.HasStoredPage(b)) continue;
    for (uint16_t& s : sources) {
      if (s == kNoBlock && std::find(sources, sources + 3, b) == sources + 3) s = b;
    }
  }
  if (std::find(sources, sources + 3, kNoBlock) != sources + 3) return false;
  for (uint16_t t = firstTlc_; t < blocks_; ++t) {
    if (IsBad(t) || nand_.HasStoredPage(t)) continue;
    if (std::find(profile_.programFailBlocks.begin(), profile_.programFailBlocks.end(), t) !=
        profile_.programFailBlocks.end()) {
      continue;
    }
    return Fold(sources, t) == kFoldDone;
  }
  return false;
}

uint8_t SimL2p::Fold(const uint16_t slc[3], uint16_t tlc) {
  for (int j = 0; j < 3; ++j) {
    if (!IsSlc(slc[j]) || !nand_.HasStoredPage(slc[j])) return kFoldBadSource;
    for (int k = 0; k < j; ++k) {
      if (slc[k] == slc[j]) return kFoldBadSource;
    }
  }
  if (tlc < firstTlc_ || tlc >= blocks_ || IsBad(tlc) || nand_.HasStoredPage(tlc)) {
    return kFoldTlcUnavailable;
  }
  if (std::find(profile_.programFailBlocks.begin(), profile_.programFailBlocks.end(), tlc) !=
      profile_.programFailBlocks.end()) {
    return kFoldTlcProgramFail;
  }
  const uint32_t stripe = positions_ * sectorsPerPage_;
  for (int j = 0; j < 3; ++j) nand_.CopyBlock(slc[j], tlc, 3, static_cast<uint16_t>(j));
  for (auto& [lba, place] : map_) {
    for (int j = 0; j < 3; ++j) {
      if (place.block != slc[j]) continue;
      const uint32_t page = place.slot / stripe;
      place.slot = (3 * page + j) * stripe + place.slot % stripe;
      place.block = tlc;
      break;
    }
  }
  for (int j = 0; j < 3; ++j) {
    valid_[tlc] += valid_[slc[j]];
    valid_[slc[j]] = 0;
    nand_.Erase(slc[j]);
    class_[slc[j]] = kSlcUnassigned;
    for (uint16_t& open : open_) {
      if (open == slc[j]) open = kNoBlock;
    }
  }
  return kFoldDone;
}

uint8_t SimL2p::ClassOf(uint16_t block) const {
  return block < class_.size() ? class_[block] : uint8_t{kSlcUnassigned};
}

std::vector<uint8_t> SimL2p::ClassMap() const {
  std::vector<uint8_t> map(kClassMapBlocks / 4, 0);
  const uint32_t end = std::min<uint32_t>(firstTlc_, kClassMapBlocks);
  // The system area's blocks hold no host data: unassigned, like a blank cache block.
  for (uint32_t b = firstFblock_; b < end; ++b) {
    // Word b / 16, bits 2 x (b mod 16), little-endian: byte b / 4, bits 2 x (b mod 4).
    map[b / 4] |= static_cast<uint8_t>(ClassOf(static_cast<uint16_t>(b)) << (2 * (b % 4)));
  }
  return map;
}

bool SimL2p::Translate(uint32_t lba, L2pAnswer& out) const {
  auto it = map_.find(lba);
  if (it == map_.end()) return false;
  uint32_t sector;
  const NandAddress a = AddressOf(it->second, sector);
  out = L2pAnswer{};
  out.block = a.block;
  out.page = a.page;
  out.sector = static_cast<uint16_t>(sector);
  out.plane = a.plane;
  out.ce = a.ce;
  out.channel = a.channel;
  // Data still in the SLC cache is found through the firmware's difference table (the writes
  // not yet folded), at the page stripe it was written in; only the cells' lower page holds it.
  if (IsSlc(a.block)) {
    out.diffType = 1;
    out.diffOffset = static_cast<uint16_t>(it->second.slot / (positions_ * sectorsPerPage_));
    out.lsbOnly = 1;
  }
  // The chip-enable pin: the CE-th populated bit of the drive's CE map.
  out.physicalCe = a.ce;
  for (int pin = 0, seen = 0; pin < 8; ++pin) {
    if (!(profile_.ceMask & (1u << pin))) continue;
    if (seen++ == a.ce) {
      out.physicalCe = static_cast<uint16_t>(pin);
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------- the translation command

std::optional<IoResult> L2pDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                  std::vector<uint8_t>& reply) {
  const uint8_t* b = drive.block.data();
  if (op == 0x2A) {
    // The SLC class map the firmware keeps in RAM follows the flash's state. The boot ROM and the
    // ROM-debug loader keep none: there the map's RAM holds what the tool wrote to it.
    if (drive.codeMode == 0 || drive.codeMode == 3) return std::nullopt;
    const uint32_t address = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (b[6] << 8) | b[7];
    if (address < kBlockStateMapAddress + kClassMapBlocks / 4 &&
        uint64_t{address} + uint64_t{count} * 512 > kBlockStateMapAddress) {
      const auto map = drive.l2p.ClassMap();
      drive.MemWrite(kBlockStateMapAddress, map.data(), static_cast<uint32_t>(map.size()));
    }
    return std::nullopt;  // the memory read itself is the host area's
  }
  if (op != 0x41) return std::nullopt;
  const uint32_t lba =
      b[2] | (uint32_t{b[3]} << 8) | (uint32_t{b[4]} << 16) | (uint32_t{b[5]} << 24);
  auto put = [&](int word, uint16_t v) {
    reply[word * 2] = v & 0xFF;
    reply[word * 2 + 1] = v >> 8;
  };
  // An LBA past the drive's end gets no answer (status 0).
  if (lba >= drive.profile.capacitySectors) return IoResult::Ok;
  L2pAnswer a;
  if (!drive.l2p.Translate(lba, a)) {
    put(0, kUnmapped);
    return IoResult::Ok;
  }
  const uint16_t words[] = {kMapped, a.block,      a.diffType, a.page,    a.sector,    a.plane,
                            a.ce,    a.diffOffset, a.lsbOnly,  a.channel, a.physicalCe};
  for (int i = 0; i < 11; ++i) put(i, words[i]);
  return IoResult::Ok;
}

}  // namespace talvo::sim
