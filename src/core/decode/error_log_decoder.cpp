/*
 * Turns the error-counter reply into "Item", "Value" rows, each pointing at its bytes. The reply
 * is copied into 24 zero-filled bytes, so a short one reads as zeros; bytes 8 to 15 are not shown.
 */
#include "core/decode/error_log_decoder.h"

#include <algorithm>
#include <array>

#include "core/util/format.h"

namespace talvo::core {

void DecodeErrorLog(std::span<const uint8_t> record, RowSink& sink) {
  std::array<uint8_t, 24> r{};
  std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());
  auto u16 = [&](int o) { return static_cast<unsigned>(r[o] | r[o + 1] << 8); };
  // Bytes 01 00 02 00 at offset 16 give 0x00020001.
  auto u32 = [&](int o) { return u16(o) | static_cast<unsigned>(u16(o + 2)) << 16; };
  sink.Clear();
  auto row16 = [&](const char* name, int o) {
    sink.AddRow({name, format("0x%04X", u16(o))}, {{size_t(o), 2}});
  };
  auto row32 = [&](const char* name, int o) {
    sink.AddRow({name, format("0x%08X", u32(o))}, {{size_t(o), 4}});
  };
  row16("Read Error Count", 0);
  row16("AbnorRead Error Count", 2);
  row16("Write Error Count", 4);
  row16("AbnorWrite Error Count", 6);
  row32("Vdt27 Fail Count", 16);
  row32("Vdt40 Fail Count", 20);
}

}  // namespace talvo::core
