/*
 * Builds the byte images of the orphan tables from a drive profile's remaps. RemapsOf yields the
 * profile's own remaps or a default set derived from the flash geometry and failed blocks, and
 * every table is built from that list. OrphanTable chooses the layout from the firmware revision:
 * IsIm3dFirmware routes key 7 to Im3dTable, and all other firmware goes to GeneralTable.
 * GeneralLayoutOf is shared by GeneralTable and PutOrphanCardFields, so the CardInfo offsets
 * always match where GeneralTable put the entries.
 */
#include "sim/firmware/orphan_tables.h"

#include <algorithm>

#include "sim/firmware_records.h"
#include "sim/nand/sim_nand.h"

namespace talvo::sim {
namespace {

constexpr int kGeneralBlocks = 8192;  // 2 bits each in the 2048-byte diff table
constexpr int kIm3dBlocks = 2048;     // one diff entry word each

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  // A word that would run past the table is dropped silently, so entries that overflow a table are
  // cut off rather than failing the build.
  if (at + 1 >= b.size()) return;
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<RemapSetup> InBlockOrder(std::vector<RemapSetup> remaps) {
  // A stable sort keeps remaps with the same block number in profile order, so table order stays
  // fixed for a given profile.
  std::stable_sort(remaps.begin(), remaps.end(),
                   [](const RemapSetup& a, const RemapSetup& b) { return a.block < b.block; });
  return remaps;
}

// Where the general layout's entries lie in key 7: the block numbers of the type-1 and type-2
// remaps first, then the type-1 entries, then the type-2 entries.
struct GeneralLayout {
  std::vector<RemapSetup> type1, type2;
  uint16_t type1Offset = 0, type2Offset = 0;
};

GeneralLayout GeneralLayoutOf(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  GeneralLayout l;
  for (const RemapSetup& r : InBlockOrder(RemapsOf(p))) {
    if (r.block >= kGeneralBlocks) continue;
    if (r.type == 1) l.type1.push_back(r);
    if (r.type == 2) l.type2.push_back(r);
  }
  // The block-number list takes one word per type-1 and type-2 remap. For example, with 2 type-1
  // and 1 type-2 remaps and 4 channels by 2 CEs, type1Offset is 6 and type2Offset is 6 + 2 x 8 x 2
  // = 38.
  l.type1Offset = static_cast<uint16_t>(2 * (l.type1.size() + l.type2.size()));
  l.type2Offset = static_cast<uint16_t>(l.type1Offset + l.type1.size() * g.channels * g.ces * 2);
  return l;
}

std::vector<uint8_t> GeneralTable(const DriveProfile& p, int key) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> t(InfoTableBytes(key), 0);
  const GeneralLayout l = GeneralLayoutOf(p);
  if (key == kOrphanKeyDiff) {
    for (const RemapSetup& r : RemapsOf(p)) {
      if (r.block >= kGeneralBlocks || r.type == 0 || r.type > 3) continue;
      // Four blocks share a byte. Block 13 of type 2, for example, sets byte 3 with 2 << 2. Types
      // 0 and those above 3 leave the block's bits at 0.
      t[r.block / 4] |= static_cast<uint8_t>(r.type << (2 * (r.block % 4)));
    }
    return t;
  }
  size_t at = 0;
  for (const auto* list : {&l.type1, &l.type2}) {
    for (const RemapSetup& r : *list) Put16(t, (at++) * 2, r.block);
  }
  at = l.type1Offset;
  for (const RemapSetup& r : l.type1) {
    for (int n = 0; n < g.channels * g.ces; ++n, at += 2) Put16(t, at, RemapReplacement(r, n));
  }
  at = l.type2Offset;
  for (const RemapSetup& r : l.type2) {
    for (int n = 0; n < g.channels * g.ces * g.planes; ++n, at += 2) {
      Put16(t, at, RemapReplacement(r, n));
    }
  }
  return t;
}

std::vector<uint8_t> Im3dTable(const DriveProfile& p) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> t(InfoTableBytes(kOrphanKeyRemap), 0);
  // Diff entry words start as 0xFFFF, which is what a block without a fitting entry keeps.
  std::fill_n(t.begin(), kIm3dDiffEntryBytes, 0xFF);
  const int positions = g.channels * g.ces * g.planes;
  const uint32_t maskBytes = (positions + 7) / 8;
  uint32_t used[2] = {0, 0};  // bytes taken in Ram1 and Ram2
  for (const RemapSetup& r : InBlockOrder(RemapsOf(p))) {
    if (r.block >= kIm3dBlocks || (r.type != 1 && r.type != 2)) continue;
    std::vector<int> bits;
    for (int ch = 0; ch < g.channels; ++ch) {
      for (int ce = 0; ce < g.ces; ++ce) {
        for (int plane = 0; plane < g.planes; ++plane) {
          // Bits run plane fastest, then CE, then channel. Positions at bit 64 or beyond cannot
          // appear in the 64-bit mask and are skipped.
          const int bit = (ch * g.ces + ce) * g.planes + plane;
          if (bit < 64 && (r.positions >> bit) & 1) bits.push_back(bit);
        }
      }
    }
    if (bits.empty()) continue;
    const int ram = r.ram2 ? 1 : 0;
    const uint32_t base = ram ? kIm3dRam2Offset : kIm3dRam1Offset;
    const uint32_t size = ram ? kIm3dRam2Bytes : kIm3dRam1Bytes;
    uint32_t length = maskBytes + 2 * static_cast<uint32_t>(bits.size());
    // For example, 1 mask byte and 5 replacements give 11 bytes, rounded to 12.
    length += length & 1;  // entries start on words
    // An entry that does not fit in its RAM is skipped, and the RAMs are filled in block order.
    if (used[ram] + length > size) continue;
    const uint32_t at = base + used[ram];
    for (int bit : bits) t[at + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    for (size_t n = 0; n < bits.size(); ++n) {
      Put16(t, at + maskBytes + 2 * n, RemapReplacement(r, static_cast<int>(n)));
    }
    // The diff word's top bit selects Ram2, and its low bits hold the entry's word offset within
    // that RAM.
    Put16(t, size_t{r.block} * 2, static_cast<uint16_t>((ram ? 0x8000 : 0) | (used[ram] / 2)));
    used[ram] += length;
  }
  return t;
}

}  // namespace

