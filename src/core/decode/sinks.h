// Where decoders put their results. A row sink stands for a list view (rows of text columns), a
// line sink for a memo. Decoders only append text; how it is shown is the caller's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::core {

using TextRow = std::vector<std::string>;

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Clear() = 0;
  virtual void AddRow(TextRow columns) = 0;
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Clear() = 0;
  virtual void AddLine(std::string_view line) = 0;
  // A long fill is bracketed by these so a view can hide itself while it grows.
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
};

// One point of a chart series: position, its label (shown where the chart shows point labels)
// and its colour as 0xRRGGBB.
struct ChartPoint {
  double x = 0, y = 0;
  std::string label;
  uint32_t colour = 0;
};

// Plain in-memory sinks: for the command line, reports and tests.
class RowList : public RowSink {
 public:
  void Clear() override { rows.clear(); }
  void AddRow(TextRow columns) override { rows.push_back(std::move(columns)); }
  std::vector<TextRow> rows;
};

class LineList : public LineSink {
 public:
  void Clear() override { lines.clear(); }
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace talvo::core
