#include "core/decode/smart_decoder.h"

#include <algorithm>

#include "core/util/format.h"

namespace talvo::core {

void DecodeSmart(std::span<const uint8_t> record, const StringTableArray& names, RowSink& sink) {
  std::array<uint8_t, kSmartSize> r{};
  std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());
  constexpr int kEntries = 30;
  constexpr int kEntrySize = 12;
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t* e = &r[2 + kEntrySize * i];
    if (e[0] == 0) continue;
    sink.AddRow({format("%02X %s", e[0], names[e[0]].c_str()), format("0x%02X (%d)", e[3], e[3]),
                 format("0x%02X (%d)", e[4], e[4]),
                 format("%02X %02X %02X %02X %02X %02X", e[10], e[9], e[8], e[7], e[6], e[5])});
  }
}

}  // namespace talvo::core
