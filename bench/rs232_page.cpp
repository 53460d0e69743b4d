// Decoding plus showing a 1 MiB capture on the RS232 page in final mode, as Open Log File does:
// the page decodes the whole file with the simulated controller's pattern file, appends the
// coloured lines to its event log view, puts the hex dump in its memo and lets the window paint.
// The reference is the decoder alone on the same bytes (no view), in the same run.
#include "gui/rs232_page.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/serial/event_log_decoder.h"
#include "gui/main_form.h"
#include "sim/sim_platform.h"
#include "sim/uart/sim_uart.h"

namespace {

namespace fs = std::filesystem;

class CountingSink : public talvo::core::EventLogSink {
 public:
  void AddLine(int, std::string_view, std::string_view text) override { bytes += text.size(); }
  size_t bytes = 0;
};

struct Setup {
  Setup() {
    folder = fs::temp_directory_path() / ("talvo_bench_rs232_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "LogSetting.dat", std::ios::binary) << talvo::sim::UartLogSetting();
    // About one event in twenty is followed by unknown bytes, as on a real line.
    stream = talvo::sim::GenerateUartStream(7, size_t{1} << 20);
    stream.resize(size_t{1} << 20);
    capture = (folder / "capture.bin").string();
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
  }
  ~Setup() { fs::remove_all(folder); }
  fs::path folder;
  std::string capture;
  std::vector<uint8_t> stream;
};

Setup& Files() {
  static Setup setup;
  return setup;
}

void BM_Rs232PageOpenLogFile1MiB(benchmark::State& state) {
  talvo::sim::SimPlatform platform;  // no drives: only the page matters here
  talvo::gui::TMainForm form(platform, Files().folder.string());
  form.Ui().SetScripted(true);
  form.show();
  form.FormCreate();
  form.PC_Main->setCurrentIndex(talvo::gui::kPageRs232);
  talvo::gui::TRs232Page& page = *form.Rs232Page;
  QApplication::processEvents();
  int lines = 0;
  for (auto _ : state) {
    if (!page.OpenCaptureFile(Files().capture)) {
      state.SkipWithError("the capture could not be opened");
      break;
    }
    QApplication::processEvents();  // the view paints its newest lines
    lines = page.RichEditRS232->document()->blockCount();
  }
  state.counters["lines"] = lines;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Files().stream.size()));
}
BENCHMARK(BM_Rs232PageOpenLogFile1MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecoderAlone1MiB(benchmark::State& state) {
  talvo::core::EventLogDecoder decoder;
  decoder.LoadLogPatterns((Files().folder / "LogSetting.dat").string());
  for (auto _ : state) {
    CountingSink sink;
    decoder.LogRenderPos = 0;
    decoder.DecodeEventLog(Files().stream.data(), Files().stream.size(), talvo::core::kLogFinal,
                           sink);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Files().stream.size()));
}
BENCHMARK(BM_DecoderAlone1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
