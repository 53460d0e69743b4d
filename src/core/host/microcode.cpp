#include "core/host/microcode.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "core/shell/device_panel.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint8_t kErrorStatus = 0x51;
constexpr uint8_t kAbortBit = 0x04;
// The command's buffer offset is a 16-bit block number: a longer image cannot be addressed.
constexpr size_t kMaxImageBytes = size_t{0xFFFF} * kBlock;
// The drive needs a moment after the last segment before it answers again.
constexpr uint32_t kSettleMs = 3000;
constexpr uint32_t kSettleStepMs = 100;

uint16_t IdentifyWord(const uint8_t* identify, int word) {
  return static_cast<uint16_t>(identify[2 * word] | (identify[2 * word + 1] << 8));
}

// A request the OS reports as failed while the registers it returns hold the drive's error status
// reached the drive: that is the drive's answer (5 or 6), not a failed send. Routes that turn a
// drive error into a failed request (the Linux disk stack, SAT) then still tell the two apart.
bool Delivered(bool sent, const uint8_t* registers) { return sent || registers[6] == kErrorStatus; }

// The count register after a segment, for subcommands 3 and 0x0E.
bool CountRegisterExpected(uint8_t subcommand, uint8_t count, bool nothingRemains) {
  switch (count) {
    case 0:
      return subcommand != 0x0E;
    case 1:  // more segments expected
      return !nothingRemains;
    case 2:  // microcode applied
      return nothingRemains && subcommand == 0x03;
    case 3:  // saved, activation pending
      return nothingRemains && subcommand == 0x0E;
    default:
      return false;
  }
}

}  // namespace

int32_t DownloadMicrocode(StorageDevice& device, uint8_t subcommand, uint32_t totalBlocks,
                          uint32_t blocksPerSegment, const uint8_t* image, const uint8_t* identify,
                          bool useDma, const MicrocodeSegmentHook& beforeSegment) {
  if (!(identify[166] & 0x01)) return kMicrocodeNotSupported;            // word 83 bit 0
  if (useDma && !(identify[139] & 0x01)) return kMicrocodeNotSupported;  // word 69 bit 8
  const uint16_t minBlocks = IdentifyWord(identify, 234);
  const uint16_t maxBlocks = IdentifyWord(identify, 235);
  if (subcommand == 0x03 || subcommand == 0x0E) {
    if (blocksPerSegment == 0 || blocksPerSegment >= 0xFFFF) return kMicrocodeBadSegmentSize;
    if (subcommand == 0x03 && !(identify[238] & 0x10)) return kMicrocodeNotSupported;  // w119 b4
    if (blocksPerSegment < minBlocks || blocksPerSegment > maxBlocks) {
      return kMicrocodeBadSegmentSize;
    }
  }
  if (subcommand != 0x03 && subcommand != 0x07 && subcommand != 0x0E) {
    return kMicrocodeBadSubcommand;
  }
  // Subcommand 7 is not checked above; a segment of 0 blocks would never end the loop.
  if (blocksPerSegment == 0 || blocksPerSegment >= 0xFFFF) return kMicrocodeBadSegmentSize;

  std::unique_ptr<uint8_t[]> segment(new (std::nothrow) uint8_t[blocksPerSegment * kBlock]);
  if (!segment) return kMicrocodeNoMemory;

  const uint32_t segments = (totalBlocks + blocksPerSegment - 1) / blocksPerSegment;
  uint32_t offset = 0, remaining = totalBlocks, sentSegments = 0;
  uint8_t registers[7] = {};
  uint8_t lastCount = 0;
  int32_t result = kMicrocodeDone;
  while (remaining > 0) {
    std::memset(segment.get(), 0, blocksPerSegment * kBlock);
    uint32_t blocks = blocksPerSegment;
    if (remaining < blocksPerSegment) {
      blocks = remaining;
      if (blocks < minBlocks) {
        result = kMicrocodeShortLastSegment;
        break;
      }
    }
    std::memcpy(segment.get(), image + size_t{offset} * kBlock, size_t{blocks} * kBlock);
    if (beforeSegment && !beforeSegment(++sentSegments, segments)) {
      result = kMicrocodeSendFailed;
      break;
    }
    std::memset(registers, 0, sizeof registers);
    const bool sent = device.AtaDownloadMicrocode(subcommand, static_cast<uint16_t>(offset),
                                                  static_cast<uint16_t>(blocks), segment.get(),
                                                  registers, useDma);
    if (!Delivered(sent, registers)) {
      result = kMicrocodeSendFailed;
      break;
    }
    remaining -= blocks;
    offset += blocks;
    if (registers[6] == kErrorStatus) {
      result = (registers[0] & kAbortBit) ? kMicrocodeDriveAborted : kMicrocodeDriveError;
    } else if (subcommand != 0x07 &&
               !CountRegisterExpected(subcommand, registers[1], remaining == 0)) {
      result = kMicrocodeBadState;
    }
    lastCount = registers[1];
    if (result != kMicrocodeDone) break;
  }
  segment.reset();

  if (result == kMicrocodeDone && lastCount == 3) {
    std::memset(registers, 0, sizeof registers);
    const bool sent = device.AtaDownloadMicrocode(0x0F, 0, 0, nullptr, registers, useDma);
    if (!Delivered(sent, registers)) return kMicrocodeSendFailed;
    if (registers[1] != 2) return kMicrocodeBadState;
  }
  return result;
}

