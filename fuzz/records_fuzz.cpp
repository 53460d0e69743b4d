// The fixed-layout records a drive returns: IDENTIFY (with an error-code table), SMART, the error
// log, card info with its flash ID block, and the mark-bad table. The first byte picks the
// decoder so one corpus covers them all; the rest is the record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/decode/card_info_decoder.h"
#include "core/decode/error_log_decoder.h"
#include "core/decode/identify_decoder.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/decode/string_table.h"
#include "core/util/ini_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::span<const uint8_t> record(data + 1, size - 1);
  RowList rows;
  switch (pick % 6) {
    case 0: {
      DecodeIdentify(record, nullptr, rows);
      // An error-code table as ECTable.ini gives it, with the record's own bytes as text.
      const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(record.data(), record.size());
      const IniFile table = IniFile::Parse(parts.text);
      DecodeIdentify(parts.bytes, &table, rows);
      break;
    }
    case 1: {
      static const StringTableArray names = ParseStringTable("[SMART]\n1=Raw Read Error Rate\n");
      DecodeSmart(record, names, rows);
      break;
    }
    case 2:
      DecodeErrorLog(record, rows);
      break;
    case 3: {
      const size_t half = record.size() / 2;
      DecodeCardInfo(record.subspan(0, half), record.subspan(half), rows);
      break;
    }
    case 4:
      DecodeMarkBadInfo(record, false, rows);
      DecodeMarkBadInfo(record, true, rows);
      break;
    case 5:
      for (const TextRow& row : rows.rows) {
        for (const std::string& cell : row) MarkBadRowTint(cell);
      }
      MarkBadFailReason(pick);
      break;
  }
  return 0;
}
