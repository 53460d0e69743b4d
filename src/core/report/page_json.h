// The rows a page shows as JSON: what `talvo-cli --json` prints for a page and what Save Info's
// report.json keeps per page, built by one piece of code so the two never drift apart.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/report/page_report.h"

namespace talvo::core {

// A list: an array of rows, each an array of its column texts.
nlohmann::json RowsJson(const std::vector<TextRow>& rows);
// A list decoded from a record, with the bytes of each row (`bytes[i]` for `rows[i]`): an array
// of {"columns": [...], "ranges": [{"offset": N, "length": N}, ...]}, where a range of another
// record than the page's first also names it ("record": N).
nlohmann::json RowsJson(const std::vector<TextRow>& rows, const std::vector<ByteRanges>& bytes);
// A memo's text: an array of its lines (CR LF or LF ends a line; no empty last line).
nlohmann::json TextLinesJson(const std::string& text);
nlohmann::json LinesJson(const std::vector<std::string>& lines);
// Flash Diagnosis: {"grids": [{name, caption, rows}], "lists": [{name, caption, columns, rows}]}.
nlohmann::json DiagnosisJson(const PageShown& shown);
// RDT Info: {"result", "setting", "columns", "rows"}.
nlohmann::json RdtJson(const PageShown& shown);
// Any page Save Info reads: its list, or its memo where it has no rows; the two pages above in
// their own forms.
nlohmann::json PageJson(int page, const PageShown& shown);
// Text as printed and saved: one space of indent; bytes that are not UTF-8 become U+FFFD rather
// than abort (record bytes need not be text).
std::string DumpJson(const nlohmann::json& value);

}  // namespace talvo::core
