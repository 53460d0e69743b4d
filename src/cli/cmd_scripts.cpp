// talvo-cli scripted commands: the FA commands of FA/FA_Tool.ini (fa list, fa run), the WPRO
// records (wpro search, wpro show) and the SSD health check (diagnose), printed as their pages
// show them. A simulated farm starts fresh in every process (unless --sim-state keeps it), so wpro
// show searches first.
#include <algorithm>
#include <iostream>
#include <map>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/scripts/fa_command.h"
#include "core/scripts/ssd_diagnosis.h"
#include "core/scripts/wpro_info.h"
#include "core/util/format.h"

namespace talvo::cli {
namespace {

// Options for every fa, wpro and diagnose subcommand in one object; name holds the FA command or
// the WPRO type, and record stays a string so an absent --record shows as empty.
struct ScriptOptions {
  int device = 0;
  std::string name;
  std::vector<std::string> params;
  std::string length;
  std::string file;
  bool yes = false;
  std::string record;
  bool failStop = false;
};

// The file dialog answers with --file; a data-out confirmation with --yes.
class ScriptCliUi : public CliUi {
 public:
  ScriptCliUi(std::string file, bool yes) : file_(std::move(file)), yes_(yes) {}
  // Without --file the dialog counts as cancelled and path is left unchanged.
  bool OpenFileDialog(const std::string&, std::string& path) override {
    if (file_.empty()) return false;
    path = file_;
    return true;
  }
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    // The base class handles every box first; only Yes/No boxes have their answer replaced, Yes
    // with --yes and No otherwise, so a confirmation is never accepted by default.
    const core::MsgAnswer answer = CliUi::MessageBox(text, caption, icon, buttons);
    if (buttons != core::MsgButtons::YesNo) return answer;
    return yes_ ? core::MsgAnswer::Yes : core::MsgAnswer::No;
  }

 private:
  std::string file_;
  bool yes_;
};

// Appends CRLF after each line, the last included: {"a","b"} gives "a\r\nb\r\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

int FaList(Context& ctx, const ScriptOptions& o) {
  CliUi ui;
  // Listing only loads the script, so no drive is opened and --device plays no part.
  auto state = NewState(ctx, ui);
  (void)o;
  const auto commands = core::LoadFaScript(*state);
  if (!commands) return kExitFailure;
  std::vector<Row> rows;
  for (const auto& c : *commands) rows.push_back({c.name, core::FaSettingText(c)});
  ctx.PrintRows(rows);
  return kExitOk;
}

int FaRun(Context& ctx, const ScriptOptions& o) {
  ScriptCliUi ui(o.file, o.yes);
  // This state only loads the script; the drive is opened into a second state after all arguments
  // below have been checked.
  auto scripts = NewState(ctx, ui);
  const auto commands = core::LoadFaScript(*scripts);
  if (!commands) return kExitFailure;
  const core::FaCommand* command = nullptr;
  for (const auto& c : *commands) {
    // When names repeat, the first command with that name is used.
    if (c.name == o.name && !command) command = &c;
  }
  if (!command) {
    std::cerr << "No command named \"" << o.name << "\" in FA_Tool.ini (see fa list)\n";
    return kExitUsage;
  }
  std::vector<core::FaRow> rows = core::FaParameterRows(*command);
  for (const std::string& param : o.params) {
    // Names may hold "=" themselves; a value never does.
    const size_t eq = param.rfind('=');
    const std::string name = param.substr(0, eq),
                      value = eq == std::string::npos ? "" : param.substr(eq + 1);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const core::FaRow& r) {
      // The data length row cannot be set by --param; only --length sets it.
      return r.caption == name && r.caption != core::kFaDataLengthRow;
    });
    // A missing "=", an unknown name or a value ScriptInteger32 rejects each end with a usage
    // error before anything is sent.
    if (eq == std::string::npos || row == rows.end() || !core::ScriptInteger32(value)) {
      std::cerr << "--param " << param << ": expected NAME=VALUE with a parameter of \""
                << command->name << "\" and a decimal or 0x number\n";
      return kExitUsage;
    }
    row->value = value;
  }
  if (!o.length.empty()) {
    // The data length row, when present, must be the last row; without it the command has no data
    // phase to size.
    if (rows.empty() || rows.back().caption != core::kFaDataLengthRow) {
      std::cerr << "--length: \"" << command->name << "\" has no data phase\n";
      return kExitUsage;
    }
    rows.back().value = o.length;
  }
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  const core::FaSendResult r = core::SendFaCommand(*state, *command, rows);
  if (!r.sent) return kExitFailure;
  // The hex view and decoded rows are optional; each prints only when the send produced it.
  if (r.hexView) ctx.PrintText(*r.hexView);
  if (r.decoded) ctx.PrintRows(*r.decoded);
  return kExitOk;
}

