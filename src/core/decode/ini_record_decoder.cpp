#include "core/decode/ini_record_decoder.h"

#include <algorithm>
#include <vector>

#include "core/util/format.h"

namespace talvo::core {
namespace {

constexpr size_t kItemArea = 128;  // an item's bytes as the decoder shows them
constexpr size_t kMaxText = 128;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One 6-bit group of a packed-digit field: 0..9 digits, 10..35 letters, the rest blank.
char PackedDigit(uint32_t c) {
  if (c <= 9) return static_cast<char>('0' + c);
  if (c <= 35) return static_cast<char>(c + 55);
  return ' ';
}

constexpr size_t kNoByte = static_cast<size_t>(-1);

// Where each of an item's bytes (after the byte-order rules) lies in the record; kNoByte for the
// bytes that are zero fill (past the item's width or past the record's end).
std::vector<size_t> ItemBytePositions(size_t start, size_t width, size_t recordSize, int unitSize,
                                      bool bigEndian, bool text) {
  std::vector<size_t> at(std::max(width, kItemArea), kNoByte);
  for (size_t j = 0; j < width; ++j) {
    size_t from = j;
    if (bigEndian && unitSize == 2) {
      from = text ? (j ^ 1) : width - 1 - j;  // pairs swapped; numbers also reversed unit-wise
    } else if (bigEndian && unitSize == 1) {
      from = width - 1 - j;
    }
    if (start + from < recordSize) at[j] = start + from;
  }
  return at;
}

// The record bytes of item bytes [first, last] (clipped to the item area).
void TakeBytes(const std::vector<size_t>& at, size_t first, size_t last, std::vector<size_t>& out) {
  for (size_t j = first; j <= last && j < at.size(); ++j) {
    if (at[j] != kNoByte) out.push_back(at[j]);
  }
}

// How many of a text's characters a row shows after `prefix` when the row is sanitised (the
// characters up to the first one outside 0x20..0x7F, at most 128 in all), and whether the byte
// that stopped it (an unprintable one or the text's end) is inside the text's bytes, where
// changing it would lengthen the row.
struct ShownText {
  size_t chars = 0;
  bool stopperCounts = false;
};
ShownText ShownAfter(size_t prefixLength, const uint8_t* text, size_t available) {
  ShownText shown;
  if (prefixLength >= kMaxText) return shown;
  const size_t room = kMaxText - prefixLength;
  size_t s = 0;
  while (s < available && text[s] >= 0x20 && text[s] <= 0x7F) ++s;
  shown.chars = std::min(s, room);
  shown.stopperCounts = s < room && s < available;
  return shown;
}

int ReadNumber(const IniFile& ini, const std::string& section, const char* key, int digits) {
  return ParseLimitedDecimal(ini.ReadString(section, key, "0"), digits);
}

}  // namespace

std::string SanitizeText(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && n < kMaxText) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c > 0x7F) break;
    ++n;
  }
  return std::string(text.substr(0, n));
}

