// TabSheet.ini as the window applies it: which pages show.
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/shell/tab_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  std::array<int32_t, talvo::core::kTabEnabledSlots> enabled{};
  talvo::core::ApplyTabSheet(&file, enabled);
  return 0;
}
