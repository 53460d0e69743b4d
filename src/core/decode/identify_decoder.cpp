/*
 * Decodes an ATA identify record into two-column rows, each tagged with the bytes it came from.
 * DecodeIdentify copies the record into a zero-filled array, rejects it unless the two bytes of
 * word 2 are complementary, and byte-swaps the text words. With a description file,
 * IniRecordDecoder reads that copy through SwappedTextSink, which maps byte positions back to the
 * record as the drive returned it. Without one, DecodeBuiltIn walks the Layout table through a
 * Words view. Each heading gives a value row, then a row per listed set bit, then any rows its
 * word or kind adds.
 */
#include "core/decode/identify_decoder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "core/decode/ini_record_decoder.h"
#include "core/util/format.h"

namespace talvo::core {
namespace {

// Picks how a heading's value is printed and how many record bytes its row points at.
enum Kind {
  kHex,       // "0x%04X"
  kHexDec,    // "0x%04X(%d)"
  kNs,        // "0x%04X(%dnS)"
  kMin,       // "0x%04X(%02dmin)"
  kDword,     // "0x%08X" of this word and the next (little-endian)
  kQword,     // 64-bit count of four words
  // The text kinds read the swapped copy and stop early at a zero byte.
  kText8,     // "%.8s" of the swapped text
  kText20,    // "%.20s"
  kText40,    // "%.40s"
  // Both print the word in hex; their extra rows come from DecodeBuiltIn.
  kSecurity,  // word 128: its own bit rows
  kTransport  // word 222: version bits, then the transport type row
};

// A bit of the heading's word and the row text added when that bit is set.
struct BitText {
  int bit;
  const char* text;
};

// One value row at `word`; `bits` lists the bits that each add a row when set.
struct Heading {
  int word;
  const char* title;
  Kind kind;
  // Empty for headings without per-bit rows.
  std::vector<BitText> bits;
};

// Words 64..68 are shown only when word 53 says words 64-70 are valid.
bool InPioBlock(int word) { return word >= 64 && word <= 68; }

// Entry order is row order, and words with no entry add no rows. The table is built once, on first
// call, as a function-local static.
const std::vector<Heading>& Layout() {
  static const std::vector<Heading> layout = {
      {0, "WORD 0: Configuration", kHex, {}},
      {1, "WORD 1: Default Cylinder", kHexDec, {}},
      {3, "WORD 3: Default Head", kHexDec, {}},
      {6, "WORD 6: Default SectorPerTrack", kHexDec, {}},
      {7, "WORD 7-8: SectorPerTrack", kDword, {}},
      {10, "WORD 10-19: Serial Number", kText20, {}},
      {22, "WORD 22: ECC Count", kHex, {}},
      {23, "WORD 23-26: Firmware Revision", kText8, {}},
      {27, "WORD 27-46: Model Number", kText40, {}},
      {47, "WORD 47: Multiple Sector Count", kHex, {}},
      {49,
       "WORD 49: Capabilities",
       kHex,
       {{8, "DMA Mode Support"}, {9, "LBA Mode Support"}, {10, "IORDY may be disabled"}}},
      {53,
       "WORD 53: Translation Parameter Valid",
       kHex,
       {{0, "Word 54-58 are valid"}, {1, "Word 64-70 are valid"}, {2, "Word 88 are valid"}}},
      {54, "WORD 54: Current Cylinder", kHexDec, {}},
      {55, "WORD 55: Current Head", kHexDec, {}},
      {56, "WORD 56: Current SectorPerTrack", kHexDec, {}},
      {57, "WORD 57-58: Current Capacity", kDword, {}},
      {59,
       "WORD 59: Multiple Sector Sector Setting",
       kHex,
       {{8, "Multiple Sector Setting is valid"}}},
      {60, "WORD 60-61: LBA Sector Addressable", kDword, {}},
      {63,
       "WORD 63: MultiWord DMA Transfer",
       kHex,
       {{0, "MDMA Mode 0 supported"},
        {1, "MDMA Mode 1 and below are supported"},
        {2, "MDMA Mode 2 and below are supported"}}},
      {64,
       "WORD 64: Advanced PIO Transfer Mode Supported",
       kHex,
       {{0, "PIO mode 3 supported"}, {1, "PIO mode 4 supported"}}},
      {65, "WORD 65: Minimum Multiword DMA transfer cycle time", kNs, {}},
      {66, "WORD 66: Recommended Multiword DMA transfer cycle time", kNs, {}},
      {67, "WORD 67: Minimum PIO transfer cycle time without flow control", kNs, {}},
      {68, "WORD 68: Minimum PIO transfer cycle time with IORDY flow control", kNs, {}},
      {76,
       "WORD 76: Serial ATA Capabilities",
       kHex,
       {{1, "Supports SATA Gen1 Signaling Speed (1.5Gb/s)"},
        {2, "Supports SATA Gen2 Signaling Speed (3.0Gb/s)"},
        {3, "Supports SATA Gen3 Signaling Speed (6.0Gb/s)"},
        {8, "Supports the NCQ feature set"},
        {9, "Supports receipt of host initiated power management requests"},
        {10, "Supports Phy Event Counters"}}},
      {77, "WORD 77: Serial ATA Additional Capabilities", kHex, {}},
      {78,
       "WORD 78: Serial ATA features supported",
       kHex,
       {{1, "Device supports non-zero buffer offsets"},
        {2, "Device supports DMA Setup auto-activation"},
        {3, "Device supports initiating power management"},
        {4, "Device supports in-order data delivery"},
        {5, "Hardware Feature Control is supported"},
        {6, "Device supports Software Settings Preservation"},
        {8, "Device Sleep supported"}}},
      {79,
       "WORD 79: Serial ATA features enabled",
       kHex,
       {{1, "Non-zero buffer offsets enabled"},
        {2, "DMA Setup auto-activation enabled"},
        {3, "Device initiated power management enabled"},
        {4, "In-order data delivery enabled"},
        {5, "Hardware Feature Control enabled"},
        {6, "Software Settings Preservation enabled"},
        {8, "Device Sleep enabled"}}},
      {80,
       "WORD 80: Major revision number",
       kHex,
       {{4, "supports ATA/ATAPI-4"},
        {5, "supports ATA/ATAPI-5"},
        {6, "supports ATA/ATAPI-6"},
        {7, "supports ATA/ATAPI-7"},
        {8, "supports ATA/ATAPI-8"},
        {9, "supports ACS2"}}},
      {82,
       "WORD 82: Command and Feature Set Support",
       kHex,
       {{0, "The SMART feature set is supported"},
        {1, "The Security feature set is supported"},
        {3, "Mandatory Power Management feature set is supported"},
        {5, "The volatile write cache is supported"},
        {6, "Read look-ahead is supported"},
        {7, "The release interrupt is supported"},
        {8, "The SERVICE interrupt is supported"},
        {10, "The HPA feature set is supported"},
        {12, "The WRITE BUFFER command is supported"},
        {13, "The READ BUFFER command is supported"},
        {14, "The NOP command is supported"}}},
      {83,
       "WORD 83: Command and Feature Set Support",
       kHex,
       {{0, "The DOWNLOAD MICROCODE command is supported"},
        {1, "The TCQ feature set is supported"},
        {2, "The CFA feature set is supported"},
        {3, "The Advance Power Management feature set is supported"},
        {5, "The PUIS feature set is supported"},
        {6, "SET FEATURES subcommand is required to spin-up after power-up"},
        {8, "The SET MAX security extension is supported"},
        {9, "The AAM feature set is supported"},
        {10, "The 48-bit Address feature set is supported"},
        {11, "The DCO feature set is supported"},
        {12, "FLUSH CACHE command is supported"},
        {13, "The FLUSH CACHE EXT command is supported"}}},
      {84,
       "WORD 84: Command and Feature Set Support",
       kHex,
       {{0, "SMART error logging is supported"},
        {1, "The SMART self-test is supported"},
        {2, "Media serial number is supported"},
        {3, "The Media Card Pass Through Command feature set is supported"},
        {4, "The Streaming feature set is supported"},
        {5, "The GPL feature set is supported"},
        {6, "The WRITE DMA FUA EXT and WRITE MULTIPLE FUA EXT commands are supported"},
        {7, "The WRITE DMA QUEUED FUA EXT command is supported"},
        {8, "The 64-bit World wide name is supported"},
        {13, "The IDLE IMMEDIATE command with UNLOAD feature is supported"}}},
      {85,
       "WORD 85: Command and Feature Set Enabled",
       kHex,
       {{0, "The SMART feature set is enabled"},
        {1, "The Security feature set is enabled"},
        {3, "Mandatory Power Management feature set is enabled"},
        {5, "The volatile write cache is enabled"},
        {6, "Read look-ahead is enabled"},
        {7, "The release interrupt is enabled"},
        {8, "The SERVICE interrupt is enabled"},
        {10, "HPA has been established"},
        {12, "The WRITE BUFFER command is enabled"},
        {13, "The READ BUFFER command is enabled"},
        {14, "The NOP command is enabled"}}},
      {86,
       "WORD 86: Command and Feature Set Enabled",
       kHex,
       {{0, "The DOWNLOAD MICROCODE command is supported"},
        {1, "The TCQ feature set is supported"},
        {2, "The CFA feature set is supported"},
        {3, "The Advance Power Management feature set is enabled"},
        {5, "The PUIS feature set is enabled"},
        {6, "SET FEATURES subcommand is required to spin-up after power-up"},
        {8, "the SET MAX security extension is enabled by SET MAX SET PASSWORD"},
        {9, "The AAM feature set is enabled"},
        {10, "The 48-bit Address feature set is supported"},
        {11, "The DCO feature set is supported"},
        {12, "FLUSH CACHE command is supported"},
        {13, "The FLUSH CACHE EXT command is supported"},
        {15, "Words 119-120 are valid"}}},
      {87,
       "WORD 87: Command and Feature Set Enabled",
       kHex,
       {{0, "SMART error logging is supported"},
        {1, "The SMART self-test is supported"},
        {2, "Media serial number is valid"},
        {3, "The Media Card Pass Through Command feature set is supported"},
        {5, "The GPL feature set is supported"},
        {6, "The WRITE DMA FUA EXT and WRITE MULTIPLE FUA EXT commands are supported"},
        {7, "The WRITE DMA QUEUED FUA EXT command is supported"},
        {8, "The 64-bit World wide name is supported"},
        {13, "The IDLE IMMEDIATE command with UNLOAD feature is supported"}}},
      {88,
       "WORD 88: Ultra DMA modes supported and selected",
       kHex,
       {{0, "Ultra DMA mode 0 is supported"},
        {1, "Ultra DMA mode 1 and below are supported"},
        {2, "Ultra DMA mode 2 and below are supported"},
        {3, "Ultra DMA mode 3 and below are supported"},
        {4, "Ultra DMA mode 4 and below are supported"},
        {5, "Ultra DMA mode 5 and below are supported"},
        {6, "Ultra DMA mode 6 and below are supported"},
        {8, "Ultra DMA mode 0 is selected"},
        {9, "Ultra DMA mode 1 is selected"},
        {10, "Ultra DMA mode 2 is selected"},
        {11, "Ultra DMA mode 3 is selected"},
        {12, "Ultra DMA mode 4 is selected"},
        {13, "Ultra DMA mode 5 is selected"},
        {14, "Ultra DMA mode 6 is selected"}}},
      {89, "WORD 89: Time required for SECURITY ERASE UNIT command", kMin, {}},
      {90, "WORD 90: Time required for Enhanced SECURITY ERASE UNIT command", kMin, {}},
      {91, "WORD 91: Current Advanced Power Management level value", kMin, {}},

      {100, "WORD 100-103: Total LBA for the 48-bit Address feature set", kQword, {}},
      {128, "WORD 128: Security status", kSecurity, {}},
      {160, "WORD 160: CFA power mode", kHex, {}},
      {222,
       "WORD 222: Transport major version number",
       kTransport,
       {{0, "ATA8-AST"},
        {1, "SATA 1.0a"},
        {2, "SATA II: Extensions"},
        {3, "SATA Rev 2.5"},
        {4, "SATA Rev 2.6"}}},
  };
  return layout;
}

// Reads 16-bit words and text from the swapped copy by reference, so it must not outlive that
// array.
class Words {
 public:
  explicit Words(const std::array<uint8_t, kIdentifySize>& b) : b_(b) {}
  // Word w is bytes 2w and 2w+1, low byte first: bytes 0x40 0x00 give 0x0040.
  uint16_t operator[](int w) const { return static_cast<uint16_t>(b_[2 * w] | b_[2 * w + 1] << 8); }
  // Word w is the low half and w + 1 the high half.
  uint32_t Dword(int w) const { return (*this)[w] | static_cast<uint32_t>((*this)[w + 1]) << 16; }
  std::string Text(int w, int chars) const {
    // Reads the swapped copy, so the characters come out in display order.
    const char* p = reinterpret_cast<const char*>(&b_[2 * w]);
    // "%.Ns": up to N characters, ending early at a zero byte.
    size_t n = 0;
    while (n < static_cast<size_t>(chars) && p[n] != 0) ++n;
    return std::string(p, n);
  }
  // The record bytes a text of `chars` characters at word `w` shows: its characters and the zero
  // that ends it early, each read from the other byte of its word (the copy was swapped).
  ByteRanges TextBytes(int w, int chars) const {
    // For word 10 and the text "ABC": shown is 3, so j runs from 0 to 3 and gives positions 21,
    // 20, 23, 22. A full 20-character text stops at 20 positions, with no terminator.
    const size_t shown = Text(w, chars).size();
    std::vector<size_t> at;
    for (size_t j = 0; j < std::min(shown + 1, static_cast<size_t>(chars)); ++j) {
      at.push_back((2 * static_cast<size_t>(w) + j) ^ 1);
    }
    // Turns the positions into the row's ranges.
    return RangesOfPositions(std::move(at));
  }

