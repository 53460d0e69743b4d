/*
 * Builds the JSON form of what a page shows, for both the command line's output and the saved
 * report. PageJson picks the form by page number: the Flash Diagnosis and RDT Info pages get
 * objects of their own, a page without rows gives its memo lines, and any other page gives its
 * rows, with byte ranges when it has them. DumpJson then turns any of these into text.
 */
#include "core/report/page_json.h"

#include "core/flash/rdt_info.h"

namespace talvo::core {

nlohmann::json RowsJson(const std::vector<TextRow>& rows) { return nlohmann::json(rows); }

nlohmann::json RowsJson(const std::vector<TextRow>& rows, const std::vector<ByteRanges>& bytes) {
  // A row past the end of bytes still gets an entry, with an empty "ranges" array.
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    nlohmann::json ranges = nlohmann::json::array();
    if (i < bytes.size()) {
      for (const ByteRange& r : bytes[i]) {
        nlohmann::json range = {{"offset", r.offset}, {"length", r.length}};
        // Record 0 is the page's first record, so it is left out and only other records are named.
        if (r.record != 0) range["record"] = r.record;
        ranges.push_back(std::move(range));
      }
    }
    out.push_back({{"columns", rows[i]}, {"ranges", std::move(ranges)}});
  }
  return out;
}

nlohmann::json LinesJson(const std::vector<std::string>& lines) { return nlohmann::json(lines); }

nlohmann::json TextLinesJson(const std::string& text) { return LinesJson(SplitLines(text)); }

nlohmann::json DiagnosisJson(const PageShown& shown) {
  nlohmann::json out;
  for (int g = 0; g < kDiagnosisGridCount; ++g) {
    std::vector<TextRow> rows;
    for (const auto& row : shown.grids[g]) rows.emplace_back(row.begin(), row.end());
    // push_back on the null "grids" member turns it into an array on first use.
    out["grids"].push_back({{"name", kDiagnosisGridNames[g]},
                            {"caption", kDiagnosisGridCaptions[g]},
                            {"rows", RowsJson(rows)}});
  }
  for (int l = 0; l < kDiagnosisListCount; ++l) {
    out["lists"].push_back({{"name", kDiagnosisListNames[l]},
                            {"caption", kDiagnosisListCaptions[l]},
                            {"columns", kDiagnosisListColumns},
                            {"rows", RowsJson(shown.lists[l])}});
  }
  return out;
}

nlohmann::json RdtJson(const PageShown& shown) {
  return {{"result", LinesJson(shown.rdtResult)},
          {"setting", LinesJson(shown.rdtSetting)},
          {"columns", TextRow(kRdtColumns.begin(), kRdtColumns.end())},
          {"rows", RowsJson(shown.rows)}};
}

nlohmann::json PageJson(int page, const PageShown& shown) {
  if (page == 8) return DiagnosisJson(shown);
  if (page == 25) return RdtJson(shown);
  // Rows win over the memo, so the memo is used only when there are no rows.
  if (shown.rows.empty()) return LinesJson(shown.memo);
  // Rows decoded from a record name their bytes, as `info --json` prints them.
  return shown.rowBytes.empty() ? RowsJson(shown.rows) : RowsJson(shown.rows, shown.rowBytes);
}

std::string DumpJson(const nlohmann::json& value) {
  // ensure_ascii is false, so UTF-8 is written as is.
  return value.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talvo::core
