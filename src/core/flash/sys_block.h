// The firmware's system blocks: CardInfo names each one by a one-byte index into the drive's
// interleaved block space. This unit turns an index into a physical address and reads the two
// kinds of system record the flash tools need straight from flash: the keyed tables of the Info
// Blocks and the newest copy of the mark-bad table in the Bad Info Block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/shell/app_state.h"

namespace talvo::core {

// CardInfo offsets of the flash geometry.
constexpr size_t kCardMode0 = 0x0B;
constexpr size_t kCardInterleaveWays = 0x12;
constexpr size_t kCardPlaneCount = 0x13;
constexpr size_t kCardChannelCount = 0x14;
constexpr size_t kCardCeCount = 0x15;
constexpr size_t kCardPositionsPerPlane = 0x16;
constexpr size_t kCardDiePerCe = 0x17;
constexpr size_t kCardSystemBlockTable = 0x20;
constexpr size_t kCardTotalFblock = 0x32;
constexpr size_t kCardSectorsPerPlane = 0x43;
constexpr size_t kCardPagesPerBlock = 0x44;
constexpr size_t kCardInfoTableStartPage = 0x6F;  // + key (1..7)
constexpr size_t kCardSystemAreaLastFblock = 0xB8;

// Items of the system block selector; item i names CardInfo byte 0x20 + i.
constexpr int kSystemBlockCount = 12;
extern const std::array<const char*, kSystemBlockCount> kSystemBlockItems;
constexpr int kSystemBlockBadInfo = 9;

// Result codes of the readers besides 0 and the ReadFlash errors.
constexpr int32_t kResultTranslateFailed = 176;
constexpr int32_t kResultTableMarkerMissing = 177;
constexpr int32_t kResultTableScanExhausted = 179;

constexpr const char* kFlashCmdPackage = "DgISP_FlashCmd.bin";

struct SysBlkAddr {
  uint8_t block = 0, plane = 0, ce = 0, channel = 0;
};

uint16_t CardU16(const uint8_t* cardInfo, size_t offset);

// Turns a system block index into block, plane, CE and channel using the card's geometry
// (channels count fastest, then CEs, then planes, then blocks). Returns true when it FAILED: a
// zero divisor, after the plain message "Fail in tranSysBlkAddr()" (through `ui` when given).
// CardInfo's indexes are bytes; a search over every position of the system area counts past 255.
bool tranSysBlkAddr(uint32_t index, const uint8_t* cardInfo, SysBlkAddr& out, Ui* ui);

// The selected drive's translation of SystemBlockTable[item]; on failure also the message box
// every caller shows ("Transger System Block Addr Fail..." / "ERROR"). True on failure.
bool TranslateSystemBlock(AppState& state, int item, SysBlkAddr& out);

// Visits planes, ways and channels from the translated position (only the first visit starts
// there; later loops start at 0) and pages first..first+count-1 in each, calling visit(page,
// chce) with chce = plane x 256 + CE x 16 + channel. `visit` returns true to
// stop with the value it left in `result`.
// The translated position is always visited first, even when its CE lies at or beyond the
// interleave count (U may count more positions than channels x ways): bounding the first CE loop
// by the ways alone would skip the block the index names, and every later plane with it.
template <typename Visit>
bool ScanSystemArea(const uint8_t* card, const SysBlkAddr& at, int firstPage, int pageCount,
                    Visit visit) {
  const int planes = card[kCardPlaneCount], ways = card[kCardInterleaveWays],
            channels = card[kCardChannelCount];
  auto visitPosition = [&](int plane, int ce, int ch) {
    const uint16_t chce = static_cast<uint16_t>(plane * 256 + ce * 16 + ch);
    for (int page = firstPage; page < firstPage + pageCount; ++page) {
      if (visit(page, chce)) return true;
    }
    return false;
  };
  bool firstVisit = true;
  for (int plane = at.plane; plane < planes; ++plane) {
    const int firstCe = firstVisit ? at.ce : 0;
    for (int ce = firstCe; ce < std::max(ways, firstVisit ? firstCe + 1 : 0); ++ce) {
      for (int ch = firstVisit ? at.channel : 0; ch < channels; ++ch) {
        firstVisit = false;
        if (visitPosition(plane, ce, ch)) return true;
      }
      firstVisit = false;
    }
    firstVisit = false;
  }
  return false;
}

// Collects the table `key` from Info Block `entry` (0..3) of the selected drive, starting at
// `startPage`, into `destination`. Returns 0 when the table ended (a page with another key), 176,
// 177, 179 or the ReadFlash error; `collected` counts the bytes copied.
// The table's length is the firmware's business, so the copy is bounded by the caller's buffer:
// at most `destinationSize` bytes are written, and a table that still continues once the buffer
// is full, or whose page had to be cut to fit, ends the read with 179 (the end was not met) and
// `collected` == destinationSize: a result of 0 always means the whole table was copied.
int32_t ReadInfoBlockTable(AppState& state, int entry, int startPage, uint8_t key,
                           uint8_t* destination, size_t destinationSize, uint32_t& collected);

// Reads the newest copy of the mark-bad table from the Bad Info Block into `destination`
// (SectorsPerPlane x 512 bytes): the last page carrying the table marker before the first page
// without it. Returns 0 (the destination stays zero when page 0 has no marker), 176 or the
// ReadFlash error. Loads no package: callers run it where the flash command is served.
int32_t ReadBadInfoBlock(AppState& state, uint8_t* destination);

}  // namespace talvo::core
