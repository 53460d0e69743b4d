// The event log of any length: the stream that decodes a piece at a time, the store that keeps a
// whole capture's rows as bytes, its filter by colour and its search, and a saved log read in
// slices. The reference is the one-buffer decode and the simulated controller's own record of the
// events it sent.
#include "core/serial/event_log_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/serial/serial_test_support.h"
#include "sim/uart/sim_uart.h"

namespace talvo {
namespace {

using core::EventLogDecoder;
using core::EventLogStore;
using core::EventLogStream;
using core::kLogFinal;
using core::kLogStreaming;
using testing::Line;
using testing::LineRecorder;
using testing::TempDir;

// The rows of a stream fed in pieces of `piece` bytes.
std::vector<Line> Streamed(const EventLogDecoder& d, const std::vector<uint8_t>& bytes,
                           size_t piece, int mode) {
  LineRecorder rec;
  core::EventLogTextRows rows(d, rec);
  EventLogStream stream(d, rows);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    stream.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  stream.Finish(mode);
  return rec.lines;
}

std::vector<Line> Whole(EventLogDecoder& d, const std::vector<uint8_t>& bytes, int mode) {
  LineRecorder rec;
  d.LogRenderPos = 0;
  d.DecodeEventLog(bytes.data(), bytes.size(), mode, rec);
  return rec.lines;
}

std::vector<Line> StoreLines(const EventLogStore& store) {
  std::vector<Line> out;
  std::string text;
  for (size_t v = 0; v < store.VisibleCount(); ++v) {
    const size_t row = store.VisibleRow(v);
    store.RowText(row, text);
    out.push_back({store.RowColour(row), std::string(store.RowColourName(row)), text});
  }
  return out;
}

class EventLogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim.LoadLogPatterns(dir.Write("LogSetting.dat", sim::UartLogSetting())), 0);
  }
  TempDir dir;
  EventLogDecoder sim;
};

// Streamed rows are the rows of the one-buffer decode, wherever the pieces end: events cut by a
// piece's end, prefixes, runs of unknown bytes and a tail no pattern knows.
// The store's row lists grow by blocks and are cut back when a capture's last rows are decoded
// again: cut inside a block, on a block's edge and to nothing, then grown again.
TEST(ChunkedVectorTest, CutAnywhereThenGrownAgainHoldsTheRightValues) {
  for (const size_t cut : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 11u}) {
    SCOPED_TRACE(cut);
    core::ChunkedVector<int, 4> v;
    for (int i = 0; i < 11; ++i) v.push_back(i);
    v.truncate(cut);
    ASSERT_EQ(v.size(), cut);
    for (int i = 0; i < 6; ++i) v.push_back(100 + i);
    ASSERT_EQ(v.size(), cut + 6);
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i], i < cut ? static_cast<int>(i) : static_cast<int>(100 + i - cut)) << i;
    }
    EXPECT_EQ(v.back(), 105);
  }
}

TEST_F(EventLogStoreTest, StreamedRowsEqualTheOneBufferDecodeForEveryPieceSize) {
  EventLogDecoder small;
  ASSERT_EQ(small.LoadLogPatterns(dir.Write("small.dat",
                                            "A0 10 \"Read LBA %08X\" 4\n"
                                            "02 \"tick\"\n"
                                            "A0 \"short A0 %02X\" 1\n"
                                            "B1 22 33 \"long pattern %d\" 2\n")),
            0);
  const std::vector<uint8_t> handMade{0x55, 0xA0, 0x10, 0x00, 0x02, 0x00, 0x40, 0x02,
                                      0xB1, 0x22, 0x33, 0x01, 0x02, 0xB1, 0x22, 0x07,
                                      0xA0, 0x09, 0x02, 0x13, 0x37, 0xA0, 0x10, 0x00};
  struct Fixture {
    const char* what;
    EventLogDecoder& decoder;
    std::vector<uint8_t> bytes;
  } fixtures[] = {
      {"hand-made", small, handMade},
      {"simulated controller", sim, sim::GenerateUartStream(3, 20000)},
  };
  for (Fixture& f : fixtures) {
    for (int mode : {kLogFinal, kLogStreaming}) {
      const std::vector<Line> expected = Whole(f.decoder, f.bytes, mode);
      ASSERT_FALSE(expected.empty());
      for (size_t piece :
           {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}, f.bytes.size()}) {
        SCOPED_TRACE(std::string(f.what) + " mode " + std::to_string(mode) + " piece " +
                     std::to_string(piece));
        EXPECT_EQ(Streamed(f.decoder, f.bytes, piece, mode), expected);
      }
    }
  }
}

