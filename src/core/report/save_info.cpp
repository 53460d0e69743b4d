/*
 * Runs Save Info. It makes a new numbered folder for the date, reads each visible page in turn and
 * writes that page's binary and text files there, then writes the device panel text and a
 * report.json of every page's outcome. While it runs, the state's Ui is swapped for SaveInfoUi,
 * which drops nested long-operation and progress calls and flags failure statuses. The readers
 * write into Tee sinks, which keep a copy in memory and also feed the window's views when views
 * are given. ReadPage picks a dedicated reader for the diagnosis, orphan, FFU and RDT pages and
 * ReadTab for the rest, filling a PageShown that the page_report tables turn into files.
 */
#include "core/report/save_info.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/flash/erase_count.h"
#include "core/flash/ffu_info.h"
#include "core/flash/orphan_info.h"
#include "core/flash/rdt_info.h"
#include "core/report/page_json.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

// Pages with their own readers and sinks; SaveInfoPages puts them after the ReadTab pages.
constexpr int kPageDiagnosis = 8;
constexpr int kPageOrphan = 17;
constexpr int kPageFfu = 19;
constexpr int kPageRdt = 25;

// Joins lines with LF and adds no trailing LF: {"a","b"} gives "a\nb", and an empty list gives an
// empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Matches "fail" anywhere, ignoring case, so "Read FAIL" and "Failed" both count. The two exact
// messages are compared case-sensitively.
bool IsFailureStatus(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("fail") != std::string::npos || text == "No device!" ||
         text == "Function no supported";
}

// The person's Ui while Save Info runs: the reads it calls are long operations of their own,
// whose begin and end would give the window back (and clear Cancel) in the middle of the save,
// and whose progress would fight the save's own; those are kept out. Status texts are watched
// for a read's failure.
class SaveInfoUi : public ForwardingUi {
 public:
  explicit SaveInfoUi(Ui& outer) : ForwardingUi(outer) {}
  void SetStatus(const std::string& text) override {
    // The flag is sticky: once a failing status is seen it stays set until ResetFailure, so a
    // later success status in the same read cannot hide it. The text still reaches the window.
    failed_ = failed_ || IsFailureStatus(text);
    outer_.SetStatus(text);
  }
  // Nested progress and long-operation calls are swallowed; SaveAllInfo drives both on the outer
  // Ui directly.
  void SetProgress(int) override {}
  void BeginLongOperation() override {}
  void EndLongOperation() override {}

  void ResetFailure() { failed_ = false; }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// A page read into memory and, when the window gave one, shown on its page as well.
class TeePage : public CapturedPage {
 public:
  explicit TeePage(ReadTabView* shown) : shown_(shown) {}
  void ClearMemo(int page) override {
    CapturedPage::ClearMemo(page);
    if (shown_) shown_->ClearMemo(page);
  }
  void SetMemo(int page, const std::string& text) override {
    CapturedPage::SetMemo(page, text);
    if (shown_) shown_->SetMemo(page, text);
  }
  void ClearList(int page) override {
    CapturedPage::ClearList(page);
    if (shown_) shown_->ClearList(page);
  }
  void AddRows(int page, const std::vector<TextRow>& more) override {
    CapturedPage::AddRows(page, more);
    if (shown_) shown_->AddRows(page, more);
  }
  // The in-memory copy has no separate show step, so only the window is told.
  void ShowMemoAndList(int page) override {
    if (shown_) shown_->ShowMemoAndList(page);
  }
  void SetRowBytes(int page, const RowBytes& bytes) override {
    CapturedPage::SetRowBytes(page, bytes);
    if (shown_) shown_->SetRowBytes(page, bytes);
  }
  void SetMarkBadTotal(const std::string& text) override {
    CapturedPage::SetMarkBadTotal(text);
    if (shown_) shown_->SetMarkBadTotal(text);
  }
  bool MarkBadBypassChecked() override {
    // With a window, the bypass choice comes from its check box; without one, from the captured
    // markBadBypass field.
    return shown_ ? shown_->MarkBadBypassChecked() : markBadBypass;
  }
  std::string DeviceInfoText() override {
    // When there is a window, its panel text is returned, so each read sees the panel as the
    // person sees it.
    return shown_ ? shown_->DeviceInfoText() : CapturedPage::DeviceInfoText();
  }
  void SetDeviceInfoText(const std::string& text) override {
    CapturedPage::SetDeviceInfoText(text);
    if (shown_) shown_->SetDeviceInfoText(text);
  }
  // Clears only the memo, rows, row bytes and Mark Bad total; the captured panel text is left as
  // it is.
  void Reset() {
    memo.clear();
    rows.clear();
    rowBytes = {};
    markBadTotal.clear();
  }

