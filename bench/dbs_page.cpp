// A full DBS of the default simulated drive started from the DBS / DPS page: the same dump as
// bench_dbs's core figure, plus the long-operation frame, event pumping between reads, the gauge
// and the two record memos filled with every record. Per-read cost is reported for comparison
// with the core-only figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/window_bench_main.h"
#include "core/flash/spare_dump.h"
#include "core/shell/tab_sheet.h"
#include "gui/dbs_dps_page.h"
#include "gui/main_form.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_FullDbsThroughThePage(benchmark::State& st) {
  const fs::path folder =
      fs::temp_directory_path() / ("talvo_bench_dbs_page_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* revision : {"QN5870_FW100", "QN5870_FW201"}) {
    talvo::sim::WriteDgIspPackages(folder.string(), revision);
  }
  {
    talvo::sim::SimPlatform platform;
    talvo::sim::BuildDefaultFarm(platform);
    talvo::gui::TMainForm form(platform, folder.string());
    form.Ui().SetScripted(true);
    form.show();
    form.FormCreate();
    form.PC_Main->setCurrentIndex(9);
    talvo::gui::TDbsDpsPage& page = *form.DbsDpsPage;
    page.CHK_DbsDpsReadAllCH->setChecked(true);
    page.CHK_DbsDpsReadAllCE->setChecked(true);
    QApplication::processEvents();
    int lines = 0;
    Clock::duration total{};
    for (auto _ : st) {
      const auto t0 = Clock::now();
      page.BTN_DBS->click();
      QApplication::processEvents();
      total += Clock::now() - t0;
      lines = page.MM_DbsDps->document()->blockCount();
      if (talvo::core::DbsCompleted != 1) {
        st.SkipWithError("the dump did not complete");
        break;
      }
    }
    st.counters["reads"] = lines;
    if (lines > 0) {
      st.counters["per_read_us"] = std::chrono::duration<double, std::micro>(total).count() /
                                   (double(lines) * double(st.iterations()));
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_FullDbsThroughThePage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TALVO_WINDOW_BENCHMARK_MAIN()
