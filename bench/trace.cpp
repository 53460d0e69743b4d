// Cost of the command trace: one vendor exchange (a 65-sector flash-ID read: ten transfers) with
// the trace off, against the same exchange recorded into the window's in-memory sink and into a
// JSON Lines file as --trace writes it, in the same run. Off, the device layer tests one pointer;
// on, each transfer takes two clock reads and copies its kept bytes.
#include "core/trace/trace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/controller/qn5870rb.h"
#include "core/device/storage_device.h"
#include "core/trace/trace_jsonl.h"
#include "sim/sim_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvo::core::kResultOk;
namespace trace = talvo::core::trace;

constexpr uint32_t kDataSectors = 65;

void BM_ExchangeTraceOnVsOff(benchmark::State& state) {
  talvo::sim::SimPlatform platform;
  talvo::sim::DriveProfile profile;
  profile.codeMode = talvo::core::kCodeModeRomDebug;  // serves every command without a package
  platform.AddDisk(0, profile);
  talvo::core::StorageDevice device(platform);
  device.ProbePhysicalDrive(0);
  talvo::core::QN5870RB controller;
  if (!controller.Identify(device) || !controller.OpenDevice(1)) {
    state.SkipWithError("simulated drive not identified");
    return;
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / "talvo_bench_trace.jsonl").string();
  trace::JsonLinesSink file;
  if (!file.Open(path)) {
    state.SkipWithError("trace file not created");
    return;
  }
  trace::MemorySink memory;
  std::vector<uint8_t> data(kDataSectors * 512);

  Clock::duration off{}, inMemory{}, toFile{};
  auto exchange = [&](trace::Sink* sink, Clock::duration& total) {
    trace::SetActive(sink);
    const auto t0 = Clock::now();
    const bool ok = controller.ReadFlashId(kDataSectors, data.data()) == kResultOk;
    total += Clock::now() - t0;
    trace::SetActive(nullptr);
    return ok;
  };
  for (auto _ : state) {
    if (!exchange(nullptr, off) || !exchange(&memory, inMemory) || !exchange(&file, toFile)) {
      state.SkipWithError("exchange failed");
      break;
    }
    state.PauseTiming();
    memory.TakeNew();  // what the window's timer does; its cost is the view's, not the record's
    state.ResumeTiming();
    benchmark::DoNotOptimize(data.data());
  }
  controller.CloseDevice();
  file.Close();
  std::filesystem::remove(path);
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["off_us"] = us(off);
  state.counters["memory_us"] = us(inMemory);
  state.counters["file_us"] = us(toFile);
  state.counters["ratio_memory_vs_off"] = us(inMemory) / us(off);
  state.counters["ratio_file_vs_off"] = us(toFile) / us(off);
}
BENCHMARK(BM_ExchangeTraceOnVsOff);

}  // namespace

BENCHMARK_MAIN();
