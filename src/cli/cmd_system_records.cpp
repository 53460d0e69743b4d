// talvo-cli commands over the firmware's own records in its system blocks: the orphan (remap)
// tables of the Info Blocks (orphan) and the ISP / Info Block dumps (dump-isp, dump-info), printed
// and written as the Orphan Info page and the Flash RW buttons do.
#include <filesystem>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/flash/orphan_info.h"
#include "core/flash/system_dump.h"
#include "core/shell/app_state.h"

namespace talvo::cli {

namespace {

// One instance is shared by the orphan, dump-isp and dump-info subcommands; only the subcommand
// that runs reads it, and out stays "." (the working directory) unless --out is given.
struct RecordOptions {
  int device = 0;
  std::string out = ".";
};

// Prints whatever lines the orphan report produced, each ended with CR LF, even when the report
// failed; only the exit code tells the two cases apart.
int Orphan(Context& ctx, const RecordOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::LineList memo;
  const bool ok = core::ShowOrphanInfo(*state, memo);
  std::string text;
  for (const auto& line : memo.lines) text += line + "\r\n";
  ctx.PrintText(text);
  return ok ? kExitOk : kExitFailure;
}

// The output folder is set on the state before the dump runs, since the dump makes its dated
// folder there; an empty returned name means failure. The path is printed absolute and normalized,
// or as returned if it cannot be made absolute.
int SystemDump(Context& ctx, const RecordOptions& o, core::SystemDumpKind kind) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  state->outputFolder = o.out;
  const std::string folder = core::RunSystemDump(*state, kind);
  if (folder.empty()) return kExitFailure;
  std::error_code ec;
  const auto path = std::filesystem::absolute(folder, ec);
  ctx.PrintText((ec ? folder : path.lexically_normal().string()) + "\n");
  return kExitOk;
}

void AddDevice(CLI::App* cmd, RecordOptions& o) {
  cmd->add_option("--device", o.device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, core::kMaxDevices - 1));
}

}  // namespace

void RegisterSystemRecordCommands(Registry& r) {
  // The callbacks' captures keep the options alive after this function returns; r is captured by
  // reference, so it must outlive parsing.
  auto o = std::make_shared<RecordOptions>();
  CLI::App* orphan = r.app.add_subcommand(
      "orphan",
      "Print the remapped (orphan) blocks of the Info Blocks' tables; on IM3D firmware also write "
      "DiffEntryBuf.bin, DiffaddrTable.bin and DiffaddrTable2.bin in the current directory");
  AddDevice(orphan, *o);
  orphan->callback([&r, o] { r.exitCode = Orphan(r.ctx, *o); });

  // Makes dump-isp, then dump-info; the two differ only in name, help text and dump kind.
  for (const bool isp : {true, false}) {
    CLI::App* dump = r.app.add_subcommand(
        isp ? "dump-isp" : "dump-info",
        isp ? "Save the four ISP Blocks (valid pages and a page list) into a new dated folder "
              "DumpISP_MMDD_NNNN; prints its path"
            : "Save the four Info Blocks (valid pages and a page list) into a new dated folder "
              "DumpInfo_MMDD_NNNN; prints its path");
    dump->add_option("--out", o->out, "Folder in which the dated folder is made (default: .)")
        ->check(CLI::ExistingDirectory);
    AddDevice(dump, *o);
    dump->callback([&r, o, isp] {
      r.exitCode =
          SystemDump(r.ctx, *o, isp ? core::SystemDumpKind::Isp : core::SystemDumpKind::Info);
    });
  }
}

}  // namespace talvo::cli
