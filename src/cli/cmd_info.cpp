// talvo-cli info: reads one information page of a drive as the window's Read Data does, and prints
// its decoded list (rows) or, with --raw or on a page that has no list, its hex view.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/report/page_report.h"
#include "core/shell/read_tab.h"
#include "core/shell/tab_sheet.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

// Options of the info command. page is the text as typed, resolved by PageNumber, and at most one
// save path may be set.
struct InfoOptions {
  std::string page;
  int device = 0;
  bool raw = false;
  bool bypass = false;
  std::string saveBin, saveTxt;  // --save-bin / --save-txt: the page's own writer, to this file
};

// Each byte is passed to tolower as unsigned char, so bytes above 127 are converted correctly.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A page is named by its index, by its internal name (as TabSheet.ini names it) or by the caption
// the window shows on its tab ("Smart Info"), in any letter case.
int PageNumber(const std::string& text) {
  // One or two digits are read as an index, with out-of-range values giving -1. Longer text, even
  // all digits, is matched against names and captions.
  if (!text.empty() && text.size() <= 2 && std::all_of(text.begin(), text.end(), ::isdigit)) {
    const int n = std::stoi(text);
    return n < core::kPageCount ? n : -1;
  }
  const std::string wanted = Lower(text);
  for (int i = 0; i < core::kPageCount; ++i) {
    // The first page whose name or caption equals the text, ignoring case, is chosen.
    if (wanted == Lower(core::TabNames[i]) || wanted == Lower(core::TabCaptions[i])) return i;
  }
  return -1;
}

int RunInfo(Context& ctx, const InfoOptions& o) {
  const int page = PageNumber(o.page);
  // An unknown or unreadable page is a usage error. The message lists each readable page with its
  // index and name, and its caption in quotes when it differs.
  if (page < 0 || !core::PageHasReader(page)) {
    std::string readable;
    for (int i = 0; i < core::kPageCount; ++i) {
      if (!core::PageHasReader(i)) continue;
      readable += core::format("\n  %d  %s", i, core::TabNames[i]);
      if (std::string(core::TabNames[i]) != core::TabCaptions[i]) {
        readable += core::format(" (\"%s\")", core::TabCaptions[i]);
      }
    }
    std::cerr << "No page reader for '" << o.page << "'; pages that can be read:" << readable
              << "\n";
    return kExitUsage;
  }
  // The save checks come before the drive is opened, so a page that keeps no such file is refused
  // without touching a drive.
  if (!o.saveBin.empty() && !core::PageHasBinaryFile(page)) {
    std::cerr << "--save-bin: page " << page << " (" << core::TabNames[page]
              << ") keeps no binary file\n";
    return kExitUsage;
  }
  if (!o.saveTxt.empty() && !core::PageHasTextFile(page)) {
    std::cerr << "--save-txt: page " << page << " (" << core::TabNames[page]
              << ") keeps no text file\n";
    return kExitUsage;
  }
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::CapturedPage view;
  view.markBadBypass = o.bypass;
  core::ReadTab(*state, page, view);
  // Any status containing "fail" is a failure, even after the view was filled.
  if (ui.status.find("fail") != std::string::npos) return kExitFailure;
  // When saving, only the rows go to the page's writer and nothing is printed. A non-empty error
  // text means the save failed.
  if (!o.saveBin.empty() || !o.saveTxt.empty()) {
    core::PageShown shown;
    shown.rows = view.rows;
    const bool bin = !o.saveBin.empty();
    const std::string& path = bin ? o.saveBin : o.saveTxt;
    const std::string error = bin ? core::WritePageBinary(*state, page, shown, path)
                                  : core::WritePageText(*state, page, shown, path);
    if (!error.empty()) {
      std::cerr << "Save " << path << " fail: " << error << "\n";
      return kExitFailure;
    }
    ctx.Status("Written: " + path);
    return kExitOk;
  }
  if (!view.markBadTotal.empty() && !ctx.json) std::cout << "Total: " << view.markBadTotal << "\n";
  // --raw, or a page with no decoded rows, prints the hex view instead.
  if (o.raw || view.rows.empty()) {
    ctx.PrintText(view.memo);
  } else {
    ctx.PrintRows(view.rows, view.rowBytes.rows);
  }
  return kExitOk;
}

}  // namespace

void RegisterInfoCommands(Registry& r) {
  auto o = std::make_shared<InfoOptions>();
  CLI::App* info = r.app.add_subcommand(
      "info", "Read one information page of a drive (as Read Data does) and print it");
  info->add_option("--page", o->page,
                   "Page index, name or tab caption (\"Smart Data\", \"Smart Info\", ...)")
      ->required();
  info->add_option("--device", o->device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, core::kMaxDevices - 1));
  info->add_flag("--raw", o->raw, "Print the page's hex view instead of its list");
  info->add_flag("--bypass", o->bypass, "Mark Bad Info: leave out TLC read ECC failures");
  CLI::Option* bin =
      info->add_option("--save-bin", o->saveBin,
                       "Save the page's raw record to FILE (as \"Save To BIN File\" does)");
  info->add_option("--save-txt", o->saveTxt,
                   "Save the page's list as its fixed-column text table to FILE (as \"Save To TXT "
                   "File\" does)")
      ->excludes(bin);
  // ctx and exitCode are captured by reference into the Registry, and the options through the
  // shared_ptr.
  info->callback([&ctx = r.ctx, &exitCode = r.exitCode, o] { exitCode = RunInfo(ctx, *o); });
}

}  // namespace talvo::cli
