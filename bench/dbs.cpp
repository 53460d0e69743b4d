// A full DBS of the default simulated drive (the ISP drive a new user meets first): page 0 of
// every one of TotalFblock blocks on all channels, CEs and planes, record file and record view
// included, through the core alone. Per-read cost is reported beside two references measured in
// the same run: one ReadFlash exchange by itself, and the same 33 sectors moved by a plain read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/sim_farm_fixture.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/spare_dump.h"
#include "core/flash/sys_block.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One scanned default farm per benchmark run.
struct Farm : talvo::bench::Farm {
  Farm() : talvo::bench::Farm("dbs") {}
};

struct CountingView : talvo::core::SpareDumpView {
  void SetGaugeMax(int) override {}
  void SetGauge(int) override {}
  talvo::core::LineSink& IndexMemo() override { return index; }
  talvo::core::LineSink& RecordMemo() override { return records; }
  talvo::core::LineList index, records;
};

void BM_FullDbsCore(benchmark::State& st) {
  Farm farm;
  talvo::core::DumpFields f;
  f.option = "B5";
  f.chce = "0000";
  f.readAllCh = f.readAllCe = true;
  int reads = 0;
  Clock::duration total{};
  for (auto _ : st) {
    CountingView view;
    const auto t0 = Clock::now();
    reads = talvo::core::RunDbs(*farm.state, f, view);
    total += Clock::now() - t0;
    if (farm.ui.status != "Complete" || size_t(reads) != view.records.lines.size()) {
      st.SkipWithError("the dump did not complete");
      return;
    }
  }
  const uint8_t* card = farm.state->FwInfoTables[0].data();
  st.counters["blocks"] = talvo::core::CardU16(card, talvo::core::kCardTotalFblock);
  st.counters["reads"] = reads;
  st.counters["per_read_us"] = std::chrono::duration<double, std::micro>(total).count() /
                               (double(reads) * double(st.iterations()));
}

// One page read as DBS issues it, against the same sectors moved by a plain read of the drive.
void BM_OneReadVsPlainSectors(benchmark::State& st) {
  Farm farm;
  talvo::core::QN5870RB& c = farm.state->DeviceTable[0];
  const uint8_t* card = farm.state->FwInfoTables[0].data();
  const uint32_t sectors = card[talvo::core::kCardSectorsPerPlane] + 1u;
  std::vector<uint8_t> buffer(sectors * 512);
  if (!talvo::core::LoadDgIspPackage(*farm.state, talvo::core::kFlashCmdPackage, 0)) {
    st.SkipWithError("package not loaded");
    return;
  }
  Clock::duration readTime{}, plainTime{};
  uint16_t block = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    if (c.ReadFlash(block++ % 1000, 0, 0, 0xB5, 0x0113, sectors, buffer.data()) != 0) {
      st.SkipWithError("ReadFlash failed");
      return;
    }
    auto t1 = Clock::now();
    c.ReadLba(0x100000, sectors, buffer.data());
    auto t2 = Clock::now();
    readTime += t1 - t0;
    plainTime += t2 - t1;
  }
  const double n = double(st.iterations());
  st.counters["read_flash_us"] = std::chrono::duration<double, std::micro>(readTime).count() / n;
  st.counters["plain_read_us"] = std::chrono::duration<double, std::micro>(plainTime).count() / n;
  st.counters["ratio"] = std::chrono::duration<double>(readTime).count() /
                         std::chrono::duration<double>(plainTime).count();
}

}  // namespace

BENCHMARK(BM_FullDbsCore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneReadVsPlainSectors)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
