/*
 * Searches the selected drive's flash for the newest FFU record page and lists its records as
 * table rows. ReadFfuInfo takes the geometry and start block from the drive's FlashIdTables entry
 * and loads the flash command package. It then walks blocks downward for the Wpro marker in the
 * spare sector. Within that block it walks pages and CEs downward and planes upward for the FFU
 * page marker, copying the hit into state.ResultBuffer. ListFfuRecords turns that buffer into
 * rows, and DrawFfuItem picks each row's colours. The search runs as a long operation that Stop
 * can end.
 */
#include "core/flash/ffu_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/controller/result_codes.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/format.h"

namespace talvo::core {

const std::array<const char*, 11> kFfuColumns = {
    "Block",      "Page",        "Intlv",       "Plane",       "Result",     "Mode",
    "PwrOn Hour", "PwrOn Count", "New Version", "Old Version", "Fail Reason"};

namespace {

constexpr uint32_t kSector = 512;
constexpr uint8_t kFfuReadOption = 0x35;
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kNewestBackground = 0xDFFFDF;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const char* FfuFailReasonText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "Pass";
    case 0x10:
      return "NotSupportDmaMode";
    case 0x20:
      return "NotBlockCntZero";
    case 0x30:
      return "BinSizeMismatch";
    case 0x40:
      return "LengthWrong";
    case 0x50:
      return "BinOverSize";
    case 0x60:
      return "VerMismatch";
    case 0x70:
      return "SataErr";
    case 0x80:
      return "ChksumErr";
    case 0x90:
      return "NotSupportMode";
    default:
      // Only the ten listed codes have names. Any other byte, such as 0x15, shows "Unknow".
      return "Unknow";
  }
}

