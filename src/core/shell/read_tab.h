// Reading an information page: fetch the page's data from the drive (or from the tables the scan
// filled), render it raw as a hex dump and decode it into rows. The window only shows what comes
// back through ReadTabView; the CLI and tests can read pages the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// Page indexes this unit knows by name.
enum PageIndex : int {
  kPageReadFlashId = 0,
  kPageIdentifyTable = 1,
  kPageSmartData = 2,
  kPageCardInfo = 3,
  kPageEraseCount = 4,
  kPageCidOption = 5,
  kPageMarkBadInfo = 10,
  kPageErrorLog = 13,
  kPageHwRegister = 18,
  kPageFaCmd = 20,
  kPageWproInfo = 24,
};

// What a page's rows were decoded from, for views that show rows beside their bytes: the records
// (record 0 is the one the raw view shows) and, for each row of the list in order, its bytes.
struct RowBytes {
  std::vector<std::vector<uint8_t>> records;
  std::vector<ByteRanges> rows;
  std::vector<std::string> names;  // what each record is, where a page has more than one
};

// What a page shows. Memo texts keep the hex dump's CR LF line ends.
class ReadTabView {
 public:
  virtual ~ReadTabView() = default;
  virtual void ClearMemo(int page) = 0;
  virtual void SetMemo(int page, const std::string& text) = 0;
  virtual void ClearList(int page) = 0;
  virtual void AddRows(int page, const std::vector<TextRow>& rows) = 0;
  // The HW register page shows both views while it reads.
  virtual void ShowMemoAndList(int page) = 0;
  virtual void SetMarkBadTotal(const std::string& text) = 0;
  virtual bool MarkBadBypassChecked() = 0;
  // The device information panel, rewritten by the Read Flash ID page.
  virtual std::string DeviceInfoText() = 0;
  virtual void SetDeviceInfoText(const std::string& text) = 0;
  // The script pages (FA CMD, WPRO Info) load their scripts into their own lists.
  virtual void ReadScriptPage(int /*page*/) {}
  // Follows AddRows when the rows came from a record: where each row's bytes lie.
  virtual void SetRowBytes(int /*page*/, const RowBytes& /*bytes*/) {}
};

// A page kept in memory instead of shown: for the command line, reports and tests.
class CapturedPage : public ReadTabView {
 public:
  void ClearMemo(int) override { memo.clear(); }
  void SetMemo(int, const std::string& text) override { memo = text; }
  void ClearList(int) override {
    rows.clear();
    rowBytes = {};
  }
  void AddRows(int, const std::vector<TextRow>& more) override {
    rows.insert(rows.end(), more.begin(), more.end());
  }
  void ShowMemoAndList(int) override {}
  void SetMarkBadTotal(const std::string& text) override { markBadTotal = text; }
  bool MarkBadBypassChecked() override { return markBadBypass; }
  std::string DeviceInfoText() override { return deviceInfo; }
  void SetDeviceInfoText(const std::string& text) override { deviceInfo = text; }
  void SetRowBytes(int, const RowBytes& bytes) override { rowBytes = bytes; }

  std::string memo, markBadTotal, deviceInfo;
  std::vector<TextRow> rows;
  RowBytes rowBytes;
  bool markBadBypass = false;
};

// True for the pages ReadTab has a reader for.
bool PageHasReader(int page);

// Reads and shows one page; reports through state.ui (status texts and the clear timer).
void ReadTab(AppState& state, int page, ReadTabView& view);

// Replaces every line of `panelText` that contains "System Operation Flag:" by the flag line
// the Read Flash ID page writes (closing with ")", where the panel's own line closes with " )").
std::string RewriteSystemOperationFlag(const std::string& panelText, uint8_t flag);

// The erase-count list: one row per block from `firstBlock` up to the entry count held at byte
// 16384 (clamped to 8192); entries are signed 16-bit, -1 is a bad block. `length` bounds every
// read of `buffer`.
std::vector<TextRow> EraseCountRows(const uint8_t* buffer, size_t length, uint16_t firstBlock);
// The same rows with the bytes of each entry.
RowList EraseCountRowList(const uint8_t* buffer, size_t length, uint16_t firstBlock);

}  // namespace talvo::core
