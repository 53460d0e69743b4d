// Every decoder over a seeded corpus of truncated, oversized and random records and malformed INI
// descriptions. Records live in exactly-sized heap buffers so a sanitizer build catches any read
// past them; the checks here are the invariants each output must keep.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/decode/card_info_decoder.h"
#include "core/decode/error_log_decoder.h"
#include "core/decode/hex_dump_view.h"
#include "core/decode/identify_decoder.h"
#include "core/decode/ini_record_decoder.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/record_view.h"
#include "core/decode/smart_decoder.h"
#include "core/decode/string_table.h"

namespace talvo::core {
namespace {

// Seeded generator of decoder inputs. Every draw goes through rng_, so the order of calls fixes
// each input and a failing round repeats exactly under the same seed.
class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Int is inclusive at both ends, so Int(0, 99) < percent holds for exactly percent of its 100
  // values.
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // Sizes around the ones decoders expect, plus empty and oversized records.
  std::vector<uint8_t> Record() {
    // 80% of records take one of these lengths and the rest any length up to 9000. Each record is
    // all zero, all 0xFF or random bytes, chosen once per record.
    static const int sizes[] = {0, 1, 5, 16, 23, 100, 511, 512, 513, 1023, 1024, 2048, 7184, 8192};
    size_t n =
        Chance(80) ? static_cast<size_t>(sizes[Int(0, 13)]) : static_cast<size_t>(Int(0, 9000));
    std::vector<uint8_t> r(n);
    const int style = Int(0, 3);
    for (auto& b : r) {
      b = style == 0 ? 0 : style == 1 ? 0xFF : static_cast<uint8_t>(Int(0, 255));
    }
    return r;
  }

  std::string Number() {
    static const char* odd[] = {"",           "0",   "-1", "99999", "1e3", " 12", "007", "abc",
                                "4294967296", "128", "99", "9999",  "65",  "32",  "64"};
    // Half the numbers are small decimals from 0 to 20. The rest are edge texts: empty, negative,
    // non-digit, exponent form, leading space, leading zeros and values too long or too large.
    return Chance(50) ? std::to_string(Int(0, 20)) : odd[Int(0, 14)];
  }

  std::string List() {
    std::string s;
    const int n = Int(0, 8);
    for (int i = 0; i < n; ++i) {
      // A doubled comma leaves an empty element between two numbers.
      if (i) s += Chance(20) ? ",," : ",";
      s += Number();
    }
    return s;
  }

  std::string Text() {
    std::string s;
    const int n = Int(0, 200);
    // The bytes run from 1 to 255, so there is never a NUL, but line breaks and brackets can
    // appear and break the INI structure.
    for (int i = 0; i < n; ++i) s += static_cast<char>(Int(1, 255));
    return s;
  }

