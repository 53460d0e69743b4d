#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/platform/linux/linux_os_device.h"
#include "core/util/program_folder.h"
#include "sim/sim_platform.h"

namespace talvo::cli {

core::OsDevice& Context::Os() {
  if (!os) {
    if (simulate) {
      auto platform = std::make_unique<sim::SimPlatform>();
      sim::BuildDefaultFarm(*platform);
      os = std::move(platform);
    } else {
      os = std::make_unique<core::LinuxOsDevice>();
    }
  }
  return *os;
}

std::string Context::ProgramFolder() const { return core::ResolveProgramFolder(home); }

void Context::PrintRows(const std::vector<Row>& rows) const {
  if (json) {
    // Record bytes need not be UTF-8: show them as U+FFFD rather than abort.
    std::cout << nlohmann::json(rows).dump(1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return;
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) std::cout << '\t';
      std::cout << row[i];
    }
    std::cout << '\n';
  }
}

void Context::PrintText(const std::string& text) const {
  if (json) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    std::cout << nlohmann::json(lines).dump(1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return;
  }
  std::cout << text;
}

void Context::Status(const std::string& text) const { std::cerr << text << "\n"; }

}  // namespace talvo::cli

int main(int argc, char** argv) {
  using namespace talvo::cli;
  CLI::App app{"talvo-cli: Talvo Tools without a window"};
  app.require_subcommand(1);
  Context ctx;
  int exitCode = kExitOk;
  app.add_flag("--sim", ctx.simulate, "Run on the simulated drive farm");
  app.add_flag("--json", ctx.json, "Print rows as JSON");
  app.add_option("--home", ctx.home, "The program's folder (configuration and data files)");
  Registry r{app, ctx, exitCode};
  RegisterDeviceCommands(r);
  RegisterDecodeCommands(r);
  RegisterSerialCommands(r);
  RegisterScanCommands(r);
  RegisterInfoCommands(r);
  RegisterFlashCommands(r);
  RegisterHostCommands(r);
  RegisterDiagnosisCommands(r);
  RegisterScriptCommands(r);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  return exitCode;
}
