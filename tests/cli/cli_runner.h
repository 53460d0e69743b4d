// Runs the built talvo-cli as a real process and captures what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvo::testing {

struct CliRun {
  int exit = -1;
  std::string out, err;
};

inline std::string SlurpFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Arguments are passed through the shell single-quoted; they must hold no single quote.
inline CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::string cmd = "'" + std::string(TALVO_BIN_DIR) + "/talvo-cli'";
  for (const auto& a : args) cmd += " '" + a + "'";
  const auto out = scratch / "stdout", err = scratch / "stderr";
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  CliRun r;
  const int status = std::system(cmd.c_str());
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = SlurpFile(out);
  r.err = SlurpFile(err);
  return r;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh scratch folder per test, with fixture files and the CLI run against it.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("talvo_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string File(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, dir_); }
  // Runs with the scratch folder as the current directory, where dumps and captures are written.
  CliRun CliHere(const std::vector<std::string>& args) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    CliRun r = Cli(args);
    std::filesystem::current_path(before);
    return r;
  }

  std::filesystem::path dir_;
};

}  // namespace talvo::testing
