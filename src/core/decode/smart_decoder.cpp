/*
 * Reads a SMART record of 30 attribute entries of 12 bytes each, starting at byte 2. Both
 * functions first copy the record into a zero-filled buffer, so a short record reads as zeros.
 * Both skip entries whose ID byte is 0, so DecodeSmart's rows and SmartRawValues' values line up
 * one to one.
 */
#include "core/decode/smart_decoder.h"

#include <algorithm>

#include "core/util/format.h"

namespace talvo::core {

namespace {
constexpr int kEntries = 30;
constexpr int kEntrySize = 12;
}  // namespace

void DecodeSmart(std::span<const uint8_t> record, const StringTableArray& names, RowSink& sink) {
  std::array<uint8_t, kSmartSize> r{};
  std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t* e = &r[2 + kEntrySize * i];
    if (e[0] == 0) continue;
    // The entry's ID, current, worst and raw bytes; the flags (bytes 1-2) and the reserved byte
    // are not shown.
    const size_t at = 2 + kEntrySize * static_cast<size_t>(i);
    // The raw column prints byte 10 first, the same most-significant-first order SmartRawValues
    // uses.
    sink.AddRow({format("%02X %s", e[0], names[e[0]].c_str()), format("0x%02X (%d)", e[3], e[3]),
                 format("0x%02X (%d)", e[4], e[4]),
                 format("%02X %02X %02X %02X %02X %02X", e[10], e[9], e[8], e[7], e[6], e[5])},
                {{at, 1}, {at + 3, 8}});
  }
}

std::vector<uint64_t> SmartRawValues(std::span<const uint8_t> record) {
  std::array<uint8_t, kSmartSize> r{};
  std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());
  std::vector<uint64_t> values;
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t* e = &r[2 + kEntrySize * i];
    if (e[0] == 0) continue;
    uint64_t v = 0;
    // The raw value is bytes 5-10 with byte 10 most significant: 0x01 at byte 5 and zeros
    // elsewhere give 1.
    for (int b = 10; b >= 5; --b) v = v << 8 | e[b];
    values.push_back(v);
  }
  return values;
}

}  // namespace talvo::core
