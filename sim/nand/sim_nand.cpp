/*
 * Implements the simulated NAND array. The constructor reads the geometry out of the CardInfo
 * record. Firmware commands pass through Decode and InRange before they touch a page. A page is
 * taken from the stored map when present and is otherwise rebuilt on each call by FactoryPage.
 * FactoryPage tries, in order, the boot area, the FFU RDT pages, the write-protected record blocks
 * and then the twelve CardInfo system-block entries, whose role decides which pages exist and what
 * they hold. Write programs a page once per erase, Erase drops a block's stored pages and hides
 * its factory pages from then on, and every programming path adds the address to touched_.
 */
#include "sim/nand/sim_nand.h"

#include <algorithm>
#include <cstring>

#include "sim/firmware/boot_area.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware/ffu_rdt.h"
#include "sim/firmware/orphan_tables.h"
#include "sim/firmware/wpro_records.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

constexpr uint32_t kSector = 512;

// Little-endian 16-bit value at byte `at`; the caller must keep at + 1 inside the vector.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// What the factory wrote at a (block, plane, CE, channel) position of the system area.
enum class Role { None, Info, Isp, Index, BadInfo, MpInfo, Log };

// Maps the CardInfo system-block entry number (0..11, read from bytes 0x20..0x2B) to its role:
// 0..3 Info, 4..7 ISP, 8 Index, 9 Bad Info, 10 MP Info, 11 Log. Role::None is never returned here.
Role RoleOfEntry(int entry) {
  if (entry < 4) return Role::Info;
  if (entry < 8) return Role::Isp;
  if (entry == 8) return Role::Index;
  if (entry == 9) return Role::BadInfo;
  if (entry == 10) return Role::MpInfo;
  return Role::Log;
}

// Copies of the mark-bad table the Bad Info Block holds, oldest first; the last is the table
// the firmware serves today, the earlier ones carry fewer entries.
constexpr int kBadInfoCopies = 3;
constexpr int kIspPages = 4;

// Deterministic filler byte: the same seed and index always give the same byte, so ISP pages read
// identically on every call without being stored.
uint8_t PatternByte(uint64_t seed, size_t i) {
  uint64_t x = seed + i * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint8_t>(x >> 32);
}

}  // namespace

// Keys 3 and 0, and any unknown key, fall to the 512-byte default.
uint32_t InfoTableBytes(int key) {
  switch (key) {
    case 1:  // original bad-block bitmap
    case 2:  // erase-fail bitmap
    case 4:  // total bad-block bitmap
      return 262144;
    case 5:  // failed-block bitmap
      return 512;
    case 6:  // remap diff table
      return 2048;
    case 7:  // remap entries
      return 0x10000 + 2048;
    default:
      return 512;
  }
}

// Sums the whole pages of every table before `key`, with page size sectorsPerPlane x 512 (a zero
// count treated as 1). With 32 sectors (16384-byte pages) keys 1..7 start at pages 0, 16, 32, 33,
// 49, 50 and 51, and key 8 (the end page) at 56. A start past 255 is clamped to 0xFF.
uint8_t InfoTableStartPage(uint8_t sectorsPerPlane, int key) {
  const uint32_t pageBytes = std::max<uint32_t>(1, sectorsPerPlane) * kSector;
  uint32_t page = 0;
  for (int k = 1; k < key; ++k) page += (InfoTableBytes(k) + pageBytes - 1) / pageBytes;
  return static_cast<uint8_t>(std::min<uint32_t>(page, 0xFF));
}

// Geometry comes from fixed CardInfo offsets: channels at 0x14, planes at 0x13, sectors per plane
// page at 0x43, positions at 0x16, and 16-bit pages per block and blocks at 0x44 and 0x32. The CE
// count is byte 0x15, multiplied by byte 0x17 (at least 1) when bit 0 of byte 0x0B is set.
SimNand::SimNand(const DriveProfile& profile) : profile_(profile), card_(BuildCardInfo(profile)) {
  channels_ = card_[0x14];
  ces_ = static_cast<uint8_t>(card_[0x15] *
                              ((card_[0x0B] & 1) ? std::max<uint8_t>(1, card_[0x17]) : 1));
  planes_ = card_[0x13];
  sectors_ = card_[0x43];
  positions_ = card_[0x16];
  pages_ = Le16(card_, 0x44);
  blocks_ = Le16(card_, 0x32);
}

