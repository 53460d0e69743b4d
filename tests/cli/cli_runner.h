// Runs the built talvo-cli as a real process and captures what it printed.
#pragma once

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

}  // namespace talvo::testing
