// Cost of the command trace: one vendor exchange (a 65-sector flash-ID read: ten transfers) with
// the trace off, against the same exchange recorded into the window's in-memory sink, and into a
// JSON Lines file as --trace writes it (its writer thread formats and writes beside the exchange).
// Off, the device layer tests one pointer; on, each transfer takes two clock reads and copies its
// kept bytes.
//
// The simulated drive answers a transfer in a fraction of a microsecond, far faster than a drive
// behind the kernel's pass-through. What timing every transfer costs at the least is measured in
// the same run: "clock_floor_vs_off" is two reads of the processor's time-stamp counter (the
// cheapest clock there is; "steady_clock_floor_vs_off" for the clock the trace reads) per
// transfer the exchange made, against the exchange with the trace off.
#include "core/trace/trace.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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

// Microseconds one read of the clock takes, over a million reads.
template <typename Read>
double MicrosecondsPerRead(Read read) {
  constexpr int kReads = 1'000'000;
  const auto t0 = Clock::now();
  for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(read());
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kReads;
}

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
  size_t transfers = 0;  // made by the exchanges with the trace off
  auto exchange = [&](trace::Sink* active, Clock::duration& total) {
    trace::SetActive(active);
    const auto t0 = Clock::now();
    const bool ok = controller.ReadFlashId(kDataSectors, data.data()) == kResultOk;
    total += Clock::now() - t0;
    trace::SetActive(nullptr);
    return ok;
  };
  for (auto _ : state) {
    if (!exchange(nullptr, off)) {
      state.SkipWithError("exchange failed");
      break;
    }
    transfers += sim.drive.Log().size();
    if (!exchange(sink, on)) {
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
  const double perExchange =
      static_cast<double>(transfers) / static_cast<double>(state.iterations());
  state.counters["transfers"] = perExchange;
  const double steady = MicrosecondsPerRead([] { return Clock::now(); });
  state.counters["steady_clock_floor_vs_off"] = 2 * perExchange * steady / us(off);
#if defined(__x86_64__) || defined(__i386__)
  const double tsc = MicrosecondsPerRead([] { return __rdtsc(); });
  state.counters["clock_floor_vs_off"] = 2 * perExchange * tsc / us(off);
#endif
}

void BM_ExchangeTraceInMemoryVsOff(benchmark::State& state) { ExchangeTraceOnVsOff(state, false); }
void BM_ExchangeTraceToFileVsOff(benchmark::State& state) { ExchangeTraceOnVsOff(state, true); }
BENCHMARK(BM_ExchangeTraceInMemoryVsOff);
BENCHMARK(BM_ExchangeTraceToFileVsOff);

}  // namespace

BENCHMARK_MAIN();