bool IsIm3dFirmware(const DriveProfile& p) {
  // Only characters 9 to 15 count. Trailing spaces and NULs and leading spaces are trimmed before
  // the comparison.
  std::string tail = p.firmwareRevision.size() > 9 ? p.firmwareRevision.substr(9, 7) : "";
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\0')) tail.pop_back();
  tail.erase(0, tail.find_first_not_of(' '));
  return tail == "IM3D";
}

uint16_t RemapReplacement(const RemapSetup& r, int n) {
  // A self-mapped remap repeats its own block for every n; otherwise the replacements run
  // consecutively from `replacement`.
  return r.selfMapped ? r.block : static_cast<uint16_t>(r.replacement + n);
}

std::vector<RemapSetup> RemapsOf(const DriveProfile& p) {
  // Remaps given by the profile are returned unchanged, with no defaults added.
  if (p.remaps) return *p.remaps;
  const FlashGeometry g = GeometryOf(p);
  const uint16_t f = g.firstFblock, spare = static_cast<uint16_t>(g.totalFblock - g.spareBlocks);
  std::vector<RemapSetup> r(4);
  r[0].block = static_cast<uint16_t>(f + 5);
  r[0].replacement = static_cast<uint16_t>(f + 4);  // its second replacement is itself
  r[1].block = static_cast<uint16_t>(f + 9);
  r[1].selfMapped = true;
  r[2].block = static_cast<uint16_t>(f + 14);
  r[2].type = 2;
  r[2].replacement = spare;
  r[2].ram2 = true;
  r[2].positions = 0x5A5A5A5A5A5A5A5Aull;
  r[3].block = static_cast<uint16_t>(f + 20);
  r[3].type = 3;
  // Only the first failed block lying from the first F-block up to block 2047 gets a remap,
  // because the break stops after one.
  for (uint16_t b : FailedBlocks(p)) {
    if (b < f || b >= kIm3dBlocks) continue;
    RemapSetup failed;
    failed.block = b;
    failed.replacement = static_cast<uint16_t>(spare + 8);
    r.push_back(failed);
    break;
  }
  return r;
}

std::vector<uint8_t> OrphanTable(const DriveProfile& p, int key) {
  if (key != kOrphanKeyDiff && key != kOrphanKeyRemap) return {};
  if (IsIm3dFirmware(p)) {
    if (key == kOrphanKeyRemap) return Im3dTable(p);
    return std::vector<uint8_t>(InfoTableBytes(key), 0);  // IM3D firmware keeps no diff table
  }
  return GeneralTable(p, key);
}

void PutOrphanCardFields(const DriveProfile& p, std::vector<uint8_t>& card) {
  const GeneralLayout l = GeneralLayoutOf(p);
  // These values come from the general layout whatever the firmware revision.
  Put16(card, 0xD0, static_cast<uint16_t>(l.type1.size()));
  Put16(card, 0xE0, l.type1Offset);
  Put16(card, 0xE2, l.type2Offset);
}

}  // namespace talvo::sim
