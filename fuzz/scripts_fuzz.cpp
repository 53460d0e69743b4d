// The engineers' own script files: FA_Tool.ini (the command table, the parameter list it shows and
// the command block built from it) and WPRO_Tool.ini (the information types). The script is the
// text part; the binary part gives the parameter values and the data length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/scripts/fa_command.h"
#include "core/scripts/script_files.h"
#include "core/scripts/wpro_info.h"
#include "core/util/ini_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  const IniFile ini = IniFile::Parse(parts.text);

  const std::vector<FaCommand> commands = ParseFaScript(ini);
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 4 <= parts.bytes.size(); i += 4) {
    values.push_back(static_cast<uint32_t>(parts.bytes[i]) |
                     static_cast<uint32_t>(parts.bytes[i + 1]) << 8 |
                     static_cast<uint32_t>(parts.bytes[i + 2]) << 16 |
                     static_cast<uint32_t>(parts.bytes[i + 3]) << 24);
  }
  const int32_t sectors = values.empty() ? 1 : static_cast<int32_t>(values[0]);
  for (const FaCommand& command : commands) {
    FaSettingText(command);
    FaParameterRows(command);
    std::vector<uint32_t> mine(values);
    mine.resize(command.parameters.size());
    BuildFaCommandBlock(command, mine, sectors);
    IsPlainFileName(command.decodeFile);
    IsPlainFileName(command.packageFile);
  }

  for (const WproType& type : ParseWproScript(ini)) IsPlainFileName(type.decodeFile);
  ScriptInteger(parts.text);
  ScriptInteger32(parts.text);
  return 0;
}
