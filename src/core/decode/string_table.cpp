#include "core/decode/string_table.h"

#include "core/util/file_io.h"

namespace talvo::core {
namespace {

// Lines are read in pieces of at most 99 characters (the entries are 100 bytes); a longer line
// goes on in the next piece, and so into the next entry. CR LF counts as one line end, as the
// file is read in text mode.
std::string NextPiece(std::string_view text, size_t& pos) {
  std::string piece;
  while (pos < text.size() && piece.size() < 99) {
    char c = text[pos++];
    if (c == '\r' && pos < text.size() && text[pos] == '\n') c = text[pos++];
    piece += c;
    if (c == '\n') break;
  }
  return piece;
}

}  // namespace

StringTableArray ParseStringTable(std::string_view text) {
  StringTableArray table;
  size_t pos = 0;
  bool header = false;
  size_t n = 0;
  while (pos < text.size()) {
    std::string piece = NextPiece(text, pos);
    if (!header) {
      if (piece.size() >= 8 && piece.compare(0, 8, "[QN5870RB]", 8) == 0) {
        header = true;
        if (piece.back() == '\n') piece.pop_back();
        table[0] = piece;
        n = 1;
      }
      continue;
    }
    const size_t keyWidth = n <= 15 ? 4 : 5;
    std::string name = piece.size() > keyWidth ? piece.substr(keyWidth) : std::string();
    // Only a real line end is dropped: a last line without one, or the first piece of an overlong
    // line, keeps all its characters.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    table[n] = std::move(name);
    if (++n == 255) break;
  }
  return table;
}

StringTableArray LoadStringTable(const std::string& path) {
  // A missing file, or one far larger than any attribute list, names nothing.
  std::string text;
  if (!ReadWholeFile(path, kMaxConfigFileSize, text).empty()) return {};
  return ParseStringTable(text);
}

}  // namespace talvo::core
