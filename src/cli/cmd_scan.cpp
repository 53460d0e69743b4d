// talvo-cli scan: the device scan of the main window, printed as the window shows it: per drive
// its device-list item and then its device information panel.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"
#include "core/shell/scan_devices.h"

namespace talvo::cli {

namespace {

struct ScanOptions {
  bool ataPassThrough = false;
  bool lock = false;
};

int RunScan(Context& ctx, const ScanOptions& options) {
  CliUi ui;
  auto state = NewState(ctx, ui);
  state->EnableAtaPassThru = options.ataPassThrough;
  state->EnableLockDev = options.lock;
  core::RescanResult scan = core::RescanDevices(*state);
  if (scan.items.empty()) {
    // Finding nothing is not a quiet success: say why and what to do.
    const auto lines = ctx.simulate ? std::vector<std::string>{"No supported drive was found."}
                                    : core::NoDriveLines("talvo-cli --sim scan");
    for (const std::string& line : lines) ctx.Status(line);
    return kExitFailure;
  }

  nlohmann::json drives = nlohmann::json::array();
  for (size_t i = 0; i < scan.items.size(); ++i) {
    // Selecting each drive in turn rebuilds its panel as the window does on a list change (the
    // first one's panel and warning came with the scan).
    core::DeviceInfoPanel panel = scan.panel;
    if (i > 0) {
      state->SelectedDeviceIndex = static_cast<int>(i);
      panel = core::RefreshDeviceInfo(*state);
    }
    if (ctx.json) {
      drives.push_back({{"item", scan.items[i]}, {"lines", panel.lines}});
    } else {
      if (i > 0) std::cout << "\n";
      std::cout << scan.items[i] << "\n";
      for (const auto& line : panel.lines) std::cout << line << "\n";
    }
  }
  if (ctx.json) std::cout << drives.dump(1) << "\n";
  ctx.Status("Scan device complete");
  return kExitOk;
}

}  // namespace

void RegisterScanCommands(Registry& r) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* scan = r.app.add_subcommand(
      "scan", "Find the supported drives; print each one's list item and information panel");
  scan->add_flag("--ata-pi", options->ataPassThrough,
                 "Try ATA PASS-THROUGH(16) while probing (\"Send ATA PI\")");
  scan->add_flag("--lock", options->lock, "Lock and dismount volumes while identifying (\"Lock\")");
  scan->callback(
      [&ctx = r.ctx, &exitCode = r.exitCode, options] { exitCode = RunScan(ctx, *options); });
}

}  // namespace talvo::cli
