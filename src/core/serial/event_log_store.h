// The decoded event log of a whole capture or of a saved log of any size, kept the way log viewers
// keep theirs: not as text but as the bytes of each row and the record that decoded them. A row's
// text is built again when it is drawn or searched, so the log costs about its input size plus a
// few bytes a row, and a view draws only the rows it shows. Search and the filter by colour (the
// kind of event) work on the rows here, without any GUI toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial/event_log_decoder.h"

namespace talvo::core {

// A vector that grows by fixed blocks: appending never copies what is there (no doubling peak),
// and memory follows the size.
template <class T, size_t kBlock = 65536>
class ChunkedVector {
 public:
  void push_back(const T& v) {
    // The common case touches only the tail: a store of tens of millions of rows appends here
    // once a row.
    if (tail_ == tailEnd_) Grow();
    *tail_++ = v;
    ++size_;
  }
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& back() const { return (*this)[size_ - 1]; }
  void truncate(size_t n) {
    if (n >= size_) return;
    size_ = n;
    blocks_.resize((n + kBlock - 1) / kBlock);
    if (n % kBlock == 0) {
      // The last block kept is full (or none is): the next push starts a new one.
      tail_ = tailEnd_ = nullptr;
    } else {
      tail_ = blocks_.back().get() + n % kBlock;
      tailEnd_ = blocks_.back().get() + kBlock;
    }
  }
  void clear() { truncate(0); }

 private:
  // Kept out of line so the append itself stays small enough to be inlined.
  [[gnu::noinline]] void Grow() {
    blocks_.push_back(std::make_unique<T[]>(kBlock));
    tail_ = blocks_.back().get();
    tailEnd_ = tail_ + kBlock;
  }
  std::vector<std::unique_ptr<T[]>> blocks_;
  T* tail_ = nullptr;  // where the next element goes, in the last block
  T* tailEnd_ = nullptr;
  size_t size_ = 0;
};

class EventLogStore : public EventLogStream::Rows {
 public:
  // Rows refer to the decoder's records: it must keep its patterns while the rows are shown (a
  // new capture or a newly opened log clears the store before it reloads them).
  explicit EventLogStore(const EventLogDecoder& decoder) : decoder_(decoder) {}
  ~EventLogStore() override;
  EventLogStore(const EventLogStore&) = delete;
  EventLogStore& operator=(const EventLogStore&) = delete;

  void AddRow(int record, const uint8_t* bytes, size_t length) override;

  // Rows of the whole log, and the rows the filter lets through ("visible" rows, which a view
  // numbers from 0).
  size_t RowCount() const { return records_.size(); }
  size_t VisibleCount() const { return filter_ < 0 ? RowCount() : visible_.size(); }
  size_t VisibleRow(size_t v) const { return filter_ < 0 ? v : visible_[v]; }

  int RowColour(size_t row) const;
  std::string_view RowColourName(size_t row) const;
  // The row's text, as the decoder showed it.
  void RowText(size_t row, std::string& out) const;

  // Colour index of the rows to show, or -1 for all of them.
  void SetColourFilter(int colour);
  int ColourFilter() const { return filter_; }
  // How many rows there are of each colour index (0..15), for the filter's list.
  const std::vector<size_t>& ColourCounts() const { return colourCounts_; }

  // Looks for text (ASCII letters in any case) in the visible rows from `from` on (forward) or
  // back (not forward), `from` itself included, wrapping round the end. At most `budget` rows are
  // looked at per call: the result is the visible row found, -1 when every row was looked at
  // without a match, or -2 when the budget ran out; `next` is then where to go on.
  long long Find(std::string_view text, size_t from, bool forward, size_t budget, size_t& next,
                 size_t& looked) const;

  // The live capture's rows: Commit() keeps every row so far for good (the view's history);
  // DropUncommitted() takes back the rows since, when the same bytes are about to be decoded
  // again. Clear() forgets everything.
  void Commit() { committed_ = RowCount(); }
  void DropUncommitted();
  void Clear();

  // Memory the rows take, in bytes (for the benchmark's figures).
  size_t MemoryBytes() const;

  // Rows of a saved log follow each other in the file with nothing between them: the store then
  // keeps only where each starts and reads the bytes back from the file when a row is drawn or
  // searched, instead of a copy of the whole log. Holds until Clear(). -1 when it cannot be opened.
  int UseFile(const std::string& path);

 private:
  static constexpr size_t kArenaBlock = 4 << 20;
  static constexpr size_t kFileWindow = 1 << 20;
  uint64_t RowOffset(size_t row) const;
  void CloseFile();
  const uint8_t* RowBytes(size_t row, size_t& length) const;

  const EventLogDecoder& decoder_;
  // Row bytes, in blocks: an event never straddles two blocks. A run of unrecognised bytes is
  // stored behind its 4-byte length.
  std::vector<std::unique_ptr<uint8_t[]>> arena_;
  uint64_t arenaUsed_ = 0;  // offset of the next row's bytes
  ChunkedVector<uint32_t> offsetLow_;
  ChunkedVector<int16_t> records_;
  // Row index where the offset's upper 32 bits step up, one entry per 4 GiB of bytes.
  std::vector<size_t> highSteps_;
  ChunkedVector<uint64_t> visible_;
  int filter_ = -1;
  std::vector<size_t> colourCounts_ = std::vector<size_t>(16, 0);
  size_t committed_ = 0;
  // A saved log's rows: the file, where the next row starts, and a window of it read last.
  int fd_ = -1;
  uint64_t fileEnd_ = 0;
  mutable std::vector<uint8_t> window_;
  mutable uint64_t windowStart_ = 0;
};

// Opens a saved log and decodes it into a store a slice at a time, so the first rows can be shown
// at once and a window stays alive while a large log is read.
class EventLogFileReader {
 public:
  EventLogFileReader(const EventLogDecoder& decoder, EventLogStore& store);
  ~EventLogFileReader();
  EventLogFileReader(const EventLogFileReader&) = delete;
  EventLogFileReader& operator=(const EventLogFileReader&) = delete;

  // 0, or -1 when the file cannot be opened.
  int Open(const std::string& path);
  // Reads and decodes up to maxBytes more. True while more remains; the last step shows the tail
  // (final mode). False too on a read error (Failed()).
  bool Step(size_t maxBytes);
  uint64_t Size() const { return size_; }
  uint64_t Done() const { return done_; }
  bool Failed() const { return failed_; }
  // The first bytes of the file, up to `limit` (for the hex view).
  std::vector<uint8_t> Head(size_t limit) const;

 private:
  void Close();
  const EventLogDecoder& decoder_;
  EventLogStore& store_;
  std::unique_ptr<EventLogStream> stream_;
  int fd_ = -1;
  uint64_t size_ = 0, done_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> chunk_;
};

}  // namespace talvo::core
