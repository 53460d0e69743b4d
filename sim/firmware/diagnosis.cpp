/*
 * Derives the factory bad-block lists, their Info Block bitmaps and a word line's read-level
 * distribution from the drive profile alone, each from an Rng seeded by a hash of the serial.
 * Every FactoryBadBlocks call replays the same draws from the start, which lets the pretest list
 * avoid the original positions without storing either. DiagnosisBitmapSlice renders those lists
 * into bitmap bytes, and DiagnosisDataIn serves the distribution command only after the word line
 * reads from the flash.
 */
#include "sim/firmware/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

// Blocks from 4096 up have no byte in the 262144-byte bitmaps (4096 blocks of 64 bytes), so Draw
// never picks them.
constexpr uint16_t kMapBlocks = 4096;

// The factory's own choice of how many positions each kind holds on a healthy drive.
int DefaultCount(Rng& rng, FactoryBadKind kind) {
  // With Below(n) giving a value below n, as Draw's index use implies, Original gets 24 to 39
  // positions, Pretest 6 to 11 and Erase 4 to 8.
  switch (kind) {
    case FactoryBadKind::Original:
      return 24 + static_cast<int>(rng.Below(16));
    case FactoryBadKind::Pretest:
      return 6 + static_cast<int>(rng.Below(6));
    case FactoryBadKind::Erase:
      return 4 + static_cast<int>(rng.Below(5));
  }
  return 0;
}

int SetCount(const DriveProfile& p, FactoryBadKind kind) {
  switch (kind) {
    case FactoryBadKind::Original:
      return p.badBlocks.original;
    case FactoryBadKind::Pretest:
      return p.badBlocks.pretest;
    case FactoryBadKind::Erase:
      return p.badBlocks.erase;
  }
  return -1;
}

using Key = std::tuple<uint16_t, uint8_t, uint8_t, uint8_t, uint8_t>;

// Draws `count` new positions into `out`, skipping those in `taken` (which grows).
void Draw(const DriveProfile& p, Rng& rng, int count, std::set<Key>& taken,
          std::vector<FactoryBadBlock>& out) {
  const FlashGeometry g = GeometryOf(p);
  std::vector<uint8_t> channels, ces;
  for (uint8_t c = 0; c < 4; ++c) {
    if (p.channelMask & (1u << c)) channels.push_back(c);
  }
  for (uint8_t e = 0; e < 8; ++e) {
    if (p.ceMask & (1u << e)) ces.push_back(e);
  }
  // An empty or out-of-range mask still leaves position 0, so the index draws below never pick
  // from an empty list.
  if (channels.empty()) channels.push_back(0);
  if (ces.empty()) ces.push_back(0);
  const uint16_t first = g.firstFblock;
  const uint16_t end = std::min<uint16_t>(g.totalFblock, kMapBlocks);
  if (end <= first) return;
  const uint8_t dies = std::min<uint8_t>(g.diesPerCe, 4);
  const uint8_t planes = std::min<uint8_t>(g.planes, 4);
  const size_t positions = size_t(end - first) * channels.size() * ces.size() * dies * planes;
  // Capping the target at the count of distinct positions ends the rejection loop. For example, 2
  // blocks on one channel, CE, die and plane give 2 positions, so asking for 5 stops at 2.
  // Positions already in taken count toward the cap, and a negative count asks for none.
  const size_t wanted = std::min(taken.size() + size_t(std::max(count, 0)), positions);
  while (taken.size() < wanted) {
    FactoryBadBlock b;
    b.block = static_cast<uint16_t>(first + rng.Below(end - first));
    b.channel = channels[rng.Below(static_cast<uint32_t>(channels.size()))];
    b.ce = ces[rng.Below(static_cast<uint32_t>(ces.size()))];
    b.die = static_cast<uint8_t>(rng.Below(dies));
    b.plane = static_cast<uint8_t>(rng.Below(planes));
    if (taken.insert({b.block, b.channel, b.ce, b.die, b.plane}).second) out.push_back(b);
  }
}

}  // namespace

// The seed and the draw order are the same on each call, so the Original list returned here is the
// one the Pretest call drew around.
std::vector<FactoryBadBlock> FactoryBadBlocks(const DriveProfile& p, FactoryBadKind kind) {
  Rng rng{StableHash(p.serial + "/factory-bad")};
  std::set<Key> taken;
  std::vector<FactoryBadBlock> original, pretest, erase;
  // DefaultCount runs for each kind even when the profile sets the count, so the Rng reaches the
  // position draws at the same point whatever the profile overrides.
  const auto count = [&](FactoryBadKind k) {
    const int drawn = DefaultCount(rng, k);
    const int set = SetCount(p, k);
    return set >= 0 ? set : drawn;
  };
  const int nOriginal = count(FactoryBadKind::Original);
  const int nPretest = count(FactoryBadKind::Pretest);
  const int nErase = count(FactoryBadKind::Erase);
  Draw(p, rng, nOriginal, taken, original);
  if (kind == FactoryBadKind::Original) return original;
  Draw(p, rng, nPretest, taken, pretest);
  if (kind == FactoryBadKind::Pretest) return pretest;
  std::set<Key> eraseTaken;  // an erase failure may hit a block that is also bad otherwise
  Draw(p, rng, nErase, eraseTaken, erase);
  return erase;
}

