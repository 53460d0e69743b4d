/*
 * Holds what the scripted pages share: the integer conversion for script and input-box text,
 * checks and paths for files a script names, and the fixed fields for a scripted dump.
 * FindScriptFile builds on IsPlainFileName and ScriptFilePath, and ScriptInteger32 narrows the
 * result of ScriptInteger.
 */
#include "core/scripts/script_files.h"

#include <filesystem>
#include <limits>

#include "core/util/format.h"

namespace talvo::core {

// Only spaces are trimmed; a tab anywhere makes the text invalid.
std::optional<int64_t> ScriptInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size must be over 2, so "0x" on its own stays decimal and fails at 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Overflow is checked before multiplying, so 17 hex digits give nullopt rather than a wrapped
    // value.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  // Hexadecimal may use all 64 bits (it is a bit pattern); decimal must fit the signed range.
  if (base == 10 && value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const int64_t v = static_cast<int64_t>(value);
  // A sign also applies to hex: "-0x10" gives -16, and 0xFFFFFFFFFFFFFFFF converts to -1.
  return negative ? -v : v;
}

std::optional<int32_t> ScriptInteger32(std::string_view text) {
  const std::optional<int64_t> v = ScriptInteger(text);
  if (!v) return std::nullopt;
  // Any x in the text marks it as hex, which only the 0x prefix can put there, since ScriptInteger
  // accepts no other x.
  const bool hex = text.find_first_of("xX") != std::string_view::npos;
  // "0xFFFFFFFF" gives -1, while the decimal "4294967295" is out of range and gives nullopt.
  if (hex && *v >= 0 && *v <= 0xFFFFFFFFll) return static_cast<int32_t>(static_cast<uint32_t>(*v));
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

bool IsPlainFileName(std::string_view name) {
  // Both separators are turned down whatever the platform, and so is an embedded NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string ScriptFilePath(const std::string& programFolder, const char* folder,
                           const std::string& name) {
  return format("%s/%s/%s", programFolder.c_str(), folder, name.c_str());
}

std::optional<std::string> FindScriptFile(const std::string& programFolder, const char* folder,
                                          const std::string& name) {
  if (!IsPlainFileName(name)) return std::nullopt;
  std::string path = ScriptFilePath(programFolder, folder, name);
  std::error_code ec;
  // The error_code form never throws; an error counts as a missing file.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

DumpFields ScriptDumpFields(uint16_t block, bool readAllCe) {
  DumpFields f;
  f.option = "35";
  f.chce = "0000";
  f.block = format("%04X", block);
  f.page = "0000";
  f.readAllCe = readAllCe;
  f.readAllCh = false;
  return f;
}

}  // namespace talvo::core