void IniRecordDecoder(std::span<const uint8_t> record, const IniFile& ini, int selector,
                      RowSink& sink) {
  if (selector < kIniTargetCidOption || selector > kIniTargetWproInfo) return;
  const bool oneColumn = selector == kIniTargetCidOption;
  const int unitSize = ReadNumber(ini, "Setting", "UnitSize", 2);
  const int total = ReadNumber(ini, "Setting", "TotalUnitNum", 4);
  if (unitSize == 0 || total == 0) return;

  uint64_t value = 0;  // the last numeric item's value; text items keep it for their bit fields
  std::vector<size_t> valueAt(8, kNoByte);  // where the value's bytes lie in the record
  std::vector<uint8_t> item;
  for (int i = 0; i < total; ++i) {
    const std::string section = format("Item_%d", i);
    if (!ini.SectionExists(section)) continue;
    const int offset = ReadNumber(ini, section, "ItemUnitOffset", 5);
    const int units = ReadNumber(ini, section, "ItemUnitNum", 2);
    if (units == 0) continue;
    const size_t width = static_cast<size_t>(units) * static_cast<size_t>(unitSize);

    // The decoder is handed the record's real length, so an item reaching past its end is
    // zero-filled there instead of reading past the caller's buffer. Items wider than the
    // 128-byte display area keep all their bytes for the byte-order rules; only the first 128
    // are ever shown.
    item.assign(std::max(width, kItemArea), 0);
    const size_t start = static_cast<size_t>(offset) * static_cast<size_t>(unitSize);
    if (start < record.size()) {
      const size_t n = std::min(width, record.size() - start);
      std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(start), n, item.begin());
    }

    const bool bigEndian = ReadNumber(ini, section, "ItemBigEndian", 1) != 0;
    const bool text = ReadNumber(ini, section, "ItemStringMode", 1) != 0;
    if (bigEndian) {
      if (unitSize == 2) {
        for (size_t u = 0; u < static_cast<size_t>(units); ++u)
          std::swap(item[2 * u], item[2 * u + 1]);
        if (!text) {
          for (size_t a = 0, b = static_cast<size_t>(units) - 1; a < b; ++a, --b) {
            std::swap(item[2 * a], item[2 * b]);
            std::swap(item[2 * a + 1], item[2 * b + 1]);
          }
        }
      } else if (unitSize == 1) {
        std::reverse(item.begin(), item.begin() + units);
      }
    }

    const std::vector<size_t> at =
        ItemBytePositions(start, width, record.size(), unitSize, bigEndian, text);
    std::string valueText;
    size_t valueBytes = 0;  // item bytes 0.. the value text shows
    if (text) {
      size_t n = 0;
      while (n < kItemArea && item[n] != 0) ++n;
      valueText.assign(reinterpret_cast<const char*>(item.data()), n);
    } else {
      valueAt.assign(at.begin(), at.begin() + 8);
      const uint32_t lo = Le32(&item[0]);
      const uint32_t hi = Le32(&item[4]);
      value = static_cast<uint64_t>(hi) << 32 | lo;
      switch (width) {
        case 1:
          valueText = format("0x%02X", lo);
          valueBytes = 1;
          break;
        case 2:
          valueText = format("0x%04X", lo);
          valueBytes = 2;
          break;
        case 4:
          valueText = format("0x%08X", lo);
          valueBytes = 4;
          break;
        case 6:
          valueText = format("0x%04X%08X", hi, lo);
          valueBytes = 6;
          break;
        case 8:
          valueText = format("0x%08X%08X", hi, lo);
          valueBytes = 8;
          break;
        case 16:
          if (selector == kIniTargetFaData || selector == kIniTargetWproInfo) {
            valueText = format("0x%08X%08X%08X%08X", Le32(&item[12]), Le32(&item[8]), hi, lo);
            valueBytes = 16;
          }
          break;
        default:
          break;
      }
    }

    const std::string desc = ini.ReadString(section, "ItemDesc", "");
    if (!desc.empty()) {
      // The record bytes the row shows: a text up to its end (and the zero or unprintable byte
      // that ends it), a number's bytes as far as its digits are shown.
      std::vector<size_t> shows;
      const std::string prefix = desc + " : ";
      const bool prefixShown = !oneColumn || SanitizeText(prefix).size() == prefix.size();
      if (text) {
        const size_t available = std::min(width, kItemArea);
        ShownText shown;
        if (oneColumn) {
          if (prefixShown) shown = ShownAfter(prefix.size(), item.data(), available);
        } else {
          shown.chars = valueText.size();
          shown.stopperCounts = valueText.size() < available;
        }
        if (shown.chars + shown.stopperCounts > 0) {
          TakeBytes(at, 0, shown.chars + shown.stopperCounts - 1, shows);
        }
      } else if (valueBytes > 0 && prefixShown) {
        // Digits are printed most significant first, two per byte.
        size_t digits = 2 * valueBytes;
        if (oneColumn) {
          digits =
              prefix.size() + 2 >= kMaxText ? 0 : std::min(digits, kMaxText - prefix.size() - 2);
        }
        for (size_t d = 0; d < digits; d += 2)
          TakeBytes(at, valueBytes - 1 - d / 2, valueBytes - 1 - d / 2, shows);
      }
      if (oneColumn) {
        // A numeric item whose width has no format gives an empty row.
        sink.AddRow(
            {text || !valueText.empty() ? SanitizeText(desc + " : " + valueText) : std::string()},
            RangesOfPositions(std::move(shows)));
      } else {
        sink.AddRow({SanitizeText(desc), valueText}, RangesOfPositions(std::move(shows)));
      }
    }

    if (ReadNumber(ini, section, "ItemBitEnable", 1) == 0) continue;
    const std::string widths = ini.ReadString(section, "BitItemNum", "");
    const std::string methods = ini.ReadString(section, "BitItemMethod", "");
    if (widths.empty() || methods.empty()) continue;
    const int64_t itemBits = static_cast<int64_t>(width) * 8;
    // Split once: looking element k up in the text for every field made long lists quadratic.
    const std::vector<int> widthList = SplitList(widths);
    const std::vector<int> methodList = SplitList(methods);
    auto element = [](const std::vector<int>& list, int k) {
      return static_cast<size_t>(k) < list.size() ? list[static_cast<size_t>(k)] : -1;
    };
    int64_t pos = 0;
    for (int k = 0;; ++k) {
      const int n = element(widthList, k);
      const int method = element(methodList, k);
      if (method != 0) {
        uint32_t field = 0;
        if (width <= 8 && n > 0) {
          const uint64_t shifted = pos < 64 ? value >> pos : 0;
          field = n >= 32 ? static_cast<uint32_t>(shifted)
                          : static_cast<uint32_t>(shifted & ((uint64_t{1} << n) - 1));
        }
        std::string key;
        if (method == 1) {
          key = format("BitItem%d_%u", k, field);
        } else if (method == 2 || method == 3) {
          key = format("BitItem%d", k);
        }
        const std::string label = key.empty() ? std::string() : ini.ReadString(section, key, "");
        // The field's bits of the value (all 32 shown bits when the field is wider); a field of
        // an item wider than 8 bytes is always 0 and shows no byte.
        std::vector<size_t> fieldBytes;
        if (width <= 8 && n > 0 && pos < 64) {
          const int64_t last = std::min<int64_t>(pos + std::min(n, 32) - 1, 63);
          TakeBytes(valueAt, static_cast<size_t>(pos / 8), static_cast<size_t>(last / 8),
                    fieldBytes);
        }
        if (!label.empty()) {
          std::string rowText = SanitizeText(label);
          if (method == 2) {
            rowText += format(": 0x%X", field);
          } else if (method == 3) {
            rowText += ": P";
            // Groups past the 128 shown characters change nothing.
            for (int g = 0; 6 * g < n && rowText.size() <= kMaxText; ++g) {
              rowText += PackedDigit(6 * g < 32 ? (field >> (6 * g)) & 63 : 0);
            }
          }
          ByteRanges bytes = RangesOfPositions(std::move(fieldBytes));
          if (oneColumn) {
            sink.AddRow({SanitizeText(rowText)}, std::move(bytes));
          } else {
            sink.AddRow({std::string(), SanitizeText(rowText)}, std::move(bytes));
          }
        }
      }
      if (n == -1 || pos + n >= itemBits) break;
      pos += n;
    }
  }
}

}  // namespace talvo::core
