#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>

#include "cli/cli.h"
#include "core/platform/linux/linux_os_device.h"
#include "core/report/page_json.h"
#include "core/trace/trace_jsonl.h"
#include "core/util/format.h"
#include "core/util/program_folder.h"
#include "sim/sim_farm.h"
#include "sim/sim_faults.h"
#include "sim/sim_platform.h"
#include "sim/sim_state.h"

namespace talvo::cli {

core::OsDevice& Context::Os() {
  if (!os) {
    if (simulate) {
      auto platform = std::make_unique<sim::SimPlatform>();
      const sim::Farm built = SimFarm();
      sim::BuildFarm(*platform, built);
      if (state) {
        std::vector<int> disks;
        for (const sim::FarmDisk& d : built.disks) disks.push_back(d.number);
        if (const std::string error = state->Load(*platform, disks); !error.empty()) {
          // A damaged state file is bad input, like a bad farm file.
          std::cerr << "--sim-state: " << error << "\n";
          std::exit(kExitUsage);
        }
      }
      os = std::move(platform);
    } else {
      os = std::make_unique<core::LinuxOsDevice>();
    }
  }
  return *os;
}

sim::Farm Context::SimFarm() const {
  sim::Farm built = farm ? *farm : sim::DefaultFarm();
  // Each fault was applied to a copy of this farm when the options were checked.
  for (const std::string& fault : faults) sim::ApplySimFault(fault, built);
  return built;
}

std::string Context::ProgramFolder() const { return core::ResolveProgramFolder(home); }

namespace {

// A cell of a TAB-separated line: a TAB or line end inside a value would break the columns, so
// they are written as \t, \n and \r (and a backslash as \\, so the escaping reads back).
std::string EscapedCell(const std::string& cell) {
  if (cell.find_first_of("\t\n\r\\") == std::string::npos) return cell;
  std::string out;
  out.reserve(cell.size() + 8);
  for (char c : cell) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The first word that is not an option of the program itself: the subcommand the person typed.
std::string FirstCommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--home" || a == "--sim-farm" || a == "--sim-fault" || a == "--sim-state" ||
        a == "--trace") {
      ++i;
      continue;
    }
    if (a.empty() || a[0] == '-') continue;
    return a;
  }
  return {};
}

}  // namespace

void Context::PrintRows(const std::vector<Row>& rows) const {
  if (json) {
    // The same rows Save Info keeps in report.json.
    std::cout << talvo::core::DumpJson(talvo::core::RowsJson(rows)) << "\n";
    return;
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) std::cout << '\t';
      std::cout << EscapedCell(row[i]);
    }
    std::cout << '\n';
  }
}

void Context::PrintRows(const std::vector<Row>& rows,
                        const std::vector<core::ByteRanges>& bytes) const {
  if (!json) {
    PrintRows(rows);
    return;
  }
  std::cout << talvo::core::DumpJson(talvo::core::RowsJson(rows, bytes)) << "\n";
}

void Context::PrintText(const std::string& text) const {
  if (json) {
    std::cout << talvo::core::DumpJson(talvo::core::TextLinesJson(text)) << "\n";
    return;
  }
  std::cout << text;
}

void Context::Status(const std::string& text) const { std::cerr << text << "\n"; }

}  // namespace talvo::cli

