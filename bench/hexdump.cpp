// HexDumpView over 1 MiB, and the whole process `talvo-cli hexdump` against `xxd` on the same
// 1 MiB file (both writing to /dev/null), so the ratio is measured in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/decode/hex_dump_view.h"

// posix_spawnp takes the environment explicitly; passing this hands the child the benchmark's own
// environment, including PATH.
extern char** environ;

namespace {

// The fixed seed makes every call return the same bytes, so the in-memory view and the file fed to
// both processes hold identical data.
std::vector<uint8_t> RandomMiB() {
  std::vector<uint8_t> bytes(size_t{1} << 20);
  std::mt19937 rng(42);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

const std::string& FixtureFile() {
  // The static lambda writes the file once, on first use; the pid in the name keeps concurrent
  // runs apart.
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("talvo_bench_hexdump_" + std::to_string(::getpid()) + ".bin");
    auto bytes = RandomMiB();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }();
  return path;
}

// Runs argv with stdout to /dev/null; returns the exit status or -1.
int RunProcess(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's stdout is redirected, so both tools still format and write every byte.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The "p" variant searches PATH for argv[0], which is how a bare "xxd" resolves; a nonzero rc
  // means the spawn itself failed.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child killed by a signal also yields -1, so callers treat it like a failed exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_HexDumpView_1MiB(benchmark::State& state) {
  const auto bytes = RandomMiB();
  for (auto _ : state) {
    std::string_view text = talvo::core::HexDumpView(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_HexDumpView_1MiB)->Unit(benchmark::kMillisecond);

void BM_Process_TalvoCliHexdump_1MiB(benchmark::State& state) {
  const std::string cli = std::string(TALVO_BIN_DIR) + "/talvo-cli";
  for (auto _ : state) {
    if (RunProcess({cli, "hexdump", FixtureFile()}) != 0) {
      state.SkipWithError("talvo-cli hexdump failed");
      break;
    }
  }
}
// Real time is needed because the parent's CPU time leaves out the child's work.
BENCHMARK(BM_Process_TalvoCliHexdump_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Process_Xxd_1MiB(benchmark::State& state) {
  for (auto _ : state) {
    if (RunProcess({"xxd", FixtureFile()}) != 0) {
      state.SkipWithError("xxd is not available");
      break;
    }
  }
}
BENCHMARK(BM_Process_Xxd_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Calling FixtureFile here creates the file if no process benchmark ran, so removal always has a
  // path.
  std::filesystem::remove(FixtureFile());
  return 0;
}
