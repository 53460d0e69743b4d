// INI files with the private-profile semantics the shipped configuration files were written for:
// section and key names match case-insensitively, the first matching section and the first
// matching key in it win, a missing key reads as the caller's default, a section without keys
// counts as absent, and values are trimmed (one pair of enclosing double quotes is removed, as the
// platform's profile reader does).
//
// Not built on libinih: its inline comments, multi-line continuation and "last key wins" merging
// would read these files differently from the tool they were written for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvo::core {

class IniFile {
 public:
  IniFile() = default;

  // nullopt when the file cannot be opened or read, or is larger than kMaxConfigFileSize; error
  // (when given) then says why.
  static std::optional<IniFile> Load(const std::string& path, std::string* error = nullptr);
  static IniFile Parse(std::string_view text);

  // True when the section exists and holds at least one key.
  bool SectionExists(std::string_view section) const;
  // The trimmed value, or `def` when the section or key is missing or the line has no '='.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def = {}) const;
  // Section names in file order (the first of each name only); key names of a section in order.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

  // Sets a key: replaces the value of the first matching key, else appends the key to the first
  // matching section, else appends a new section. Comments and layout of the rest are kept.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // The file text with CR LF line ends.
  std::string Text() const;

 private:
  struct Entry {
    std::string key;                   // trimmed
    std::optional<std::string> value;  // trimmed and unquoted; none for a line without '='
    size_t line;                       // index into lines_
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    size_t headerLine;  // index into lines_
    size_t lastLine;    // last line that belongs to the section
    // Lower-case key -> index of its first entry: a section with thousands of keys (bit-field
    // labels) is looked up per key without walking it.
    std::unordered_map<std::string, size_t> firstKey;
  };

  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  void Reindex();
  void IndexFrom(size_t from);
  static Entry ParseEntry(std::string_view line, size_t index);

  std::vector<std::string> lines_;  // the file as read, for writing back
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> firstSection_;  // lower-case name -> index
};

// Reads a decimal number the way the INI-described records do: at most `maxChars` characters of
// the text are looked at, leading spaces are skipped, and conversion stops at the first character
// that is not a digit. Empty or non-numeric text is 0.
int ParseLimitedDecimal(std::string_view text, int maxChars);

// The elements of a comma-separated list whose empty elements are skipped, each converted with
// ParseLimitedDecimal(element, maxChars). Split once, for callers that walk the whole list.
std::vector<int> SplitList(std::string_view list, int maxChars = 4);

// Element k (from 0) of such a list; -1 when the list has no element k.
int ListElement(std::string_view list, int k, int maxChars = 4);

}  // namespace talvo::core
