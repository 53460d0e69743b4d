// The command trace as JSON Lines: one record a line, an exchange with its transfers nested, so a
// trace can be kept, filtered with the usual JSON tools and shown again with `talvo-cli trace
// show`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/trace/trace.h"
#include "core/util/file_io.h"

namespace talvo::core::trace {

// One record as one JSON line (without the line end).
std::string ToJsonLine(const Entry& entry);
// Reads one line back; an empty string on success, else what is wrong with it.
std::string FromJsonLine(const std::string& line, Entry& entry);

// A line longer than this is refused rather than read into memory (a record keeps at most a few
// KiB of data per transfer, so real lines stay far below it).
constexpr size_t kMaxTraceLineLength = 16u << 20;

// Reads every line of `in` in order, handing each record to `take`; blank lines are skipped.
// An empty string on success, else "line N: ..." for the first line that is not a record.
std::string ReadJsonLines(std::istream& in, const std::function<void(Entry&&)>& take);

// Writes the records to a file created without following a link. Recording only queues a record;
// a writer thread formats and writes what has queued, so tracing adds little to the exchanges it
// watches; when the writer falls far behind (a fast simulated drive) recording waits for it, so
// memory stays bounded. Every write is checked and the first failure is kept for Error() (later
// records are dropped). Close writes everything queued before it returns.
class JsonLinesSink : public Sink {
 public:
  JsonLinesSink() = default;
  ~JsonLinesSink() override;
  JsonLinesSink(const JsonLinesSink&) = delete;
  JsonLinesSink& operator=(const JsonLinesSink&) = delete;

  bool Open(const std::string& path);
  void Record(Entry&& entry) override;
  // Writes what is queued and closes the file; false when it or any write failed.
  bool Close();
  std::string Error();

 private:
  static constexpr size_t kMaxQueued = 1024;
  void WriteQueued();

  std::mutex mutex_;
  std::condition_variable wake_;  // records queued, or Close
  std::condition_variable room_;  // the queue has room again
  std::vector<Entry> queue_;
  bool running_ = false;   // between Open and Close: records are taken
  bool stopping_ = false;  // Close asked the writer to finish what is queued
  std::thread writer_;
  OutputFile file_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace talvo::core::trace
