/*
 * Runs the Chunk ECC read over a block and page range and prints each reply as a text table in the
 * memo. RunChunkEcc checks that the ISP image file exists, opens the selected controller, and
 * downloads the image only when the controller reports ISP code mode. It then parses the CH/CE and
 * hex range fields and issues one ReadChunkEcc per block and page. Each one-sector reply goes to
 * ChunkEccLines, which lays it out by kChunkEccGeometry. The device is closed on every exit after
 * a successful open.
 */
#include "core/flash/chunk_ecc.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/dgisp/dg_isp_package.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

// The image is read whole; only its first six sectors are code. A larger buffer than those six
// sectors lets the version field that follows the code be checked; a larger image is refused.
constexpr size_t kImageBufferBytes = 64 * 1024;
constexpr uint8_t kFlagNoOrphanTable = 0x02;

// The platform's string-to-integer conversion of the CH and CE texts: a whole decimal number.
bool StrictDecimal(AppState& state, const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // from_chars accepts no leading spaces or '+', so " 3" fails, and so does "3x", because ptr
  // stops short of end. A value too large for int fails through ec.
  if (text.empty() || ec != std::errc() || ptr != end) {
    state.ui->MessageBox(format("'%s' is not a valid integer value", text.c_str()), "Error",
                         MsgIcon::Error);
    return false;
  }
  return true;
}

}  // namespace

void ChunkEccLines(uint16_t block, uint32_t page, const uint8_t* reply, LineSink& memo) {
  constexpr ChunkEccGeometry g = kChunkEccGeometry;
  memo.AddLine(format("Block:%04X, Page:%03X", block, page));
  std::string line = "Chunk : ";
  for (uint32_t group = 0; group < g.groups; ++group) {
    // Column heads are the chunk numbers 0..F, each followed by the group's spare heading, so
    // there are 16 chunk columns and one "Spr" column per group.
    for (uint32_t c = 0; c < g.chunksPerGroup; ++c) line += format("%3X", c);
    line += format("  Spr%1d", static_cast<int>(group));
  }
  memo.AddLine(line);
  // One cursor walks the whole reply: 17 bytes per group, 34 per row and 272 over 8 rows, which is
  // the 272 bytes of ReplyBytes().
  size_t at = 0;
  for (uint32_t r = 0; r < g.retryRows; ++r) {
    line = format(" RR%2d : ", static_cast<int>(r));
    for (uint32_t group = 0; group < g.groups; ++group) {
      for (uint32_t c = 0; c < g.chunksPerGroup; ++c) line += format("%3X", reply[at++]);
      // The 17th byte of each group is its spare count, written under the "Spr" column.
      line += format("   %3X", reply[at++]);
    }
    memo.AddLine(line);
  }
}

