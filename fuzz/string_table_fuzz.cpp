// String.ini as the window loads it at start-up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decode/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvo::core::ParseStringTable(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
