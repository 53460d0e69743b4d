// The WPRO Info page: the block search, the block / type / record choice, and the page read from
// the chosen WPRO block as a hex view or decoded list.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/scripts/wpro_info.h"
#include "core/shell/app_state.h"
#include "gui/row_bytes_view.h"
#include "gui/script_pages.h"

namespace talvo::gui {

// Inherits core::WproView privately. Only code that receives *this from the page, namely the core
// functions called in the handlers, can reach the view overrides. The public methods are the
// handlers that the constructor connects to the widgets.
class TWproInfoPage : public QWidget, private core::WproView {
  Q_OBJECT
 public:
  // rawData is stored as a pointer and is not owned by the page. dbsDps is only used to build
  // dumpTab_.
  TWproInfoPage(core::AppState& state, QCheckBox* rawData, TDbsDpsPage* dbsDps,
                QWidget* parent = nullptr);

  void LoadWproScript();  // Read Data on this page
  void BTN_WPROInfo_SearchDBSClick();
  void CMBB_WPROInfo_BLKListChange();
  // A type change runs a search that is not in record mode, the same as the Search Info button.
  void CMBB_WPROInfo_TypeListChange() { SearchInfo(false); }
  void CMBB_WPROInfo_Record_ListChange();
  void BTN_WPROInfo_SearchClick() { SearchInfo(false); }
  void UDwn_WPROInfo_RecordIdxClick(bool up);
  void PrepareOnPageChange();

  // Gives read-only access to the state kept across the core calls.
  const core::WproSession& Session() const { return session_; }

  QPushButton* BTN_WPROInfo_SearchDBS = nullptr;
  QGroupBox* GB_WPROInfo_WPROIndexSection = nullptr;
  QComboBox* CMBB_WPROInfo_BLKList = nullptr;
  QComboBox* CMBB_WPROInfo_TypeList = nullptr;
  QComboBox* CMBB_WPROInfo_Record_List = nullptr;
  QWidget* UDwn_WPROInfo_RecordIdx = nullptr;
  QToolButton* UDwn_WPROInfo_RecordIdx_Up = nullptr;
  QToolButton* UDwn_WPROInfo_RecordIdx_Down = nullptr;
  QLabel* STIC_WPROInfo_Record = nullptr;
  QLabel* STIC_WPROResult = nullptr;
  QPushButton* BTN_WPROInfo_Search = nullptr;
  QPlainTextEdit* MM_ShowWPROInfo_Data = nullptr;
  QTreeWidget* LV_ShowWPROInfo_Data = nullptr;
  TRowBytesView* LV_ShowWPROInfo_Data_Bytes = nullptr;  // the list beside the record's bytes

 private:
  // The shared search path: it calls the core search with the current type index, then applies the
  // raw/decoded visibility.
  void SearchInfo(bool recordMode);
  void ApplyRawVisibility();
  // core::WproView
  void SetSearchCaption(const std::string& text) override;
  void ShowIndexSection(bool visible) override;
  void SetIndexSectionCaption(const std::string& text) override;
  void ClearBlocks() override;
  void AddBlock(const std::string& text) override;
  void SelectBlock(int index) override;
  void SetRecords(const std::vector<std::string>& records, int selected) override;
  void SetRecordText(const std::string& text) override;
  void SetResultText(const std::string& text) override;
  bool RawChecked() override;
  void SetRaw(bool enabled, bool checked) override;
  void SetHexView(const std::string& text) override;
  void SetListColumns(const std::vector<std::string>& captions) override;
  void ClearList() override;
  void AddRows(const std::vector<core::TextRow>& rows) override;
  void SetRowBytes(std::span<const uint8_t> record,
                   const std::vector<core::ByteRanges>& rows) override;

  core::AppState& state_;
  // The raw-data checkbox is read by RawChecked and ApplyRawVisibility and written by SetRaw.
  QCheckBox* rawData_;
  // Built from the TDbsDpsPage pointer and passed to core::SearchWproBlocks.
  TScriptDumpTab dumpTab_;
  // Holds the loaded types, the chosen record and the other state the core functions read and
  // update between calls.
  core::WproSession session_;
};

}  // namespace talvo::gui
