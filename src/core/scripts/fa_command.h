// FA commands: vendor commands the program does not know itself, described in "FA/FA_Tool.ini"
// beside the program. The page lists the commands, lets the person edit a command's parameters
// and sends the command block built from them as a raw command; the reply is shown as a hex view
// and, when the command names a decoding file, decoded by it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"
#include "core/util/ini_file.h"

namespace talvo::core {

constexpr const char* kFaFolder = "FA";
constexpr const char* kFaScriptName = "FA_Tool.ini";
constexpr const char* kFaDataLengthRow = "Data Length (Unit:Sec)";

// Limits of the command table. A script asking for more commands or parameters has the extra ones
// ignored (the first ones are kept and work as written); a data length above the shared page
// buffer (2048 sectors, 1 MiB) or below 0 is refused before anything is sent.
constexpr int kFaMaxCommands = 1024;
constexpr int kFaMaxParameters = 64;
constexpr int32_t kFaMaxSectors = 2048;

struct FaParameter {
  int32_t offset = 0;  // the first byte is command byte 2 + offset
  int32_t width = 0;   // bytes
  int32_t bigEndian = 0;
  std::string name = "Unknow";
  int64_t defaultValue = 0;
};

struct FaCommand {
  std::string name = "Unknow";
  int32_t opcode = 0;
  int32_t subOpcode = 0;
  int32_t runMode = 0;  // bit 0: ISP code, bit 1: ROM-debug code
  int32_t dataLengthSec = 0;
  int32_t dataLengthOffset = -1;
  std::string decodeFile = "Unknow";
  std::vector<FaParameter> parameters;
  std::string packageFile = "Unknow";
};

std::vector<FaCommand> ParseFaScript(const IniFile& ini);

// The page's parameter list: one row per parameter, then the data-length row for 0xF0 / 0xF1.
struct FaRow {
  std::string caption;
  std::string value;
};

// LoadFaScript: the commands of program folder + "/FA/FA_Tool.ini"; nullopt (after the message
// box "Can't find out <FA_Tool.ini> file?") when the script is missing.
std::optional<std::vector<FaCommand>> LoadFaScript(AppState& state);

// ShowFaCommand: "Setting: (%02X/%02X)" and the rows.
std::string FaSettingText(const FaCommand& command);
std::vector<FaRow> FaParameterRows(const FaCommand& command);

// EditFaParameter: asks for a new value of `rows[row]` (a key press or a double click gives
// different prompts) and stores it as the list shows it.
void EditFaParameter(Ui& ui, const FaCommand& command, std::vector<FaRow>& rows, int row,
                     bool keyPress);

// The command block for parameter values `values` (one per parameter, list order) and a data
// length of `sectors`. Parameters are written in list order (a later one overwrites an earlier
// one where they overlap), the data-length byte last. Values are 32 bits wide: bytes of a wider
// parameter beyond its fourth receive 0. Bytes that would lie outside the block are not written.
std::array<uint8_t, 512> BuildFaCommandBlock(const FaCommand& command,
                                             const std::vector<uint32_t>& values, int32_t sectors);

// What SendFaCommand leaves on the page.
struct FaSendResult {
  bool sent = false;                            // the command reached the drive and succeeded
  std::optional<std::string> hexView;           // MM_ShowFAData's new text ("" empties it)
  std::optional<std::vector<TextRow>> decoded;  // LV_ShowFAData shown with these rows
  // With `decoded`: the reply they were decoded from and the bytes of each row.
  std::vector<uint8_t> record;
  std::vector<ByteRanges> decodedBytes;
};

// SendFaCommand on the selected drive; status texts and message boxes through state.ui.
FaSendResult SendFaCommand(AppState& state, const FaCommand& command,
                           const std::vector<FaRow>& rows);

}  // namespace talvo::core
