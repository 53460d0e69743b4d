// A record decoded by an INI description (CID, HW register, WPRO and FA decode files): the input
// carries the INI text, then "\n--\n", then the record.
#include <cstddef>
#include <cstdint>

#include "core/decode/ini_record_decoder.h"
#include "core/util/ini_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  const talvo::core::IniFile ini = talvo::core::IniFile::Parse(parts.text);
  for (int selector = 1; selector <= 5; ++selector) {
    talvo::core::RowList rows;
    talvo::core::IniRecordDecoder(parts.bytes, ini, selector, rows);
  }
  return 0;
}
