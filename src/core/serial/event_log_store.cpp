/*
 * EventLogStore keeps each decoded row either as its bytes copied into 4 MiB arena blocks or,
 * after UseFile, as nothing but its start in a saved log that is read back through a window when
 * the row is drawn or searched. Each row's offset is split into low 32 bits in offsetLow_ and high
 * bits recovered from highSteps_, while colour counts and the filtered row list are updated on
 * every append. EventLogFileReader::Open switches the store to file mode and builds an
 * EventLogStream whose rows land in AddRow; Step is then called until it returns false.
 */
#include "core/serial/event_log_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvo::core {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  // An empty needle matches every line; only A to Z are folded, so other bytes must match exactly.
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  const char first = LowerAscii(needle[0]);
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (LowerAscii(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

EventLogStore::~EventLogStore() { CloseFile(); }

// Only the file side is reset here; the rows themselves stay until Clear or DropUncommitted.
void EventLogStore::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileEnd_ = 0;
  window_.clear();
  windowStart_ = 0;
}

int EventLogStore::UseFile(const std::string& path) {
  // Clearing first drops every row of an earlier capture; when the open fails fd_ stays -1 and the
  // store keeps copying rows into the arena.
  Clear();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0 ? 0 : -1;
}

void EventLogStore::AddRow(int record, const uint8_t* bytes, size_t length) {
  // In file mode nothing is copied: a row's start is fileEnd_ and its length is added, so rows
  // must arrive in file order with no bytes between them.
  if (fd_ >= 0) {
    // The row's bytes are in the file, right after the previous row's.
    const uint64_t at = fileEnd_;
    fileEnd_ += length;
    const size_t row = records_.size();
    while ((at >> 32) > highSteps_.size()) highSteps_.push_back(row);
    offsetLow_.push_back(static_cast<uint32_t>(at));
    records_.push_back(static_cast<int16_t>(record));
    const int colour = record < 0 ? kLogColourRed : decoder_.RecordColour(record);
    // The mask keeps any colour index inside the 16 counters.
    ++colourCounts_[static_cast<size_t>(colour) & 15];
    if (filter_ >= 0 && colour == filter_) visible_.push_back(row);
    return;
  }
  // A run's length cannot be derived from a record, so it is stored in 4 bytes ahead of the run.
  const size_t need = record < 0 ? length + 4 : length;
  uint64_t at = arenaUsed_;
  const uint64_t inBlock = at % kArenaBlock;
  // A row starts a new block when it does not fit in what is left of the current one.
  if (inBlock != 0 && inBlock + need > kArenaBlock) at += kArenaBlock - inBlock;
  const size_t block = static_cast<size_t>(at / kArenaBlock);
  if (block >= arena_.size()) {
    // A row larger than a block gets a block of its own size.
    arena_.push_back(std::make_unique<uint8_t[]>(std::max(kArenaBlock, need)));
  }
  uint8_t* dst = arena_[block].get() + at % kArenaBlock;
  if (record < 0) {
    const uint32_t n = static_cast<uint32_t>(length);
    std::memcpy(dst, &n, 4);
    std::memcpy(dst + 4, bytes, length);
  } else if (length <= 16) {
    // Events are a few bytes long: copied inline rather than through a library call per row.
    size_t k = 0;
    for (; k + 8 <= length; k += 8) std::memcpy(dst + k, bytes + k, 8);
    for (; k < length; ++k) dst[k] = bytes[k];
  } else {
    std::memcpy(dst, bytes, length);
  }
  // An oversized row has a block to itself; the next row starts in a new one.
  arenaUsed_ = need > kArenaBlock ? (block + 1) * uint64_t{kArenaBlock} : at + need;

  const size_t row = records_.size();
  // Same bookkeeping as the file branch, with `at` being the arena offset instead of the file
  // offset.
  if ((at >> 32) > highSteps_.size()) {
    while ((at >> 32) > highSteps_.size()) highSteps_.push_back(row);
  }
  offsetLow_.push_back(static_cast<uint32_t>(at));
  records_.push_back(static_cast<int16_t>(record));
  const int colour = record < 0 ? kLogColourRed : decoder_.RecordColour(record);
  ++colourCounts_[static_cast<size_t>(colour) & 15];
  if (filter_ >= 0 && colour == filter_) visible_.push_back(row);
}

uint64_t EventLogStore::RowOffset(size_t row) const {
  // The number of step entries not above row is the high half: with highSteps_ = {1000}, row 1000
  // gives 1 and row 999 gives 0.
  const uint64_t high = static_cast<uint64_t>(
      std::upper_bound(highSteps_.begin(), highSteps_.end(), row) - highSteps_.begin());
  return (high << 32) | offsetLow_[row];
}

const uint8_t* EventLogStore::RowBytes(size_t row, size_t& length) const {
  const uint64_t at = RowOffset(row);
  if (fd_ >= 0) {
    const int record = records_[row];
    // An unrecognised run's length is the gap to the next row, or to fileEnd_ for the last row; an
    // event's length comes from its record.
    const uint64_t end = row + 1 < RowCount() ? RowOffset(row + 1) : fileEnd_;
    length = static_cast<size_t>(end - at);
    if (record >= 0) length = decoder_.RecordLength(record);
    if (at < windowStart_ || at + length > windowStart_ + window_.size()) {
      // A window around the row, so that drawing a page or searching either way reads the file
      // a megabyte at a time rather than a row at a time.
      const size_t size = std::max(kFileWindow, length);
      // The window is centred on the row: a row at 5 MiB with a 1 MiB window reads from 4.5 MiB.
      windowStart_ = at > size / 2 ? at - size / 2 : 0;
      window_.resize(size);
      size_t got = 0;
      while (got < size) {
        const ssize_t n =
            ::pread(fd_, window_.data() + got, size - got, static_cast<off_t>(windowStart_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // A short read leaves the window shorter than asked for.
      window_.resize(got);
      if (at + length > windowStart_ + got) {
        // The file lost bytes since it was read: the row shows what is left of it.
        length = at < windowStart_ + got ? static_cast<size_t>(windowStart_ + got - at) : 0;
        static const uint8_t kNone[1] = {0};
        // A one-byte static buffer is returned so callers never get a null pointer for a
        // zero-length row.
        if (length == 0) return kNone;
      }
    }
    return window_.data() + (at - windowStart_);
  }
  const uint8_t* p = arena_[at / kArenaBlock].get() + at % kArenaBlock;
  const int record = records_[row];
  // In the arena a run is read as its 4-byte length and then the bytes after it.
  if (record < 0) {
    uint32_t n;
    std::memcpy(&n, p, 4);
    length = n;
    return p + 4;
  }
  length = decoder_.RecordLength(record);
  return p;
}

int EventLogStore::RowColour(size_t row) const {
  const int record = records_[row];
  return record < 0 ? kLogColourRed : decoder_.RecordColour(record);
}

std::string_view EventLogStore::RowColourName(size_t row) const {
  const int record = records_[row];
  return record < 0 ? std::string_view("RED") : decoder_.RecordColourName(record);
}

void EventLogStore::RowText(size_t row, std::string& out) const {
  size_t length = 0;
  const uint8_t* bytes = RowBytes(row, length);
  const int record = records_[row];
  if (record < 0) {
    EventLogDecoder::HexRunText(bytes, length, out);
  } else {
    decoder_.EventText(record, bytes, out);
  }
}

void EventLogStore::SetColourFilter(int colour) {
  filter_ = colour;
  visible_.clear();
  if (colour < 0) return;
  // Rebuilding walks every row, so changing the filter costs time in proportion to the log.
  for (size_t row = 0; row < RowCount(); ++row) {
    if (RowColour(row) == colour) visible_.push_back(row);
  }
}

long long EventLogStore::Find(std::string_view text, size_t from, bool forward, size_t budget,
                              size_t& next, size_t& looked) const {
  // `looked` is the caller's count across calls and must start at 0 for a new search; `next` is
  // set only when the budget runs out.
  const size_t count = VisibleCount();
  if (count == 0) return -1;
  // An out-of-range start begins at the first row going forward or the last row going back.
  if (from >= count) from = forward ? 0 : count - 1;
  std::string line;
  size_t v = from;
  for (size_t n = 0; n < budget; ++n) {
    if (looked >= count) return -1;
    RowText(VisibleRow(v), line);
    ++looked;
    if (ContainsNoCase(line, text)) return static_cast<long long>(v);
    // Wraps in both directions: with 10 rows, from 8 forward and budget 3, rows 8, 9 and 0 are
    // looked at and next is 1.
    v = forward ? (v + 1 == count ? 0 : v + 1) : (v == 0 ? count - 1 : v - 1);
  }
  next = v;
  return looked >= count ? -1 : -2;
}

void EventLogStore::DropUncommitted() {
  const size_t keep = committed_;
  if (keep >= RowCount()) return;
  for (size_t row = keep; row < RowCount(); ++row) {
    // Counts are taken back while the records still exist, before they are truncated.
    --colourCounts_[static_cast<size_t>(RowColour(row)) & 15];
  }
  if (fd_ >= 0) {
    // The first dropped row's start becomes where the next row goes; RowOffset must run before
    // highSteps_ is trimmed.
    fileEnd_ = RowOffset(keep);
  } else {
    arenaUsed_ = RowOffset(keep);
  }
  offsetLow_.truncate(keep);
  records_.truncate(keep);
  while (!highSteps_.empty() && highSteps_.back() >= keep) highSteps_.pop_back();
  arena_.resize((arenaUsed_ + kArenaBlock - 1) / kArenaBlock);
  size_t v = visible_.size();
  while (v > 0 && visible_[v - 1] >= keep) --v;
  visible_.truncate(v);
}

void EventLogStore::Clear() {
  CloseFile();
  // With committed_ at 0, DropUncommitted removes every row.
  committed_ = 0;
  DropUncommitted();
  arena_.clear();
  arenaUsed_ = 0;
  highSteps_.clear();
  std::fill(colourCounts_.begin(), colourCounts_.end(), 0);
}

size_t EventLogStore::MemoryBytes() const {
  // Whole arena blocks are counted, used or not; the step list and the file window are left out.
  return arena_.size() * kArenaBlock + RowCount() * (sizeof(uint32_t) + sizeof(int16_t)) +
         visible_.size() * sizeof(uint64_t);
}

// --- a saved log, a slice at a time ------------------------------------------------------------

EventLogFileReader::EventLogFileReader(const EventLogDecoder& decoder, EventLogStore& store)
    : decoder_(decoder), store_(store) {}

EventLogFileReader::~EventLogFileReader() { Close(); }

void EventLogFileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int EventLogFileReader::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return -1;
  struct stat st;
  // Only a regular file is accepted; its size is taken from fstat here.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return -1;
  }
  // The store reads the rows' bytes back from the file rather than keeping a copy.
  if (store_.UseFile(path) != 0) {
    Close();
    return -1;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  done_ = 0;
  failed_ = false;
  stream_ = std::make_unique<EventLogStream>(decoder_, store_);
  return 0;
}

bool EventLogFileReader::Step(size_t maxBytes) {
  if (fd_ < 0 || !stream_) return false;
  // At least one byte is asked for, so a zero maxBytes cannot look like the end of the file.
  chunk_.resize(std::max<size_t>(maxBytes, 1));
  ssize_t n;
  do {
    n = ::read(fd_, chunk_.data(), chunk_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // On a read error the stream is not finished, so any pending tail is never shown.
    failed_ = true;
    Close();
    return false;
  }
  if (n > 0) {
    stream_->Feed(chunk_.data(), static_cast<size_t>(n));
    done_ += static_cast<uint64_t>(n);
    return true;
  }
  // The end (the file may have grown or shrunk since Open: its end is where reading ends).
  stream_->Finish(kLogFinal);
  size_ = done_;
  Close();
  return false;
}

std::vector<uint8_t> EventLogFileReader::Head(size_t limit) const {
  std::vector<uint8_t> out;
  if (fd_ < 0) return out;
  out.resize(static_cast<size_t>(std::min<uint64_t>(limit, size_)));
  size_t got = 0;
  while (got < out.size()) {
    // pread at offset 0 leaves the read position used by Step where it is; after the last Step or
    // a failure the file is closed and an empty vector is returned.
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace talvo::core
