// Start-up plus scan of the eight-drive lab farm (data/sim/lab8.json) by talvo-cli, whole process,
// with the drives' state kept in a folder (--sim-state: the lock, loading every drive's state, a
// save after each request that changed a drive) against the same run on a fresh farm, measured in
// the same run. The folder holds a written page and user sectors on the first drive, so loading
// reads page files too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kProgram = std::string(TALVO_BIN_DIR) + "/talvo-cli";
const std::string kFarm = std::string(TALVO_BIN_DIR) + "/sim/lab8.json";

bool Run(std::vector<std::string> args) {
  args.insert(args.begin(), {kProgram, "--sim-farm", kFarm});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kProgram.c_str(), &quiet, nullptr, argv.data(), nullptr);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Scan(benchmark::State& state) {
  const bool keep = state.range(0) != 0;
  const std::string dir = "/tmp/talvo_bench_sim_state_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::vector<std::string> options;
  if (keep) {
    options = {"--sim-state", dir};
    std::vector<std::string> page = options, sectors = options;
    page.insert(page.end(), {"write-page", "--block", "10", "--page", "0", "--fill", "5A"});
    sectors.insert(sectors.end(), {"lba-write", "--lba", "4096", "--count", "64", "--fill", "A7"});
    if (!Run(page) || !Run(sectors)) {
      state.SkipWithError("talvo-cli could not prepare the state folder");
      return;
    }
  }
  options.push_back("scan");
  for (auto _ : state) {
    if (!Run(options)) {
      state.SkipWithError("talvo-cli scan failed");
      break;
    }
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(Scan)->ArgName("state")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
