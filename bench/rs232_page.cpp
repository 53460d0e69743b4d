// The RS232 page with logs of any size, in the main window offscreen.
//
// BM_Rs232PageOpenLog: Open Log File on 64 and 256 MiB logs from the simulated controller's
// stream generator. "first_rows_s" is the time until the click's handler returns with the first
// rows in the view and the window has painted them; "index_s" the time until the whole log is
// read; "index_vs_decoder" that against BM_DecoderAlone (the stream decoder on the same file,
// rows only counted) measured in the same run, and "index_cpu_vs_decoder_cpu" the same for the
// CPU time of the thread that does the work; "peak_over_file" the process's peak memory during
// the open (the kernel's high-water mark, reset before) over the file size.
//
// BM_Rs232PageLive: a capture of the simulated UART at full line rate (921600 baud) for 30
// minutes of line time, sent faster than real time, with the view following the end. A 10 ms
// timer on the GUI thread records the longest gap between its ticks ("max_gui_gap_ms": how long
// the window was ever blocked) and "max_gui_busy_ms" the most CPU time the GUI thread itself used
// between two ticks (a gap with little CPU in it is other processes' turn on a loaded machine,
// not the window's work); "rss_growth_per_log_byte" is the memory the capture added per
// byte received.
//
// The machine itself can stop: on the virtual machines this runs on, every process (one that
// only sleeps included) now and then sees 30-60 ms pass between two ticks while disk writes go
// on. A thread that only sleeps 5 ms at a time ("machine_stall_max_ms": its longest gap) runs
// beside the window and tells those moments apart: "max_gui_gap_outside_stalls_ms" is the longest
// tick gap less whatever part of it the sleeper was stalled too, the time the window was held
// while the machine ran.
#include "gui/rs232_page.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/window_bench_main.h"
#include "core/serial/event_log_store.h"
#include "gui/main_form.h"
#include "sim/sim_platform.h"
#include "sim/uart/sim_uart.h"

namespace {

namespace fs = std::filesystem;

// VmHWM / VmRSS of this process in bytes.
uint64_t ProcStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  }
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds of the calling thread: the machine is shared, and wall time also measures the
// neighbours; both are reported.
double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double MonotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// [start, end] of a gap, monotonic seconds.
struct Gap {
  double start, end;
};

// A thread that only sleeps 5 ms at a time and keeps every gap over 20 ms between its wake-ups:
// when it stalls too, the machine did not run anybody. It asks for a real-time priority, so the
// window's own threads cannot hold it back ("stall_watch_realtime" says whether it got one; when
// it did not, busy threads of this process could delay it as well).
class MachineStalls {
 public:
  MachineStalls()
      : thread_([this] {
          sched_param param{};
          param.sched_priority = 50;
          realtime_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
          double last = MonotonicSeconds();
          while (!stop_.load(std::memory_order_relaxed)) {
            timespec d{0, 5'000'000};
            ::clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
            const double now = MonotonicSeconds();
            if (now - last > 0.020) gaps_.push_back({last, now});
            last = now;
          }
        }) {}
  // Stops the thread; the gaps are read after this.
  const std::vector<Gap>& Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return gaps_;
  }
  ~MachineStalls() { Stop(); }
  // After Stop.
  bool Realtime() const { return realtime_; }

 private:
  std::atomic<bool> stop_{false};
  bool realtime_ = false;  // written by the thread before it reads the clock the first time
  std::vector<Gap> gaps_;  // only the thread writes it until Stop has joined it
  std::thread thread_;
};

// How much of `gap` no stall of the machine covers.
double OutsideStalls(const Gap& gap, const std::vector<Gap>& stalls) {
  double covered = 0;
  for (const Gap& s : stalls) {
    covered += std::max(0.0, std::min(gap.end, s.end) - std::max(gap.start, s.start));
  }
  return std::max(0.0, (gap.end - gap.start) - covered);
}

std::map<int64_t, double>& DecoderCpuSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

