// The classic hex dump every page uses for raw data: fixed 80-character lines (CR LF included),
// a column header line, then 16 bytes a line with offsets and the printable characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvo::core {

constexpr size_t kHexDumpLineLength = 80;
constexpr size_t kHexDumpMaxInput = size_t{1} << 20;  // longer input renders its first 1 MiB
// Room for the longest text: the header line plus 65536 rows.
constexpr size_t kHexDumpMaxText = kHexDumpLineLength * (1 + kHexDumpMaxInput / 16);

// The header row as the index panels show it above a memo whose text lacks the header line.
constexpr std::string_view kHexDumpIndexHeader =
    "         00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// Length of the text for `length` input bytes: 80 x (1 + ceil(min(length, 1 MiB) / 16)).
size_t HexDumpTextLength(size_t length);

// Renders into `out`, which must hold HexDumpTextLength(length) characters; returns that count.
// Positions of the last row past `length` are blank: nothing beyond the caller's bytes is read.
size_t HexDumpRender(const uint8_t* bytes, size_t length, char* out);

// The data rows alone, for output written piece by piece: rows for `length` bytes (not clamped)
// with offsets counted from `firstOffset`, into `out` (80 x ceil(length / 16) characters, the
// count returned). HexDumpRender = the header line followed by HexDumpRows from offset 0.
size_t HexDumpRows(const uint8_t* bytes, size_t length, uint64_t firstOffset, char* out);
// The header line (80 characters with its CR LF).
std::string_view HexDumpHeaderLine();

// Renders into the one shared text buffer that every hex view reuses (allocated once, never
// grown). The view stays valid until the next call. GUI thread only.
std::string_view HexDumpView(const uint8_t* bytes, size_t length);
inline std::string_view HexDumpView(std::span<const uint8_t> bytes) {
  return HexDumpView(bytes.data(), bytes.size());
}

// An owned copy, for callers that keep the text.
std::string HexDumpText(std::span<const uint8_t> bytes);

// The text without its first (header) line, for memos under an index panel.
inline std::string_view WithoutHeaderLine(std::string_view text) {
  return text.size() >= kHexDumpLineLength ? text.substr(kHexDumpLineLength) : std::string_view();
}

}  // namespace talvo::core
