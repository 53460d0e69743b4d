// RDT Info: the outcome of the reliability test the firmware runs on its own flash (loops of
// erase, program and read against thresholds), kept in a record at the head of a system block
// marked "RDT@". The record is read page by page into ResultBuffer and shown as the result and
// settings texts, a row per failure entry and a count of failing positions per channel and CE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// LV_RDTInfo's columns.
extern const std::array<const char*, 13> kRdtColumns;

constexpr size_t kRdtRecordBytes = 0x28000;  // settings and result, loop information, failures
constexpr size_t kRdtLoopInfoAt = 0x4000;
constexpr size_t kRdtFailuresAt = 0x8000;  // the entries start one byte further on
constexpr size_t kRdtFailureBytes = 16;
constexpr uint32_t kRdtMaxFailRows = 8192;

// Failing positions per CE (row) and channel (column).
using RdtCeTable = std::array<std::array<uint32_t, 4>, 8>;

// The texts of a whole record (kRdtRecordBytes).
void RdtResultLines(const uint8_t* record, LineSink& out);   // MM_RDTInfo_Result
void RdtSettingLines(const uint8_t* record, LineSink& out);  // MM_RDTInfo_Setting
// A row per failure entry, as many as the total fail count (at most kRdtMaxFailRows), and the
// count of distinct failing (block, plane, LUN) positions per channel and CE.
void RdtFailureRows(const uint8_t* record, RowSink& rows, RdtCeTable& table);
// The per-CH/CE table, appended below the result text.
void RdtCeTableLines(const RdtCeTable& table, LineSink& out);

// ReadRdtInfo (BTN_RDTInfo): finds the record, reads it into ResultBuffer and fills the three
// views (each cleared first). True when it was shown ("Parsing RDT finished!").
bool ReadRdtInfo(AppState& state, LineSink& result, LineSink& setting, RowSink& failures);

}  // namespace talvo::core
