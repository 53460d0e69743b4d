// Cost of the command trace: one vendor exchange (a 65-sector flash-ID read: ten transfers) with
// the trace off, against the same exchange recorded into the window's in-memory sink, and into a
// JSON Lines file as --trace writes it (its writer thread formats and writes beside the exchange).
// Off, the device layer tests one pointer; on, each transfer takes two clock reads and copies its
// kept bytes.
#include "core/trace/trace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/sim_farm_fixture.h"
#include "core/trace/trace_jsonl.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvo::core::kResultOk;
namespace trace = talvo::core::trace;

constexpr uint32_t kDataSectors = 65;

// One exchange with the trace off and the same exchange recorded, alternately, in one run. The two
// sinks are measured apart: the file's writer thread must not take the processor from the
// in-memory figure.
void ExchangeTraceOnVsOff(benchmark::State& state, bool toFile) {
  talvo::bench::RomDebugDrive sim;
  if (!sim.ready) {
    state.SkipWithError("simulated drive not identified");
    return;
  }
  talvo::core::QN5870RB& controller = sim.controller;
  const std::string path =
      (std::filesystem::temp_directory_path() / "talvo_bench_trace.jsonl").string();
  trace::JsonLinesSink file;
  if (toFile && !file.Open(path)) {
    state.SkipWithError("trace file not created");
    return;
  }
  trace::MemorySink memory;
  trace::Sink* sink = toFile ? static_cast<trace::Sink*>(&file) : &memory;
  std::vector<uint8_t> data(kDataSectors * 512);

  Clock::duration off{}, on{};
  auto exchange = [&](trace::Sink* active, Clock::duration& total) {
    trace::SetActive(active);
    const auto t0 = Clock::now();
    const bool ok = controller.ReadFlashId(kDataSectors, data.data()) == kResultOk;
    total += Clock::now() - t0;
    trace::SetActive(nullptr);
    return ok;
  };
  for (auto _ : state) {
    if (!exchange(nullptr, off) || !exchange(sink, on)) {
      state.SkipWithError("exchange failed");
      break;
    }
    if (!toFile) {
      state.PauseTiming();
      memory.TakeNew();  // what the window's timer does; its cost is the view's, not the record's
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(data.data());
    sim.drive.ClearLog();  // outside the timed spans
  }
  if (toFile && !file.Close()) state.SkipWithError(("trace file: " + file.Error()).c_str());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["off_us"] = us(off);
  state.counters["on_us"] = us(on);
  state.counters["ratio_on_vs_off"] = us(on) / us(off);
}

void BM_ExchangeTraceInMemoryVsOff(benchmark::State& state) { ExchangeTraceOnVsOff(state, false); }
void BM_ExchangeTraceToFileVsOff(benchmark::State& state) { ExchangeTraceOnVsOff(state, true); }
BENCHMARK(BM_ExchangeTraceInMemoryVsOff);
BENCHMARK(BM_ExchangeTraceToFileVsOff);

}  // namespace

BENCHMARK_MAIN();
