// WPRO information: the firmware keeps its own records (system log, SMART table, other pages) in
// its write-protected system blocks. The block search finds every WPRO block through a DBS dump
// of the system area, keeps a DPS dump of each in the folder "WPROBuff" (indexed by
// "WPROInfo.ini"), and then shows the pages of one information type of "WPRO/WPRO_Tool.ini":
// located in the chosen block's dump, read from flash, shown as hex and decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/scripts/script_files.h"
#include "core/shell/app_state.h"
#include "core/util/ini_file.h"

namespace talvo::core {

constexpr const char* kWproFolder = "WPRO";
constexpr const char* kWproScriptName = "WPRO_Tool.ini";
constexpr const char* kWproBuffFolder = "WPROBuff";
constexpr const char* kWproInfoName = "WPROInfo.ini";
// More types or candidates than these are ignored (the first ones are kept).
constexpr int kWproMaxTypes = 1024;
constexpr int kWproMaxCandidates = 8192;

struct WproType {
  std::string name = "Unknow";
  int32_t typeId = 0;  // page kind (spare byte 0) of the pages holding this type
  int32_t dataLengthSec = 0;
  std::string decodeFile = "Unknow";
  int32_t parsingType = 0;  // 1 = SMART data, otherwise the decoding file
};

std::vector<WproType> ParseWproScript(const IniFile& ini);

// What the page shows; the window implements it with its controls, the command line in memory.
class WproView {
 public:
  virtual ~WproView() = default;
  virtual void SetSearchCaption(const std::string& text) = 0;  // BTN_WPROInfo_SearchDBS
  virtual void ShowIndexSection(bool visible) = 0;             // GB_WPROInfo_WPROIndexSection
  virtual void SetIndexSectionCaption(const std::string& text) = 0;
  virtual void ClearBlocks() = 0;  // CMBB_WPROInfo_BLKList
  virtual void AddBlock(const std::string& text) = 0;
  virtual void SelectBlock(int index) = 0;
  // CMBB_WPROInfo_Record_List: the record numbers and the selected item.
  virtual void SetRecords(const std::vector<std::string>& records, int selected) = 0;
  virtual void SetRecordText(const std::string& text) = 0;  // STIC_WPROInfo_Record
  virtual void SetResultText(const std::string& text) = 0;  // STIC_WPROResult
  virtual bool RawChecked() = 0;                            // CHKB_RawData
  virtual void SetRaw(bool enabled, bool checked) = 0;
  virtual void SetHexView(const std::string& text) = 0;  // MM_ShowWPROInfo_Data ("" empties)
  // LV_ShowWPROInfo_Data: columns (equal widths), then rows.
  virtual void SetListColumns(const std::vector<std::string>& captions) = 0;
  virtual void ClearList() = 0;
  virtual void AddRows(const std::vector<TextRow>& rows) = 0;
  // Follows AddRows: the record the rows were decoded from and the bytes of each row.
  virtual void SetRowBytes(std::span<const uint8_t> /*record*/,
                           const std::vector<ByteRanges>& /*rows*/) {}
};

// The search state of the main window's unit, plus the type table and the matching records.
struct WproSession {
  std::vector<WproType> types;
  int32_t currentBlock = 0;
  std::string currentDpsFile;
  bool BlocksFound = false;
  std::vector<uint32_t> records;  // record numbers of the matching pages (file offset / 64)
  int selectedRecord = -1;
};

// LoadWproScript: false (after the message box) when the script is missing.
bool LoadWproScript(AppState& state, WproSession& session);

// SearchWproBlocks (BTN_WPROInfo_SearchDBS).
void SearchWproBlocks(AppState& state, WproSession& session, DumpTab& tab, WproView& view);

// SelectWproBlock: the block at `listIndex` of the block list becomes the current one; then the
// selected type (-1 = none) is searched.
void SelectWproBlock(AppState& state, WproSession& session, WproView& view, int listIndex,
                     int type);

// SearchWproInfo for type index `type` (-1 = none selected). Scan mode lists every matching page
// of the current block's dump and shows the last; record mode shows the selected record.
void SearchWproInfo(AppState& state, WproSession& session, WproView& view, int type,
                    bool recordMode);

// StepWproRecord: the previous (up) or next record, not beyond either end, shown in record mode.
void StepWproRecord(AppState& state, WproSession& session, WproView& view, int type, bool up);

// Empties the folder: everything inside it goes, links included, but a link is removed itself and
// never followed, so nothing outside the folder is touched. A link at the folder's own name is
// replaced by a real folder. False when the folder cannot be made empty and present.
bool ResetWproBuff(const std::string& folder);

}  // namespace talvo::core