TEST_F(EventLogStoreTest, AVeryLongUnknownRunIsShownInBoundedRedLines) {
  EventLogDecoder d;
  ASSERT_EQ(d.LoadLogPatterns(dir.Write("one.dat", "A0 \"ev\"\n")), 0);
  std::vector<uint8_t> bytes(2 * EventLogStream::kMaxHexRun + 100, 0x11);
  bytes.push_back(0xA0);
  const std::vector<Line> lines = Streamed(d, bytes, 5000, kLogFinal);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text.size(), 4 * EventLogStream::kMaxHexRun);
  EXPECT_EQ(lines[1].text.size(), 4 * EventLogStream::kMaxHexRun);
  std::string tail;
  for (int i = 0; i < 100; ++i) tail += "11  ";
  EXPECT_EQ(lines[2].text, tail);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].name, "RED");
  EXPECT_EQ(lines[3].text, "ev");
}

// The store keeps what the controller sent: one row per event or unknown run, in its colour,
// with the text the decoder shows, across the blocks it keeps its bytes in.
TEST_F(EventLogStoreTest, StoreKeepsEveryRowOfALargeLogAndShowsItsText) {
  std::vector<sim::UartRecord> records;
  const std::vector<uint8_t> bytes = sim::GenerateUartStream(9, 9 << 20, &records);
  EventLogStore store(sim);
  EventLogStream stream(sim, store);
  for (size_t at = 0; at < bytes.size(); at += 65536) {
    stream.Feed(bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
  }
  stream.Finish();
  ASSERT_EQ(store.RowCount(), records.size());
  const auto& kinds = sim::UartEventKinds();
  std::vector<size_t> spot;
  for (size_t i = 0; i < records.size(); i += records.size() / 97) spot.push_back(i);
  spot.push_back(records.size() - 1);
  std::string text;
  for (size_t i : spot) {
    const sim::UartRecord& r = records[i];
    store.RowText(i, text);
    if (r.kind < 0) {
      EXPECT_EQ(store.RowColourName(i), "RED") << i;
      EXPECT_EQ(text, [&] {
        std::string s;
        EventLogDecoder::HexRunText(bytes.data() + r.offset, r.length, s);
        return s;
      }()) << i;
    } else {
      EXPECT_EQ(store.RowColourName(i), kinds[r.kind].colour) << i;
      std::string expected;
      sim.EventText(r.kind, bytes.data() + r.offset, expected);
      EXPECT_EQ(text, expected) << i;
    }
  }
  // Every row's text equals the one-buffer decode's line (checked over a slice of the log).
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 200000);
  const std::vector<Line> whole = Whole(sim, head, kLogStreaming);
  for (size_t i = 0; i < whole.size(); ++i) {
    store.RowText(i, text);
    ASSERT_EQ(text, whole[i].text) << i;
    ASSERT_EQ(store.RowColour(i), whole[i].colour) << i;
  }
}

TEST_F(EventLogStoreTest, CommittedRowsSurviveAndUncommittedOnesAreTakenBack) {
  EventLogStore store(sim);
  const std::vector<uint8_t> a = sim::GenerateUartStream(1, 3000);
  const std::vector<uint8_t> b = sim::GenerateUartStream(2, 3000);
  auto feed = [&](const std::vector<uint8_t>& bytes) {
    EventLogStream s(sim, store);
    s.Feed(bytes.data(), bytes.size());
    s.Finish();
  };
  feed(a);
  store.Commit();
  const std::vector<Line> kept = StoreLines(store);
  feed(b);
  EXPECT_GT(store.RowCount(), kept.size());
  store.DropUncommitted();
  EXPECT_EQ(StoreLines(store), kept);
  // Counts by colour follow the rows taken back.
  size_t counted = 0;
  for (size_t n : store.ColourCounts()) counted += n;
  EXPECT_EQ(counted, kept.size());
  feed(b);
  std::vector<Line> both = kept;
  EventLogStore only(sim);
  {
    EventLogStream s(sim, only);
    s.Feed(b.data(), b.size());
    s.Finish();
  }
  const std::vector<Line> bLines = StoreLines(only);
  both.insert(both.end(), bLines.begin(), bLines.end());
  EXPECT_EQ(StoreLines(store), both);
  store.Clear();
  EXPECT_EQ(store.RowCount(), 0u);
}