// Splits the index with channels fastest. With 8 positions, 2 planes and 4 channels, index 21
// gives block 21 / 16 = 1, remainder 5, plane 5 / 8 = 0, CE 5 / 4 = 1 and channel 5 % 4 = 1.
// Returns false on zero geometry, which makes FactoryPage give up on the system area.
bool SimNand::SystemBlockAddress(uint8_t index, NandAddress& out) const {
  const uint32_t u = positions_, p = planes_, c = channels_;
  if (u == 0 || p == 0 || c == 0) return false;
  out.block = static_cast<uint16_t>(index / (u * p));
  const uint32_t r = index % (u * p);
  out.plane = static_cast<uint8_t>(r / u);
  out.ce = static_cast<uint8_t>((r % u) / c);
  out.channel = static_cast<uint8_t>((r % u) % c);
  out.page = 0;
  return true;
}

// Only the low nibble of each selector is kept: chce 0x0123 decodes as plane 1, CE 2, channel 3.
NandAddress SimNand::Decode(uint16_t block, uint16_t page, uint16_t chce) const {
  NandAddress a;
  a.block = block;
  a.page = page;
  a.plane = static_cast<uint8_t>((chce >> 8) & 0x0F);
  a.ce = static_cast<uint8_t>((chce >> 4) & 0x0F);
  a.channel = static_cast<uint8_t>(chce & 0x0F);
  return a;
}

bool SimNand::InRange(const NandAddress& a, uint8_t option) const {
  // In strong-page mode only the first third of the pages is addressable; for example 1152 pages
  // per block allow pages 0..383.
  const uint16_t pages = (option & kNandStrongPage) ? pages_ / 3 : pages_;
  return a.block < blocks_ && a.page < pages && a.plane < planes_ && a.ce < ces_ &&
         a.channel < channels_;
}

