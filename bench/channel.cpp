// Cost of one vendor exchange against plain sector I/O on the simulated drive. An exchange with a
// 65-sector data phase (the size of a flash page read) moves ten transfers: the dummy read, the
// save, five key reads, the command write, the data phase and the read-back. The references are
// (a) the same ten transfers issued as plain reads straight through StorageDevice and (b) the
// 65 data sectors alone. The ratios show what the channel's own logic adds; the drive (here the
// simulation) should dominate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/sim_farm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvo::core::kResultOk;

constexpr uint32_t kDataSectors = 65;

void BM_VendorExchangeVsPlainSectors(benchmark::State& state) {
  talvo::bench::RomDebugDrive sim;
  if (!sim.ready) {
    state.SkipWithError("simulated drive not identified");
    return;
  }
  talvo::core::QN5870RB& controller = sim.controller;
  talvo::core::StorageDevice& device = sim.device;
  std::vector<uint8_t> data(kDataSectors * 512);
  std::vector<uint8_t> sector(512);

  Clock::duration exchangeTime{}, sameTransfersTime{}, dataOnlyTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    // A flash-ID read stretched to 65 sectors: its reply costs the simulated firmware next to
    // nothing, whereas a memory read would mostly time the simulation's byte-wise memory.
    if (controller.ReadFlashId(kDataSectors, data.data()) != kResultOk) {
      state.SkipWithError("exchange failed");
      break;
    }
    auto t1 = Clock::now();
    for (int i = 0; i < 9; ++i) device.AtaReadSectors(0x100 + i, 1, sector.data(), true);
    device.AtaReadSectors(0x200, kDataSectors, data.data(), true);
    auto t2 = Clock::now();
    device.AtaReadSectors(0x200, kDataSectors, data.data(), true);
    auto t3 = Clock::now();
    exchangeTime += t1 - t0;
    sameTransfersTime += t2 - t1;
    dataOnlyTime += t3 - t2;
    benchmark::DoNotOptimize(data.data());
    sim.drive.ClearLog();  // outside the timed spans
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["exchange_us"] = us(exchangeTime);
  state.counters["same_transfers_us"] = us(sameTransfersTime);
  state.counters["data_only_us"] = us(dataOnlyTime);
  state.counters["ratio_vs_same_transfers"] = us(exchangeTime) / us(sameTransfersTime);
  state.counters["ratio_vs_data_only"] = us(exchangeTime) / us(dataOnlyTime);
}
BENCHMARK(BM_VendorExchangeVsPlainSectors);

}  // namespace

BENCHMARK_MAIN();
