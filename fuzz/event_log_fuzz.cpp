// The UART event log: a pattern file (LogSetting.dat), then "\n--\n", then a capture stream,
// decoded in streaming pieces and in final mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serial/event_log_decoder.h"
#include "fuzz/fuzz_support.h"

namespace {
class NullSink : public talvo::core::EventLogSink {
 public:
  void AddLine(int, std::string_view, std::string_view) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  EventLogDecoder decoder;
  decoder.LoadLogPatterns(
      talvo::fuzz::FileWith("LogSetting.dat", parts.text.data(), parts.text.size()));
  NullSink sink;
  const uint8_t* stream = parts.bytes.data();
  const size_t length = parts.bytes.size();
  // Streaming as the capture does: pieces, the pending tail carried into the next call.
  size_t fed = 0;
  std::string buffer;
  while (fed < length) {
    const size_t piece = std::min<size_t>(length - fed, 1 + (stream[fed] % 64));
    buffer.append(reinterpret_cast<const char*>(stream + fed), piece);
    fed += piece;
    decoder.LogRenderPos = 0;
    decoder.DecodeEventLog(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(),
                           kLogStreaming, sink);
    const size_t shown = std::min<size_t>(decoder.LogRenderPos, buffer.size());
    buffer.erase(0, shown);
  }
  decoder.DecodeEventLog(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), kLogFinal,
                         sink);
  return 0;
}
