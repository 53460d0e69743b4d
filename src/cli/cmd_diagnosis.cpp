// talvo-cli wear and bad-block commands: badblocks (the Flash Diagnosis page's six grids and three
// lists, and its bitmap files), erase-count (the erase-count rows and the Save Erase Count
// report) and distribution (the read-level histogram of one word line).
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/flash/bad_block_diagnosis.h"
#include "core/flash/distribution.h"
#include "core/flash/erase_count.h"
#include "core/report/page_json.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

// Copies each row of a grid's cells into a Row, so the grid can be handed to PrintRows unchanged.
std::vector<Row> GridRows(const core::DiagnosisCells& cells) {
  std::vector<Row> rows;
  for (const auto& row : cells) rows.emplace_back(row.begin(), row.end());
  return rows;
}

// Options shared by badblocks, erase-count and distribution. The callbacks hold it through one
// shared_ptr, and each command reads only its own fields. Hex fields stay text and are passed to
// core as typed; chce and option default to 0000 and B5.
struct WearOptions {
  int device = 0;
  std::string die;  // empty: "All Die"
  std::string report;
  std::string block, page, chce = "0000", option = "B5";
};

int BadBlocks(Context& ctx, const WearOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  // The die count comes from the firmware info table of the chosen entry. The option check only
  // bounds --die to 0-3, so a drive showing 2 dies refuses --die 2 or 3 here with the usage exit,
  // before anything is read.
  const int dies = core::DiagnosisDieCount(state->FwInfoTables[o.device].data());
  if (!o.die.empty() && std::stoi(o.die) >= dies) {
    std::cerr << "--die: " << o.die << " is not a die of this drive (it shows " << dies << ")\n";
    return kExitUsage;
  }
  core::DiagnosisCounters counters;
  core::CapturedDiagnosis view;
  // The grid headers go into the view first. DiagnosisRead then fills the view and counters, and
  // returns the paths of the bitmap files it wrote.
  core::WriteDiagnosisGridHeaders(view);
  const std::vector<std::string> files = core::DiagnosisRead(*state, counters, view);
  // The 0-based --die becomes a 1-based die argument: --die 2 passes 3. Without --die the view
  // keeps every die.
  if (!o.die.empty()) core::ShowDiagnosisDie(counters, std::stoi(o.die) + 1, view);
  // JSON carries only the grids and the lists. The counters are used for the die view but are not
  // printed.
  if (ctx.json) {
    core::PageShown shown;
    shown.grids = view.grids;
    shown.lists = view.lists;
    std::cout << core::DumpJson(core::DiagnosisJson(shown)) << "\n";
  } else {
    for (int g = 0; g < core::kDiagnosisGridCount; ++g) {
      std::cout << core::kDiagnosisGridCaptions[g] << "\n";
      ctx.PrintRows(GridRows(view.grids[g]));
    }
    // Each list gets its caption, then a header row taken from kDiagnosisListColumns, then its
    // rows.
    for (int l = 0; l < core::kDiagnosisListCount; ++l) {
      std::cout << core::kDiagnosisListCaptions[l] << "\n";
      ctx.PrintRows({Row(core::kDiagnosisListColumns.begin(), core::kDiagnosisListColumns.end())});
      ctx.PrintRows(view.lists[l]);
    }
  }
  // The written files are reported in JSON mode too, each as an absolute normalised path.
  for (const std::string& path : files) {
    ctx.Status("Written: " + std::filesystem::absolute(path).lexically_normal().string());
  }
  // Success needs the exact access status and exactly three files. If a bitmap is missing, the
  // grids are still printed but the exit is a failure.
  return ui.status == "Access device success" && files.size() == 3 ? kExitOk : kExitFailure;
}

int EraseCount(Context& ctx, const WearOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  // With --report only the report is written and no rows are printed. An empty returned path means
  // nothing was written.
  if (!o.report.empty()) {
    const std::string path = core::SaveEraseCountAs(*state, o.report);
    if (path.empty()) {
      ctx.Status("Save Erase Count: nothing written");
      return kExitFailure;
    }
    ctx.Status("Written: " + path);
    return kExitOk;
  }
  const core::EraseCountAnalysis a = core::ShowAnalyze(*state);
  if (!a.read) {
    ctx.Status("Read erase count fail");
    return kExitFailure;
  }
  ctx.PrintRows(a.rows);
  return kExitOk;
}

int Distribution(Context& ctx, const WearOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::FlashRwFields f;
  f.block = o.block;
  f.page = o.page;
  f.chce = o.chce;
  f.option = o.option;
  // Only the block, page, chce and option fields are set. The other FlashRwFields keep their
  // defaults.
  const core::DistributionResult r = core::ReadDistributionChart(*state, f);
  if (r.result != core::kResultOk) return kExitFailure;
  std::vector<Row> rows;
  for (const core::ChartPoint& p : r.points) {
    // Each point prints as its label and its y value, converted to an unsigned 32-bit decimal.
    rows.push_back({p.label, core::format("%u", static_cast<uint32_t>(p.y))});
  }
  ctx.PrintRows(rows);
  return kExitOk;
}

}  // namespace

void RegisterDiagnosisCommands(Registry& r) {
  // One options object is shared by all three callbacks. The shared_ptr keeps it alive after
  // registration, while r is captured by reference and must outlive the parse.
  auto o = std::make_shared<WearOptions>();
  CLI::App* bad = r.app.add_subcommand(
      "badblocks",
      "Read the bad-block maps: six channel x CE grids and three block lists, as the Flash "
      "Diagnosis page shows them; writes Diag_Org.bin, Diag_Total.bin, Diag_Erase.bin here");
  // The 0-3 range is fixed here; the die count of the actual drive is checked in BadBlocks.
  bad->add_option("--die", o->die, "Show the grids of one die (0-3) instead of all dies")
      ->check(DecimalField(0, 3));
  bad->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  bad->callback([&r, o] { r.exitCode = BadBlocks(r.ctx, *o); });

  CLI::App* erase = r.app.add_subcommand(
      "erase-count",
      "Print the erase count of every block; --report writes the Save Erase Count "
      "report instead");
  erase->add_option("--report", o->report, "Write the Save Erase Count report to this file");
  erase->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  erase->callback([&r, o] { r.exitCode = EraseCount(r.ctx, *o); });

  CLI::App* dist = r.app.add_subcommand(
      "distribution", "Print the read-level distribution of one word line: offset 01..FF, value");
  dist->add_option("--block", o->block, "Block (hex)")->required()->check(HexField(4));
  dist->add_option("--page", o->page, "Page (hex)")->required()->check(HexField(4));
  dist->add_option("--chce", o->chce, "Plane, CE and channel nibbles as 0PCH (hex, default 0000)")
      ->check(HexField(4));
  dist->add_option("--option", o->option, "Flash option byte (hex, default B5)")
      ->check(HexField(2));
  dist->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  dist->callback([&r, o] { r.exitCode = Distribution(r.ctx, *o); });
}

}  // namespace talvo::cli
