// INI text as every configuration file and script is read: parse, look up, write back, re-parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/util/ini_file.h"

// Drives every INI reader over arbitrary text: each section's keys are read back as strings and
// fed to the two value parsers, then the file is edited, written out and parsed again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using talvo::core::IniFile;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);
  for (const std::string& section : ini.SectionNames()) {
    for (const std::string& key : ini.KeyNames(section)) {
      const std::string value = ini.ReadString(section, key);
      talvo::core::ParseLimitedDecimal(value, 8);
      talvo::core::ListElement(value, 3);
    }
  }
  // The second write takes section, key and value from the input's own start, so it may hit names
  // that already exist; substr on a shorter view yields the whole view, and empty names when size
  // is 0.
  ini.WriteString("Settings", "AdvanceModePassword", "x");
  ini.WriteString(text.substr(0, 16), text.substr(0, 8), text.substr(0, 4));
  // Parsing the written-back text again sends the writer's output through the parser as well.
  IniFile again = IniFile::Parse(ini.Text());
  again.SectionExists("Settings");
  return 0;
}
