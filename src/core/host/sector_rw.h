// The LBA RW and Memory RW tabs: plain user sectors and controller memory, read into and written
// from FlashPageBuffer, with the fill and file-mapping helpers both tabs share. Each operation
// takes the tab's field texts as they are at the moment of the click and returns what the tab
// shows; the page only copies texts in and out, so the command line runs the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shell/app_state.h"

namespace talvo::core {

// The buffer holds 1 MiB: at most 2048 sectors move in one action.
constexpr uint32_t kHostRwMaxSectors = 2048;

struct HostRwFields {
  std::string address = "0";  // EDT_LBARW_LBA_Addr (decimal) / EDT_DramRW_Dram_Addr (hex)
  std::string count = "1";    // EDT_LBARW_LBA_Cnt / EDT_DramRW_Sector (decimal)
  std::string fillData = "00";
  bool fileMap = false;
  std::string fileMapName;
  // Ask the person before writing (the window); the command line writes without a prompt.
  bool confirm = false;
};

struct HostRwResult {
  std::string status;               // status-bar text; empty when none was shown
  std::optional<std::string> memo;  // the hex view for MM_LBARW / MM_DramRW ("" clears it)
  bool keepSelection = false;       // a read keeps the memo's selection start and length
  int32_t result = 0;               // the command's code (0 when nothing was sent)
  bool refused = false;             // a field was refused: nothing was sent
  bool cancelled = false;           // the person declined the confirmation
};

// LBA text: decimal digits only, read into 64 bits; nullopt for anything else (or an empty text).
std::optional<uint64_t> ParseLbaText(const std::string& text);
// Memory address text: the characters before the last four are the high 16 bits, the last four
// (or the whole text when it has at most four) the low 16 bits, each read leniently as hex.
uint32_t ParseMemoryAddress(const std::string& text);

// Moves `count` plain sectors between the drive and `buffer`, in as many requests as the drive's
// route needs (ATA carries at most 256 sectors a request), on one opening of the device.
int32_t TransferLba(VrqSsdHba& controller, uint32_t lba, uint32_t count, uint8_t* buffer,
                    bool write);

HostRwResult LbaRwRead(AppState& state, const HostRwFields& fields);
HostRwResult LbaRwWrite(AppState& state, const HostRwFields& fields);
HostRwResult LbaRwFillData(AppState& state, const HostRwFields& fields);
// Asks for the file through the Ui; sets fields.fileMapName to its full path when loaded.
HostRwResult LbaRwOpenFile(AppState& state, HostRwFields& fields);

HostRwResult MemRwRead(AppState& state, const HostRwFields& fields);
HostRwResult MemRwWrite(AppState& state, const HostRwFields& fields);
HostRwResult MemRwFillData(AppState& state, const HostRwFields& fields);
HostRwResult MemRwOpenFile(AppState& state, HostRwFields& fields);

}  // namespace talvo::core