// Recomputed on every call and never cached, so an unwritten drive holds no page memory. An erased
// block never yields factory pages again.
bool SimNand::FactoryPage(const NandAddress& a, Page& out) const {
  if (erasedBlocks_.count(a.block)) return false;
  if (BootAreaFactoryPage(profile_, sectors_, a, out.data, out.spare)) return true;
  const size_t dataBytes = size_t{sectors_} * kSector;
  auto fresh = [&] {
    out.data.assign(dataBytes, 0);
    out.spare.assign(kSector, 0);
  };

  if (FfuRdtFactoryPage(profile_, *this, a, dataBytes, out.data, out.spare)) return true;
  // Blocks kSimWproBlock onward, one per WPRO key in the profile; a page the record builder does
  // not report as written reads as unprogrammed.
  if (a.block >= kSimWproBlock && a.block < kSimWproBlock + profile_.wproKeys.size()) {
    fresh();
    return WproFactoryPage(profile_, ces_, planes_, a, out.data, out.spare) == WproPage::Written;
  }

  // The first entry whose position matches decides the page: if that role rejects the page, the
  // function returns false without looking at later entries.
  for (int entry = 0; entry < 12; ++entry) {
    NandAddress at;
    if (!SystemBlockAddress(card_[0x20 + entry], at)) return false;
    if (at.block != a.block || at.plane != a.plane || at.ce != a.ce || at.channel != a.channel) {
      continue;
    }
    switch (RoleOfEntry(entry)) {
      case Role::Info: {
        // Tables keyed 1..7 from their start pages, then one end page (key 0).
        const uint32_t pageBytes = dataBytes;
        // Key stays 0 when the page lies in no table; only the end page is then programmed.
        // `first` is the table's start page, so a page's offset into its table is (page - first) x
        // page size.
        int key = 0;
        uint32_t first = 0;
        for (int k = 1; k <= 7; ++k) {
          const uint32_t start = InfoTableStartPage(sectors_, k);
          const uint32_t count = (InfoTableBytes(k) + pageBytes - 1) / pageBytes;
          if (a.page >= start && a.page < start + count) {
            key = k;
            first = start;
          }
        }
        const uint32_t end = InfoTableStartPage(sectors_, 8);
        if (key == 0 && a.page != end) return false;
        fresh();
        out.spare[0] = kSpareInfoTable;
        out.spare[1] = static_cast<uint8_t>(key);
        if (key == kOrphanKeyDiff || key == kOrphanKeyRemap) {
          const auto table = OrphanTable(profile_, key);
          const size_t from = size_t{a.page - first} * pageBytes;
          if (from < table.size()) {
            std::copy_n(table.begin() + from, std::min<size_t>(pageBytes, table.size() - from),
                        out.data.begin());
          }
        } else if (IsDiagnosisBitmapKey(key)) {
          // The bad-block bitmaps of the factory's own lists.
          DiagnosisBitmapSlice(profile_, key, (a.page - first) * pageBytes, out.data);
        } else if (key == 5) {
          // Failed blocks: those the erase-count table lists as bad (bit b mod 8 of byte b / 8).
          const auto counts = BuildEraseCounts(profile_);
          // The entry count sits at byte 16384 and block b's 16-bit erase count at byte 2b; a
          // count of 0xFFFF marks the block bad. Block 19, for instance, sets bit 3 of bitmap byte
          // 2, which lands on the table's first page.
          const uint16_t n = Le16(counts, 16384);
          const uint64_t base = uint64_t{a.page - first} * pageBytes;
          for (uint16_t b = 0; b < n; ++b) {
            if (Le16(counts, b * 2u) != 0xFFFF) continue;
            const uint64_t byte = b / 8;
            // Only bits that fall inside this page's slice and inside the 512-byte table are set.
            if (byte >= base && byte < base + pageBytes && byte < InfoTableBytes(key)) {
              out.data[byte - base] |= static_cast<uint8_t>(1u << (b % 8));
            }
          }
        }
        return true;
      }
      case Role::Isp:
        // Pages 0..3 hold the ISP image; the seed adds the page number, so each page differs while
        // a given firmware revision always gives the same bytes.
        if (a.page >= kIspPages) return false;
        fresh();
        out.spare[0] = kSpareIspBlock;
        for (size_t i = 0; i < dataBytes; ++i) {
          out.data[i] = PatternByte(StableHash(profile_.firmwareRevision) + a.page, i);
        }
        return true;
      case Role::BadInfo: {
        // Page p holds copy p. With 10 entries, pages 0, 1 and 2 report 8, 9 and 10. Entry i
        // occupies bytes i x 16 onward, so entries past `known` are zeroed and the count in bytes
        // 0..1 is rewritten.
        if (a.page >= kBadInfoCopies) return false;
        fresh();
        out.spare[0x10] = kSpareBadInfo;
        auto table = BuildBadBlockInfo(profile_);
        // Older copies knew fewer entries.
        const int all = Le16(table, 0);
        const int known = std::max(0, all - (kBadInfoCopies - 1 - a.page));
        for (int i = known + 1; i <= all; ++i) std::fill_n(table.begin() + i * 16, 16, 0);
        table[0] = static_cast<uint8_t>(known);
        table[1] = static_cast<uint8_t>(known >> 8);
        std::copy_n(table.begin(), std::min(table.size(), dataBytes), out.data.begin());
        return true;
      }
      case Role::Index:
      case Role::MpInfo:
      case Role::Log:
        // Kept minimal: one written page naming the block.
        if (a.page != 0) return false;
        fresh();
        out.data[0] = static_cast<uint8_t>(entry);
        return true;
      case Role::None:
        return false;
    }
  }
  return false;
}

bool SimNand::Read(uint16_t block, uint16_t page, uint16_t chce, uint8_t option, uint32_t sectors,
                   uint8_t* out, uint8_t chunk) {
  // Every check runs before `out` is touched, so a refused read leaves the caller's buffer
  // unchanged and is not counted.
  const NandAddress a = Decode(block, page, chce);
  if (!InRange(a, option)) return false;
  for (const SimPageAt& u : profile_.unreadablePages) {
    if (u.block == a.block && u.page == a.page && u.plane == a.plane && u.ce == a.ce &&
        u.channel == a.channel) {
      return false;
    }
  }
  for (uint16_t bad : profile_.bitErrorBlocks) {
    if (bad == a.block) return false;
  }
  ++reads_;
  // `sectors` includes the trailing spare sector; zero sectors counts a read but transfers
  // nothing.
  if (sectors == 0) return true;
  const uint32_t dataSectors = sectors - 1;
  std::memset(out, 0xFF, size_t{sectors} * kSector);
  const Page* source = nullptr;
  Page factory;
  if (auto it = stored_.find(a); it != stored_.end()) {
    source = &it->second;
  } else if (FactoryPage(a, factory)) {
    source = &factory;
  }
  if (source) {
    // A chunk is two sectors. With 8 sectors per plane and a request of 5 sectors, chunk 1 copies
    // data sectors 2..5 and chunk 3 copies only sectors 6..7, the rest staying 0xFF; the spare
    // always goes to the last requested sector.
    const uint32_t first = std::min<uint32_t>(uint32_t{chunk} * 2, sectors_);
    const uint32_t n = std::min<uint32_t>(dataSectors, sectors_ - first);
    std::memcpy(out, source->data.data() + size_t{first} * kSector, size_t{n} * kSector);
    std::memcpy(out + size_t{dataSectors} * kSector, source->spare.data(), kSector);
  }
  return true;
}

