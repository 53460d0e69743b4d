// `trace show FILE`: a command trace written with --trace, printed as the window's Trace view
// copies it (each exchange with its transfers under it). The file is read a line at a time, so a
// trace of a whole-drive dump prints without being held in memory.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"
#include "core/util/format.h"

namespace talvo::cli {

void RegisterTraceCommands(Registry& r) {
  auto* trace = r.app.add_subcommand("trace", "Command traces written with --trace FILE");
  trace->require_subcommand(1);
  auto* show = trace->add_subcommand("show", "Print a trace as the Trace view shows it");
  auto path = std::make_shared<std::string>();
  auto data = std::make_shared<bool>(false);
  show->add_option("FILE", *path, "A trace file (JSON Lines)")->required();
  show->add_flag("--data", *data, "Also print the kept bytes of each data phase");
  show->callback([&r, path, data] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
      r.ctx.Status(core::format("%s: not a readable trace file", path->c_str()));
      r.exitCode = kExitUsage;
      return;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
      r.ctx.Status(core::format("%s: cannot be opened", path->c_str()));
      r.exitCode = kExitUsage;
      return;
    }
    core::trace::TextOptions options;
    options.data = *data;
    const bool json = r.ctx.json;
    const std::string error = core::trace::ReadJsonLines(in, [&](core::trace::Entry&& entry) {
      // --json: the records as read, one a line (blank lines and CR LF ends dropped).
      std::cout << (json ? core::trace::ToJsonLine(entry) + "\n"
                         : core::trace::EntryText(entry, options));
    });
    std::cout.flush();
    if (!error.empty()) {
      r.ctx.Status(core::format("%s: %s", path->c_str(), error.c_str()));
      r.exitCode = kExitUsage;
      return;
    }
    r.exitCode = kExitOk;
  });
}

}  // namespace talvo::cli
