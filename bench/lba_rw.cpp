// An LBA RW read of the whole buffer (2048 sectors) through the tool against the same sectors as
// plain transfers on the simulated drive. The tool splits the read into the ATA route's 256-sector
// requests on one opening of the device; the reference issues those eight READ DMA requests
// straight through StorageDevice on an open device. A third figure adds the tab's hex view of the
// 1 MiB, which the person sees but the drive does not wait for.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/host/sector_rw.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "sim/sim_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSectors = talvo::core::kHostRwMaxSectors;

void BM_LbaReadThroughToolVsPlainTransfers(benchmark::State& state) {
  talvo::sim::SimPlatform platform;
  talvo::sim::DriveProfile profile;
  profile.codeMode = talvo::core::kCodeModeRomDebug;  // no package needed for the scan
  platform.AddDisk(0, profile);
  talvo::core::NullUi ui;
  talvo::core::AppState app(platform, ui, ".");
  talvo::core::ScanDevices(app);
  if (app.DeviceCount < 1) {
    state.SkipWithError("simulated drive not identified");
    return;
  }
  app.SelectedDeviceIndex = 0;
  talvo::core::QN5870RB& controller = app.DeviceTable[0];
  talvo::core::StorageDevice& device = *controller.Device();
  std::vector<uint8_t> plain(kSectors * 512);
  talvo::core::HostRwFields fields;
  fields.address = "4096";
  fields.count = std::to_string(kSectors);

  Clock::duration toolTime{}, plainTime{}, tabTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (talvo::core::TransferLba(controller, 4096, kSectors, app.FlashPageBuffer.data(), false) !=
        talvo::core::kResultOk) {
      state.SkipWithError("tool read failed");
      break;
    }
    auto t1 = Clock::now();
    device.Open(1);
    for (uint32_t done = 0; done < kSectors; done += 256) {
      device.AtaReadSectors(4096 + done, 256, plain.data() + done * 512, true);
    }
    device.Close();
    auto t2 = Clock::now();
    const talvo::core::HostRwResult r = talvo::core::LbaRwRead(app, fields);
    auto t3 = Clock::now();
    if (r.result != talvo::core::kResultOk) {
      state.SkipWithError("tab read failed");
      break;
    }
    toolTime += t1 - t0;
    plainTime += t2 - t1;
    tabTime += t3 - t2;
    benchmark::DoNotOptimize(plain.data());
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["tool_us"] = us(toolTime);
  state.counters["plain_us"] = us(plainTime);
  state.counters["tab_with_hex_view_us"] = us(tabTime);
  state.counters["ratio_tool_vs_plain"] = us(toolTime) / us(plainTime);
  state.counters["ratio_tab_vs_plain"] = us(tabTime) / us(plainTime);
}
BENCHMARK(BM_LbaReadThroughToolVsPlainTransfers);

}  // namespace

BENCHMARK_MAIN();
