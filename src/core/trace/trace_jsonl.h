// The command trace as JSON Lines: one record a line, an exchange with its transfers nested, so a
// trace can be kept, filtered with the usual JSON tools and shown again with `talvo-cli trace
// show`.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <string>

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

// Writes each record as it is finished to a file created without following a link; every write
// is checked, and the first failure is kept for Error() (the later records are dropped).
class JsonLinesSink : public Sink {
 public:
  bool Open(const std::string& path);
  void Record(Entry&& entry) override;
  // Closes the file; false when it or any write failed.
  bool Close();
  std::string Error();

 private:
  std::mutex mutex_;
  OutputFile file_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace talvo::core::trace
