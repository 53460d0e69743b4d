// Dump ISP and Dump Info: the firmware's system blocks saved to disk for offline analysis. Each
// of the four ISP Blocks (or Info Blocks) becomes a binary file of its valid pages and a text file
// with one line per page read, in a new dated folder.
#pragma once

#include <cstdint>
#include <string>

#include "core/shell/app_state.h"

namespace talvo::core {

enum class SystemDumpKind { Isp, Info };

// Results of DumpSystemBlock besides 0 and the ReadFlash errors (176: translation failed).
constexpr int32_t kResultDumpFileNotOpened = 170;
// A write, close or the text file failed (a full disk): the dump is not whole.
constexpr int32_t kResultDumpWriteFailed = 171;

constexpr int kDumpFolderSequences = 5000;

// "DumpISP_%02d%02d_%04d" / "DumpInfo_%02d%02d_%04d".
std::string DumpFolderName(SystemDumpKind kind, int month, int day, int sequence);

// Creates the first free dated folder inside `parent` (sequence 0 to 4999) and returns its path.
// Empty with `error` set when every sequence of the day exists (an earlier dump is never
// reused, so it is never overwritten) or the folder cannot be created.
std::string CreateDumpFolder(const std::string& parent, SystemDumpKind kind, int month, int day,
                             std::string& error);

// Dumps system block `entry` (0-3 Info, 4-7 ISP) of the selected drive into `folder`: the pages
// from the block's translated position on, up to the first page that is not accepted (ISP: spare
// byte 0 is 0xE4; Info: 0xE1, or page 0 or 1), the end of the scan or a stop request. Returns 0,
// 176, 170, 171 or the ReadFlash error (-123 without the package); the files keep what was
// written in every case.
int32_t DumpSystemBlock(AppState& state, int entry, const std::string& folder, SystemDumpKind kind);

// BTN_Dump_ISP / BTN_Dump_Info: a new dated folder in the output folder (today's local date),
// then the four blocks in order, with progress, Cancel after the current page, and the finish or
// failure box. Returns the folder's path when the dump ran to its end (or was cancelled), empty
// when it failed or no folder could be made.
std::string RunSystemDump(AppState& state, SystemDumpKind kind);

}  // namespace talvo::core