// The WPRO page kept in memory: the block list and what the type search shows.
class PrintWproView : public core::WproView {
 public:
  // Captions, sections, the record list and raw controls are ignored; only blocks, selection,
  // record text, hex view and list rows are kept for printing.
  void SetSearchCaption(const std::string&) override {}
  void ShowIndexSection(bool) override {}
  void SetIndexSectionCaption(const std::string&) override {}
  void ClearBlocks() override { blocks.clear(); }
  void AddBlock(const std::string& text) override { blocks.push_back(text); }
  void SelectBlock(int index) override { selected = index; }
  void SetRecords(const std::vector<std::string>&, int) override {}
  void SetRecordText(const std::string& text) override { recordText = text; }
  void SetResultText(const std::string&) override {}
  bool RawChecked() override { return false; }
  void SetRaw(bool, bool) override {}
  void SetHexView(const std::string& text) override { hex = text; }
  void SetListColumns(const std::vector<std::string>&) override {}
  // Clearing empties the rows, so a later search replaces rather than appends to what an earlier
  // one listed.
  void ClearList() override { rows.clear(); }
  void AddRows(const std::vector<core::TextRow>& more) override {
    rows.insert(rows.end(), more.begin(), more.end());
  }
  std::vector<std::string> blocks;
  int selected = -1;
  std::string recordText, hex;
  std::vector<Row> rows;
};

// Runs the block search; nullptr when no block was found.
std::unique_ptr<core::AppState> SearchBlocks(Context& ctx, core::Ui& ui, const ScriptOptions& o,
                                             core::WproSession& session, PrintWproView& view) {
  // Any failure in opening, loading the script or finding blocks returns nullptr, so callers need
  // one check.
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return nullptr;
  if (!core::LoadWproScript(*state, session)) return nullptr;
  core::PlainDumpTab tab(*state);
  core::SearchWproBlocks(*state, session, tab, view);
  if (!session.BlocksFound) return nullptr;
  // The open state is handed back so wpro show can run its record search on the same drive and
  // session.
  return state;
}

int WproSearch(Context& ctx, const ScriptOptions& o) {
  CliUi ui;
  core::WproSession session;
  PrintWproView view;
  if (!SearchBlocks(ctx, ui, o, session, view)) return kExitFailure;
  std::vector<Row> rows;
  for (size_t i = 0; i < view.blocks.size(); ++i) {
    // Each block prints once, marked selected when its index equals the view's selection; a
    // selection of -1 marks none.
    rows.push_back({view.blocks[i], static_cast<int>(i) == view.selected ? "selected" : ""});
  }
  ctx.PrintRows(rows);
  return kExitOk;
}

int WproShow(Context& ctx, const ScriptOptions& o) {
  CliUi ui;
  core::WproSession session;
  PrintWproView view;
  auto state = SearchBlocks(ctx, ui, o, session, view);
  if (!state) return kExitFailure;
  int type = -1;
  for (size_t i = 0; i < session.types.size(); ++i) {
    // The first type with the given name is used.
    if (session.types[i].name == o.name && type < 0) type = static_cast<int>(i);
  }
  if (type < 0) {
    std::cerr << "No type named \"" << o.name << "\" in WPRO_Tool.ini\n";
    return kExitUsage;
  }
  // The first pass runs with false and fills session.records, which the --record check below
  // compares against.
  core::SearchWproInfo(*state, session, view, type, false);
  if (!o.record.empty()) {
    const int n = std::stoi(o.record);
    // --record counts from 1, as its check forbids 0, so 3 selects index 2; a number above the
    // record count is a usage error.
    if (n > static_cast<int>(session.records.size())) {
      std::cerr << core::format("--record %d: \"%s\" has %d records\n", n, o.name.c_str(),
                                static_cast<int>(session.records.size()));
      return kExitUsage;
    }
    session.selectedRecord = n - 1;
    core::SearchWproInfo(*state, session, view, type, true);
  }
  // An empty hex view means no record was shown, which counts as failure.
  if (view.hex.empty()) return kExitFailure;
  ctx.Status("Record " + view.recordText);
  ctx.PrintText(view.hex);
  ctx.PrintRows(view.rows);
  return kExitOk;
}

