// Chunk ECC over 64 blocks x 256 pages of the default simulated drive: the core loop alone (its
// lines into a plain list), and the same range started from the Chunk ECC page (long-operation
// frame, progress, event pumping, the lines appended to the memo). The page's figure against the
// core's is what the window adds.
#include "gui/chunk_ecc_page.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/window_bench_main.h"
#include "core/flash/chunk_ecc.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "core/shell/ui.h"
#include "gui/main_form.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("talvo_bench_ecc_" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    for (const char* revision : {"QN5870_FW100", "QN5870_FW201"}) {
      talvo::sim::WriteDgIspPackages(path.string(), revision);
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

talvo::core::ChunkEccFields Range() {
  talvo::core::ChunkEccFields f;
  f.startBlock = "40";
  f.endBlock = "7F";  // 64 blocks
  f.startPage = "0";
  f.endPage = "FF";  // 256 pages
  return f;
}

void BM_ChunkEccCoreLoop(benchmark::State& st) {
  Folder folder;
  talvo::sim::SimPlatform platform;
  talvo::sim::BuildDefaultFarm(platform);
  talvo::core::NullUi ui;
  talvo::core::AppState state(platform, ui, folder.path.string());
  talvo::core::ScanDevices(state);
  state.SelectedDeviceIndex = 0;
  size_t lines = 0;
  for (auto _ : st) {
    talvo::core::LineList memo;
    talvo::core::RunChunkEcc(state, Range(), memo);
    lines = memo.lines.size();
    if (ui.status != "Read chunk successful") st.SkipWithError(ui.status.c_str());
  }
  st.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ChunkEccCoreLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChunkEccThroughThePage(benchmark::State& st) {
  Folder folder;
  talvo::sim::SimPlatform platform;
  talvo::sim::BuildDefaultFarm(platform);
  talvo::gui::TMainForm form(platform, folder.path.string());
  form.Ui().SetScripted(true);
  form.show();
  form.FormCreate();
  // A page the window never shows, brought forward as a screenshot run does.
  form.PC_Main->setTabVisible(6, true);
  form.PC_Main->setCurrentIndex(6);
  talvo::gui::TChunkEccPage& page = *form.ChunkEccPage;
  const talvo::core::ChunkEccFields f = Range();
  page.EDT_ChunkECC_StartBlock->setText(QString::fromStdString(f.startBlock));
  page.EDT_ChunkECC_EndBlock->setText(QString::fromStdString(f.endBlock));
  page.EDT_ChunkECC_StartPage->setText(QString::fromStdString(f.startPage));
  page.EDT_ChunkECC_EndPage->setText(QString::fromStdString(f.endPage));
  QApplication::processEvents();
  int lines = 0;
  for (auto _ : st) {
    page.BTN_ChunkECC->click();
    QApplication::processEvents();
    lines = static_cast<int>(page.MM_ChunkECC->Lines().size());
  }
  st.counters["lines"] = lines;
}
BENCHMARK(BM_ChunkEccThroughThePage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

TALVO_WINDOW_BENCHMARK_MAIN()
