#include "core/decode/error_log_decoder.h"

#include <algorithm>
#include <array>

#include "core/util/format.h"

namespace talvo::core {

void DecodeErrorLog(std::span<const uint8_t> record, RowSink& sink) {
  std::array<uint8_t, 24> r{};
  std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());
  auto u16 = [&](int o) { return static_cast<unsigned>(r[o] | r[o + 1] << 8); };
  auto u32 = [&](int o) { return u16(o) | static_cast<unsigned>(u16(o + 2)) << 16; };
  sink.Clear();
  sink.AddRow({"Read Error Count", format("0x%04X", u16(0))});
  sink.AddRow({"AbnorRead Error Count", format("0x%04X", u16(2))});
  sink.AddRow({"Write Error Count", format("0x%04X", u16(4))});
  sink.AddRow({"AbnorWrite Error Count", format("0x%04X", u16(6))});
  sink.AddRow({"Vdt27 Fail Count", format("0x%08X", u32(16))});
  sink.AddRow({"Vdt40 Fail Count", format("0x%08X", u32(20))});
}

}  // namespace talvo::core
