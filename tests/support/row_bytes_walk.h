// Walks the bytes of decoded records to check the bytes each row names: a byte a row names must
// change that row for some value, and a byte no row names must change nothing whatever its
// value, but for the few bytes that only decide which rows there are (a validity word, an entry
// count), which each case lists.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/decode/sinks.h"

namespace talvo::testing {

using Records = std::vector<std::vector<uint8_t>>;
using Decoder = std::function<core::RowList(const Records&)>;

struct Place {
  int record;
  size_t offset;
};

struct WalkCase {
  std::string name;
  Records records;
  Decoder decode;
  std::vector<Place> gates;  // bytes that decide which rows exist without being shown by any
};

inline void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

inline std::string ShowRow(const core::TextRow& row) {
  std::string s;
  for (const std::string& c : row) s += "[" + c + "]";
  return s;
}

// A byte pattern without zero bytes, so that no text ends early by accident.
inline std::vector<uint8_t> Pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 37 + seed) % 255 + 1);
  return b;
}

inline void Put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

inline bool Covers(const core::ByteRanges& ranges, int record, size_t at) {
  for (const core::ByteRange& r : ranges) {
    if (r.record == record && at >= r.offset && at < r.offset + r.length) return true;
  }
  return false;
}

inline size_t Occurrences(const core::RowList& list, const core::TextRow& row,
                          const core::ByteRanges& bytes) {
  size_t n = 0;
  for (size_t i = 0; i < list.rows.size(); ++i) n += list.rows[i] == row && list.bytes[i] == bytes;
  return n;
}

inline void ExpectRowsNameTheirBytes(const WalkCase& c) {
  const core::RowList original = c.decode(c.records);
  ASSERT_EQ(original.rows.size(), original.bytes.size());
  ASSERT_FALSE(original.rows.empty());

  for (size_t i = 0; i < original.rows.size(); ++i) {
    for (const core::ByteRange& r : original.bytes[i]) {
      ASSERT_GE(r.record, 0) << ShowRow(original.rows[i]);
      ASSERT_LT(static_cast<size_t>(r.record), c.records.size()) << ShowRow(original.rows[i]);
      EXPECT_GT(r.length, 0u) << ShowRow(original.rows[i]);
      EXPECT_LE(r.offset + r.length, c.records[r.record].size()) << ShowRow(original.rows[i]);
    }
  }

  for (int k = 0; k < static_cast<int>(c.records.size()); ++k) {
    for (size_t at = 0; at < c.records[k].size(); ++at) {
      const uint8_t was = c.records[k][at];
      // Every bit at once, the lowest and highest bit alone, a zero (ends texts) and a letter
      // (continues them).
      std::vector<core::RowList> afters;
      for (uint8_t v : {uint8_t(was ^ 0xFF), uint8_t(was ^ 0x01), uint8_t(was ^ 0x80),
                        uint8_t(0x00), uint8_t('A')}) {
        if (v == was) continue;
        Records changed = c.records;
        changed[k][at] = v;
        afters.push_back(c.decode(changed));
      }
      bool named = false;
      for (size_t i = 0; i < original.rows.size(); ++i) {
        if (!Covers(original.bytes[i], k, at)) continue;
        named = true;
        const size_t before = Occurrences(original, original.rows[i], original.bytes[i]);
        bool changes = false;
        for (const core::RowList& after : afters) {
          changes = changes || Occurrences(after, original.rows[i], original.bytes[i]) < before;
        }
        EXPECT_TRUE(changes) << "record " << k << " byte " << at
                             << " is named by a row no value of it changes: "
                             << ShowRow(original.rows[i]);
      }
      bool gate = false;
      for (const Place& g : c.gates) gate = gate || (g.record == k && g.offset == at);
      if (named || gate) continue;
      for (const core::RowList& after : afters) {
        ASSERT_EQ(after.rows, original.rows)
            << "record " << k << " byte " << at << " is named by no row but changed the rows";
        ASSERT_EQ(after.bytes, original.bytes) << "record " << k << " byte " << at;
      }
    }
  }
}

}  // namespace talvo::testing
