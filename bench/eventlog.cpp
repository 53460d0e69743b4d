// Event-log decoding throughput: a 1 MiB capture against a 500-record pattern file, decoded whole
// (final mode, as Stop and Open Log File do) and in 8 KiB streaming chunks (as a live capture
// hands them over). The reference is the fastest line rate the RS232 page offers, 921600 baud
// (92160 bytes/s at 10 bits a byte): "x_line_rate" says how many times faster than the line the
// decoder runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/serial/event_log_decoder.h"

namespace {

using talvo::core::EventLogDecoder;

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

struct Record {
  uint8_t code[2];
  std::vector<int> widths;
};

// 500 records: 20 first bytes of 25 events each, templates with 0 to 4 conversions.
std::vector<Record> MakeRecords(std::string& file) {
  static const char* kColours[] = {"BLUE", "GREEN", "TEAL", "RED", "NAVY", "PURPLE", "MAROON"};
  static const std::vector<std::vector<int>> kWidths = {
      {}, {1}, {2}, {4}, {4, 2}, {1, 1, 2, 2}, {2, 2}, {1, 4}, {4, 4}, {1, 1, 2}};
  static const char* kTemplates[] = {"Event %d without parameters",
                                     "Status %02X",
                                     "Block %04X",
                                     "LBA %08X",
                                     "Read LBA %08X count %d",
                                     "Flash CH%d CE%d block %04X page %04X",
                                     "Move %04X to %04X",
                                     "Level %d at %08X",
                                     "Range %08X..%08X",
                                     "CH%d CE%d block %04X"};
  std::vector<Record> records;
  file = "; benchmark pattern file\r\n";
  for (int i = 0; i < 500; ++i) {
    if (i % 25 == 0) file += std::string("{SetMsgColor = ") + kColours[(i / 25) % 7] + "}\r\n";
    Record r{{static_cast<uint8_t>(0x80 + i / 25), static_cast<uint8_t>(i % 25)}, kWidths[i % 10]};
    char line[160];
    std::snprintf(line, sizeof line, "%02X %02X \"%s\"", r.code[0], r.code[1], kTemplates[i % 10]);
    file += line;
    for (int w : r.widths) file += " " + std::to_string(w);
    file += "\r\n";
    records.push_back(r);
  }
  return records;
}

struct Fixture {
  Fixture() {
    std::string text;
    auto records = MakeRecords(text);
    char path[] = "/tmp/talvo_bench_eventlog_XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
    decoder.LoadLogPatterns(path);
    ::unlink(path);
    std::mt19937 rng(42);
    capture.reserve(1 << 20);
    while (capture.size() < (1u << 20)) {
      if (rng() % 30 == 0) {  // now and then bytes no pattern describes
        for (int n = 1 + rng() % 4; n > 0; --n)
          capture.push_back(static_cast<uint8_t>(rng() % 0x80));
        continue;
      }
      const Record& r = records[rng() % records.size()];
      capture.push_back(r.code[0]);
      capture.push_back(r.code[1]);
      for (int w : r.widths) {
        for (int b = 0; b < w; ++b) capture.push_back(static_cast<uint8_t>(rng()));
      }
    }
    capture.resize(1 << 20);
  }
  EventLogDecoder decoder;
  std::vector<uint8_t> capture;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// What the page's view does with a line, cheaply: keeps the text.
struct TextSink : talvo::core::EventLogSink {
  void AddLine(int, std::string_view, std::string_view text) override {
    out.append(text);
    out.append("\r\n");
  }
  std::string out;
};

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["x_line_rate"] =
      benchmark::Counter(static_cast<double>(bytes) / kLineBytesPerSecond,
                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeEventLogFinal(benchmark::State& state) {
  Fixture& f = Shared();
  TextSink sink;
  sink.out.reserve(16 << 20);
  for (auto _ : state) {
    sink.out.clear();
    f.decoder.LogRenderPos = 0;
    f.decoder.DecodeEventLog(f.capture.data(), f.capture.size(), talvo::core::kLogFinal, sink);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.counters["lines_bytes"] = static_cast<double>(sink.out.size());
  Report(state, f.capture.size());
}
BENCHMARK(BM_DecodeEventLogFinal)->Unit(benchmark::kMillisecond);

void BM_DecodeEventLogStreaming8K(benchmark::State& state) {
  Fixture& f = Shared();
  TextSink sink;
  sink.out.reserve(16 << 20);
  for (auto _ : state) {
    sink.out.clear();
    f.decoder.LogRenderPos = 0;
    // The capture grows by 8 KiB chunks; each call decodes from the decoded prefix to the end.
    for (size_t fill = 8192; fill <= f.capture.size(); fill += 8192) {
      uint32_t from = f.decoder.LogRenderPos;
      f.decoder.DecodeEventLog(f.capture.data() + from, fill - from, talvo::core::kLogStreaming,
                               sink);
    }
    benchmark::DoNotOptimize(sink.out.data());
  }
  Report(state, f.capture.size());
}
BENCHMARK(BM_DecodeEventLogStreaming8K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