std::string FfuVersionText(const uint8_t* stored) {
  std::string text;
  for (size_t i = 0; i < 8; ++i) {
    // i^1 swaps each byte pair: stored '2','1','4','3' reads "1234". Text stops at the first NUL
    // and never exceeds 8 characters.
    const char c = static_cast<char>(stored[i ^ 1]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

void ListFfuRecords(const uint8_t* page, size_t dataBytes, const FfuPageAt& at, RowSink& rows) {
  if (dataBytes < kFfuRecordsAt) return;
  // The record count is the page's first little-endian 32-bit word, cut to the number of whole
  // records that fit after kFfuRecordsAt.
  const uint64_t fit = (dataBytes - kFfuRecordsAt) / kFfuRecordBytes;
  const uint64_t count = std::min<uint64_t>(Le32(page), fit);
  for (uint64_t k = 0; k < count; ++k) {
    const uint8_t* r = page + kFfuRecordsAt + kFfuRecordBytes * k;
    TextRow row(kFfuColumns.size());
    // Only the first row names the page's location. The rows after it show "-".
    if (k == 0) {
      row[0] = format("0x%04X", at.block);
      row[1] = format("%02d", at.page);
      row[2] = format("%02d", at.ce);
      row[3] = format("%02d", at.plane);
    } else {
      row[0] = row[1] = row[2] = row[3] = "-";
    }
    // Byte 25 equal to 1 means pass. The two versions appear only on a pass and the fail reason
    // only on a fail, while mode, power-on hours and count always appear.
    if (r[25] == 1) {
      row[4] = "PASS";
      row[8] = FfuVersionText(r);
      row[9] = FfuVersionText(r + 8);
    } else {
      row[4] = "FAIL";
      row[10] = FfuFailReasonText(r[26]);
    }
    row[5] = format("%02X", r[24]);
    row[6] = format("%d", static_cast<int32_t>(Le32(r + 16)));
    row[7] = format("%d", static_cast<int32_t>(Le32(r + 20)));
    rows.AddRow(std::move(row));
  }
}

FfuItemColours DrawFfuItem(const TextRow& row, bool lastRow) {
  FfuItemColours c;
  // The size check keeps a short row from being indexed. FAIL rows get red text and no background.
  if (row.size() > kFfuColumnResult && row[kFfuColumnResult] == "FAIL") {
    c.text = kRed;
    return c;
  }
  c.text = kBlue;
  if (lastRow) c.background = kNewestBackground;
  return c;
}

FfuInfoResult ReadFfuInfo(AppState& state, RowSink& rows) {
  Ui& ui = *state.ui;
  FfuInfoResult result;
  ui.BeginLongOperation();
  rows.Clear();
  // The buffer is zeroed so that a search ended by a failed read before any find lists a count of
  // 0, which means no rows.
  std::fill(state.ResultBuffer.begin(), state.ResultBuffer.end(), 0);
  bool searchEnded = false;  // by a find or by a failed read: only then is the page listed
  size_t dataBytes = 0;

  if (state.SelectedDeviceIndex >= 0) {
    const int s = state.SelectedDeviceIndex;
    state.CurrentController = &state.DeviceTable[s];
    const uint8_t* id = state.FlashIdTables[s].data();
    const int ways = id[kFfuInterleaveWays], planes = id[kFfuPlaneCount];
    const uint8_t sectors = id[kFfuSectorsPerPlane];
    // Only the first third of the block's pages is searched.
    const int searchPages = Le16(id + kFfuPagesPerBlock) / 3;
    const int startBlock = Le16(id + kFfuStartBlock);
    dataBytes = size_t{sectors} * kSector;

    ui.SetStatus("Waitting......");
    ui.PumpEvents();
    const bool loaded = LoadDgIspPackage(state, kFlashCmdPackage, s);
    // One extra sector follows the data sectors. spare points at it.
    std::vector<uint8_t> page((sectors + 1u) * kSector);
    const uint8_t* spare = page.data() + dataBytes;
    // When the package did not load, nothing is read and each call records kResultDgIspNotLoaded
    // as a failure.
    auto read = [&](uint16_t block, uint16_t p, uint16_t chce) {
      result.lastRead = loaded ? state.DeviceTable[s].ReadFlash(block, p, 0, kFfuReadOption, chce,
                                                                sectors + 1u, page.data())
                               : kResultDgIspNotLoaded;
      result.lastReadFailed = result.lastRead != kResultOk;
      return !result.lastReadFailed;
    };

    for (int b = startBlock; b >= 0 && !result.wproFound && !ui.StopRequested(); --b) {
      ui.SetStatus(format("Find Wpro Block:%d/%d", b, startBlock));
      for (int j = 0; j < planes && !result.wproFound; ++j) {
        ui.PumpEventsInLoop();
        // A failed read here only moves on to the next plane or block. lastReadFailed reflects the
        // most recent read, so the fail box appears only if the last read failed.
        if (read(static_cast<uint16_t>(b), 0, static_cast<uint16_t>(j << 8)) &&
            spare[kFfuWproMarkerAt] == kFfuWproMarker) {
          result.wproFound = true;
          result.at.block = static_cast<uint16_t>(b);
        }
      }
    }

    if (result.wproFound) {
      const int lastPage = searchPages - 1;
      for (int p = lastPage; p >= 0 && !searchEnded; --p) {
        ui.SetStatus(format("Find FFU Page:%d/%d", p, lastPage));
        for (int c = ways - 1; c >= 0 && !searchEnded; --c) {
          for (int j = 0; j < planes; ++j) {
            ui.PumpEventsInLoop();
            if (ui.StopRequested()) {
              searchEnded = result.ffuFound;  // a page already found is listed
              // Setting p and c to -1 ends both outer loops after their decrements.
              p = c = -1;                     // and the search ends
              break;
            }
            if (!read(result.at.block, static_cast<uint16_t>(p),
                      static_cast<uint16_t>(c << 4 | j << 8))) {
              searchEnded = true;
              break;
            }
            if (spare[kFfuPageMarkerAt] == kFfuPageMarker) {
              // Every plane of this CE is still read: the highest plane with the marker wins.
              result.ffuFound = true;
              result.at.page = static_cast<uint16_t>(p);
              result.at.ce = static_cast<uint8_t>(c);
              result.at.plane = static_cast<uint8_t>(j);
              std::copy(page.begin(), page.end(), state.ResultBuffer.begin());
            }
          }
          // The highest CE holding the marker wins. The search ends only after all of that CE's
          // planes are read.
          if (result.ffuFound) searchEnded = true;
        }
      }
    }
  }

  if (searchEnded) ListFfuRecords(state.ResultBuffer.data(), dataBytes, result.at, rows);

  ui.EndLongOperation();
  ui.PumpEvents();
  // A failed last read shows the fail box even when a page was found and listed.
  if (result.lastReadFailed) {
    ui.MessageBox("Dump FFU Info Fail!", "Error", MsgIcon::Error);
    ui.SetStatus("");
    return result;
  }
  if (!result.ffuFound) {
    // Nothing was found, so the status does not go on to call the dump successful: it is
    // emptied, as after a failed dump.
    ui.MessageBox("Can't find out FFU info!", "Message", MsgIcon::Information);
    ui.SetStatus("");
    return result;
  }
  ui.SetStatus("Dump FFU Info successful");
  ui.StartStatusClearTimer();
  return result;
}

}  // namespace talvo::core
