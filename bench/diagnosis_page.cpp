// The whole Flash Diagnosis read (three bitmaps of 262,144 bytes, the run-time table, lists of
// 4096 rows each) of a simulated drive with many bad blocks: through the page, with its grids,
// lists, progress bar and event pumping, against the same core read into memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/window_bench_main.h"
#include "core/flash/bad_block_diagnosis.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "gui/flash_diagnosis_page.h"
#include "gui/main_form.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;

// The default drive, worn: every bitmap has more than 4096 set bits.
talvo::sim::DriveProfile WornDrive() {
  talvo::sim::DriveProfile p;
  p.badBlocks.original = 5000;
  p.badBlocks.pretest = 400;
  p.badBlocks.erase = 4500;
  p.badBlocks.runTime = 300;
  return p;
}

fs::path Folder(const char* name) {
  const fs::path folder =
      fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
  fs::create_directories(folder);
  talvo::sim::WriteDgIspPackages(folder.string(), WornDrive().firmwareRevision);
  return folder;
}

void BM_DiagnosisReadCore(benchmark::State& st) {
  const fs::path folder = Folder("talvo_bench_diag_core_");
  {
    talvo::sim::SimPlatform platform;
    platform.AddDisk(1, WornDrive());
    talvo::core::NullUi ui;
    talvo::core::AppState state(platform, ui, folder.string());
    talvo::core::ScanDevices(state);
    state.SelectedDeviceIndex = 0;
    for (auto _ : st) {
      talvo::core::DiagnosisCounters counters;
      talvo::core::CapturedDiagnosis view;
      talvo::core::DiagnosisRead(state, counters, view);
      if (view.lists[talvo::core::kListOriginal].size() != 4096) {
        st.SkipWithError("the lists are not full");
        break;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_DiagnosisReadCore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiagnosisReadThroughThePage(benchmark::State& st) {
  const fs::path folder = Folder("talvo_bench_diag_page_");
  {
    talvo::sim::SimPlatform platform;
    platform.AddDisk(1, WornDrive());
    talvo::gui::TMainForm form(platform, folder.string());
    form.Ui().SetScripted(true);
    form.show();
    form.FormCreate();
    QApplication::processEvents();
    talvo::gui::TFlashDiagnosisPage& page = *form.FlashDiagnosisPage;
    for (auto _ : st) {
      page.BTN_BadBlockReadClick();
      QApplication::processEvents();
      if (page.List(talvo::core::kListOriginal)->topLevelItemCount() != 4096) {
        st.SkipWithError("the lists are not full");
        break;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_DiagnosisReadThroughThePage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TALVO_WINDOW_BENCHMARK_MAIN()
