// talvo-cli: the same core without a window. Each area registers its subcommands here; every
// command prints exactly the texts the GUI shows (rows as TAB-separated lines, memo text as is,
// status texts on standard error) and --json gives the same rows as JSON.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/platform/os_device.h"

namespace talvo::sim {
struct Farm;
class SimStateFolder;
}

namespace talvo::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // device or command failure
constexpr int kExitUsage = 2;    // bad usage (unreadable file, bad argument)

using Row = std::vector<std::string>;

struct Context {
  bool simulate = false;  // --sim (or --sim-farm): run on the simulated farm
  bool json = false;      // --json
  std::string home;       // --home DIR (else TALVO_HOME, else the executable's folder)
  // --sim-farm FILE: the farm read from FILE (implies --sim); the built-in demo farm when null.
  std::shared_ptr<sim::Farm> farm;
  std::vector<std::string> faults;  // --sim-fault FAULT, checked, applied in order to the farm
  // --sim-state DIR: the folder, locked while the options are checked (implies --sim).
  std::shared_ptr<sim::SimStateFolder> state;

  // The OS device layer to use: the simulated farm with --sim, the Linux kernel otherwise.
  core::OsDevice& Os();
  // The simulated farm with its faults (--sim-farm or the demo farm, then each --sim-fault).
  sim::Farm SimFarm() const;
  std::string ProgramFolder() const;

  // Output helpers: rows as TAB-separated lines, or with --json one JSON array of arrays.
  void PrintRows(const std::vector<Row>& rows) const;
  // Decoded rows with the record bytes each came from (`bytes[i]` for `rows[i]`): with --json
  // one object a row, {"columns": [...], "ranges": [{"offset": N, "length": N}, ...]}, where a
  // range of another record than the first also names it ("record": N); otherwise as above.
  void PrintRows(const std::vector<Row>& rows, const std::vector<core::ByteRanges>& bytes) const;
  // Memo text as is (with --json: an array of lines).
  void PrintText(const std::string& text) const;
  void Status(const std::string& text) const;  // standard error

  std::unique_ptr<core::OsDevice> os;
};

// Each area adds its subcommands; a subcommand's callback sets `exitCode`.
struct Registry {
  CLI::App& app;
  Context& ctx;
  int& exitCode;
};

void RegisterDeviceCommands(Registry& r);
void RegisterDecodeCommands(Registry& r);
void RegisterSerialCommands(Registry& r);
void RegisterScanCommands(Registry& r);
void RegisterInfoCommands(Registry& r);
void RegisterFlashCommands(Registry& r);
void RegisterHostCommands(Registry& r);
void RegisterDiagnosisCommands(Registry& r);
void RegisterL2pCommands(Registry& r);
void RegisterScriptCommands(Registry& r);
void RegisterFfuRdtCommands(Registry& r);
void RegisterSystemRecordCommands(Registry& r);
void RegisterBootCommands(Registry& r);
void RegisterReportCommands(Registry& r);
void RegisterTraceCommands(Registry& r);

}  // namespace talvo::cli
