/*
 * Tests the hex dump formatter. HexDumpView renders bytes into a shared buffer and returns a view
 * of it, and HexDumpText returns an owned copy of the same text. HexDumpRows writes the data rows
 * for one slice from a given base offset, and HexDumpTextLength predicts the text size. Every line
 * is exactly 80 characters ending in CR LF: a header of column numbers, then one row per 16 bytes
 * with an eight-digit hex offset, the hex bytes and a character column. Because the buffer is
 * reused, each HexDumpView call overwrites the text that earlier views point to.
 */
#include "core/decode/hex_dump_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::core {
namespace {

// Nine spaces, the 16 column numbers each followed by a space, 21 spaces, CR LF.
const std::string kHeader =
    "         00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + std::string(21, ' ') + "\r\n";

// Cuts the text into fixed 80-character pieces instead of searching for line breaks. This relies
// on every line having the same length, and the size checks in the tests confirm that.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < text.size(); i += 80) lines.emplace_back(text.substr(i, 80));
  return lines;
}

// Layout of a full row: 9 offset characters, 16 × 3 hex characters, 3 spaces, 16 characters, 2
// spaces and CR LF, which makes 80.
TEST(HexDumpView, SixteenPrintableBytes) {
  std::vector<uint8_t> bytes;
  for (uint8_t b = 0x41; b <= 0x50; ++b) bytes.push_back(b);
  std::string_view text = HexDumpView(bytes);
  ASSERT_EQ(text.size(), 160u);
  EXPECT_EQ(text.substr(0, 80), kHeader);
  EXPECT_EQ(text.substr(80),
            "00000000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP  \r\n");
  // The index header constant is a prefix of the full header line.
  EXPECT_EQ(kHeader.substr(0, kHexDumpIndexHeader.size()), kHexDumpIndexHeader);
  // WithoutHeaderLine drops exactly the first 80-character line.
  EXPECT_EQ(WithoutHeaderLine(text), text.substr(80));
}

// Only 0x20 to 0x7E print as themselves; 0x7F, bytes above it and control bytes print as '.'. A
// real 0x2E byte therefore looks the same as a replaced one.
TEST(HexDumpView, CharacterColumnShowsOnlyPrintableBytes) {
  const std::vector<uint8_t> bytes = {0x7F, 0x80, 0xFF, 0x1F, 0x20, 0x7E, 0x00, 0x2E,
                                      0x30, 0x61, 0x0D, 0x0A, 0x09, 0xA0, 0x5C, 0x22};
  std::string_view text = HexDumpView(bytes);
  EXPECT_EQ(text.substr(80),
            "00000000 7F 80 FF 1F 20 7E 00 2E 30 61 0D 0A 09 A0 5C 22    .... ~..0a....\\\"  \r\n");
}

// The 17th byte is 'a' + 16 = 'q' at offset 0x10. The 15 missing bytes leave 45 blank hex
// characters and 15 blanks after 'q', so the row stays 80 characters.
TEST(HexDumpView, PartialLastRowIsBlankPastTheLength) {
  std::vector<uint8_t> bytes(17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + i);
  std::string_view text = HexDumpView(bytes);
  auto lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 3u);  // header and two data rows
  EXPECT_EQ(lines[2],
            "00000010 71 " + std::string(45, ' ') + "   q" + std::string(15, ' ') + "  \r\n");
}

// Each case pairs a byte count with its expected line count. For example, 17 bytes need a header
// and two rows (3 lines), and 2048 bytes need 128 rows plus the header (129 lines, 10320
// characters).
TEST(HexDumpView, SizesAndOffsets) {
  struct Case {
    size_t length;
    size_t lines;
  } cases[] = {{0, 1}, {1, 2}, {15, 2}, {16, 2}, {17, 3}, {2048, 129}, {(1 << 20) + 5, 65537}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.length, 0xAB);
    std::string_view text = HexDumpView(bytes);
    EXPECT_EQ(text.size(), 80 * c.lines) << c.length;
    EXPECT_EQ(HexDumpTextLength(c.length), 80 * c.lines) << c.length;
    auto lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].size(), 80u);
      ASSERT_EQ(lines[i].substr(78), "\r\n") << c.length << " line " << i;
      if (i > 0) {
        char offset[10];
        // Data row i starts at byte 16 × (i - 1), printed as eight uppercase hex digits and a
        // space. The buffer of 10 holds those 9 characters and the terminator.
        std::snprintf(offset, sizeof offset, "%08zX ", 16 * (i - 1));
        ASSERT_EQ(lines[i].substr(0, 9), offset) << c.length << " line " << i;
      }
    }
  }
  EXPECT_EQ(HexDumpTextLength(2048), 10320u);
  // The longest text fits the shared buffer exactly.
  EXPECT_EQ(HexDumpTextLength(size_t{1} << 30), kHexDumpMaxText);
}

// Both views share a data pointer, so the first view shows b's text after the second call.
// HexDumpText is taken while the first view is still intact, and its owned copy is unaffected by
// later calls.
TEST(HexDumpView, SharedBufferIsReusedAndOwnedCopyMatches) {
  const std::vector<uint8_t> a(40, 0x11), b(8, 0x22);
  std::string_view first = HexDumpView(a);
  const char* where = first.data();
  const std::string copy = HexDumpText(a);
  EXPECT_EQ(copy, std::string(first));
  std::string_view second = HexDumpView(b);
  EXPECT_EQ(second.data(), where);
  // 8 bytes give the header and one partial row: 2 × 80.
  EXPECT_EQ(second.size(), 160u);
  EXPECT_EQ(second.substr(80, 12), "00000000 22 ");
}

}  // namespace
}  // namespace talvo::core

namespace talvo::core {
namespace {

// Writing rows slice by slice must match the whole text when each slice passes its own start as
// the offset base. Slices are multiples of 16 so rows never straddle two calls. 5000 = 312 × 16 +
// 8, so the last slice ends in a partial row. The buffer holds one row more than a full slice
// needs, and i * 31 + 7 cut to a byte mixes printable and unprintable values.
TEST(HexDumpView, RowsWrittenInSlicesMatchTheWholeText) {
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  for (size_t slice : {16u, 64u, 1024u, 4096u}) {
    std::string text(HexDumpHeaderLine());
    std::vector<char> out(slice / 16 * 80 + 80);
    for (size_t at = 0; at < bytes.size(); at += slice) {
      const size_t n = std::min(slice, bytes.size() - at);
      text.append(out.data(), HexDumpRows(bytes.data() + at, n, at, out.data()));
    }
    EXPECT_EQ(text, HexDumpText(bytes)) << slice;
  }
}

}  // namespace
}  // namespace talvo::core
