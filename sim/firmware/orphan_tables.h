// The firmware's orphan tables: the blocks it retired and the replacement blocks it mapped in,
// kept in the Info Blocks. The general layout keeps a diff table of 2-bit block types (key 6) and
// the type-1 and type-2 entries (key 7, located by CardInfo 0xD0, 0xE0 and 0xE2); firmware whose
// revision reads "IM3D" at characters 9 to 15 keeps diff entry words and the two remap tables Ram1
// and Ram2 (key 7) beside the failed-block bitmap (key 5). Tests read the remaps here as the
// drive's own record.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim {

constexpr int kOrphanKeyFailed = 5;
constexpr int kOrphanKeyDiff = 6;
constexpr int kOrphanKeyRemap = 7;

// IM3D key-7 layout: diff entry words, then Ram1, then Ram2.
constexpr uint32_t kIm3dDiffEntryBytes = 0x1000;
constexpr uint32_t kIm3dRam1Offset = 0x1000;
constexpr uint32_t kIm3dRam1Bytes = 0x8000;
constexpr uint32_t kIm3dRam2Offset = 0x9000;
constexpr uint32_t kIm3dRam2Bytes = 0x2000;

bool IsIm3dFirmware(const DriveProfile& profile);

// The profile's remaps, or the drive's own handful: a type-1 remap with some replacements equal
// to the block, one whose replacements all equal it, a type-2 remap (in Ram2 on IM3D firmware),
// a type-3 entry and a remap of the first failed block.
std::vector<RemapSetup> RemapsOf(const DriveProfile& profile);

// Replacement n (in table order) of a remap.
uint16_t RemapReplacement(const RemapSetup& remap, int n);

// The whole table with key 6 or 7 as the Info Blocks hold it (InfoTableBytes(key) long); empty
// for other keys.
std::vector<uint8_t> OrphanTable(const DriveProfile& profile, int key);

// CardInfo 0xD0 (type-1 entry count), 0xE0 (type-1 offset in key 7) and 0xE2 (type-2 offset).
void PutOrphanCardFields(const DriveProfile& profile, std::vector<uint8_t>& card);

}  // namespace talvo::sim