 private:
  ReadTabView* shown_;
};

class TeeDiagnosis : public CapturedDiagnosis {
 public:
  explicit TeeDiagnosis(DiagnosisView* shown) : shown_(shown) {}
  void HideProgramPage() override {
    CapturedDiagnosis::HideProgramPage();
    if (shown_) shown_->HideProgramPage();
  }
  void SetDieItems(const std::vector<std::string>& items) override {
    CapturedDiagnosis::SetDieItems(items);
    if (shown_) shown_->SetDieItems(items);
  }
  // Save Info's bar counts pages; the read's own count of bitmap rows would take it over.
  void ShowProgress(int) override {}
  void SetProgress(int) override {}
  void SetCell(int grid, int column, int row, const std::string& text) override {
    CapturedDiagnosis::SetCell(grid, column, row, text);
    if (shown_) shown_->SetCell(grid, column, row, text);
  }
  void ClearLists() override {
    CapturedDiagnosis::ClearLists();
    if (shown_) shown_->ClearLists();
  }
  void AddRows(int list, std::vector<TextRow> rows) override {
    // The window gets a copy first, because the captured side then takes the rows by move.
    if (shown_) shown_->AddRows(list, rows);
    CapturedDiagnosis::AddRows(list, std::move(rows));
  }

 private:
  DiagnosisView* shown_;
};

class TeeLines : public LineList {
 public:
  explicit TeeLines(LineSink* shown) : shown_(shown) {}
  void Clear() override {
    LineList::Clear();
    if (shown_) shown_->Clear();
  }
  void AddLine(std::string_view line) override {
    LineList::AddLine(line);
    if (shown_) shown_->AddLine(line);
  }
  // The update brackets matter only to the window; the in-memory list has nothing to batch.
  void BeginUpdate() override {
    if (shown_) shown_->BeginUpdate();
  }
  void EndUpdate() override {
    if (shown_) shown_->EndUpdate();
  }

 private:
  LineSink* shown_;
};

class TeeRows : public RowList {
 public:
  explicit TeeRows(RowSink* shown) : shown_(shown) {}
  void Clear() override {
    RowList::Clear();
    if (shown_) shown_->Clear();
  }
  void AddRow(TextRow columns) override {
    // The row is copied to the window before it is moved into the in-memory list.
    if (shown_) shown_->AddRow(columns);
    RowList::AddRow(std::move(columns));
  }

 private:
  RowSink* shown_;
};

// Swaps the state's Ui for the duration of the save.
class ScopedUi {
 public:
  // The previous Ui pointer comes back when this object leaves scope, on every return path after
  // it is made.
  ScopedUi(AppState& state, Ui& ui) : state_(state), saved_(state.ui) { state.ui = &ui; }
  ~ScopedUi() { state_.ui = saved_; }

