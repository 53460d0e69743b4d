// Start-up of the desktop program, whole process: create the window, load the configuration
// files, scan eight simulated drives, read the first page, paint and save a screenshot, exit.
// The reference, measured in the same run, is the same process with no drive attached, so the
// ratio shows what scanning and reading the drives add to the bare start of the program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kProgram = std::string(TALVO_BIN_DIR) + "/talvo-tools";

bool RunOnce(int drives) {
  const std::string shot = "/tmp/talvo_bench_startup_" + std::to_string(::getpid()) + ".png";
  std::vector<std::string> args = {kProgram,     "--simulate", "--sim-drives",
                                   std::to_string(drives), "--screenshot", shot};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Offscreen: no display server in the loop, only the program's own work.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove(shot);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Startup(benchmark::State& state) {
  if (!std::filesystem::exists(kProgram)) {
    state.SkipWithError("talvo-tools is not built (configure with TALVO_BUILD_GUI=ON)");
    return;
  }
  const int drives = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!RunOnce(drives)) {
      state.SkipWithError("talvo-tools failed");
      return;
    }
  }
  state.counters["drives"] = drives;
}

BENCHMARK(Startup)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
