// talvo-cli records the firmware keeps of itself: ffu (the field firmware updates of the Read FFU
// Info page) and rdt (the burn-in test result, settings, failures and per-CH/CE counts of the
// RDT Info page).
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "core/flash/ffu_info.h"
#include "core/flash/rdt_info.h"
#include "core/report/page_json.h"

namespace talvo::cli {
namespace {

struct RecordOptions {
  int device = 0;
};

// The window shows where the FFU searches are in one status text that changes in place; on a
// terminal each would be a line of its own, a few hundred per search, so they are left out.
class FfuCliUi : public CliUi {
 public:
  void SetStatus(const std::string& text) override {
    if (text.rfind("Find Wpro Block:", 0) == 0 || text.rfind("Find FFU Page:", 0) == 0) return;
    CliUi::SetStatus(text);
  }
};

int Ffu(Context& ctx, const RecordOptions& o) {
  FfuCliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::RowList rows;
  const core::FfuInfoResult r = core::ReadFfuInfo(*state, rows);
  if (!ctx.json) ctx.PrintRows({Row(core::kFfuColumns.begin(), core::kFfuColumns.end())});
  ctx.PrintRows(rows.rows);
  return r.Succeeded() ? kExitOk : kExitFailure;
}

int Rdt(Context& ctx, const RecordOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::LineList result, setting;
  core::RowList failures;
  const bool shown = core::ReadRdtInfo(*state, result, setting, failures);
  const Row columns(core::kRdtColumns.begin(), core::kRdtColumns.end());
  if (ctx.json) {
    core::PageShown page;
    page.rdtResult = result.lines;
    page.rdtSetting = setting.lines;
    page.rows = failures.rows;
    std::cout << core::DumpJson(core::RdtJson(page)) << "\n";
  } else if (shown) {
    for (const auto& line : result.lines) std::cout << line << "\n";
    std::cout << "\n";
    for (const auto& line : setting.lines) std::cout << line << "\n";
    std::cout << "\n";
    ctx.PrintRows({columns});
    ctx.PrintRows(failures.rows);
  }
  return shown ? kExitOk : kExitFailure;
}

}  // namespace

void RegisterFfuRdtCommands(Registry& r) {
  auto o = std::make_shared<RecordOptions>();
  CLI::App* ffu = r.app.add_subcommand(
      "ffu",
      "List the field firmware update records of the drive's WPRO block (Read FFU Info): a "
      "header, then a row per attempt, the newest last; exit 1 when none was found");
  ffu->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  ffu->callback([&r, o] { r.exitCode = Ffu(r.ctx, *o); });

  CLI::App* rdt = r.app.add_subcommand(
      "rdt",
      "Show the drive's RDT record (RDT Info): the result with the per-CH/CE count of failing "
      "blocks, the test settings, then a row per failure entry; exit 1 when there is none");
  rdt->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  rdt->callback([&r, o] { r.exitCode = Rdt(r.ctx, *o); });
}

}  // namespace talvo::cli
