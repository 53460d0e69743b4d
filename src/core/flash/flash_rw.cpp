/*
 * Carries out the Flash RW tab's commands on the selected drive. Each one reads the tab's field
 * texts as hexadecimal, loads the DgISP package the command needs, makes one controller call per
 * page, and returns a FlashRwResult holding hex views and a status text. The process-wide
 * FlashPageBuffer is shared between commands: Read, Fill Data and Open File leave data sectors
 * plus one spare sector in it, and Write sends whatever it holds or refills it page by page from
 * the mapped image. FlashChCe packs the channel in bits 0-3, the CE in bits 4-7 and the plane in
 * bits 8-11, and every helper here keeps that layout.
 */
#include "core/flash/flash_rw.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/decode/hex_dump_view.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/shell/device_panel.h"
#include "core/util/format.h"

namespace talvo::core {

const char* const kFlashRwSectorItems[6] = {"1 K", "2 K", "4 K", "8 K", "16 K", "32 K"};

// The item is clamped to 0..5 and the result is 2 << item. Item 0 gives 2 sectors (1 K) and item 5
// gives 64 sectors (32 K); an out-of-range item acts as the nearest end.
uint32_t DataSectors(int sectorItem) { return 2u << std::clamp(sectorItem, 0, 5); }

namespace {

constexpr uint32_t kSector = 512;
constexpr size_t kParameterTable = 336;  // flash parameter table inside the flash ID block

// The length is the field's digit width: 4 for block, page and the CH/CE word, 2 for byte-sized
// fields.
int32_t Hex(const std::string& text, int length) {
  return VrqSsdHba::ParseHex(text.c_str(), length);
}

std::string ViewWithoutHeader(const uint8_t* bytes, size_t length) {
  return std::string(WithoutHeaderLine(HexDumpView(bytes, length)));
}

// Stores the status in the result and on the status bar, so the returned text always matches what
// the person saw, then arms the clear timer.
void Show(AppState& state, FlashRwResult& r, std::string status) {
  r.status = std::move(status);
  state.ui->SetStatus(r.status);
  state.ui->StartStatusClearTimer();
}

// True when the person agreed (or was not to be asked).
bool Confirmed(AppState& state, const FlashRwFields& f, const std::string& question) {
  // Only an explicit Yes counts as agreement; closing the box or answering No refuses.
  if (!f.confirm) return true;
  return state.ui->MessageBox(question, kConfirmCaption, MsgIcon::Warning, MsgButtons::YesNo) ==
         MsgAnswer::Yes;
}

// endPage is exclusive. For example, 3 and 4 give "Page: 0x0003", while 3 and 6 give "Pages:
// 0x0003-0x0005 (3)".
std::string PageRange(uint32_t firstPage, uint32_t endPage) {
  if (endPage == firstPage + 1) return format("Page: 0x%04X", firstPage);
  return format("Pages: 0x%04X-0x%04X (%u)", firstPage, endPage - 1, endPage - firstPage);
}

}  // namespace

// With no device selected, this returns an empty result that sets no status and leaves both memos
// untouched.
FlashRwResult FlashRwRead(AppState& state, const FlashRwFields& f) {
  FlashRwResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  const int s = state.SelectedDeviceIndex;
  state.CurrentController = &state.DeviceTable[s];
  const uint32_t data = DataSectors(f.sectorItem);
  // Preset so that a package that fails to load is reported with the not-loaded code rather than
  // 0.
  r.result = kResultDgIspNotLoaded;
  // The handle stays open across both the package load and the page read.
  VrqSsdHba::ScopedOpen handle(state.DeviceTable[s]);  // one handle for the whole read
  if (LoadDgIspPackage(state, kFlashCmdPackage, s)) {
    // Asks for data + 1 sectors, so the spare sector lands in the buffer directly after the data
    // sectors.
    r.result = state.DeviceTable[s].ReadFlash(
        static_cast<uint16_t>(Hex(f.block, 4)), static_cast<uint16_t>(Hex(f.page, 4)),
        static_cast<uint8_t>(Hex(f.chunk, 2)), static_cast<uint8_t>(Hex(f.option, 2)),
        static_cast<uint16_t>(Hex(f.chce, 4)), data + 1, state.FlashPageBuffer.data());
  }
  if (r.result != kResultOk) {
    Show(state, r, format("Read flash fail(%d)", r.result));
    return r;
  }
  // For item 2 (8 sectors), the raw view covers bytes 0-4095 and the spare view covers bytes
  // 4096-4607.
  r.raw = ViewWithoutHeader(state.FlashPageBuffer.data(), data * kSector);
  r.spare = ViewWithoutHeader(state.FlashPageBuffer.data() + data * kSector, kSector);
  r.keepCaret = true;
  Show(state, r, "Read flash successful");
  return r;
}

// The block is parsed before the question is asked. Only the block number is passed to
// EraseFlashBlock; the CH/CE/plane word is not.
FlashRwResult FlashRwErase(AppState& state, const FlashRwFields& f) {
  FlashRwResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  const int s = state.SelectedDeviceIndex;
  state.CurrentController = &state.DeviceTable[s];
  const uint16_t block = static_cast<uint16_t>(Hex(f.block, 4));
  if (!Confirmed(state, f, FlashRwEraseQuestion(state, f))) {
    Show(state, r, "Erase cancelled");
    return r;
  }
  // Pumping events lets the waiting text paint before the erase call, which blocks.
  state.ui->SetStatus("Waitting......");
  state.ui->PumpEvents();
  r.result = kResultDgIspNotLoaded;
  if (LoadDgIspPackage(state, kTlcWriCmdPackage, s)) {
    r.result = state.DeviceTable[s].EraseFlashBlock(block);
  }
  Show(state, r,
       r.result != kResultOk
           ? format("Erase flash fail(%d)", r.result)
           : format("Erase flash successful--Block: 0x%04X, every CH, CE and plane", block));
  return r;
}

std::string FlashRwEraseQuestion(const AppState& state, const FlashRwFields& f) {
  const uint16_t block = static_cast<uint16_t>(Hex(f.block, 4));
  return format(
      "Erase block 0x%04X of drive %s?\n\nThe erase goes to this block on every channel, CE and "
      "plane; the CH, Intlv and Plane selectors do not apply. Every page of those blocks loses "
      "its data.",
      block, DriveDescription(state, state.SelectedDeviceIndex).c_str());
}

// The CH/CE word is split by nibble. For example, 0x0213 is shown as CH 3, CE 1, plane 2.
std::string FlashRwWriteQuestion(const AppState& state, const FlashRwFields& f, uint32_t firstPage,
                                 uint32_t endPage) {
  const uint16_t block = static_cast<uint16_t>(Hex(f.block, 4));
  const uint16_t chce = static_cast<uint16_t>(Hex(f.chce, 4));
  const uint32_t bytes = DataSectors(f.sectorItem) * kSector;
  const std::string data =
      f.fileMap
          ? format("data from the block image %s (page p from offset p x the plane page size)",
                   f.fileMapName.c_str())
          : format(
                "the %u bytes now in the Raw view on every page (the last Read, Fill Data "
                "or Open File)",
                bytes);
  return format(
      "Write %u page(s) to drive %s?\n\nBlock 0x%04X, %s, CH %X, CE %X, plane %X, option "
      "0x%02X, %u bytes per page: %s.",
      endPage - firstPage, DriveDescription(state, state.SelectedDeviceIndex).c_str(), block,
      PageRange(firstPage, endPage).c_str(), chce & 0x0F, (chce >> 4) & 0x0F, (chce >> 8) & 0x0F,
      static_cast<unsigned>(Hex(f.option, 2)) & 0xFF, bytes, data.c_str());
}

// Without multi-page, exactly one page (firstPage) is written. In file-map mode, the buffer is
// reloaded from the image for each page; otherwise the same buffer contents go to every page.
FlashRwResult FlashRwWrite(AppState& state, const FlashRwFields& f) {
  FlashRwResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  const uint16_t block = static_cast<uint16_t>(Hex(f.block, 4));
  const uint32_t firstPage = static_cast<uint32_t>(Hex(f.page, 4));
  const uint8_t option = static_cast<uint8_t>(Hex(f.option, 2));
  const uint16_t chce = static_cast<uint16_t>(Hex(f.chce, 4));
  const uint32_t data = DataSectors(f.sectorItem);
  uint32_t endPage = firstPage + 1;
  const uint8_t* table = state.FlashIdTables[s].data() + kParameterTable;
  const uint32_t pagesPerBlock = CardU16(table, kCardPagesPerBlock);
  // Parameter-table byte 0x42 is the plane page size in KB, so the stride is KB × 1024. With 16,
  // page 3 is read from image offset 49152.
  const uint32_t kbytesPerPlane = table[0x42];
  const uint64_t strideBytes = uint64_t{kbytesPerPlane} * 2 * kSector;

  // Checked before the multi-page validation and the confirmation, so nothing is asked or sent
  // without a file.
  if (f.fileMap && f.fileMapName.empty()) {
    Show(state, r, "Please \"Open File\" first!");
    return r;
  }
  if (f.multiPage) {
    // The count is parsed as decimal. With option bit 0x10 set, only half the block's pages are
    // allowed. For example, 256 pages per block with option 0x10, first page 100 and count 40
    // gives end 140, which is above 128 and is refused.
    const auto count = static_cast<uint32_t>(VrqSsdHba::ParseDecimal(f.multiPageCount.c_str(), 4));
    endPage = firstPage + count;
    const uint32_t limit = (option & 0x10) ? pagesPerBlock / 2 : pagesPerBlock;
    // A count of 0 would write nothing and still report success.
    if (count == 0 || endPage > limit) {
      Show(state, r, "Multi-page setting fail");
      return r;
    }
  }
  if (!Confirmed(state, f, FlashRwWriteQuestion(state, f, firstPage, endPage))) {
    Show(state, r, "Write cancelled");
    return r;
  }
  // The device is opened once for the whole run and closed after the loop, whether or not it
  // stopped early.
  if (!controller.OpenDevice(1)) {
    Show(state, r, "Access device fail");
    return r;
  }
  r.result = kResultOk;
  bool mappingFailed = false;
  // Declared outside the loop so the failure message can name the page at which the loop stopped.
  uint32_t page = firstPage;
  for (; page < endPage; ++page) {
    if (f.fileMap) {
      // The buffer is cleared and the file reopened for each page, so bytes past a short read or
      // past the end of the file go out as zeros.
      std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
      std::FILE* file = std::fopen(f.fileMapName.c_str(), "rb");
      if (file == nullptr) {
        mappingFailed = true;
        break;
      }
      // Page p takes the image bytes at p x (plane page size), counted from the file's start.
      if (std::fseek(file, static_cast<long>(page * strideBytes), SEEK_SET) == 0) {
        const size_t got = std::fread(state.FlashPageBuffer.data(), 1, data * kSector, file);
        (void)got;  // a short read leaves zeros
      }
      std::fclose(file);
      r.raw = std::string(HexDumpView(state.FlashPageBuffer.data(), data * kSector));
    }
    r.result = kResultDgIspNotLoaded;
    // The package is loaded again before every page's write, and the loop stops at the first
    // failure.
    if (LoadDgIspPackage(state, kTlcWriCmdPackage, s)) {
      r.result = controller.WriteFlash(block, static_cast<uint16_t>(page), option, chce, data,
                                       state.FlashPageBuffer.data());
    }
    if (r.result != kResultOk) break;
  }
  controller.CloseDevice();
  // A command failure takes precedence in the message. A mapping failure leaves result at
  // kResultOk, so it is tested second.
  if (r.result != kResultOk) {
    Show(state, r, format("Write flash fail(%d)--Page: 0x%04X", r.result, page));
  } else if (mappingFailed) {
    Show(state, r, format("Mapping file fail--Page: 0x%04X", page));
  } else {
    Show(state, r,
         format("Write flash successful--Block: 0x%04X %s", block,
                PageRange(firstPage, endPage).c_str()));
  }
  return r;
}

// Fills the data sectors and the spare sector with one byte. Item 0 gives 3 × 512 = 1536 bytes.
// The raw view shows all of it, including the spare sector, so the spare memo is cleared.
FlashRwResult FlashRwFillData(AppState& state, const FlashRwFields& f) {
  FlashRwResult r;
  const uint8_t value = static_cast<uint8_t>(Hex(f.fillData, 2));
  const size_t bytes = (DataSectors(f.sectorItem) + 1) * kSector;
  std::fill_n(state.FlashPageBuffer.begin(), bytes, value);
  r.raw = ViewWithoutHeader(state.FlashPageBuffer.data(), bytes);  // spare sector included
  r.spare = "";
  return r;
}

// A cancelled dialog or a file that cannot be opened returns an empty result, which leaves the
// memos and fileMapName unchanged.
FlashRwResult FlashRwOpenFile(AppState& state, FlashRwFields& f) {
  FlashRwResult r;
  std::string path;
  if (!state.ui->OpenFileDialog("bin|*.bin|*.*|*.*", path)) return r;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return r;
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  const size_t bytes = (DataSectors(f.sectorItem) + 1) * kSector;
  const size_t got = std::fread(state.FlashPageBuffer.data(), 1, bytes, file);
  (void)got;  // a shorter file leaves zeros
  std::fclose(file);
  r.raw = ViewWithoutHeader(state.FlashPageBuffer.data(), bytes);
  r.spare = "";
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, the path as returned by the dialog is kept.
  f.fileMapName = ec ? path : full.string();
  return r;
}

void ShowChCeTexts(const AppState& state, FlashRwFields& f) {
  f.ce = format("%02X", (state.FlashChCe >> 4) & 0x0F);
  f.ch = format("%02X", state.FlashChCe & 0x0F);
  f.plane = format("%02X", (state.FlashChCe >> 8) & 0x0F);
}

void ShowFlashSettings(const AppState& state, FlashRwFields& f) {
  f.option = format("%02X", state.FlashOption);
  f.chce = format("%04X", state.FlashChCe);
  ShowChCeTexts(state, f);
}

// Returns early for block, page and chunk, which never touch FlashChCe. Channel, CE and plane fall
// through to refresh the CH/CE word and its three texts from the new FlashChCe.
bool FlashRwStepField(AppState& state, FlashRwFields& f, FlashRwStep which, bool up) {
  auto step = [up](int32_t value, int32_t max) {
    if (up && value < max) return value + 1;
    if (!up && value > 0) return value - 1;
    return value;
  };
  auto strict = [&](std::string& text, const char* shown) {
    // Block, page and chunk are converted strictly: text that is not hexadecimal is refused.
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    // Empty text, a non-hex character or a value above 0xFFFF is refused before anything changes.
    // A value at 0xFFFF stays there on up.
    if (text.empty() || ec != std::errc() || ptr != end || value > 0xFFFF) {
      state.ui->MessageBox(format("'0x%s' is not a valid integer value", text.c_str()), "Error",
                           MsgIcon::Error);
      return false;
    }
    text = format(shown, step(static_cast<int32_t>(value), 0xFFFF));
    return true;
  };
  switch (which) {
    case FlashRwStep::Block:
      return strict(f.block, "%04X");
    case FlashRwStep::Page:
      return strict(f.page, "%04X");
    case FlashRwStep::Chunk:
      return strict(f.chunk, "%02X");
    // The channel steps within 0..3 and the CE within 0..15. The 0xFF0 mask keeps CE and plane and
    // clears bits 12-15. For example, with FlashChCe 0x0123, CE up gives (0x0123 & 0xF0F) | 0x30 =
    // 0x0133.
    case FlashRwStep::Channel: {
      const int v = step(Hex(f.ch, 2), 3);
      state.FlashChCe = static_cast<uint16_t>((state.FlashChCe & 0xFF0) | v);
      break;
    }
    case FlashRwStep::Ce: {
      const int v = step(Hex(f.ce, 2), 15);
      state.FlashChCe = static_cast<uint16_t>((state.FlashChCe & 0xF0F) | (v << 4));
      break;
    }
    case FlashRwStep::Plane: {
      const int v = step(Hex(f.plane, 2), 3);
      state.FlashChCe = static_cast<uint16_t>((state.FlashChCe & 0xFF) | (v << 8));
      break;
    }
  }
  f.chce = format("%04X", state.FlashChCe);
  ShowChCeTexts(state, f);
  return true;
}

// A non-zero return from TranslateSystemBlock is treated as failure. Plane 1, CE 2 and channel 3
// give FlashChCe 0x0123, and the read then uses the new fields.
std::optional<FlashRwResult> SelectSystemBlock(AppState& state, FlashRwFields& f, int item) {
  if (state.SelectedDeviceIndex < 0 || item < 0 || item >= kSystemBlockCount) return std::nullopt;
  SysBlkAddr at;
  if (TranslateSystemBlock(state, item, at)) return std::nullopt;
  f.block = format("%04X", at.block);
  f.plane = format("%02X", at.plane);
  f.ch = format("%02X", at.channel);
  f.ce = format("%02X", at.ce);
  state.FlashChCe =
      static_cast<uint16_t>((at.plane & 0x0F) * 256 + (at.ce & 0x0F) * 16 + (at.channel & 0x0F));
  f.chce = format("%04X", state.FlashChCe);
  return FlashRwRead(state, f);
}

}  // namespace talvo::core
