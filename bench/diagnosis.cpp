// The whole SSD health check on the default simulated drive against the two dumps it is built
// on (DBS of the system area, DPS of the WPRO block, as the flow sets them) measured in the same
// run: everything the flow adds (flash ID, package loads, record walks, the log page, SMART)
// should cost at most a quarter of the dumps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/sim_farm_fixture.h"
#include "core/scripts/script_files.h"
#include "core/scripts/ssd_diagnosis.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;

// One scanned default farm per benchmark run.
struct Farm : talvo::bench::Farm {
  Farm() : talvo::bench::Farm("diag") {}
};

void BM_DumpsAlone(benchmark::State& st) {
  Farm farm;
  talvo::core::PlainDumpTab tab(*farm.state);
  // The WPRO block the flow finds on this drive.
  const uint16_t wpro = 0x000E;
  for (auto _ : st) {
    tab.SetFields(talvo::core::ScriptDumpFields(0, false));
    tab.RunDbs(talvo::core::kTriggerSsdDiagnosis);
    if (!talvo::core::DbsCompleted) return st.SkipWithError("DBS failed");
    tab.SetFields(talvo::core::ScriptDumpFields(wpro, true));
    tab.RunDps();
    if (!talvo::core::DbsCompleted) return st.SkipWithError("DPS failed");
  }
}
BENCHMARK(BM_DumpsAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WholeDiagnosis(benchmark::State& st) {
  Farm farm;
  talvo::core::PlainDumpTab tab(*farm.state);
  uint32_t result = 0;
  for (auto _ : st) {
    talvo::core::LineList report;
    result = talvo::core::RunSsdDiagnosis(*farm.state, tab, report);
    if (tab.Fields().block != "000E") return st.SkipWithError("the flow found another block");
  }
  st.counters["result"] = result;
}
BENCHMARK(BM_WholeDiagnosis)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
