#include "core/util/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "core/util/file_io.h"

namespace talvo::core {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The profile reader drops one pair of enclosing quotes (single or double).
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

std::optional<IniFile> IniFile::Load(const std::string& path, std::string* error) {
  // Read whole, so bounded: a device or a huge file is refused instead of exhausting memory.
  std::string text;
  std::string why = ReadWholeFile(path, kMaxConfigFileSize, text);
  if (!why.empty()) {
    if (error) *error = std::move(why);
    return std::nullopt;
  }
  return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    ini.lines_.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  ini.Reindex();
  return ini;
}

void IniFile::Reindex() {
  sections_.clear();
  firstSection_.clear();
  IndexFrom(0);
}

// Indexes lines_[from..]; the lines before `from` are indexed already and a key line continues
// the last section.
void IniFile::IndexFrom(size_t from) {
  Section* current = sections_.empty() ? nullptr : &sections_.back();
  for (size_t i = from; i < lines_.size(); ++i) {
    std::string_view line = Trim(lines_[i]);
    if (line.empty() || line.front() == ';') {
      if (current) current->lastLine = i;
      continue;
    }
    if (line.front() == '[') {
      line.remove_prefix(1);
      size_t close = line.find(']');
      if (close != std::string_view::npos) line = line.substr(0, close);
      sections_.push_back(Section{std::string(Trim(line)), {}, i, i, {}});
      current = &sections_.back();
      firstSection_.try_emplace(LowerCopy(current->name), sections_.size() - 1);
      continue;
    }
    if (!current) continue;  // keys before the first section belong to no section
    current->lastLine = i;
    Entry e = ParseEntry(line, i);
    if (!e.key.empty()) {
      current->firstKey.try_emplace(LowerCopy(e.key), current->entries.size());
      current->entries.push_back(std::move(e));
    }
  }
}

IniFile::Entry IniFile::ParseEntry(std::string_view line, size_t index) {
  Entry e;
  e.line = index;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    e.key = std::string(line);
  } else {
    e.key = std::string(Trim(line.substr(0, eq)));
    e.value = Unquote(Trim(line.substr(eq + 1)));
  }
  return e;
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
  auto it = firstSection_.find(LowerCopy(Trim(section)));
  return it == firstSection_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::Find(std::string_view section) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->Find(section));
}

bool IniFile::SectionExists(std::string_view section) const {
  const Section* s = Find(section);
  return s && !s->entries.empty();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const Section* s = Find(section);
  if (s) {
    auto it = s->firstKey.find(LowerCopy(Trim(key)));
    if (it != s->firstKey.end()) {
      const Entry& e = s->entries[it->second];
      return e.value ? *e.value : std::string(def);
    }
  }
  return std::string(def);
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < sections_.size(); ++i) {
    auto it = firstSection_.find(LowerCopy(sections_[i].name));
    if (it != firstSection_.end() && it->second == i) names.push_back(sections_[i].name);
  }
  return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* s = Find(section)) {
    for (const Entry& e : s->entries) names.push_back(e.key);
  }
  return names;
}

// Files written key by key grow with what they describe (one section per block found, say), so a
// write updates the index in place instead of parsing the whole file again.
void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string keyText(Trim(key));
  std::string line = keyText + "=" + std::string(value);
  Section* s = Find(section);
  if (!s) {
    const size_t from = lines_.size();
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(Trim(section)) + "]");
    lines_.push_back(std::move(line));
    IndexFrom(from);
    return;
  }
  auto it = std::find_if(s->entries.begin(), s->entries.end(),
                         [&](const Entry& e) { return EqualNoCase(e.key, keyText); });
  if (it != s->entries.end()) {
    Entry parsed = ParseEntry(Trim(line), it->line);
    lines_[it->line] = std::move(line);
    it->key = std::move(parsed.key);
    it->value = std::move(parsed.value);
    return;
  }
  // After the section's last key (or its header), ahead of any blank lines that separate it from
  // the next section; every later line moves down by one.
  const size_t at = (s->entries.empty() ? s->headerLine : s->entries.back().line) + 1;
  Entry parsed = ParseEntry(Trim(line), at);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  const std::string_view trimmed = Trim(lines_[at]);
  if (parsed.key.empty() || !EqualNoCase(parsed.key, keyText) || trimmed.front() == ';' ||
      trimmed.front() == '[') {
    // A line that does not give the key back (an empty key, one holding '=', one that reads as a
    // comment or a section): indexed as a reader will see it.
    Reindex();
    return;
  }
  for (Section& other : sections_) {
    if (other.headerLine >= at) ++other.headerLine;
    if (other.lastLine + 1 >= at) ++other.lastLine;
    for (Entry& e : other.entries) {
      if (e.line >= at) ++e.line;
    }
  }
  s->firstKey.try_emplace(LowerCopy(parsed.key), s->entries.size());
  s->entries.push_back(std::move(parsed));
}

std::string IniFile::Text() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

int ParseLimitedDecimal(std::string_view text, int maxChars) {
  if (maxChars < 0) maxChars = 0;
  text = text.substr(0, std::min(text.size(), static_cast<size_t>(maxChars)));
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // maxChars is small in every use; the guard keeps a large limit from overflowing.
    if (value > 99999999) break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::vector<int> SplitList(std::string_view list, int maxChars) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view element = list.substr(pos, comma - pos);
    if (!element.empty()) out.push_back(ParseLimitedDecimal(element, maxChars));
    pos = comma + 1;
  }
  return out;
}

int ListElement(std::string_view list, int k, int maxChars) {
  if (k < 0) return -1;
  const std::vector<int> elements = SplitList(list, maxChars);
  return static_cast<size_t>(k) < elements.size() ? elements[static_cast<size_t>(k)] : -1;
}

}  // namespace talvo::core