void RunChunkEcc(AppState& state, const ChunkEccFields& f, LineSink& memo) {
  Ui& ui = *state.ui;
  // With no device selected, nothing is shown and no status is set.
  if (state.SelectedDeviceIndex < 0) return;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  ui.SetStatus("Waitting......");
  ui.PumpEvents();
  std::error_code ec;
  // The image file is checked before the device is opened, so a missing file leaves the device
  // untouched. The error_code overload keeps a filesystem error from throwing.
  if (!std::filesystem::is_regular_file(state.programFolder + "/" + kReadChunkEccImage, ec)) {
    ui.MessageBox(format("It can't open %s file", kReadChunkEccImage), "Error", MsgIcon::Error);
    return;
  }
  if (!controller.OpenDevice(1)) {
    ui.StartStatusClearTimer();
    return;
  }
  // mode starts as ROM and keeps that value if GetCodeMode does not set it. Whatever it ends as is
  // recorded per device in CodeModes.
  uint8_t mode = kCodeModeRom;
  controller.GetCodeMode(mode);
  state.CodeModes[s] = mode;
  if (mode == kCodeModeIsp) {
    std::vector<uint8_t> image(kImageBufferBytes, 0);
    uint32_t loadAddress = 0;
    if (!LoadDgIspImage(state, kReadChunkEccImage, image.data(), image.size(), loadAddress)) {
      ui.SetStatus("Load DG_ISP fail!");
      ui.StartStatusClearTimer();
      controller.CloseDevice();
      return;
    }
    // Its result is not checked: a download that did not take shows as failing reads below.
    controller.WriteMemory(loadAddress, kDgIspImageSize / kSectorSize, image.data());
  }

  int ch = 0, ce = 0;
  // A bad CH or CE text shows its own message box and closes the device that was opened above.
  if (!StrictDecimal(state, f.ch, ch) || !StrictDecimal(state, f.ce, ce)) {
    controller.CloseDevice();
    return;
  }
  // CE takes the high nibble and CH the low: ce=1, ch=2 gives 0x12. The cast keeps only the low 8
  // bits.
  const uint8_t ceCh = static_cast<uint8_t>(ce * 16 + ch);
  const uint8_t flags = f.disableOrphan ? kFlagNoOrphanTable : 0;
  const uint32_t startBlock = static_cast<uint32_t>(VrqSsdHba::ParseHex(f.startBlock.c_str(), 4));
  const uint32_t endBlock = static_cast<uint32_t>(VrqSsdHba::ParseHex(f.endBlock.c_str(), 4));
  const uint32_t startPage = static_cast<uint32_t>(VrqSsdHba::ParseHex(f.startPage.c_str(), 3));
  const uint32_t endPage = static_cast<uint32_t>(VrqSsdHba::ParseHex(f.endPage.c_str(), 3));
  constexpr ChunkEccGeometry g = kChunkEccGeometry;
  // ReplySectors() is (272+511)/512 = 1, so the buffer is 512 bytes.
  std::vector<uint8_t> reply(g.ReplySectors() * kSectorSize);
  memo.Clear();

  // Beyond a few blocks the range would hold the window for minutes: it runs as a long operation,
  // showing progress and letting the window work (and Cancel) every few milliseconds.
  const uint64_t total = endBlock >= startBlock && endPage >= startPage
                             ? uint64_t{endBlock - startBlock + 1} * (endPage - startPage + 1)
                             : 0;
  ui.BeginLongOperation();
  ui.SetProgress(0);
  memo.BeginUpdate();
  using Clock = std::chrono::steady_clock;
  auto lastPump = Clock::now();
  uint64_t done = 0;
  bool failed = false, stopped = false;
  for (uint32_t b = startBlock; b <= endBlock && !failed && !stopped; ++b) {
    for (uint32_t p = startPage; p <= endPage; ++p) {
      const int32_t r =
          controller.ReadChunkEcc(static_cast<uint16_t>(b), ceCh, static_cast<uint8_t>(p), flags,
                                  flags, g.ReplySectors(), reply.data());
      if (r != kResultOk) {
        ui.SetStatus("Read chunk fail");
        memo.Clear();
        failed = true;
        break;
      }
      ChunkEccLines(static_cast<uint16_t>(b), p, reply.data(), memo);
      ++done;
      if (Clock::now() - lastPump >= std::chrono::milliseconds(20)) {
        // total is nonzero here, because a row was read only if both ranges run forward. For
        // example, blocks 0..1 and pages 0..3 give total 8, and done 3 shows 37%.
        ui.SetProgress(static_cast<int>(done * 100 / total));
        // EndUpdate and BeginUpdate bracket the pump so the lines added so far repaint while the
        // window handles events.
        memo.EndUpdate();
        ui.PumpEvents();
        memo.BeginUpdate();
        lastPump = Clock::now();
      }
      if (ui.StopRequested()) {
        stopped = true;
        break;
      }
    }
  }
  memo.EndUpdate();
  // On a failed read the "Read chunk fail" status stays in place, and the memo has already been
  // cleared.
  if (!failed) ui.SetStatus(stopped ? "Read chunk stopped" : "Read chunk successful");
  ui.SetProgress(failed || stopped ? 0 : 100);
  ui.EndLongOperation();
  controller.CloseDevice();
  ui.StartStatusClearTimer();
}

}  // namespace talvo::core
