/*
 * Adapts the core's application state to a command-line run. CliUi copies status texts and message
 * boxes to standard error and still lets NullUi handle them and give the answers. NewState builds
 * a state on the context's OS layer, and OpenDrive scans the drives before it checks and selects
 * the requested index.
 */
#include "cli/cli_session.h"

#include <iostream>

#include "core/decode/string_table.h"
#include "core/shell/scan_devices.h"
#include "core/util/format.h"

namespace talvo::cli {

void CliUi::SetStatus(const std::string& text) {
  NullUi::SetStatus(text);
  // rfind from position 0 is a prefix test, so a text starting with "Waitting" is not printed; the
  // base call above still receives it.
  if (text.rfind("Waitting", 0) != 0) std::cerr << text << "\n";
}

core::MsgAnswer CliUi::MessageBox(const std::string& text, const std::string& caption,
                                  core::MsgIcon icon, core::MsgButtons buttons) {
  std::cerr << (caption.empty() ? text : caption + ": " + text) << "\n";
  return NullUi::MessageBox(text, caption, icon, buttons);
}

std::unique_ptr<core::AppState> NewState(Context& ctx, core::Ui& ui) {
  auto state = std::make_unique<core::AppState>(ctx.Os(), ui, ctx.ProgramFolder());
  state->outputFolder = ".";
  // SMART attribute names, as the window loads them at start-up.
  state->StringTable = core::LoadStringTable(state->programFolder + "/String.ini");
  return state;
}

std::unique_ptr<core::AppState> OpenDrive(Context& ctx, core::Ui& ui, int device) {
  auto state = NewState(ctx, ui);
  core::ScanDevices(*state);
  // DeviceCount is filled by the scan, so this check must come after ScanDevices. For example,
  // device 2 with 2 drives found is rejected.
  if (device < 0 || device >= state->DeviceCount) {
    std::cerr << core::format("No drive %d (%d found)", device, state->DeviceCount) << "\n";
    return nullptr;
  }
  state->SelectedDeviceIndex = device;
  return state;
}

}  // namespace talvo::cli
