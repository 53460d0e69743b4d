// The event log read in pieces: a pattern file (LogSetting.dat), then "\n--\n", then the stream,
// fed to EventLogStream in pieces whose sizes come from the input, into the store a saved log or
// a capture fills (text, colours, filter, search). The streamed rows must be the rows the
// one-buffer decode gives: inputs here are far below the long-run split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/serial/event_log_decoder.h"
#include "core/serial/event_log_store.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Lines : talvo::core::EventLogSink {
  void AddLine(int colour, std::string_view, std::string_view text) override {
    lines.push_back(std::to_string(colour) + ":" + std::string(text));
  }
  std::vector<std::string> lines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::core;
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  EventLogDecoder decoder;
  decoder.LoadLogPatterns(
      talvo::fuzz::FileWith("LogSetting.dat", parts.text.data(), parts.text.size()));
  const uint8_t* input = parts.bytes.data();
  const size_t length = parts.bytes.size();

  Lines whole;
  decoder.LogRenderPos = 0;
  decoder.DecodeEventLog(input, length, kLogFinal, whole);

  Lines streamed;
  EventLogTextRows text(decoder, streamed);
  EventLogStream stream(decoder, text);
  EventLogStore store(decoder);
  EventLogStream stored(decoder, store);
  size_t fed = 0;
  while (fed < length) {
    const size_t piece = std::min<size_t>(length - fed, 1 + (input[fed] % 97));
    stream.Feed(input + fed, piece);
    stored.Feed(input + fed, piece);
    fed += piece;
  }
  stream.Finish(kLogFinal);
  stored.Finish(kLogFinal);
  if (length < EventLogStream::kMaxHexRun && streamed.lines != whole.lines) std::abort();
  if (stream.Shown() != length) std::abort();

  // The store's view of the same rows: every row's text, a colour filter, a search.
  if (store.RowCount() != streamed.lines.size()) std::abort();
  std::string row;
  for (size_t i = 0; i < store.RowCount(); ++i) store.RowText(i, row);
  store.SetColourFilter(length ? input[0] % 16 : kLogColourRed);
  size_t next = 0, looked = 0;
  if (store.VisibleCount() > 0) store.Find("ERR", 0, true, 1000, next, looked);
  store.SetColourFilter(-1);
  return 0;
}
