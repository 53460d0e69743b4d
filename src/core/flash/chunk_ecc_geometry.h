// The reply geometry of ReadChunkEcc. The command carries no geometry, so the tool and the
// controller's chunk-ECC code must agree on it; both take it from here. One group per plane of the
// two-plane page; in each, the 16 ECC chunks of a 16 KiB plane page (1 KiB each, the unit Flash
// RW's chunk counts in) and one byte for the group's spare area; one row per read-retry level, 8
// of them. 8 x 2 x 17 = 272 bytes: the reply is one sector.
#pragma once

#include <cstdint>

namespace talvo::core {

struct ChunkEccGeometry {
  uint32_t chunksPerGroup;  // X
  uint32_t groups;          // Y
  uint32_t retryRows;       // Z
  constexpr uint32_t ReplyBytes() const { return retryRows * groups * (chunksPerGroup + 1); }
  constexpr uint32_t ReplySectors() const { return (ReplyBytes() + 511) / 512; }
};

inline constexpr ChunkEccGeometry kChunkEccGeometry{16, 2, 8};

}  // namespace talvo::core
