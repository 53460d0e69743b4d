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

    std::string valueText;
    if (text) {
      size_t n = 0;
      while (n < kItemArea && item[n] != 0) ++n;
      valueText.assign(reinterpret_cast<const char*>(item.data()), n);
    } else {
      const uint32_t lo = Le32(&item[0]);
      const uint32_t hi = Le32(&item[4]);
      value = static_cast<uint64_t>(hi) << 32 | lo;
      switch (width) {
        case 1:
          valueText = format("0x%02X", lo);
          break;
        case 2:
          valueText = format("0x%04X", lo);
          break;
        case 4:
          valueText = format("0x%08X", lo);
          break;
        case 6:
          valueText = format("0x%04X%08X", hi, lo);
          break;
        case 8:
          valueText = format("0x%08X%08X", hi, lo);
          break;
        case 16:
          if (selector == kIniTargetFaData || selector == kIniTargetWproInfo) {
            valueText = format("0x%08X%08X%08X%08X", Le32(&item[12]), Le32(&item[8]), hi, lo);
          }
          break;
        default:
          break;
      }
    }

    const std::string desc = ini.ReadString(section, "ItemDesc", "");
    if (!desc.empty()) {
      if (oneColumn) {
        // A numeric item whose width has no format gives an empty row.
        sink.AddRow(
            {text || !valueText.empty() ? SanitizeText(desc + " : " + valueText) : std::string()});
      } else {
        sink.AddRow({SanitizeText(desc), valueText});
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
          if (oneColumn) {
            sink.AddRow({SanitizeText(rowText)});
          } else {
            sink.AddRow({std::string(), SanitizeText(rowText)});
          }
        }
      }
      if (n == -1 || pos + n >= itemBits) break;
      pos += n;
    }
  }
}

}  // namespace talvo::core
