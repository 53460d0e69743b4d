// talvo-cli save-info: what the window's Save Info button does, for labs and scripts: every page
// the drive shows is read and kept in a new dated folder, whose path is printed.
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/report/save_info.h"
#include "core/shell/device_panel.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

struct SaveInfoOptions {
  int device = 0;
  std::string out = ".";
};

// Fills a request with the drive's panel lines, visible pages, version and local time and hands it
// to SaveAllInfo; read and write failures go to standard error after the folder's path is printed.
int SaveInfo(Context& ctx, const SaveInfoOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::SaveInfoRequest request;
  request.deviceInfo = core::RefreshDeviceInfo(*state).lines;
  request.parent = o.out;
  request.visible = core::VisiblePagesOf(*state);
  request.toolVersion =
      core::format("%d.%d.%d", TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR, TALVO_VERSION_PATCH);
  request.date = core::LocalNow();
  const core::SaveInfoResult r = core::SaveAllInfo(*state, request);
  // Only a folder that could not be made stops before anything is printed.
  if (!r.folderMade) return kExitFailure;
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; the folder is then printed as
  // returned.
  const auto path = std::filesystem::absolute(r.folder, ec);
  std::cout << (ec ? r.folder : path.lexically_normal().string()) << "\n";
  for (int page : r.failedPages) {
    std::cerr << core::format("Read failed: page %d (%s)", page, core::TabNames[page]) << "\n";
  }
  for (const std::string& file : r.failedFiles) std::cerr << "Not written: " << file << "\n";
  // The exit code follows Succeeded, even though the path was already printed.
  return r.Succeeded() ? kExitOk : kExitFailure;
}

}  // namespace

void RegisterReportCommands(Registry& r) {
  // The shared_ptr keeps the options alive for the callback after registration returns.
  auto o = std::make_shared<SaveInfoOptions>();
  CLI::App* save = r.app.add_subcommand(
      "save-info",
      "Read every page the drive shows and keep all reports in a new folder LogInfoRB_MMDD_NNNN "
      "(as Save Info does); prints the folder's path, exit 1 when a page's read failed");
  save->add_option("--out", o->out, "Folder in which the dated folder is made (default: here)")
      ->check(CLI::ExistingDirectory);
  save->add_option("--device", o->device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, core::kMaxDevices - 1));
  save->callback([&r, o] { r.exitCode = SaveInfo(r.ctx, *o); });
}

}  // namespace talvo::cli