 private:
  const std::array<uint8_t, kIdentifySize>& b_;
};

// The byte of word `w` that holds `bit`.
ByteRanges BitByte(int w, int bit) { return {{static_cast<size_t>(2 * w + bit / 8), 1}}; }

// Adds an empty-titled row for each listed bit that is set in `value`, in table order; bit 10 of
// word 49 points at byte 99.
void AddBitRows(RowSink& sink, int word, uint16_t value, const std::vector<BitText>& bits) {
  for (const BitText& b : bits) {
    if (value & (1u << b.bit)) sink.AddRow({std::string(), b.text}, BitByte(word, b.bit));
  }
}

void AddSecurityRows(RowSink& sink, uint16_t v) {
  constexpr int kWord = 128;
  // Every row but "unsupported" is there because bit 0 is set; the password row reads bit 8 too.
  auto row = [&](const char* text, int bit) {
    sink.AddRow({std::string(), text}, BitByte(kWord, bit));
  };
  // With bit 0 clear, this one row is all the word adds.
  if (!(v & 0x0001)) {
    row("Security unsupported", 0);
    return;
  }
  row("Security supported", 0);
  // Bits 1 to 3 each add a row either way, naming whether the bit is set or clear.
  row(v & 0x0002 ? "Security enabled" : "Security disabled", 1);
  row(v & 0x0004 ? "Security locked" : "Security unlocked", 2);
  row(v & 0x0008 ? "Security frozen" : "Security unfrozen", 3);
  // Bits 4 and 5 add a row only when set.
  if (v & 0x0010) row("Security count expired", 4);
  if (v & 0x0020) row("Enhanced security erase supported", 5);
  // This row covers both bytes of word 128 because bit 8 lies in the second one; its text follows
  // bit 8 alone.
  sink.AddRow({std::string(),
               v & 0x0100 ? "Mater Password Capability:Maximum" : "Mater Password Capability:High"},
              {{2 * kWord, 2}});
}

void DecodeBuiltIn(const Words& w, RowSink& sink) {
  // Bit 1 of word 53 gates words 64 to 68.
  const bool pioValid = w[53] & 0x0002;
  for (const Heading& h : Layout()) {
    // A skipped heading adds neither its value row nor its bit rows.
    if (InPioBlock(h.word) && !pioValid) continue;
    const uint16_t v = w[h.word];
    std::string text;
    // By default a row points at its word's two bytes; the cases below widen or replace this.
    ByteRanges bytes{{static_cast<size_t>(2 * h.word), 2}};
    switch (h.kind) {
      case kHex:
        text = format("0x%04X", v);
        break;
      case kHexDec:
        // A uint16_t is promoted to int for %d, so 0x3FFF shows as 0x3FFF(16383).
        text = format("0x%04X(%d)", v, v);
        break;
      case kNs:
        text = format("0x%04X(%dnS)", v, v);
        break;
      case kMin:
        // %02d pads: 5 shows as 0x0005(05min).
        text = format("0x%04X(%02dmin)", v, v);
        break;
      case kDword:
        text = format("0x%08X", w.Dword(h.word));
        // Words w and w + 1, four bytes in all.
        bytes[0].length = 4;
        break;
      // The full 64-bit sector count, most significant half first, so the digits read as one
      // number (printing the low half first, as a bare "0x%04X%04X" pair would, misleads).
      case kQword:
        // Words 100 to 103 holding 0x5000, 0x0001, 0x0002, 0x0000 print 0x0000000200015000.
        text = format("0x%08X%08X", w.Dword(h.word + 2), w.Dword(h.word));
        bytes[0].length = 8;
        break;
      case kText8:
        text = w.Text(h.word, 8);
        // Text rows point at the characters shown and at the zero that ends them, not at the whole
        // field.
        bytes = w.TextBytes(h.word, 8);
        break;
      case kText20:
        text = w.Text(h.word, 20);
        bytes = w.TextBytes(h.word, 20);
        break;
      case kText40:
        text = w.Text(h.word, 40);
        bytes = w.TextBytes(h.word, 40);
        break;
      case kSecurity:
      case kTransport:
        text = format("0x%04X", v);
        break;
    }
    // Column one holds the heading title; the bit rows and extra rows leave it empty.
    sink.AddRow({h.title, text}, std::move(bytes));
    // Word 128 lists no bits, so nothing is added here; word 222 adds its version bits before the
    // transport row.
    AddBitRows(sink, h.word, v, h.bits);
    // Word 59 also shows its low byte: 0x0110 adds the bit 8 row, then the row ending in :0x10.
    if (h.word == 59) {
      sink.AddRow({std::string(), format("Current Sector Number of Multiple R/W:0x%02X", v & 0xFF)},
                  BitByte(h.word, 0));
    } else if (h.kind == kSecurity) {
      AddSecurityRows(sink, v);
    } else if (h.kind == kTransport) {
      // The top four bits: 0 is parallel, 1 is serial, and 2 to 15 are reserved; the row points at
      // byte 445, which holds bit 12.
      const int type = v >> 12;
      sink.AddRow({std::string(), type == 0   ? "Transport Type:Parallel"
                                  : type == 1 ? "Transport Type:Serial"
                                              : "Transport Type:Reserved"},
                  BitByte(h.word, 12));
    }
  }
}

// True for bytes of words 10 to 19 and 23 to 46, the words that DecodeIdentify swaps.
bool InSwappedText(size_t at) {
  // The word index of a byte: byte 21 is in word 10.
  const size_t word = at / 2;
  return (word >= 10 && word <= 19) || (word >= 23 && word <= 46);
}

// The description file reads the copy whose text words were swapped; its rows name the bytes
// where they lie in the record as the drive returned it.
class SwappedTextSink : public RowSink {
 public:
  // Forwards to `out`, held by reference, which must outlive this sink.
  explicit SwappedTextSink(RowSink& out) : out_(out) {}
  void Clear() override { out_.Clear(); }
  // Rows without byte ranges pass through unchanged.
  void AddRow(TextRow columns) override { out_.AddRow(std::move(columns)); }
  void AddRow(TextRow columns, ByteRanges bytes) override {
    std::vector<size_t> at;
    // Each range becomes single positions, flipped within text words: the range {20, 2} becomes
    // 21, 20, while {0, 2} stays 0, 1.
    for (const ByteRange& r : bytes) {
      for (size_t i = r.offset; i < r.offset + r.length; ++i) {
        at.push_back(InSwappedText(i) ? i ^ 1 : i);
      }
    }
    out_.AddRow(std::move(columns), RangesOfPositions(std::move(at)));
  }