int main(int argc, char** argv) {
  using namespace talvo::cli;
  CLI::App app{"talvo-cli: Talvo Tools without a window"};
  app.require_subcommand(1);
  // Options of the program (--sim, --json, --home) are taken after the subcommand as well.
  app.fallthrough();
  app.set_version_flag("--version", talvo::core::format("talvo-cli %d.%d.%d (build %s)",
                                                        TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR,
                                                        TALVO_VERSION_PATCH, TALVO_INTERNAL_NAME));
  Context ctx;
  int exitCode = kExitOk;
  app.add_flag("--sim", ctx.simulate, "Run on the simulated drive farm");
  app.add_flag("--json", ctx.json, "Print rows as JSON");
  app.add_option("--home", ctx.home, "The program's folder (configuration and data files)");
  // The file is read while the options are checked, so a bad farm stops the run with exit 2
  // before any command starts.
  std::string farmPath;
  app.add_option("--sim-farm", farmPath,
                 "Run on the simulated drives FILE describes (JSON; see data/sim/)")
      ->type_name("FILE")
      ->check(
          [&ctx](const std::string& path) {
            auto farm = std::make_shared<talvo::sim::Farm>();
            const std::string error = talvo::sim::LoadFarmFile(path, *farm);
            if (error.empty()) {
              ctx.farm = farm;
              ctx.simulate = true;
            }
            return error;
          },
          "FILE");
  // The folder is locked while the options are checked, so a second process on it stops with
  // exit 2 before any command starts; its files are read when the farm is built.
  std::string statePath;
  app.add_option("--sim-state", statePath,
                 "Keep the simulated drives' state in DIR from one run to the next (implies "
                 "--sim; one process at a time)")
      ->type_name("DIR")
      ->check(
          [&ctx](const std::string& dir) {
            auto folder = std::make_shared<talvo::sim::SimStateFolder>();
            const std::string error = folder->Lock(dir);
            if (error.empty()) {
              ctx.state = folder;
              ctx.simulate = true;
            }
            return error;
          },
          "DIR");
  // Checked after --sim and --sim-farm (options are processed in the order they are added), so
  // the disk a fault names is looked for in the farm that will run.
  std::vector<std::string> faultTexts;
  app.add_option("--sim-fault", faultTexts,
                 "A fault on the simulated drives: KIND[=VALUE][@DISK] (repeatable): "
                 "fail-transfer=N[,COUNT], unreadable=LBA, bit-errors=BLOCK, slow=MS, "
                 "uart-hangup=BYTES, hang, vanish, busy, no-key, ignore-commands, "
                 "refuse-command, fail-identify")
      ->type_name("FAULT")
      ->check(
          [&ctx](const std::string& fault) -> std::string {
            if (!ctx.simulate) return "'" + fault + "': faults need --sim or --sim-farm";
            talvo::sim::Farm farm = ctx.farm ? *ctx.farm : talvo::sim::DefaultFarm();
            for (const std::string& earlier : ctx.faults) talvo::sim::ApplySimFault(earlier, farm);
            const std::string error = talvo::sim::ApplySimFault(fault, farm);
            if (error.empty()) ctx.faults.push_back(fault);
            return error;
          },
          "FAULT");
  // --trace FILE: every transfer and exchange of the command, written as it happens. The file is
  // created while the options are checked, so recording covers the whole command.
  talvo::core::trace::JsonLinesSink traceSink;
  std::string tracePath;
  bool tracing = false;
  app.add_option("--trace", tracePath,
                 "Record every transfer and vendor exchange to FILE (JSON Lines)")
      ->type_name("FILE")
      ->check(
          [&traceSink, &tracing](const std::string& path) -> std::string {
            if (tracing) return "--trace is given once";
            if (!traceSink.Open(path)) return "cannot create " + path + ": " + traceSink.Error();
            tracing = true;
            talvo::core::trace::SetActive(&traceSink);
            return {};
          },
          "FILE");
  Registry r{app, ctx, exitCode};
  RegisterDeviceCommands(r);
  RegisterDecodeCommands(r);
  RegisterSerialCommands(r);
  RegisterScanCommands(r);
  RegisterInfoCommands(r);
  RegisterFlashCommands(r);
  RegisterHostCommands(r);
  RegisterDiagnosisCommands(r);
  RegisterL2pCommands(r);
  RegisterScriptCommands(r);
  RegisterFfuRdtCommands(r);
  RegisterSystemRecordCommands(r);
  RegisterBootCommands(r);
  RegisterReportCommands(r);
  RegisterTraceCommands(r);

  // A mistyped command is named, with the list of commands, rather than "A subcommand is
  // required".
  const std::string word = FirstCommandWord(argc, argv);
  if (!word.empty()) {
    bool known = false;
    std::string commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
      known = known || sub->check_name(word);
      commands += "\n  " + sub->get_name();
    }
    if (!known) {
      std::cerr << "Unknown command '" << word << "'. Commands:" << commands
                << "\nRun with --help for their options.\n";
      return kExitUsage;
    }
  }
  // The trace is finished whatever way the command ends; a trace that could not be written in
  // full fails the command, so a truncated file is never taken for the whole story.
  auto finishTrace = [&](int code) {
    if (!tracing) return code;
    talvo::core::trace::SetActive(nullptr);
    if (!traceSink.Close()) {
      std::cerr << "Trace " << tracePath << " not written: " << traceSink.Error() << "\n";
      if (code == kExitOk) code = kExitFailure;
    }
    return code;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return finishTrace(code == 0 ? 0 : kExitUsage);
  } catch (const std::bad_alloc&) {
    // An input too large for memory ends the command with a message, not an abort.
    std::fputs("Out of memory: the command was stopped\n", stderr);
    return finishTrace(kExitFailure);
  }
  if (ctx.state && !ctx.state->SaveError().empty()) {
    // The drives went on; the folder keeps the state before the first save that failed.
    std::cerr << "--sim-state: the drives' state could not be saved: " << ctx.state->SaveError()
              << "\n";
    return finishTrace(kExitFailure);
  }
  return finishTrace(exitCode);
}
