// talvo-cli boot commands: reset-cpu, mpisp and rom-debug, the three buttons of the device strip
// that change which code a drive's controller runs. The flow's messages go to standard error; then
// the drive's refreshed information panel is printed. With --sim a drive's new code lasts for the
// run that loaded it, or from run to run with --sim-state.
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/dgisp/boot_buttons.h"
#include "core/shell/device_panel.h"

namespace talvo::cli {

namespace {

// Answers the flows' questions as the command line asked: Yes to "Force ROM code mode?" with
// --force, and the MP tool package folder with --mp-folder.
class BootUi : public CliUi {
 public:
  bool force = false;
  std::string mpFolder;

  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    const core::MsgAnswer answer = CliUi::MessageBox(text, caption, icon, buttons);
    return force && buttons == core::MsgButtons::YesNo ? core::MsgAnswer::Yes : answer;
  }
  bool BrowseFolder(const std::string&, std::string& path) override {
    if (mpFolder.empty()) return false;
    path = mpFolder;
    return true;
  }
};

// The window's refresh without a window: the population maps the panel computes (the parameter
// table's folder is named by them); there is no page to read.
class PanelView : public core::BootButtonsView {
 public:
  explicit PanelView(core::AppState& state) : state_(state) {}
  void DeviceListChange() override {}
  void ShowFirstPage() override {}
  void RefreshDeviceInfo() override {
    const int s = state_.SelectedDeviceIndex;
    if (s >= 0) core::RebuildFlashPopulationMaps(state_, state_.FlashIdTables[s].data());
  }
  void ReadData() override {}

 private:
  core::AppState& state_;
};

std::string Absolute(const std::string& path) {
  return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

struct BootOptions {
  int device = 0;
  bool force = false;
  std::string image, mpFolder, param, seed;
};

template <typename Flow>
int RunBoot(Context& ctx, const BootOptions& o, Flow flow) {
  BootUi ui;
  ui.force = o.force;
  ui.mpFolder = Absolute(o.mpFolder);
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  PanelView view(*state);
  view.RefreshDeviceInfo();  // the masks as the panel left them when the drive was selected
  const bool ok = flow(*state, view);
  const core::DeviceInfoPanel panel = core::DeviceInfoLines(*state, o.device);
  std::string text;
  for (const std::string& line : panel.lines) text += line + "\n";
  ctx.PrintText(text);
  return ok ? kExitOk : kExitFailure;
}

void AddDevice(CLI::App* cmd, BootOptions& o) {
  cmd->add_option("--device", o.device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, 7));
}

}  // namespace

void RegisterBootCommands(Registry& r) {
  auto o = std::make_shared<BootOptions>();

  CLI::App* reset = r.app.add_subcommand(
      "reset-cpu",
      "Reset the controller (\"Reset CPU\"); in ISP mode --force answers Yes to "
      "\"Force ROM code mode?\"");
  AddDevice(reset, *o);
  reset->add_flag("--force", o->force, "Force ROM code mode when the drive runs its firmware");
  reset->callback([&r, o] {
    r.exitCode = RunBoot(r.ctx, *o, [](core::AppState& s, core::BootButtonsView& v) {
      return core::ResetCpuClick(s, v);
    });
  });

  CLI::App* mpisp =
      r.app.add_subcommand("mpisp", "Load and start an MPISP loader image (\"MP ISP\")");
  AddDevice(mpisp, *o);
  mpisp->add_option("IMAGE", o->image, "The MPISP image file")
      ->required()
      ->check(CLI::ExistingFile);
  mpisp->callback([&r, o] {
    const std::string image = Absolute(o->image);
    r.exitCode = RunBoot(r.ctx, *o, [&image](core::AppState& s, core::BootButtonsView& v) {
      return core::MpIspClick(s, v, image);
    });
  });

  CLI::App* rom = r.app.add_subcommand(
      "rom-debug",
      "Run the ROM debug recovery (\"ROM Debug\"): parameter and seed tables, ROM-debug image, "
      "block-state map, system index, cache information");
  AddDevice(rom, *o);
  rom->add_option("--mp-folder", o->mpFolder,
                  "MP tool package folder (\"Auto Load\"): Linux File/, Firmware/5870/, Dll/")
      ->check(CLI::ExistingDirectory);
  rom->add_option("--param", o->param, "Parameter table file (in place of the built path)")
      ->check(CLI::ExistingFile);
  rom->add_option("--seed", o->seed, "Seed table file (in place of the built path)")
      ->check(CLI::ExistingFile);
  rom->add_option("--image", o->image, "ROM-debug image file")->check(CLI::ExistingFile);
  rom->callback([&r, o] {
    core::RomDebugSource files;
    files.parameterFile = Absolute(o->param);
    files.seedFile = Absolute(o->seed);
    files.imageFile = Absolute(o->image);
    const bool autoLoad = !o->mpFolder.empty();
    r.exitCode = RunBoot(r.ctx, *o, [&](core::AppState& s, core::BootButtonsView& v) {
      return core::RomDebugClick(s, v, autoLoad, files);
    });
  });
}

}  // namespace talvo::cli