bool SimNand::Write(uint16_t block, uint16_t page, uint16_t chce, uint8_t option, uint32_t sectors,
                    const uint8_t* in) {
  const NandAddress a = Decode(block, page, chce);
  if (!InRange(a, option)) return false;
  Page factory;
  // NAND programs a page once per erase.
  if (stored_.count(a) || FactoryPage(a, factory)) return false;
  Page p;
  p.data.assign(size_t{sectors_} * kSector, 0xFF);
  p.spare.assign(kSector, 0xFF);
  // Sectors beyond those supplied, and the whole spare, stay 0xFF.
  std::memcpy(p.data.data(), in, size_t{std::min<uint32_t>(sectors, sectors_)} * kSector);
  stored_[a] = std::move(p);
  touched_.insert(a);
  return true;
}

// erasedBlocks_ outlives the erase, so the block's factory image never returns. Addresses order by
// block first, so lower_bound from page 0 of plane 0 reaches the block's first stored page and the
// loop removes every stored page of that block.
bool SimNand::Erase(uint16_t block) {
  if (block >= blocks_) return false;
  erasedBlocks_.insert(block);
  ++erases_[block];
  auto it = stored_.lower_bound(NandAddress{block, 0, 0, 0, 0});
  while (it != stored_.end() && it->first.block == block) it = stored_.erase(it);
  return true;
}

// Factory pages are not returned here, only pages held in stored_.
const uint8_t* SimNand::StoredSector(const NandAddress& a, uint32_t sector) const {
  auto it = stored_.find(a);
  if (it == stored_.end() || sector >= sectors_) return nullptr;
  return it->second.data.data() + size_t{sector} * kSector;
}

// No once-per-erase check: operator[] creates the page, filled with 0xFF, on the first sector and
// later sectors overwrite in place.
void SimNand::ProgramSector(const NandAddress& a, uint32_t sector, const uint8_t* data512) {
  if (sector >= sectors_) return;
  Page& p = stored_[a];
  if (p.data.empty()) {
    p.data.assign(size_t{sectors_} * kSector, 0xFF);
    p.spare.assign(kSector, 0xFF);
  }
  std::memcpy(p.data.data() + size_t{sector} * kSector, data512, kSector);
  touched_.insert(a);
}

// Builds the factory page just to learn whether it exists.
bool SimNand::IsProgrammed(const NandAddress& a) const {
  Page factory;
  return stored_.count(a) != 0 || FactoryPage(a, factory);
}

// Ignores factory pages; true only for pages written since construction or since a restore.
bool SimNand::HasStoredPage(uint16_t block) const {
  auto it = stored_.lower_bound(NandAddress{block, 0, 0, 0, 0});
  return it != stored_.end() && it->first.block == block;
}

// Pages are collected before any insert, so copying a block onto itself or onto an overlapping
// range does not disturb the scan. With stride 3 and offset 1, page 2 lands on page 7; the result
// is truncated to 16 bits, and existing destination pages are overwritten.
void SimNand::CopyBlock(uint16_t from, uint16_t to, uint16_t pageStride, uint16_t pageOffset) {
  std::vector<std::pair<NandAddress, Page>> copies;
  for (auto it = stored_.lower_bound(NandAddress{from, 0, 0, 0, 0});
       it != stored_.end() && it->first.block == from; ++it) {
    NandAddress at = it->first;
    at.block = to;
    at.page = static_cast<uint16_t>(at.page * pageStride + pageOffset);
    copies.emplace_back(at, it->second);
  }
  for (auto& [at, page] : copies) {
    stored_[at] = std::move(page);
    touched_.insert(at);
  }
}

// Zero for a block never erased.
uint32_t SimNand::Erases(uint16_t block) const {
  auto it = erases_.find(block);
  return it == erases_.end() ? 0 : it->second;
}

}  // namespace talvo::sim
