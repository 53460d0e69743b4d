// talvo-cli scan: the device scan of the main window, printed as the window shows it: per drive
// its device-list item and then its device information panel.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"
#include "core/shell/scan_devices.h"

namespace talvo::cli {

namespace {

// Message boxes and status texts go to standard error, as every CLI status text does.
class StderrUi : public core::NullUi {
 public:
  void SetStatus(const std::string& text) override {
    NullUi::SetStatus(text);
    std::cerr << text << "\n";
  }
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    std::cerr << caption << ": " << text << "\n";
    return NullUi::MessageBox(text, caption, icon, buttons);
  }
};

struct ScanOptions {
  bool ataPassThrough = false;
  bool lock = false;
};

int RunScan(Context& ctx, const ScanOptions& options) {
  StderrUi ui;
  auto state = std::make_unique<core::AppState>(ctx.Os(), ui, ctx.ProgramFolder());
  state->EnableAtaPassThru = options.ataPassThrough;
  state->EnableLockDev = options.lock;
  core::RescanResult scan = core::RescanDevices(*state);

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
