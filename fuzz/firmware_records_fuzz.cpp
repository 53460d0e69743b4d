// The firmware's own records read from flash: the FFU record page (count, 32-byte records,
// versions, reasons, row colours), the RDT record (result and settings texts, failure entries
// and the per-CH/CE table) and the orphan tables of both layouts (card info, diff table or failed
// bitmap, remap table). The first byte picks the record; the rest is its start, zero-padded
// to the size the tool reads (the FFU page's data area is cut where the input ends).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/ffu_info.h"
#include "core/flash/orphan_info.h"
#include "core/flash/rdt_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  // Input bytes from `at` on, zero-padded to `bytes`.
  auto part = [&](size_t at, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    if (at < length) std::copy_n(body + at, std::min(bytes, length - at), out.begin());
    return out;
  };
  if (pick % 4 == 2) {
    const std::vector<uint8_t> card = part(0, 1024), diff = part(1024, kGeneralDiffTableBytes);
    const size_t remapAt = 1024 + kGeneralDiffTableBytes;
    const std::vector<uint8_t> remap(body + std::min(remapAt, length), body + length);
    LineList memo;
    ListRemapGeneral(card.data(), diff.data(), remap.data(), remap.size(), memo);
    IsIm3dLayout(card.data());
  } else if (pick % 4 == 3) {
    const std::vector<uint8_t> card = part(0, 1024), failed = part(1024, kIm3dFailedBitmapBytes),
                               remap = part(1024 + kIm3dFailedBitmapBytes, kIm3dRemapTableBytes);
    LineList memo;
    ListRemapIm3d(card.data(), failed.data(), remap.data(), memo);
  } else if (pick % 2 == 0) {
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
