// Save Info: reads every visible page of the selected drive and keeps all of its reports in a new
// dated folder ("LogInfoRB_MMDD_NNNN"), with the device information panel (AP_DetailInfo.txt) and
// report.json (the panel and every page's rows, for labs that ingest these folders by script).
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/bad_block_diagnosis.h"
#include "core/report/page_report.h"
#include "core/shell/app_state.h"
#include "core/shell/read_tab.h"
#include "core/shell/tab_sheet.h"

namespace talvo::core {

constexpr int kSaveInfoFolderNumbers = 1000;

// Creates the first free folder "LogInfoRB_%02d%02d_%04d" (month, day, 0 to 999) inside
// `parent` and returns its name. nullopt when all 1000 of the day exist (an earlier report is
// never written over) or the folder cannot be made; `error` then says why.
std::optional<std::string> CreateSaveInfoFolder(const std::string& parent, int month, int day,
                                                std::string& error);

// The pages Save Info reads, in its order: the pages 0 to 19 with a reader (Flash Diagnosis,
// Orphan Info and Read FFU Info after them), then RDT Info; only visible pages. Pages 20 to 24
// (scripts, merge, PMIC) are never read by it.
std::vector<int> SaveInfoPages(const std::array<bool, kTabPageCount>& visible);

// The pages TabSheet.ini shows for the selected drive (as the window narrows them by code mode).
std::array<bool, kTabPageCount> VisiblePagesOf(const AppState& state);

// Where the pages Save Info reads show what they read; a null view is read into memory only.
struct SaveInfoViews {
  ReadTabView* pages = nullptr;
  DiagnosisView* diagnosis = nullptr;
  LineSink* orphan = nullptr;
  RowSink* ffu = nullptr;
  LineSink* rdtResult = nullptr;
  LineSink* rdtSetting = nullptr;
  RowSink* rdtRows = nullptr;
};

struct SaveInfoRequest {
  std::string parent;  // where the dated folder is made
  std::array<bool, kTabPageCount> visible{};
  std::vector<std::string>
      deviceInfo;           // MM_DeviceInfo before the reads (Read Flash ID rewrites it)
  std::string toolVersion;  // for report.json
  std::tm date{};           // local date and time of the save
  SaveInfoViews views;
};

struct SaveInfoResult {
  bool folderMade = false;
  std::string folder;                // the folder's path (parent + name)
  std::vector<std::string> written;  // file names inside the folder, in writing order
  // Pages whose read failed: their files are left out, except Flash Diagnosis's when only its
  // run-time table failed (what was read is kept).
  std::vector<int> failedPages;
  std::vector<std::string> failedFiles;  // "name: reason" of files that could not be written
  bool cancelled = false;                // Cancel stopped it between pages
  std::string error;                     // why no folder was made
  bool Succeeded() const {
    return folderMade && failedPages.empty() && failedFiles.empty() && !cancelled;
  }
};

// SaveAllInfo (BTN_SaveInfo): one long operation; progress per page through state.ui, Cancel
// honoured between pages (what was written stays). A page whose read fails is listed and its
// files are not written (they would hold another page's or an old result). The final status
// "Save Log successful" and box "Save Log finish!" are shown only when everything was saved;
// otherwise the box lists what is missing.
SaveInfoResult SaveAllInfo(AppState& state, const SaveInfoRequest& request);

// The local date and time now.
std::tm LocalNow();

}  // namespace talvo::core
