// A saved dump viewed as records ("AP" headers and data), and any bytes as a hex view.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/decode/hex_dump_view.h"
#include "core/decode/record_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  if (size < 2) return 0;
  const int dataSize = 1 + data[0] * 16;
  const int headerSize = data[1] % 64;
  std::istringstream file(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  LineList index, records;
  RecordView(file, index, records, size - 2, dataSize, headerSize,
             static_cast<RecordKind>(1 + data[1] % 2));
  HexDumpText(std::span<const uint8_t>(data, size));
  return 0;
}