struct Files {
  Files() {
    folder = fs::temp_directory_path() / ("talvo_bench_rs232_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "LogSetting.dat", std::ios::binary) << talvo::sim::UartLogSetting();
  }
  ~Files() { fs::remove_all(folder); }
  // A log of `mib` MiB, written once.
  std::string Log(size_t mib) {
    const fs::path path = folder / ("log_" + std::to_string(mib) + ".bin");
    if (fs::exists(path)) return path.string();
    std::ofstream out(path, std::ios::binary);
    talvo::sim::UartEventStream stream(7);
    std::vector<uint8_t> buf;
    size_t written = 0;
    while (written < (mib << 20)) {
      buf.clear();
      while (buf.size() < (1 << 20)) stream.Next(buf);
      buf.resize(std::min(buf.size(), (mib << 20) - written));
      out.write(reinterpret_cast<const char*>(buf.data()), static_cast<long>(buf.size()));
      written += buf.size();
    }
    return path.string();
  }
  fs::path folder;
};

Files& Shared() {
  static Files files;
  return files;
}

std::map<int64_t, double>& DecoderSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

struct Window {
  Window() : form(platform, Shared().folder.string()) {
    form.Ui().SetScripted(true);
    form.show();
    form.FormCreate();
    form.PC_Main->setCurrentIndex(talvo::gui::kPageRs232);
    QApplication::processEvents();
  }
  talvo::gui::TRs232Page& Page() { return *form.Rs232Page; }
  talvo::sim::SimPlatform platform;  // no drives: only the page matters here
  talvo::gui::TMainForm form;
};

void BM_DecoderAlone(benchmark::State& state) {
  const std::string path = Shared().Log(static_cast<size_t>(state.range(0)));
  talvo::core::EventLogDecoder decoder;
  decoder.LoadLogPatterns((Shared().folder / "LogSetting.dat").string());
  struct Count : talvo::core::EventLogStream::Rows {
    void AddRow(int, const uint8_t*, size_t) override { ++rows; }
    size_t rows = 0;
  };
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpuSeconds();
    Count count;
    talvo::core::EventLogStream stream(decoder, count);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(256 * 1024);
    while (in.read(chunk.data(), static_cast<long>(chunk.size())) || in.gcount() > 0) {
      stream.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(in.gcount()));
    }
    stream.Finish();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    DecoderSeconds()[state.range(0)] = seconds;
    DecoderCpuSeconds()[state.range(0)] = ThreadCpuSeconds() - cpuStart;
    state.counters["rows"] = static_cast<double>(count.rows);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_DecoderAlone)
    ->Arg(64)
    ->Arg(256)
    ->ArgName("MiB")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Rs232PageOpenLog(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string path = Shared().Log(mib);
  Window window;
  talvo::gui::TRs232Page& page = window.Page();
  for (auto _ : state) {
    ResetPeakRss();
    const uint64_t before = ProcStatus("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpuSeconds();
    if (!page.OpenCaptureFile(path)) {
      state.SkipWithError("the log could not be opened");
      break;
    }
    QApplication::processEvents();  // the first rows painted
    const double firstRows = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const size_t firstCount = page.LogStore().RowCount();
    while (page.OpeningLog()) QApplication::processEvents();
    const double index = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double indexCpu = ThreadCpuSeconds() - cpuStart;
    state.SetIterationTime(index);
    if (DecoderCpuSeconds().count(state.range(0))) {
      state.counters["index_cpu_vs_decoder_cpu"] = indexCpu / DecoderCpuSeconds()[state.range(0)];
    }
    const uint64_t peak = ProcStatus("VmHWM:");
    state.counters["first_rows_s"] = firstRows;
    state.counters["first_rows"] = static_cast<double>(firstCount);
    state.counters["index_s"] = index;
    state.counters["rows"] = static_cast<double>(page.LogStore().RowCount());
    if (DecoderSeconds().count(state.range(0))) {
      state.counters["index_vs_decoder"] = index / DecoderSeconds()[state.range(0)];
    }
    state.counters["peak_over_file"] =
        static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(mib << 20);
    state.counters["store_over_file"] =
        static_cast<double>(page.LogStore().MemoryBytes()) / static_cast<double>(mib << 20);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib << 20));
}
BENCHMARK(BM_Rs232PageOpenLog)
    ->Arg(64)
    ->Arg(256)
    ->ArgName("MiB")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Rs232PageLive(benchmark::State& state) {
  constexpr double kLineBytesPerSecond = 921600.0 / 10.0;
  const double lineSeconds = static_cast<double>(state.range(0)) * 60.0;
  const uint64_t target = static_cast<uint64_t>(kLineBytesPerSecond * lineSeconds);
  talvo::sim::SimUart::Options so;
  so.seed = 5;
  so.bytesPerSecond = static_cast<uint32_t>(state.range(1));
  talvo::sim::SimUart uart(so);
  if (!uart.Start()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The capture folders go to the current directory: the bench's own folder, removed at exit.
  const fs::path previous = fs::current_path();
  fs::current_path(Shared().folder);
  Window window;
  talvo::gui::TRs232Page& page = window.Page();
  page.SetExtraPorts({uart.SlavePath()});
  // What showing the page does: scan, and give the option lists their defaults (921600 baud).
  page.PrepareOnPageChange();
  for (auto _ : state) {
    const uint64_t rssBefore = ProcStatus("VmRSS:");
    page.BTN_RS232_StartStop->click();
    if (page.BTN_RS232_StartStop->text() != "Stop") {
      state.SkipWithError("the capture did not start");
      break;
    }
    QElapsedTimer clock, tick;
    clock.start();
    tick.start();
    qint64 maxGap = 0, maxShortGap = 0;
    int gapsOver50 = 0, ticks = 0;
    // The GUI thread's own CPU time between two ticks: a long wall-clock gap with little CPU in it
    // is the machine's scheduling (other processes), a long one with as much CPU is our work.
    double lastTickCpu = ThreadCpuSeconds(), maxBusy = 0;
    int busyOver50 = 0;
    std::vector<Gap> longGaps;
    std::vector<double> longGapCpu;
    MachineStalls machine;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 gap = tick.restart();
      maxGap = std::max(maxGap, gap);
      gapsOver50 += gap > 50;
      const double cpu = ThreadCpuSeconds();
      maxBusy = std::max(maxBusy, cpu - lastTickCpu);
      busyOver50 += cpu - lastTickCpu > 0.050;
      if (gap <= 50) {
        maxShortGap = std::max(maxShortGap, gap);
      } else {
        const double now = MonotonicSeconds();
        longGaps.push_back({now - static_cast<double>(gap) / 1000.0, now});
        longGapCpu.push_back((cpu - lastTickCpu) * 1000.0);
      }
      lastTickCpu = cpu;
      ++ticks;
    });
    const double cpuStart = ThreadCpuSeconds();
    timer.start();
    // The window's own event loop: it sleeps until something happens (the reader's chunks, the
    // page's timers, the tick), so the ticks measure the page's work, not a loop spinning here.
    while (page.Capture().TotalReceived() < target) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    timer.stop();
    const std::vector<Gap>& stalls = machine.Stop();
    double maxOutside = 0, maxStall = 0;
    for (const Gap& g : stalls) maxStall = std::max(maxStall, g.end - g.start);
    for (size_t i = 0; i < longGaps.size(); ++i) {
      const double outside = OutsideStalls(longGaps[i], stalls);
      maxOutside = std::max(maxOutside, outside);
      // When and how long, to find the moment in a profile taken with the monotonic clock.
      std::fprintf(stderr,
                   "long tick: ends at %.6f s, %.0f ms, %.1f ms of the thread's CPU, %.1f ms of "
                   "it while the machine ran\n",
                   longGaps[i].end, (longGaps[i].end - longGaps[i].start) * 1000.0, longGapCpu[i],
                   outside * 1000.0);
      for (const Gap& g : stalls) {
        if (g.end > longGaps[i].start && g.start < longGaps[i].end) {
          std::fprintf(stderr, "  the stall watch waited %.1f ms up to %.6f s\n",
                       (g.end - g.start) * 1000.0, g.end);
        }
      }
    }
    for (const Gap& g : stalls) {
      if (g.end - g.start > 0.040) {
        std::fprintf(stderr, "machine stall: ends at %.6f s, %.0f ms\n", g.end,
                     (g.end - g.start) * 1000.0);
      }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    const uint64_t rssAfter = ProcStatus("VmRSS:");
    const uint64_t received = page.Capture().TotalReceived();
    state.counters["line_minutes"] = static_cast<double>(received) / kLineBytesPerSecond / 60.0;
    state.counters["x_real_time"] = static_cast<double>(received) / kLineBytesPerSecond / seconds;
    state.counters["max_gui_gap_ms"] = static_cast<double>(maxGap);
    // A gap up to 50 ms counts whole; of a longer one, what the machine's stalls leave of it.
    state.counters["max_gui_gap_outside_stalls_ms"] =
        std::max(static_cast<double>(maxShortGap), maxOutside * 1000.0);
    state.counters["machine_stall_max_ms"] = maxStall * 1000.0;
    state.counters["stall_watch_realtime"] = machine.Realtime() ? 1 : 0;
    state.counters["gaps_over_50ms"] = gapsOver50;
    state.counters["max_gui_busy_ms"] = maxBusy * 1000.0;
    state.counters["busy_over_50ms"] = busyOver50;
    state.counters["ticks"] = ticks;
    // How busy the GUI thread was: far below 1, a long gap is the machine's scheduling.
    state.counters["gui_cpu_share"] = (ThreadCpuSeconds() - cpuStart) / seconds;
    state.counters["rows"] = static_cast<double>(page.LogStore().RowCount());
    state.counters["following"] = page.RichEditRS232->Following() ? 1 : 0;
    state.counters["rss_growth_per_log_byte"] =
        static_cast<double>(rssAfter > rssBefore ? rssAfter - rssBefore : 0) /
        static_cast<double>(received);
    page.BTN_RS232_StartStop->click();
  }
  uart.Stop();
  fs::current_path(previous);
}
// Minutes of line time, bytes per second sent: about 16 times the line's rate (the window's work
// per tick 16 times what a real capture asks of it), and 4 times, where the bench's own sending
// and reading threads leave the window a core of its own on a two-core machine.
BENCHMARK(BM_Rs232PageLive)
    ->Args({30, 1500000})
    ->Args({5, 1500000})
    ->Args({30, 368640})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

TALVO_WINDOW_BENCHMARK_MAIN()