  std::string Ini() {
    // One INI text in ten is pure noise with no Setting section.
    if (Chance(10)) return Text();
    std::string s = "[Setting]\r\nUnitSize=" + Number() +
                    "\r\nTotalUnitNum=" + (Chance(90) ? std::to_string(Int(0, 24)) : Number()) +
                    "\r\n";
    const int items = Int(0, 24);
    for (int i = 0; i < items; ++i) {
      // Section numbers are mostly sequential but can repeat or skip, and may exceed TotalUnitNum.
      s += "[Item_" + std::to_string(Chance(90) ? i : Int(0, 30)) + "]\r\n";
      if (Chance(10)) continue;  // a section without keys
      s += "ItemUnitOffset=" + Number() + "\r\nItemUnitNum=" + Number() + "\r\n";
      s += "ItemBigEndian=" + Number() + "\r\nItemStringMode=" + (Chance(30) ? "1" : "0") + "\r\n";
      s += "ItemDesc=" + (Chance(20) ? Text() : Chance(20) ? std::string() : "Item") + "\r\n";
      s += "ItemBitEnable=" + std::string(Chance(70) ? "1" : Number()) + "\r\n";
      s += "BitItemNum=" + List() + "\r\nBitItemMethod=" + List() + "\r\n";
      for (int k = 0; k < 6; ++k) {
        s += "BitItem" + std::to_string(k) + "=" + (Chance(20) ? Text() : "Bit") + "\r\n";
        // Each of six fields gets a label and one lookup key for a random value from 0 to 15.
        s += "BitItem" + std::to_string(k) + "_" + std::to_string(Int(0, 15)) + "=Val\r\n";
      }
      if (Chance(10)) s += Text() + "\r\n";
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

bool Printable(const std::string& s) {
  for (unsigned char c : s) {
    // The 0x20..0x7F range here is the range descriptions are cut to.
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

TEST(DecoderRobustness, IniDescribedRecords) {
  Corpus corpus(20240611);
  for (int round = 0; round < 1500; ++round) {
    const std::vector<uint8_t> record = corpus.Record();
    const IniFile ini = IniFile::Parse(corpus.Ini());
    const int selector = corpus.Int(0, 6);
    RowList rows;
    IniRecordDecoder(record, ini, selector, rows);
    // Selectors 0 and 6 lie outside 1..5 and must produce nothing.
    if (selector < 1 || selector > 5) {
      ASSERT_TRUE(rows.rows.empty());
      continue;
    }
    for (const auto& r : rows.rows) {
      ASSERT_EQ(r.size(), selector == 1 ? 1u : 2u) << "round " << round;
      // Descriptions and one-column rows are sanitised; only values pass as they are.
      ASSERT_LE(r[0].size(), 128u);
      ASSERT_TRUE(Printable(r[0])) << "round " << round;
      if (selector != 1) {
        // Values keep their raw bytes, so only their length is bounded.
        ASSERT_LE(r[1].size(), 128u);
      }
    }
  }
}

TEST(DecoderRobustness, FixedLayoutDecoders) {
  Corpus corpus(7);
  StringTableArray names;
  for (int round = 0; round < 1500; ++round) {
    // The string table is rebuilt every 100 rounds, half the time from noise alone and half the
    // time with a section line before the noise.
    if (round % 100 == 0)
      names = ParseStringTable(corpus.Chance(50) ? corpus.Text() : "[QN5870RB]\n" + corpus.Text());
    const std::vector<uint8_t> a = corpus.Record(), b = corpus.Record();

    RowList identify;
    const IniFile ini = IniFile::Parse(corpus.Ini());
    const bool useIni = corpus.Chance(50);
    // A null INI pointer selects the built-in identify layout.
    DecodeIdentify(a, useIni ? &ini : nullptr, identify);
    // The built-in layout always lists something; a description may list nothing.
    if (!useIni) {
      ASSERT_FALSE(identify.rows.empty());
    }
    for (const auto& r : identify.rows) ASSERT_LE(r.size(), 2u);

    RowList smart;
    DecodeSmart(a, names, smart);
    ASSERT_LE(smart.rows.size(), 30u);
    for (const auto& r : smart.rows) ASSERT_EQ(r.size(), 4u);

    RowList errors;
    DecodeErrorLog(a, errors);
    ASSERT_EQ(errors.rows.size(), 6u);

    RowList card;
    DecodeCardInfo(a, b, card);
    ASSERT_GE(card.rows.size(), 34u);
    ASSERT_LE(card.rows.size(), 55u);

    RowList markBad;
    MarkBadSummary s = DecodeMarkBadInfo(a, corpus.Chance(50), markBad);
    // Rows are bounded both by the 448 cap and by how many 16-byte units the record holds.
    ASSERT_LE(markBad.rows.size(), std::min<size_t>(448, a.size() / 16));
    for (const auto& r : markBad.rows) ASSERT_EQ(r.size(), 9u);
    ASSERT_EQ(s.totalText, std::to_string(s.total));
  }
}

TEST(DecoderRobustness, Views) {
  Corpus corpus(99);
  for (int round = 0; round < 300; ++round) {
    const std::vector<uint8_t> bytes = corpus.Record();
    std::string_view text = HexDumpView(bytes);
    // Output is 80 characters per line: one line plus one per 16 bytes, rounded up. So 17 bytes
    // give 3 lines and 240 characters, and an empty input still gives 80.
    ASSERT_EQ(text.size(), 80 * (1 + (bytes.size() + 15) / 16));
    for (size_t at = 78; at < text.size(); at += 80) ASSERT_EQ(text.substr(at, 2), "\r\n");

    // Starting at -2 lets negative data or header sizes reach RecordView; they count as 0 only
    // where this test places markers.
    const int dataSize = corpus.Int(-2, 64), headerSize = corpus.Int(-2, 20);
    std::string file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Make some records valid so rows get built, not only the error line.
    const int record = std::max(0, dataSize) + std::max(0, headerSize);
    // A zero record length skips the loop, which would otherwise never advance. 90% of record
    // starts get the AP marker.
    for (size_t at = 0; record > 0 && at + 2 <= file.size(); at += static_cast<size_t>(record)) {
      if (corpus.Chance(90)) file.replace(at, 2, "AP");
    }
    std::istringstream in(file);
    LineList index, records;
    // The claimed length may also be longer than the file.
    const uint64_t length = corpus.Chance(80) ? file.size() : file.size() + corpus.Int(0, 300);
    RecordView(in, index, records, length, dataSize, headerSize,
               corpus.Chance(50) ? RecordKind::Block : RecordKind::Page);
    // With no length or a zero-size record, nothing is written, not even the column header.
    // Otherwise the index list holds a line, and rows cannot outnumber the records the claimed
    // length allows, rounded up.
    if (length == 0 || record == 0) {
      ASSERT_TRUE(index.lines.empty());
    } else {
      ASSERT_FALSE(index.lines.empty());
      ASSERT_LE(records.lines.size(), (length + record - 1) / record);
    }
  }
}

}  // namespace
}  // namespace talvo::core
