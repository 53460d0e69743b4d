/*
 * Maps a system block's one-byte CardInfo index to block, plane, CE and channel, then reads system
 * records from flash by walking positions and pages with ScanSystemArea. ReadInfoBlockTable loads
 * the flash command package and copies consecutive pages of one keyed table until a page with
 * another key appears. ReadBadInfoBlock copies each marked page over the last and keeps the final
 * one. Both test SelectedDeviceIndex first, since SelectedCard indexes with it unchecked.
 */
#include "core/flash/sys_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/dgisp/dg_isp_package.h"

namespace talvo::core {

// Order matters: position i matches item i, so index 9 is the Bad Info Block
// (kSystemBlockBadInfo).
const std::array<const char*, kSystemBlockCount> kSystemBlockItems = {
    "1st Info Block", "2nd Info Block", "3rd Info Block", "4th Info Block",
    "1st ISP Block",  "2nd ISP Block",  "3rd ISP Block",  "4th ISP Block",
    "Index Block",    "Bad Info Block", "MPInfo Block",   "Log Block"};

namespace {

constexpr uint32_t kSector = 512;
constexpr int kInfoTableScanPages = 1024;

const uint8_t* SelectedCard(AppState& state) {
  return state.FwInfoTables[state.SelectedDeviceIndex].data();
}

}  // namespace

uint16_t CardU16(const uint8_t* card, size_t offset) {
  return static_cast<uint16_t>(card[offset] | (card[offset + 1] << 8));
}

bool tranSysBlkAddr(uint32_t index, const uint8_t* card, SysBlkAddr& out, Ui* ui) {
  const uint32_t u = card[kCardPositionsPerPlane], p = card[kCardPlaneCount],
                 c = card[kCardChannelCount];
  if (u == 0 || p == 0 || c == 0) {
    if (ui) ui->MessageBox("Fail in tranSysBlkAddr()", "", MsgIcon::None);
    return true;
  }
  // Worked example with u = 8, p = 2, c = 4 and index 21: block 21 / 16 = 1, r = 5, plane 5 / 8 =
  // 0, r2 = 5, CE 5 / 4 = 1, channel 5 % 4 = 1.
  out.block = static_cast<uint8_t>(index / (u * p));
  const uint32_t r = index % (u * p);
  out.plane = static_cast<uint8_t>(r / u);
  const uint32_t r2 = r % u;
  out.ce = static_cast<uint8_t>(r2 / c);
  out.channel = static_cast<uint8_t>(r2 % c);
  return false;
}

bool TranslateSystemBlock(AppState& state, int item, SysBlkAddr& out) {
  const uint8_t* card = SelectedCard(state);
  // With zero geometry the user sees two boxes: the plain one from tranSysBlkAddr, then this one.
  if (tranSysBlkAddr(card[kCardSystemBlockTable + item], card, out, state.ui)) {
    state.ui->MessageBox("Transger System Block Addr Fail...", "ERROR", MsgIcon::Warning);
    return true;
  }
  return false;
}

int32_t ReadInfoBlockTable(AppState& state, int entry, int startPage, uint8_t key,
                           uint8_t* destination, size_t destinationSize, uint32_t& collected) {
  collected = 0;
  if (state.SelectedDeviceIndex < 0 || entry < 0 || entry > 3) return kResultTranslateFailed;
  const int s = state.SelectedDeviceIndex;
  SysBlkAddr at;
  if (TranslateSystemBlock(state, entry, at)) return kResultTranslateFailed;
  const uint8_t* card = SelectedCard(state);
  const uint32_t pageBytes = card[kCardSectorsPerPlane] * kSector;
  const bool loaded = LoadDgIspPackage(state, kFlashCmdPackage, s);
  // One sector more than the data, so the spare area lands right after it, at pageBytes.
  std::vector<uint8_t> page((card[kCardSectorsPerPlane] + 1) * kSector);
  state.ui->PumpEvents();
  QN5870RB& controller = state.DeviceTable[s];
  // Starts as 179 so that a scan which runs out of positions and pages without meeting the end
  // reports exhaustion.
  int32_t result = kResultTableScanExhausted;
  ScanSystemArea(card, at, startPage, kInfoTableScanPages, [&](int p, uint16_t chce) {
    state.ui->PumpEventsInLoop();
    const uint8_t option = p < 2 ? 0xB5 : 0x35;
    // Without the package every visit fails at once, so the first page ends the scan with
    // kResultDgIspNotLoaded.
    const int32_t r = loaded
                          ? controller.ReadFlash(at.block, static_cast<uint16_t>(p), 0, option,
                                                 chce, card[kCardSectorsPerPlane] + 1, page.data())
                          : kResultDgIspNotLoaded;
    if (r != kResultOk) {
      result = r;
      return true;
    }
    const uint8_t* spare = page.data() + pageBytes;
    if (spare[0] != 0xE1 || spare[0x20] != 0) {
      result = kResultTableMarkerMissing;
      return true;
    }
    // A page with another key marks the table's end, the one case that yields 0.
    if (spare[1] != key) {
      result = kResultOk;
      return true;
    }
    const size_t offset = size_t(p - startPage) * pageBytes;
    if (offset >= destinationSize) return true;  // still the table, and no room left: 179
    // Example: with 4096-byte pages and a 10000-byte buffer, the third page (offset 8192) copies
    // 1808 bytes, so the read ends with 179 and `collected` 10000.
    const size_t n = std::min<size_t>(pageBytes, destinationSize - offset);
    std::memcpy(destination + offset, page.data(), n);
    collected = static_cast<uint32_t>(offset + n);
    // A page cut at the end of the buffer means the table goes on past it: the read is not
    // complete, whatever the next page holds, and `collected` tells the caller how much it got.
    return n < pageBytes;
  });
  return result;
}

int32_t ReadBadInfoBlock(AppState& state, uint8_t* destination) {
  if (state.SelectedDeviceIndex < 0) return kResultTranslateFailed;
  const int s = state.SelectedDeviceIndex;
  const uint8_t* card = SelectedCard(state);
  const uint32_t pageBytes = card[kCardSectorsPerPlane] * kSector;
  // Cleared before translation, so the caller sees zeros on every failure too.
  std::memset(destination, 0, pageBytes);
  SysBlkAddr at;
  if (TranslateSystemBlock(state, kSystemBlockBadInfo, at)) return kResultTranslateFailed;
  state.CurrentController = &state.DeviceTable[s];
  // Shared page buffer: it must hold SectorsPerPlane + 1 sectors.
  uint8_t* buffer = state.FlashPageBuffer.data();
  int32_t result = kResultOk;
  ScanSystemArea(card, at, 0, CardU16(card, kCardPagesPerBlock), [&](int p, uint16_t chce) {
    state.ui->PumpEventsInLoop();
    const int32_t r = state.DeviceTable[s].ReadFlash(at.block, static_cast<uint16_t>(p), 0, 0x15,
                                                     chce, card[kCardSectorsPerPlane] + 1, buffer);
    if (r != kResultOk) {
      result = r;
      return true;
    }
    const uint8_t* spare = buffer + pageBytes;
    // The first page without the marker, or with spare byte 0x20 set, ends the scan with result
    // still 0.
    if (spare[0x10] != 6 || spare[0x20] != 0) return true;
    // Each marked page overwrites the last, so the destination ends with the final one before the
    // marker stops.
    std::memcpy(destination, buffer, pageBytes);
    return false;
  });
  return result;
}

}  // namespace talvo::core