 private:
  RowSink& out_;
};

}  // namespace

void DecodeIdentify(std::span<const uint8_t> record, const IniFile* ecTable, RowSink& sink) {
  // Zero-filled, so a short record reads as zeros past its end.
  std::array<uint8_t, kIdentifySize> copy{};
  std::copy_n(record.begin(), std::min(record.size(), copy.size()), copy.begin());
  sink.Clear();
  // Word 2 (specific configuration): every defined value has complementary bytes, so this tells
  // a real record from an empty or garbled one.
  if (copy[4] != static_cast<uint8_t>(~copy[5])) {
    // An all-zero record fails here because 0x00 is not ~0x00 = 0xFF; the row points at both bytes
    // of word 2, and no other row is added.
    sink.AddRow({"Invalid data or no data found."}, {{4, 2}});
    return;
  }
  // ATA strings hold the first character of each pair in the high byte.
  auto swapWords = [&](int first, int last) {
    // Swaps the two bytes of each word in place: a word stored as 'B','A' becomes 'A','B'.
    for (int w = first; w <= last; ++w) std::swap(copy[2 * w], copy[2 * w + 1]);
  };
  // Words 23 to 26 and 27 to 46 are swapped in two calls; together they match the 23 to 46 range
  // in InSwappedText.
  swapWords(10, 19);
  swapWords(23, 26);
  swapWords(27, 46);
  // A description replaces the built-in layout, and its rows go through the unswapping sink.
  if (ecTable) {
    SwappedTextSink unswap(sink);
    IniRecordDecoder(copy, *ecTable, kIniTargetIdentify, unswap);
    return;
  }
  // The Words temporary lives until the end of this call, and `copy` outlives it.
  DecodeBuiltIn(Words(copy), sink);
}

void DecodeIdentify(std::span<const uint8_t> record, const std::string& ecTablePath,
                    RowSink& sink) {
  // The error_code overload of exists does not throw; on error it returns false, so the path
  // counts as missing.
  std::error_code ec;
  if (ecTablePath.empty() || !std::filesystem::exists(ecTablePath, ec)) {
    // No path or no file means the built-in layout is used.
    DecodeIdentify(record, nullptr, sink);
    return;
  }
  // The file is there: it replaces the built-in layout even when it cannot be read or describes
  // nothing, so a broken description shows up as an empty list rather than silently not applying.
  const IniFile ini = IniFile::Load(ecTablePath).value_or(IniFile());
  // `ini` outlives the call that reads it through the pointer.
  DecodeIdentify(record, &ini, sink);
}

}  // namespace talvo::core
