// Tables and replies the flash pages parse: the erase-count table, a bad-block diagnosis bitmap,
// the run-time mark-bad table, the read-level distribution counts, a chunk-ECC reply and the SLC
// class map. The first byte picks the parser; the rest is the table (copied into a buffer of the
// size the drive always returns where the parser takes a fixed size, zero-padded or cut).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/flash/bad_block_diagnosis.h"
#include "core/flash/chunk_ecc.h"
#include "core/flash/distribution.h"
#include "core/flash/erase_count.h"
#include "core/flash/merge_s2t.h"

namespace {

std::vector<uint8_t> Fixed(const uint8_t* data, size_t size, size_t fixed) {
  std::vector<uint8_t> out(fixed, 0);
  std::copy_n(data, std::min(size, fixed), out.begin());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  if (size < 3) return 0;
  const uint8_t pick = data[0];
  const uint16_t number = static_cast<uint16_t>(data[1] | data[2] << 8);
  const uint8_t* table = data + 3;
  const size_t length = size - 3;
  switch (pick % 6) {
    case 0: {
      const std::vector<EraseCountEntry> entries = ParseEraseCounts(table, length, number);
      EraseCountBlockCount(table, length);
      for (const EraseCountEntry& entry : entries) EraseCountRow(entry);
      EraseCountReport(entries, number);
      break;
    }
    case 1: {
      // The bitmaps are read whole into the drive's fixed 256 KiB buffer.
      const std::vector<uint8_t> bitmap = Fixed(table, length, 262144);
      DiagnosisCounters counters;
      std::vector<TextRow> listed;
      const int dies = 1 + (number & 7);
      const BadKind kind = static_cast<BadKind>((number >> 3) % kBadKindCount);
      ParseDiagnosisBitmap(bitmap.data(), dies, kind, counters, listed);
      // On the heap: clang 14 crashes compiling this view (many strings) as a local here.
      auto view = std::make_unique<CapturedDiagnosis>();
      ShowDiagnosisDie(counters, (number >> 5) % 10, *view);
      break;
    }
    case 2: {
      DiagnosisCounters counters;
      ParseRunTimeRecords(table, length, number, counters);
      break;
    }
    case 3: {
      const std::vector<uint8_t> counts = Fixed(table, length, 1024);
      DistributionHistogram(counts.data());
      break;
    }
    case 4: {
      const std::vector<uint8_t> reply = Fixed(table, length, 512);
      LineList memo;
      ChunkEccLines(number, number >> 4, reply.data(), memo);
      break;
    }
    case 5: {
      SlcClassLists(static_cast<uint16_t>(number & 0x0FFF), static_cast<uint16_t>(number >> 4),
                    table, length);
      MergeVerdictText(static_cast<uint8_t>(number));
      break;
    }
  }
  return 0;
}
