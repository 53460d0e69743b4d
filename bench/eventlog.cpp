// Event-log decoding throughput: a 1 MiB capture against a 500-record pattern file, decoded whole
// (final mode, as Stop and Open Log File do) and in 8 KiB streaming chunks (as a live capture
// hands them over). The reference is the fastest line rate the RS232 page offers, 921600 baud
// (92160 bytes/s at 10 bits a byte): "x_line_rate" says how many times faster than the line the
// decoder runs.
//
// BM_CliEventlog runs the whole `talvo-cli eventlog` process on captures of 1, 64 and 256 MiB that
// the simulated controller's stream generator writes: its peak memory (the kernel's maximum
// resident set of the child) against the 1 MiB run's ("rss_vs_1MiB", flat when near 1) and the
// throughput of the whole process, output written to /dev/null. The decoder alone on the same
// bytes (BM_SimDecoderAlone) is the reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/serial/event_log_decoder.h"
#include "sim/uart/sim_uart.h"

namespace {

using talvo::core::EventLogDecoder;

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

struct Record {
  uint8_t code[2];
  std::vector<int> widths;
};

// 500 records: 20 first bytes of 25 events each, templates with 0 to 4 conversions.
std::vector<Record> MakeRecords(std::string& file) {
  static const char* kColours[] = {"BLUE", "GREEN", "TEAL", "RED", "NAVY", "PURPLE", "MAROON"};
  static const std::vector<std::vector<int>> kWidths = {
      {}, {1}, {2}, {4}, {4, 2}, {1, 1, 2, 2}, {2, 2}, {1, 4}, {4, 4}, {1, 1, 2}};
  static const char* kTemplates[] = {"Event %d without parameters",
                                     "Status %02X",
                                     "Block %04X",
                                     "LBA %08X",
                                     "Read LBA %08X count %d",
                                     "Flash CH%d CE%d block %04X page %04X",
                                     "Move %04X to %04X",
                                     "Level %d at %08X",
                                     "Range %08X..%08X",
                                     "CH%d CE%d block %04X"};
  std::vector<Record> records;
  file = "; benchmark pattern file\r\n";
  for (int i = 0; i < 500; ++i) {
    if (i % 25 == 0) file += std::string("{SetMsgColor = ") + kColours[(i / 25) % 7] + "}\r\n";
    Record r{{static_cast<uint8_t>(0x80 + i / 25), static_cast<uint8_t>(i % 25)}, kWidths[i % 10]};
    char line[160];
    std::snprintf(line, sizeof line, "%02X %02X \"%s\"", r.code[0], r.code[1], kTemplates[i % 10]);
    file += line;
    for (int w : r.widths) file += " " + std::to_string(w);
    file += "\r\n";
    records.push_back(r);
  }
  return records;
}

struct Fixture {
  Fixture() {
    std::string text;
    auto records = MakeRecords(text);
    char path[] = "/tmp/talvo_bench_eventlog_XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
    decoder.LoadLogPatterns(path);
    ::unlink(path);
    std::mt19937 rng(42);
    capture.reserve(1 << 20);
    while (capture.size() < (1u << 20)) {
      if (rng() % 30 == 0) {  // now and then bytes no pattern describes
        for (int n = 1 + rng() % 4; n > 0; --n)
          capture.push_back(static_cast<uint8_t>(rng() % 0x80));
        continue;
      }
      const Record& r = records[rng() % records.size()];
      capture.push_back(r.code[0]);
      capture.push_back(r.code[1]);
      for (int w : r.widths) {
        for (int b = 0; b < w; ++b) capture.push_back(static_cast<uint8_t>(rng()));
      }
    }
    capture.resize(1 << 20);
  }
  EventLogDecoder decoder;
  std::vector<uint8_t> capture;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// What the page's view does with a line, cheaply: keeps the text.
struct TextSink : talvo::core::EventLogSink {
  void AddLine(int, std::string_view, std::string_view text) override {
    out.append(text);
    out.append("\r\n");
  }
  std::string out;
};

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["x_line_rate"] =
      benchmark::Counter(static_cast<double>(bytes) / kLineBytesPerSecond,
                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeEventLogFinal(benchmark::State& state) {
  Fixture& f = Shared();
  TextSink sink;
  sink.out.reserve(16 << 20);
  for (auto _ : state) {
    sink.out.clear();
    f.decoder.LogRenderPos = 0;
    f.decoder.DecodeEventLog(f.capture.data(), f.capture.size(), talvo::core::kLogFinal, sink);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.counters["lines_bytes"] = static_cast<double>(sink.out.size());
  Report(state, f.capture.size());
}
BENCHMARK(BM_DecodeEventLogFinal)->Unit(benchmark::kMillisecond);

void BM_DecodeEventLogStreaming8K(benchmark::State& state) {
  Fixture& f = Shared();
  TextSink sink;
  sink.out.reserve(16 << 20);
  for (auto _ : state) {
    sink.out.clear();
    f.decoder.LogRenderPos = 0;
    // The capture grows by 8 KiB chunks; each call decodes from the decoded prefix to the end.
    for (size_t fill = 8192; fill <= f.capture.size(); fill += 8192) {
      uint32_t from = f.decoder.LogRenderPos;
      f.decoder.DecodeEventLog(f.capture.data() + from, fill - from, talvo::core::kLogStreaming,
                               sink);
    }
    benchmark::DoNotOptimize(sink.out.data());
  }
  Report(state, f.capture.size());
}
BENCHMARK(BM_DecodeEventLogStreaming8K)->Unit(benchmark::kMillisecond);

// A capture of `mib` MiB from the simulated controller's generator, and its pattern file.
struct SimCapture {
  explicit SimCapture(size_t mib) {
    dir = std::filesystem::temp_directory_path() /
          ("talvo_bench_cli_" + std::to_string(::getpid()) + "_" + std::to_string(mib));
    std::filesystem::create_directories(dir);
    patterns = (dir / "LogSetting.dat").string();
    std::ofstream(patterns, std::ios::binary) << talvo::sim::UartLogSetting();
    capture = (dir / "capture.bin").string();
    std::ofstream out(capture, std::ios::binary);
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
  }
  ~SimCapture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string patterns, capture;
};

// Runs talvo-cli with args, standard output to /dev/null; the child's peak RSS in KiB, and the
// CPU seconds it used (the machine is shared: wall time says as much about the neighbours).
long RunCli(const std::vector<std::string>& args, int& status, double& cpuSeconds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    std::string cli = std::string(TALVO_BIN_DIR) + "/talvo-cli";
    argv.push_back(cli.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return ru.ru_maxrss;
}

std::map<int64_t, double>& PeakRss() {
  static std::map<int64_t, double> peaks;
  return peaks;
}

void BM_CliEventlog(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  SimCapture files(mib);
  const bool json = state.range(1) != 0;
  std::vector<std::string> args = {"eventlog", "--patterns", files.patterns, files.capture};
  if (json) args.insert(args.begin() + 1, "--json");
  long peakKiB = 0;
  double cpu = 0;
  for (auto _ : state) {
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    peakKiB = RunCli(args, status, cpu);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("talvo-cli failed");
  }
  const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
  state.counters["peak_rss_MiB"] = peakMiB;
  if (mib == 1) PeakRss()[state.range(1)] = peakMiB;
  if (PeakRss().count(state.range(1))) {
    state.counters["rss_vs_1MiB"] = peakMiB / PeakRss()[state.range(1)];
  }
  state.counters["cpu_MB_per_s"] = static_cast<double>(mib << 20) / 1e6 / std::max(cpu, 1e-6);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}
BENCHMARK(BM_CliEventlog)
    ->ArgsProduct({{1, 64, 256}, {0, 1}})
    ->ArgNames({"MiB", "json"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The decoder alone on the simulated controller's stream (64 MiB, in memory, rows counted).
void BM_SimDecoderAlone(benchmark::State& state) {
  SimCapture files(64);
  EventLogDecoder decoder;
  decoder.LoadLogPatterns(files.patterns);
  std::ifstream in(files.capture, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  struct Count : talvo::core::EventLogSink {
    void AddLine(int, std::string_view, std::string_view text) override { n += text.size(); }
    size_t n = 0;
  } count;
  for (auto _ : state) {
    decoder.LogRenderPos = 0;
    decoder.DecodeEventLog(bytes.data(), bytes.size(), talvo::core::kLogFinal, count);
  }
  benchmark::DoNotOptimize(count.n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SimDecoderAlone)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
