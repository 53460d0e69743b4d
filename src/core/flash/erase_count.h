// The wear of the drive's blocks: the erase-count table (one 16-bit entry per block, 0xFFFF for a
// bad block, bit 15 a flag), the Erase Count page's Show Analyze chart and the Save Erase Count
// text report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr size_t kEraseCountTableBytes = 33 * 512;
constexpr size_t kEraseCountBlockCountOffset = 16384;
constexpr int kEraseCountMaxBlocks = 8192;
constexpr uint32_t kChartNavy = 0x000080;
constexpr const char* kEraseCountReportName = "EraseCnt";

struct EraseCountEntry {
  uint16_t block = 0;
  bool bad = false;    // the entry was 0xFFFF
  uint16_t value = 0;  // entry with bit 15 masked off
};

// Entries from `firstBlock` up to the block count at byte 16384 (signed 16-bit, clamped to 8192;
// a negative count lists nothing). `length` bounds every read of `buffer`.
std::vector<EraseCountEntry> ParseEraseCounts(const uint8_t* buffer, size_t length,
                                              uint16_t firstBlock);
// The block count the table states, clamped to 8192 (may be 0 or negative).
int EraseCountBlockCount(const uint8_t* buffer, size_t length);
// The list row of LV_EraseCount: "0x%04X" block, then "Bad Block" or "0x%04X" of the count.
TextRow EraseCountRow(const EraseCountEntry& entry);
// Where the entry lies in the table: the block's 16-bit count.
inline ByteRange EraseCountBytes(const EraseCountEntry& entry) {
  return {2 * static_cast<size_t>(entry.block), 2};
}

// FirstFblock of the flash parameter table inside the selected drive's FlashIdBlock.
uint16_t FirstFblockOf(const AppState& state);
// RuntimeBadBlockCount + VendorMarkedBadBlock + PretestBadBlock of the selected drive.
uint32_t BadBlockTotalOf(const AppState& state);

// Loads DgISP_VendorCmd.bin and reads the table (33 sectors) into `buffer`; -123 when the
// package does not load.
int32_t ReadEraseCountTable(AppState& state, std::vector<uint8_t>& buffer);

// Show Analyze: the list rows and chart points (bad blocks at 0) of a table that was read; `read`
// is false when nothing was read (no device or the read failed), the window then keeps what it
// showed before.
struct EraseCountAnalysis {
  bool read = false;
  int blockCount = 0;  // the chart's bottom axis runs 0..blockCount
  std::vector<TextRow> rows;
  std::vector<ChartPoint> points;
};
EraseCountAnalysis ShowAnalyze(AppState& state);

// The Save Erase Count report, lines ending CR LF. The total is kept in 32 bits: 8192 blocks of at
// most 0x7FFF reach 268,427,264, where a 16-bit sum wraps after a few dozen worn blocks.
std::string EraseCountReport(const std::vector<EraseCountEntry>& entries, uint32_t badBlockTotal);

// Save Erase Count. With `saveInfoFolder` the report goes to <folder>/EraseCnt.txt; otherwise the
// text save dialog proposes "EraseCnt" (".txt" is added to a name without an extension) and a
// cancel writes nothing. Returns the path written, or empty when nothing was written; a file that
// cannot be written is reported through the Ui.
std::string SaveEraseCount(AppState& state, const std::string* saveInfoFolder = nullptr);
// The same report to a path the caller names (the command line's --report).
std::string SaveEraseCountAs(AppState& state, const std::string& path);

}  // namespace talvo::core