MicrocodeResult MicrocodeDownload(AppState& state, const MicrocodeFields& f) {
  MicrocodeResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  Ui& ui = *state.ui;
  auto finish = [&](const std::string& status, bool error) {
    r.status = status;
    ui.SetStatus(status);
    if (error) {
      ui.MessageBox(status, "Error", MsgIcon::Error);
    } else {
      ui.MessageBox(status, "", MsgIcon::None);
    }
    ui.StartStatusClearTimer();
    return r;
  };
  if (f.filePath.empty()) {
    r.status = "Please \"Open File\" first!";
    ui.SetStatus(r.status);
    ui.StartStatusClearTimer();
    return r;
  }
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;

  std::vector<uint8_t> image;
  const std::string error = ReadWholeFile(f.filePath, kMaxImageBytes, image);
  r.refused = true;
  if (!error.empty()) {
    return finish(format("It can't open %s: %s", f.filePath.c_str(), error.c_str()), true);
  }
  // blocks = length / 512 would drop a partial last block and flash a truncated firmware, and an
  // empty image has nothing to send: both are refused before anything reaches the drive.
  if (image.empty()) {
    return finish(format("The image %s is empty: nothing was sent", f.filePath.c_str()), true);
  }
  if (image.size() % kBlock != 0) {
    return finish(format("The image %s is %zu bytes long, not a whole number of 512-byte "
                         "blocks: nothing was sent",
                         f.filePath.c_str(), image.size()),
                  true);
  }
  r.refused = false;
  const uint32_t blocks = static_cast<uint32_t>(image.size() / kBlock);
  const std::string drive = DeviceListItemText(controller);
  if (f.confirm) {
    const std::string question = format(
        "Download the microcode image %s (%u blocks) to %s? The drive's firmware will be "
        "replaced.",
        f.filePath.c_str(), blocks, drive.c_str());
    if (ui.MessageBox(question, "Confirm", MsgIcon::Question, MsgButtons::YesNo) !=
        MsgAnswer::Yes) {
      r.cancelled = true;
      return r;
    }
  }
  if (!controller.OpenDevice(1)) return finish("Access device fail", false);

  const uint8_t* identify = state.IdentifyTables[s].data();
  const uint16_t minBlocks = IdentifyWord(identify, 234);
  const uint16_t maxBlocks = IdentifyWord(identify, 235);
  bool stopped = false;
  const MicrocodeSegmentHook progress = [&](uint32_t n, uint32_t m) {
    ui.SetStatus(format("Download microcode: segment %u of %u", n, m));
    ui.SetProgress(static_cast<int>(uint64_t{n} * 100 / m));
    ui.PumpEvents();
    stopped = ui.StopRequested();
    return !stopped;
  };
  ui.BeginLongOperation();
  r.result = DownloadMicrocode(*controller.Device(), 0x03, blocks, maxBlocks, image.data(),
                               identify, true, progress);
  if (r.result != kMicrocodeDone && !stopped) {
    // PIO with 2-block segments is the fallback, unless the drive's minimum segment is larger.
    r.result = minBlocks > 2 ? kMicrocodeBadSegmentSize
                             : DownloadMicrocode(*controller.Device(), 0x03, blocks, 2,
                                                 image.data(), identify, false, progress);
  }
  controller.CloseDevice();
  for (uint32_t waited = 0; waited < kSettleMs; waited += kSettleStepMs) {
    state.os.SleepMs(kSettleStepMs);
    ui.PumpEvents();
  }
  ui.SetProgress(0);
  ui.EndLongOperation();
  if (r.result == kMicrocodeDone) {
    // The status names what was done.
    const std::string name = std::filesystem::path(f.filePath).filename().string();
    return finish(
        format("Complete: %s (%u blocks) downloaded to %s", name.c_str(), blocks, drive.c_str()),
        false);
  }
  if (r.result == kMicrocodeBadSegmentSize) return finish(format("%d", r.result), false);
  return finish("Download Microcode fail", false);
}

std::string MicrocodeOpenFile(AppState& state) {
  std::string path;
  if (!state.ui->OpenFileDialog("bin|*.bin|*.*|*.*", path)) return {};
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

}  // namespace talvo::core
