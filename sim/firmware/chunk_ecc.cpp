// The chunk-ECC command of the simulated firmware: for one block and page on one CE and channel,
// the bit errors its ECC corrected in every 1 KiB chunk of both planes' pages, under every
// read-retry level, from the flash's bit-error model.
#include <algorithm>
#include <cmath>

#include "core/flash/chunk_ecc_geometry.h"
#include "sim/firmware/firmware_area.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

constexpr double kRatedEraseCycles = 3000;
constexpr uint32_t kCorrectableBits = 72;  // per 1 KiB chunk; more is reported as 0xFF
constexpr uint8_t kUncorrectable = 0xFF;
constexpr uint8_t kFlagNoOrphanTable = 0x02;

// A fixed value in [0, 1) per chunk of the flash, so a chunk keeps its character from one read
// to the next and from one retry level to the next.
double Spread(uint64_t seed, uint64_t a, uint64_t b) {
  uint64_t z = seed ^ (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);
}

// Raw bit errors expected in a 1 KiB chunk at the default read levels: they grow with the wear of
// the block; an SLC-mode page (one bit per cell) has far fewer, a TLC upper page more. The orphan
// table holds read offsets tuned for the block, which the firmware applies unless told not to.
double ExpectedErrors(const SimDrive::Impl& drive, uint16_t block, uint16_t page, bool orphan) {
  const double wear = drive.l2p.EraseCount(block) / kRatedEraseCycles;
  double lambda = 8.0 + 60.0 * wear * wear;
  if (block >= drive.l2p.FirstSlcBlock() && block < drive.l2p.FirstTlcBlock()) {
    lambda *= 0.3;
  } else if (page % 3 == 2) {
    lambda *= 1.5;
  }
  return orphan ? lambda * 0.7 : lambda;
}

// Each retry level moves the read thresholds closer to where worn cells really sit.
uint8_t Corrected(double expected, double spread, uint32_t retry) {
  const double bits = std::floor(expected * (0.5 + spread) * std::pow(0.6, retry));
  return bits > kCorrectableBits ? kUncorrectable : static_cast<uint8_t>(bits);
}

}  // namespace

std::optional<IoResult> ChunkEccDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                       std::vector<uint8_t>& reply) {
  if (op != 0x46) return std::nullopt;
  constexpr core::ChunkEccGeometry g = core::kChunkEccGeometry;
  const uint8_t* b = drive.block.data();
  const uint16_t block = static_cast<uint16_t>((b[2] << 8) | b[3]);
  const uint8_t ce = b[4] >> 4, channel = b[4] & 0x0F;
  const uint16_t page = static_cast<uint16_t>(b[5] | (b[12] << 8));
  const bool orphan = (b[8] & kFlagNoOrphanTable) == 0;
  const SimNand& nand = drive.nand;
  if (block >= nand.Blocks() || page >= nand.PagesPerBlock() || ce >= nand.Ces() ||
      channel >= nand.Channels() || nand.Planes() < g.groups || count * 512u < g.ReplyBytes()) {
    return IoResult::Aborted;
  }
  const uint64_t seed = StableHash(drive.profile.serial + "/ecc");
  const auto& failing = drive.profile.bitErrorBlocks;
  const bool cellsGone = std::find(failing.begin(), failing.end(), block) != failing.end();
  const double expected = ExpectedErrors(drive, block, page, orphan);
  const uint64_t where = (uint64_t{block} << 32) | (uint64_t{page} << 16) | (ce << 4) | channel;
  size_t at = 0;
  for (uint32_t retry = 0; retry < g.retryRows; ++retry) {
    for (uint32_t plane = 0; plane < g.groups; ++plane) {
      NandAddress a;
      a.block = block;
      a.page = page;
      a.plane = static_cast<uint8_t>(plane);
      a.ce = ce;
      a.channel = channel;
      // An erased page holds nothing to correct: every chunk reports 0.
      const bool programmed = nand.IsProgrammed(a);
      for (uint32_t chunk = 0; chunk <= g.chunksPerGroup; ++chunk) {
        const bool spare = chunk == g.chunksPerGroup;
        const double e = spare ? expected / 4 : expected;
        if (!programmed) {
          reply[at++] = 0;
        } else {
          reply[at++] = cellsGone ? kUncorrectable
                                  : Corrected(e, Spread(seed, where, plane * 64 + chunk), retry);
        }
      }
    }
  }
  return IoResult::Ok;
}

}  // namespace talvo::sim