TEST_F(EventLogStoreTest, FilterByColourAndFindWrapAroundTheLog) {
  std::vector<sim::UartRecord> records;
  const std::vector<uint8_t> bytes = sim::GenerateUartStream(4, 30000, &records);
  EventLogStore store(sim);
  EventLogStream stream(sim, store);
  stream.Feed(bytes.data(), bytes.size());
  stream.Finish();
  const std::vector<Line> all = StoreLines(store);

  // The filter shows the rows of one colour, in order, and keeps up with rows added later.
  store.SetColourFilter(core::kLogColourRed);
  std::vector<Line> red;
  std::copy_if(all.begin(), all.end(), std::back_inserter(red),
               [](const Line& l) { return l.name == "RED"; });
  ASSERT_FALSE(red.empty());
  EXPECT_EQ(StoreLines(store), red);
  EXPECT_EQ(store.ColourCounts()[core::kLogColourRed], red.size());
  const uint8_t unknown[] = {0x00, 0x01};
  store.AddRow(-1, unknown, sizeof unknown);
  EXPECT_EQ(StoreLines(store).back().text, "00  01  ");
  store.SetColourFilter(-1);
  EXPECT_EQ(store.VisibleCount(), all.size() + 1);

  // Find: forward and back from a row, the row itself included, in any letter case, wrapping.
  std::vector<size_t> hits;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].text.find("Read LBA") != std::string::npos) hits.push_back(i);
  }
  ASSERT_GE(hits.size(), 3u);
  auto find = [&](size_t from, bool forward, size_t budget = SIZE_MAX) {
    size_t next = 0, looked = 0;
    long long r = store.Find("read lba", from, forward, budget, next, looked);
    while (r == -2) r = store.Find("read lba", next, forward, budget, next, looked);
    return r;
  };
  EXPECT_EQ(find(hits[0], true), static_cast<long long>(hits[0]));
  EXPECT_EQ(find(hits[0] + 1, true), static_cast<long long>(hits[1]));
  EXPECT_EQ(find(hits[1] - 1, false), static_cast<long long>(hits[0]));
  EXPECT_EQ(find(hits.back() + 1, true), static_cast<long long>(hits[0]));  // wraps
  ASSERT_GT(hits[0], 0u);
  EXPECT_EQ(find(hits[0] - 1, false, 3), static_cast<long long>(hits.back()))
      << "back past the start, in slices of three rows";
  size_t next = 0, looked = 0;
  EXPECT_EQ(store.Find("no such text", 0, true, SIZE_MAX, next, looked), -1);
  EXPECT_EQ(looked, store.VisibleCount());
}

TEST_F(EventLogStoreTest, FileReaderDecodesASavedLogSliceBySlice) {
  const std::vector<uint8_t> bytes = sim::GenerateUartStream(6, 50000);
  const std::string path = dir.Write("saved.bin", std::string(bytes.begin(), bytes.end()));
  EventLogStore store(sim);
  core::EventLogFileReader reader(sim, store);
  EXPECT_EQ(reader.Open(dir.File("missing.bin")), -1);
  EXPECT_EQ(reader.Open(dir.path()), -1);  // a folder is no log
  ASSERT_EQ(reader.Open(path), 0);
  EXPECT_EQ(reader.Size(), bytes.size());
  EXPECT_EQ(reader.Head(100), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  int steps = 0;
  while (reader.Step(4096)) {
    ++steps;
    EXPECT_LE(reader.Done(), bytes.size());
  }
  EXPECT_FALSE(reader.Failed());
  EXPECT_GE(steps, static_cast<int>(bytes.size() / 4096));
  EXPECT_EQ(reader.Done(), bytes.size());
  EXPECT_EQ(StoreLines(store), Whole(sim, bytes, kLogFinal));
}

}  // namespace
}  // namespace talvo