int Diagnose(Context& ctx, const ScriptOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) {
    // The flow still runs and reports that no drive was checked.
    state = NewState(ctx, ui);
    // Index -1 stands for no selected drive in the diagnosis that follows.
    state->SelectedDeviceIndex = -1;
  }
  core::PlainDumpTab tab(*state);
  core::LineList report;
  core::SsdDiagnosisOptions options;
  options.failStop = o.failStop;
  const uint32_t result = core::RunSsdDiagnosis(*state, tab, report, options);
  // The verdict line is appended after the report, and the exit code is 0 only for a result of 0.
  report.lines.push_back(core::DiagnosisVerdict(result));
  ctx.PrintText(Lines(report.lines));
  return result == 0 ? kExitOk : kExitFailure;
}

void AddDevice(CLI::App* cmd, ScriptOptions& o) {
  // Here device entries are limited to 0 to 7.
  cmd->add_option("--device", o.device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, 7));
}

}  // namespace

void RegisterScriptCommands(Registry& r) {
  // One options object is shared by all the subcommands below and kept alive by each callback's
  // copy of the shared_ptr.
  auto o = std::make_shared<ScriptOptions>();

  CLI::App* fa = r.app.add_subcommand("fa", "FA commands of FA/FA_Tool.ini");
  // fa, like wpro below, needs exactly one subcommand; a bare fa is a usage error.
  fa->require_subcommand(1);
  CLI::App* list = fa->add_subcommand("list", "List the commands: name and opcode/sub-opcode");
  list->callback([&r, o] { r.exitCode = FaList(r.ctx, *o); });
  CLI::App* run = fa->add_subcommand(
      "run", "Send one command; print the reply's hex view and its decoded rows");
  run->add_option("name", o->name, "The command's name as fa list shows it")->required();
  run->add_option("--param", o->params, "NAME=VALUE for a parameter (decimal or 0x hex)");
  run->add_option("--length", o->length, "Data length in sectors (0 to 2048)")
      ->check(DecimalField(0, 2048));
  run->add_option("--file", o->file, "Data-out commands: the file whose bytes are sent")
      ->check(CLI::ExistingFile);
  run->add_flag("--yes", o->yes, "Confirm sending a data-out command's data to the drive");
  AddDevice(run, *o);
  run->callback([&r, o] { r.exitCode = FaRun(r.ctx, *o); });

  CLI::App* wpro = r.app.add_subcommand("wpro", "WPRO records of the firmware's system blocks");
  wpro->require_subcommand(1);
  CLI::App* search = wpro->add_subcommand(
      "search", "Find the WPRO blocks (key order; the last is selected) into ./WPROBuff");
  AddDevice(search, *o);
  search->callback([&r, o] { r.exitCode = WproSearch(r.ctx, *o); });
  CLI::App* show = wpro->add_subcommand(
      "show", "Search, then show the last page of a type of WPRO/WPRO_Tool.ini (or --record N)");
  show->add_option("type", o->name, "The type's name, as WPRO_Tool.ini names it")->required();
  show->add_option("--record", o->record, "The record to show, from 1")
      ->check(DecimalField(1, core::kWproMaxCandidates * 1024ull));
  AddDevice(show, *o);
  show->callback([&r, o] { r.exitCode = WproShow(r.ctx, *o); });

  CLI::App* diagnose = r.app.add_subcommand(
      "diagnose", "Run the SSD health check; exit 0 for PASS, 1 for any failure or no drive");
  diagnose->add_flag("--fail-stop", o->failStop, "Stop Flow(Fail): end at the first failing step");
  AddDevice(diagnose, *o);
  diagnose->callback([&r, o] { r.exitCode = Diagnose(r.ctx, *o); });
}

}  // namespace talvo::cli
