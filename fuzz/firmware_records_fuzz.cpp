// The firmware's own records read from flash: the FFU record page (count, 32-byte records,
// versions, reasons, row colours) and the RDT record (result and settings texts, failure entries
// and the per-CH/CE table). The first byte picks the record; the rest is its start, zero-padded
// to the size the tool reads (the FFU page's data area is cut where the input ends).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/ffu_info.h"
#include "core/flash/rdt_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  if (pick % 2 == 0) {
    const std::vector<uint8_t> page(body, body + length);
    RowList rows;
    ListFfuRecords(page.data(), page.size(), FfuPageAt{}, rows);
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      DrawFfuItem(rows.rows[i], i + 1 == rows.rows.size());
    }
    FfuFailReasonText(pick);
    if (length >= 8) FfuVersionText(body);
  } else {
    std::vector<uint8_t> record(kRdtRecordBytes, 0);
    std::copy_n(body, std::min(length, record.size()), record.begin());
    LineList result, setting;
    RowList failures;
    RdtCeTable table{};
    RdtResultLines(record.data(), result);
    RdtSettingLines(record.data(), setting);
    RdtFailureRows(record.data(), failures, table);
    RdtCeTableLines(table, result);
  }
  return 0;
}
