// Where decoders put their results. A row sink stands for a list view (rows of text columns), a
// line sink for a memo. Decoders only append text; how it is shown is the caller's business.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::core {

using TextRow = std::vector<std::string>;

// Bytes of a decoded record: `length` bytes from `offset`. `record` tells records apart where a
// list is decoded from more than one (0 is the record the page's raw view shows).
struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
  int record = 0;
  bool operator==(const ByteRange&) const = default;
};
// The bytes a row was decoded from, in record order. A row computed from several fields names each
// of them; a row that shows nothing of the record (a heading) names none.
using ByteRanges = std::vector<ByteRange>;

// The ranges covering exactly the given byte positions of one record (any order, repeats allowed).
inline ByteRanges RangesOfPositions(std::vector<size_t> positions, int record = 0) {
  std::sort(positions.begin(), positions.end());
  ByteRanges ranges;
  for (size_t p : positions) {
    if (!ranges.empty() && p < ranges.back().offset + ranges.back().length) continue;
    if (!ranges.empty() && p == ranges.back().offset + ranges.back().length) {
      ++ranges.back().length;
    } else {
      ranges.push_back({p, 1, record});
    }
  }
  return ranges;
}

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Clear() = 0;
  virtual void AddRow(TextRow columns) = 0;
  // The same row with the record bytes it came from; a sink that keeps no bytes drops them.
  virtual void AddRow(TextRow columns, ByteRanges bytes) {
    (void)bytes;
    AddRow(std::move(columns));
  }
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
  void Clear() override {
    rows.clear();
    bytes.clear();
  }
  void AddRow(TextRow columns) override { AddRow(std::move(columns), {}); }
  void AddRow(TextRow columns, ByteRanges ranges) override {
    rows.push_back(std::move(columns));
    bytes.push_back(std::move(ranges));
  }
  std::vector<TextRow> rows;
  std::vector<ByteRanges> bytes;  // bytes[i]: where rows[i] came from
};

class LineList : public LineSink {
 public:
  void Clear() override { lines.clear(); }
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace talvo::core
