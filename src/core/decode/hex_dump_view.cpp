/*
 * Renders bytes as fixed 80-character lines: a header line, then one row per 16 bytes with an
 * eight-digit hex offset, hex cells and a character column. The hex text and glyph for each byte
 * come from tables built on first use. Full rows are filled with fixed-size copies, while a final
 * partial row starts from spaces. The entry points differ in where the text goes: a caller buffer,
 * one shared static buffer, or an owned string.
 */
#include "core/decode/hex_dump_view.h"

#include <array>
#include <cstring>
#include <memory>

namespace talvo::core {
namespace {

// Per byte value: its "%02X " text and its character-column glyph.
struct Tables {
  std::array<std::array<char, 4>, 256> hex{};
  std::array<char, 256> glyph{};
  Tables() {
    const char* digits = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      // The fourth byte is spare: 0xA7 gives "A7  ".
      hex[b] = {digits[b >> 4], digits[b & 15], ' ', ' '};
      glyph[b] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

constexpr size_t kHexColumn = 9;  // after "%08X "
// 9 + 48 + 3 puts the characters at column 60 and the tail at 76, so "  \r\n" ends the line at
// column 79.
constexpr size_t kCharColumn = kHexColumn + 16 * 3 + 3;
constexpr size_t kTailColumn = kCharColumn + 16;

void WriteHeader(char* line) {
  // Blanks columns 0 to 77; the two remaining bytes get CR LF below.
  std::memset(line, ' ', kHexDumpLineLength - 2);
  const char* digits = "0123456789ABCDEF";
  for (int c = 0; c < 16; ++c) {
    line[kHexColumn + 3 * c] = '0';
    line[kHexColumn + 3 * c + 1] = digits[c];
  }
  line[78] = '\r';
  line[79] = '\n';
}

inline void WriteOffset(char* line, uint32_t offset) {
  static const char* digits = "0123456789ABCDEF";
  // Writes eight digits from the right: 0x1A0 gives "000001A0".
  for (int i = 7; i >= 0; --i) {
    line[i] = digits[offset & 15];
    offset >>= 4;
  }
  line[8] = ' ';
}

// One full row of 16 bytes. Each hex cell is written 4 bytes wide and the next cell overwrites
// the spare byte, which keeps the stores fixed-size.
inline void WriteFullRow(char* line, uint32_t offset, const uint8_t* p, const Tables& t) {
  WriteOffset(line, offset);
  char* h = line + kHexColumn;
  // Cell i lands at column 9 + 3i; its spare fourth byte is overwritten by cell i + 1.
  for (int i = 0; i < 16; ++i) std::memcpy(h + 3 * i, t.hex[p[i]].data(), 4);
  // The last cell's spare byte landed on the first of the 3 separating spaces.
  std::memcpy(line + kCharColumn - 3, "   ", 3);
  char* g = line + kCharColumn;
  for (int i = 0; i < 16; ++i) g[i] = t.glyph[p[i]];
  std::memcpy(line + kTailColumn, "  \r\n", 4);
}

}  // namespace

size_t HexDumpTextLength(size_t length) {
  if (length > kHexDumpMaxInput) length = kHexDumpMaxInput;
  return kHexDumpLineLength * (1 + (length + 15) / 16);
}

size_t HexDumpRows(const uint8_t* bytes, size_t length, uint64_t firstOffset, char* out) {
  const Tables& t = T();
  char* line = out;
  const size_t fullRows = length / 16;
  for (size_t r = 0; r < fullRows; ++r, line += kHexDumpLineLength) {
    // Only the low 32 bits of the offset are printed, matching the eight digits.
    WriteFullRow(line, static_cast<uint32_t>(firstOffset + 16 * r), bytes + 16 * r, t);
  }
  const size_t rest = length % 16;
  if (rest) {
    // Starting from a blank line leaves the cells past `rest` as spaces.
    std::memset(line, ' ', kHexDumpLineLength);
    WriteOffset(line, static_cast<uint32_t>(firstOffset + 16 * fullRows));
    const uint8_t* p = bytes + 16 * fullRows;
    for (size_t i = 0; i < rest; ++i) {
      line[kHexColumn + 3 * i] = t.hex[p[i]][0];
      line[kHexColumn + 3 * i + 1] = t.hex[p[i]][1];
      line[kCharColumn + i] = t.glyph[p[i]];
    }
    line[78] = '\r';
    line[79] = '\n';
  }
  // 33 bytes make 3 rows, which is 240 characters.
  return kHexDumpLineLength * ((length + 15) / 16);
}

std::string_view HexDumpHeaderLine() {
  static const std::string header = [] {
    std::string h(kHexDumpLineLength, ' ');
    WriteHeader(h.data());
    return h;
  }();
  return header;
}

size_t HexDumpRender(const uint8_t* bytes, size_t length, char* out) {
  if (length > kHexDumpMaxInput) length = kHexDumpMaxInput;
  WriteHeader(out);
  return kHexDumpLineLength + HexDumpRows(bytes, length, 0, out + kHexDumpLineLength);
}

std::string_view HexDumpView(const uint8_t* bytes, size_t length) {
  // Sized for the clamped maximum; each call overwrites the previous text.
  static const std::unique_ptr<char[]> shared(new char[kHexDumpMaxText]);
  const size_t n = HexDumpRender(bytes, length, shared.get());
  return std::string_view(shared.get(), n);
}

std::string HexDumpText(std::span<const uint8_t> bytes) {
  // Sized exactly by HexDumpTextLength, so the render overwrites every zero.
  std::string text(HexDumpTextLength(bytes.size()), '\0');
  HexDumpRender(bytes.data(), bytes.size(), text.data());
  return text;
}

}  // namespace talvo::core