 private:
  AppState& state_;
  Ui* saved_;
};

// Only the diagnosis page can return kPartly. A page read through ReadTab counts as failed on any
// failure status.
enum class PageRead { kDone, kPartly, kFailed };

PageRead Outcome(bool ok) { return ok ? PageRead::kDone : PageRead::kFailed; }

// Reads one page into `shown`.
PageRead ReadPage(AppState& state, int page, const SaveInfoViews& views, TeePage& tee,
                  SaveInfoUi& ui, PageShown& shown) {
  // Each page starts with the failure flag clear, so one page's failure is not charged to the
  // next.
  ui.ResetFailure();
  switch (page) {
    case kPageDiagnosis: {
      TeeDiagnosis view(views.diagnosis);
      WriteDiagnosisGridHeaders(view);
      DiagnosisCounters counters;
      // The grids and lists are copied out before the count is checked, so a failed read still
      // leaves its partial data in shown for the JSON entry.
      const size_t files = DiagnosisRead(state, counters, view).size();
      shown.grids = view.grids;
      shown.lists = view.lists;
      // The three bitmaps make the page; the run-time table may fail on its own (boot code has
      // none), leaving that grid at zeros: the files are kept and the failure listed.
      if (files != 3) return PageRead::kFailed;
      return ui.Failed() ? PageRead::kPartly : PageRead::kDone;
    }
    case kPageOrphan: {
      TeeLines memo(views.orphan);
      const bool ok = ShowOrphanInfo(state, memo);
      shown.memo = memo.lines;
      return Outcome(ok);
    }
    case kPageFfu: {
      TeeRows rows(views.ffu);
      const bool ok = ReadFfuInfo(state, rows).Succeeded();
      shown.rows = rows.rows;
      return Outcome(ok);
    }
    case kPageRdt: {
      TeeLines result(views.rdtResult), setting(views.rdtSetting);
      TeeRows rows(views.rdtRows);
      const bool ok = ReadRdtInfo(state, result, setting, rows);
      shown.rdtResult = result.lines;
      shown.rdtSetting = setting.lines;
      shown.rows = rows.rows;
      return Outcome(ok);
    }
    default:
      // The same tee serves every ReadTab page, so Reset keeps one page's rows and memo from
      // carrying into the next read.
      tee.Reset();
      ReadTab(state, page, tee);
      shown.rows = tee.rows;
      shown.rowBytes = tee.rowBytes.rows;
      shown.memo = SplitLines(tee.memo);
      // ReadTab's return value is not used; success is judged only from the status texts seen
      // during the read.
      return Outcome(!ui.Failed());
  }
}

std::string IsoDate(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  return format("%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r writes into the local t instead of shared static storage.
  localtime_r(&now, &t);
  return t;
}

std::optional<std::string> CreateSaveInfoFolder(const std::string& parent, int month, int day,
                                                std::string& error) {
  const std::string base = parent.empty() ? "." : parent;
  // The name is two-digit month and day, then a four-digit number, so n = 12 gives the suffix
  // _0012. An existing folder moves on to the next number, and any other mkdir error stops at
  // once. Only the name is returned, without the parent.
  for (int n = 0; n < kSaveInfoFolderNumbers; ++n) {
    const std::string name = format("LogInfoRB_%02d%02d_%04d", month, day, n);
    // mkdir takes the name and tells whether it was free in one step, so two saves never share
    // a folder.
    if (::mkdir((base + "/" + name).c_str(), 0777) == 0) return name;
    if (errno != EEXIST) {
      error = format("Cannot create folder %s/%s: %s", base.c_str(), name.c_str(),
                     std::strerror(errno));
      return std::nullopt;
    }
  }
  error = format(
      "All %d report folders of %02d/%02d already exist in %s: move or remove some of them, "
      "earlier reports are not written over.",
      kSaveInfoFolderNumbers, month, day, base.c_str());
  return std::nullopt;
}

std::vector<int> SaveInfoPages(const std::array<bool, kTabPageCount>& visible) {
  std::vector<int> pages;
  // ReadTab pages come first, in ascending order, skipping the dedicated-reader pages and any page
  // without a reader. Pages above kPageFfu get in only through the list below, which holds RDT.
  for (int page = 0; page <= kPageFfu; ++page) {
    if (page == kPageDiagnosis || page == kPageOrphan || page == kPageFfu) continue;
    if (visible[page] && PageHasReader(page)) pages.push_back(page);
  }
  // Dedicated pages are added in this fixed order whenever visible, with no PageHasReader check.
  for (int page : {kPageDiagnosis, kPageOrphan, kPageFfu, kPageRdt}) {
    if (visible[page]) pages.push_back(page);
  }
  return pages;
}

std::array<bool, kTabPageCount> VisiblePagesOf(const AppState& state) {
  // Visibility combines TabSheet.ini in the program folder with the selected device's code mode
  // and flash ID table. With no valid selection it falls back to kCodeModeIsp and a null table.
  std::array<int32_t, kTabEnabledSlots> enabled{};
  LoadTabSheet(state.programFolder + "/TabSheet.ini", enabled);
  const int s = state.SelectedDeviceIndex;
  const bool valid = s >= 0 && s < kMaxDevices;
  return PageVisibilityForDevice(enabled, valid ? state.CodeModes[s] : kCodeModeIsp,
                                 valid ? state.FlashIdTables[s].data() : nullptr);
}

SaveInfoResult SaveAllInfo(AppState& state, const SaveInfoRequest& request) {
  SaveInfoResult result;
  Ui& outer = *state.ui;
  if (state.SelectedDeviceIndex < 0 || state.SelectedDeviceIndex >= kMaxDevices) {
    // Nothing to read: no folder of empty reports.
    result.error = "No device!";
    outer.SetStatus(result.error);
    outer.StartStatusClearTimer();
    return result;
  }
  // The folder is made before any read, so a folder error ends the save with nothing read. Month
  // and day come from the request's date.
  std::optional<std::string> name = CreateSaveInfoFolder(request.parent, request.date.tm_mon + 1,
                                                         request.date.tm_mday, result.error);
  if (!name) {
    outer.MessageBox(result.error, "Error", MsgIcon::Error);
    return result;
  }
  // folderMade is set before any read, so the result names the folder even when later steps fail.
  result.folderMade = true;
  result.folder = (request.parent.empty() ? std::string(".") : request.parent) + "/" + *name;

  // Pumps events before each file so the window stays responsive. Each failure is collected with
  // its reason, and the save goes on.
  auto write = [&](const std::string& file, const void* data, size_t size) {
    outer.PumpEvents();
    if (std::string error = WriteWholeFile(result.folder + "/" + file, data, size);
        !error.empty()) {
      result.failedFiles.push_back(file + ": " + error);
    } else {
      result.written.push_back(file);
    }
  };

  // From here the readers' Ui calls go through SaveInfoUi, while the progress, status and cancel
  // checks below use outer directly.
  SaveInfoUi ui(outer);
  ScopedUi scoped(state, ui);
  // This is begun on outer because SaveInfoUi drops nested begin and end calls; the
  // EndLongOperation below is its match.
  outer.BeginLongOperation();
  TeePage tee(request.views.pages);
  tee.deviceInfo = Joined(request.deviceInfo);

  nlohmann::json pagesJson = nlohmann::json::array();
  const std::vector<int> pages = SaveInfoPages(request.visible);
  for (size_t i = 0; i < pages.size(); ++i) {
    // Cancel is checked only between pages, so the page being read finishes. After a cancel, the
    // panel file and report.json are still written.
    if (outer.StopRequested()) {
      result.cancelled = true;
      break;
    }
    const int page = pages[i];
    outer.SetStatus(format("Save Info: %s (%zu/%zu)", TabCaptions[page], i + 1, pages.size()));
    // Progress is shown before page i is read: with four pages it shows 0, 25, 50 and 75, then 100
    // after the loop.
    outer.SetProgress(static_cast<int>(100 * i / pages.size()));
    outer.PumpEvents();
    PageShown shown;
    const PageRead read = ReadPage(state, page, request.views, tee, ui, shown);
    // Every page read gets an entry, failed or not, with its outcome and whatever rows it left in
    // shown.
    pagesJson.push_back({{"index", page},
                         {"name", TabNames[page]},
                         {"caption", TabCaptions[page]},
                         {"read", read == PageRead::kDone     ? "done"
                                  : read == PageRead::kPartly ? "partly"
                                                              : "failed"},
                         {"rows", PageJson(page, shown)}});
    if (read != PageRead::kDone) result.failedPages.push_back(page);
    // A failed page writes no files, while a partly read one still writes what it holds.
    if (read == PageRead::kFailed) continue;
    for (const BinaryPart& part : SaveInfoBinaryParts(state, page)) {
      write(part.name, part.data, part.size);
    }
    // SaveEraseCount writes the erase-count text into the folder; an empty return counts as not
    // written.
    if (page == kPageEraseCount) {
      if (SaveEraseCount(state, &result.folder).empty()) {
        result.failedFiles.push_back("EraseCnt.txt: not written");
      } else {
        result.written.push_back("EraseCnt.txt");
      }
    }
    for (const TextPart& part : SaveInfoTextParts(page, shown)) {
      write(part.name, part.text.data(), part.text.size());
    }
  }
  outer.SetProgress(100);

  // The panel as it stands after the reads: Read Flash ID rewrites its flag line.
  const std::vector<std::string> panel = SplitLines(tee.DeviceInfoText());
  const std::string detail = MemoText(panel);
  write("AP_DetailInfo.txt", detail.data(), detail.size());

  // report.json lists failed pages by name and failed files with their reasons. It is written
  // last, so it includes the failures of every file before it, AP_DetailInfo.txt among them.
  nlohmann::json failedPages = nlohmann::json::array();
  for (int page : result.failedPages) failedPages.push_back(TabNames[page]);
  const nlohmann::json report = {
      {"tool", "Talvo Tools"},         {"version", request.toolVersion},
      {"date", IsoDate(request.date)}, {"folder", *name},
      {"panel", LinesJson(panel)},     {"pages", pagesJson},
      {"failed_pages", failedPages},   {"failed_files", result.failedFiles},
      {"cancelled", result.cancelled}};
  const std::string json = DumpJson(report) + "\n";
  write("report.json", json.data(), json.size());

  outer.EndLongOperation();
  // Succeeded decides between the plain finish message and the warning that lists what is missing.
  if (result.Succeeded()) {
    outer.SetStatus("Save Log successful");
    outer.MessageBox("Save Log finish!", "Message", MsgIcon::Information);
    return result;
  }
  // What is missing is said, never passed over as a finished save.
  std::string missing;
  if (result.cancelled) missing += "\nCancelled: the pages after the last one saved were not read.";
  for (int page : result.failedPages) {
    missing += page == kPageDiagnosis
                   ? format("\nRead of %s failed in part: its files hold what was read.",
                            TabCaptions[page])
                   : format("\nRead of %s failed: its files were not written.", TabCaptions[page]);
  }
  for (const std::string& file : result.failedFiles) missing += "\nNot written: " + file;
  outer.SetStatus(result.cancelled ? "Save Log cancelled" : "Save Log incomplete");
  outer.MessageBox(
      format("Save Log finish with missing files in %s:%s", result.folder.c_str(), missing.c_str()),
      "Warning", MsgIcon::Warning);
  return result;
}

}  // namespace talvo::core
