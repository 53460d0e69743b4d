// Read FFU Info: the firmware logs each field firmware update (FFU) in a record page of its WPRO
// block: result, mode, power-on hours and count, new and old versions, the reason of a failure.
// The search reads the flash directly: the WPRO block counting down from the last block of the
// system area, then the newest FFU page among the first third of its pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// LV_ReadFFUInfo: a row is the caption and the ten sub items, in this order.
extern const std::array<const char*, 11> kFfuColumns;
constexpr size_t kFfuColumnResult = 4;

// FlashIdBlock offsets of the geometry the search uses (the parameter table from byte 336).
constexpr size_t kFfuInterleaveWays = 354;
constexpr size_t kFfuPlaneCount = 355;
constexpr size_t kFfuSectorsPerPlane = 403;
constexpr size_t kFfuPagesPerBlock = 404;
constexpr size_t kFfuStartBlock = 520;  // parameter field 0xB8: the system area's last F-block

// Spare markers (in the sector after the data sectors of a page read).
constexpr size_t kFfuWproMarkerAt = 16;
constexpr uint8_t kFfuWproMarker = 4;
constexpr size_t kFfuPageMarkerAt = 0;
constexpr uint8_t kFfuPageMarker = 0x2A;

// The record page: a 32-bit count at 0, then 32-byte records from byte 16.
constexpr size_t kFfuRecordsAt = 16;
constexpr size_t kFfuRecordBytes = 32;

const char* FfuFailReasonText(uint8_t code);
// The 8 characters of a version as the firmware stores them (the two bytes of every 16-bit word
// swapped), back in reading order; a NUL ends the text early.
std::string FfuVersionText(const uint8_t* stored);

// Where the FFU record page was found.
struct FfuPageAt {
  uint16_t block = 0, page = 0;
  uint8_t ce = 0, plane = 0;
};

// Adds the rows of a record page whose data area is `dataBytes` long. The count is the
// firmware's; only records that lie wholly inside the data area are listed, so a count larger
// than a page holds never reads past it.
void ListFfuRecords(const uint8_t* page, size_t dataBytes, const FfuPageAt& at, RowSink& rows);

// DrawFfuItem: a failed record in red on the normal background; any other in blue, and the last
// row (the newest record) on light green. Colours are 0xRRGGBB.
struct FfuItemColours {
  uint32_t text = 0;
  std::optional<uint32_t> background;
};
FfuItemColours DrawFfuItem(const TextRow& row, bool lastRow);

struct FfuInfoResult {
  bool wproFound = false;
  bool ffuFound = false;
  FfuPageAt at;
  bool lastReadFailed = false;  // "Dump FFU Info Fail!"
  int32_t lastRead = 0;         // the code of the last flash read
  bool Succeeded() const { return ffuFound && !lastReadFailed; }
};

// ReadFfuInfo (BTN_ReadFFUInfo): both searches as one long operation that the Cancel button ends
// (what was found so far is listed), the status naming the block or page being looked at; the
// record page stays in ResultBuffer. Rows go to `rows` (cleared first).
FfuInfoResult ReadFfuInfo(AppState& state, RowSink& rows);

}  // namespace talvo::core
