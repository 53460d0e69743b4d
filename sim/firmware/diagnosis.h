// The firmware's wear and bad-block records: the blocks the factory found bad (kept as bitmaps in
// the Info Blocks: original, original plus pretest, erase failures) and the read-level
// distribution of a word line. Tests read the lists here as the drive's own record of what it
// marked bad.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/sim_drive_impl.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

struct FactoryBadBlock {
  uint16_t block = 0;
  uint8_t channel = 0, ce = 0, die = 0, plane = 0;  // physical channel and CE
};

enum class FactoryBadKind { Original, Pretest, Erase };

// Info Block table keys of the three bitmaps.
constexpr uint8_t kDiagnosisKeyOriginal = 1;
constexpr uint8_t kDiagnosisKeyErase = 2;
constexpr uint8_t kDiagnosisKeyTotal = 4;
constexpr uint32_t kDiagnosisBitmapBytes = 262144;  // 4096 blocks x 64 bytes

// Distinct positions on populated channels and CEs, dies below DiePerCe (at most 4) and the
// drive's planes, in blocks from the first F-block below 4096. Pretest positions never repeat an
// original one.
std::vector<FactoryBadBlock> FactoryBadBlocks(const DriveProfile& profile, FactoryBadKind kind);

// True for the keys whose table is a bad-block bitmap.
bool IsDiagnosisBitmapKey(int key);
// Bytes [offset, offset + out.size()) of the bitmap with that key: block b, plane p, channel c and
// die d at byte b x 64 + p x 16 + c x 4 + d, one bit per CE. Key 4 holds original and pretest.
void DiagnosisBitmapSlice(const DriveProfile& profile, int key, uint32_t offset,
                          std::vector<uint8_t>& out);

// The cumulative read-level counts of a word line (256 little-endian 32-bit values) as the
// distribution command returns them; the counts stay flat between the cell states.
std::vector<uint32_t> DistributionCounts(const DriveProfile& profile, uint16_t block, uint16_t page,
                                         uint16_t chce);

// The area's vendor commands (the read-level distribution).
std::optional<IoResult> DiagnosisDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                        std::vector<uint8_t>& reply);

}  // namespace talvo::sim
