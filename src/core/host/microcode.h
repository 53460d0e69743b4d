// The Microcode tab: a firmware image sent with the standard ATA DOWNLOAD MICROCODE command in
// its segmented form (not through the vendor channel), with the segment size the drive announces
// in its IDENTIFY data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/device/storage_device.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// Result codes of DownloadMicrocode.
constexpr int32_t kMicrocodeDone = 0;
constexpr int32_t kMicrocodeBadSubcommand = 1;     // not 3, 7 or 0x0E
constexpr int32_t kMicrocodeNotSupported = 2;      // feature, DMA form or segmented mode missing
constexpr int32_t kMicrocodeBadSegmentSize = 3;    // 0, 0xFFFF or more, or outside min..max
constexpr int32_t kMicrocodeSendFailed = 4;        // a segment or the activation did not go out
constexpr int32_t kMicrocodeDriveError = 5;        // status 0x51 without abort
constexpr int32_t kMicrocodeDriveAborted = 6;      // status 0x51 with the abort bit
constexpr int32_t kMicrocodeBadState = 7;          // unexpected count register
constexpr int32_t kMicrocodeShortLastSegment = 8;  // the last piece is below the drive's minimum
constexpr int32_t kMicrocodeNoMemory = 255;

// Called before segment n (1-based) of m is sent; returning false stops the download there.
using MicrocodeSegmentHook = std::function<bool(uint32_t n, uint32_t m)>;

// The DOWNLOAD MICROCODE loop: checks the drive's IDENTIFY data (512 bytes), sends the image in
// segments of blocksPerSegment (the last one shorter), reads the drive's state after each one and
// sends the activation (0x0F) when the drive saved the image for it. A hook that stops the loop
// gives kMicrocodeSendFailed: the rest was not sent.
int32_t DownloadMicrocode(StorageDevice& device, uint8_t subcommand, uint32_t totalBlocks,
                          uint32_t blocksPerSegment, const uint8_t* image, const uint8_t* identify,
                          bool useDma, const MicrocodeSegmentHook& beforeSegment = {});

struct MicrocodeFields {
  std::string filePath;  // EDT_Microcode_FilePath
  bool confirm = false;  // ask the person before sending (the window); the command line does not
};

struct MicrocodeResult {
  std::string status;    // status-bar text (also the text of the closing message box)
  int32_t result = -1;   // DownloadMicrocode's code; -1 when no download ran
  bool refused = false;  // the image was refused before anything was sent
  bool cancelled = false;
};

// BTN_Microcode_Download: reads the image, tries DMA with the drive's maximum segment size and
// falls back to PIO with 2-block segments, waits 3 s for the drive, and reports. Progress goes to
// the Ui as "Download microcode: segment n of m".
MicrocodeResult MicrocodeDownload(AppState& state, const MicrocodeFields& fields);

// BTN_Microcode_OpenFile: the chosen file's full name, or empty when the dialog was cancelled.
std::string MicrocodeOpenFile(AppState& state);

}  // namespace talvo::core