bool IsDiagnosisBitmapKey(int key) {
  return key == kDiagnosisKeyOriginal || key == kDiagnosisKeyErase || key == kDiagnosisKeyTotal;
}

void DiagnosisBitmapSlice(const DriveProfile& p, int key, uint32_t offset,
                          std::vector<uint8_t>& out) {
  std::fill(out.begin(), out.end(), 0);
  auto place = [&](const std::vector<FactoryBadBlock>& list) {
    for (const FactoryBadBlock& b : list) {
      // Block 10, plane 1, channel 2, die 3 lands at byte 640 + 16 + 8 + 3 = 667, and CE 5 sets
      // bit 0x20 there.
      const uint32_t at = uint32_t{b.block} * 64 + b.plane * 16u + b.channel * 4u + b.die;
      if (at >= offset && at - offset < out.size()) {
        out[at - offset] |= static_cast<uint8_t>(1u << b.ce);
      }
    }
  };
  if (key == kDiagnosisKeyOriginal || key == kDiagnosisKeyTotal) {
    place(FactoryBadBlocks(p, FactoryBadKind::Original));
  }
  if (key == kDiagnosisKeyTotal) place(FactoryBadBlocks(p, FactoryBadKind::Pretest));
  if (key == kDiagnosisKeyErase) place(FactoryBadBlocks(p, FactoryBadKind::Erase));
}

std::vector<uint32_t> DistributionCounts(const DriveProfile& p, uint16_t block, uint16_t page,
                                         uint16_t chce) {
  // Eight cell states of a TLC word line: peaks at fixed read-level offsets, a little wider and
  // shifted per word line. Between the peaks no cell sits, so the cumulative count stays flat.
  Rng rng{StableHash(p.serial + "/distribution") ^ (uint64_t{block} << 32) ^
          (uint64_t{page} << 16) ^ chce};
  std::vector<double> cells(256, 0.0);
  for (int state = 0; state < 8; ++state) {
    // Centres step by 32 from 14 with a jitter of -2 to +2, so state 3 sits at 108 to 112. Sigma
    // spans 2.5 to 4.4 and height 3000 to 4999.
    const double centre = 14 + state * 32 + static_cast<int>(rng.Below(5)) - 2;
    const double sigma = 2.5 + rng.Below(20) / 10.0;
    const double height = 3000 + rng.Below(2000);
    for (int i = 0; i < 256; ++i) {
      const double x = (i - centre) / sigma;
      cells[i] += height * std::exp(-0.5 * x * x);
    }
  }
  std::vector<uint32_t> a(256);
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += static_cast<uint32_t>(cells[i]);  // below one cell: nothing, a flat step
    a[i] = sum;
  }
  return a;
}

std::optional<IoResult> DiagnosisDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                        std::vector<uint8_t>& reply) {
  if (op != 0x25) return std::nullopt;
  const auto& block = drive.block;
  // Block and page are big-endian in bytes 2 to 5. chce packs the low nibbles of bytes 7, 8 and 9,
  // so 0x01, 0x02 and 0x03 give 0x123.
  const uint16_t blk = static_cast<uint16_t>((block[2] << 8) | block[3]);
  const uint16_t page = static_cast<uint16_t>((block[4] << 8) | block[5]);
  const uint16_t chce = static_cast<uint16_t>(((block[7] & 0x0F) << 8) | ((block[8] & 0x0F) << 4) |
                                              (block[9] & 0x0F));
  // The word line must exist: its spare sector closes the reply.
  std::vector<uint8_t> page2(2 * 512);
  // Byte 10 of the command block goes to the read unchanged. A failed two-sector read aborts
  // before any reply byte is written.
  if (!drive.nand.Read(blk, page, chce, block[10], 2, page2.data())) return IoResult::Aborted;
  const std::vector<uint32_t> a = DistributionCounts(drive.profile, blk, page, chce);
  for (size_t i = 0; i < a.size() && 4 * i + 3 < reply.size(); ++i) {
    for (int k = 0; k < 4; ++k) reply[4 * i + k] = static_cast<uint8_t>(a[i] >> (8 * k));
  }
  // The counts take bytes 0 to 1023, so the last sector clears them only from count 3 on. With
  // count 3 the spare sector fills bytes 1024 to 1535, while with count 2 it would overwrite half
  // the counts.
  if (count >= 3) std::copy_n(page2.begin() + 512, 512, reply.begin() + (count - 1) * 512u);
  return IoResult::Ok;
}

}  // namespace talvo::sim
