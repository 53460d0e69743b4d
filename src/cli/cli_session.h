// What the device commands of talvo-cli share: a Ui that prints status texts and message boxes on
// standard error, and opening the scanned drive a command works on.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "core/shell/app_state.h"
#include "core/shell/ui.h"

namespace talvo::cli {

// Status texts and message boxes go to standard error; the "Waitting..." texts that only tell the
// window's user to wait are left out.
class CliUi : public core::NullUi {
 public:
  void SetStatus(const std::string& text) override;
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override;
};

// A fresh application state on the context's platform, with the program folder's String.ini
// loaded; dumps and reports go to the current directory.
std::unique_ptr<core::AppState> NewState(Context& ctx, core::Ui& ui);

// Scans and selects drive `device`; nullptr (with a message) when there is no such drive.
std::unique_ptr<core::AppState> OpenDrive(Context& ctx, core::Ui& ui, int device);

}  // namespace talvo::cli
