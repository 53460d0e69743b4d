// The main window: the device strip, the page control PC_Main with its 26 pages, and the status
// strip. Widgets carry their control names as objectName; handlers keep the control + event names.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <memory>
#include <string>

#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"
#include "core/shell/read_tab.h"
#include "gui/qt_ui.h"
#include "gui/row_bytes_view.h"
#include "gui/status_strip.h"

namespace talvo::gui {

class TSetupForm;
class TRs232Page;
class TFlashRwPage;
class TDbsDpsPage;
class TFlashDiagnosisPage;
class TM_Distribution;
class TMEraseCount_Analyze;
class TEraseCountButtons;
class TLbaRwPage;
class TMemRwPage;
class TMicrocodePage;
class TPmicPage;
class TL2pPage;
class TChunkEccPage;
class TMergeS2TPage;
class TFaCmdPage;
class TWproInfoPage;
class TSsdDiagnosisPage;
class TFfuInfoPage;
class TRdtInfoPage;
class TOrphanInfoPage;
class TBootButtons;
class TPageReports;
class TTraceView;

// Page captions and page objectNames by page index.
extern const std::array<const char*, core::kPageCount> kPageCaptions;
extern const std::array<const char*, core::kPageCount> kPageObjectNames;

// The window title built from the compiled-in version and internal name.
QString MainWindowTitle();
// The About box's text: the program's name, version and build.
QString AboutText();

class TMainForm : public QMainWindow, private core::ReadTabView {
  Q_OBJECT
 public:
  TMainForm(core::OsDevice& os, std::string programFolder, QWidget* parent = nullptr);
  ~TMainForm() override;

  core::AppState& State() { return *state_; }
  QtUi& Ui() { return ui_; }
  TSetupForm* SetupForm() { return setupForm_; }

  // --- start-up and the device strip
  void FormCreate();
  void BTN_ScanDeviceClick();
  void ChB_EnableATAPassThruClick() { BTN_ScanDeviceClick(); }
  void ChB_EnableLockDevClick() { BTN_ScanDeviceClick(); }
  void CMBB_DeviceListChange();
  void RefreshDeviceInfo();

  // --- busy state and status strip
  void BeginLongOperation();
  void EndLongOperation();
  void BTN_CancelClick();
  void BTN_SaveInfoClick();
  uint8_t StopRequested() const { return state_->StopRequested; }
  void SetStatusText(const QString& text);
  void StartStatusClearTimer();
  void TM_StatusBarClearTimer();
  QProgressBar* ProcessBar() const { return processBar_; }

  // --- page reading
  void BTN_ReadDataClick();
  void ReadTab(int page);
  void PC_MainChange();
  void CHKB_RawDataClick();
  void CHK_MarkBad_BypassTLCECCFailClick();
  void Label30DblClick();
  void LV_IdentifyTableClick();
  void About1Click();

  // The page index PC_Main treats as active. Kept apart from QTabWidget's current index because
  // the active page may be a hidden one (a TabSheet.ini naming only hidden pages).
  int ActivePageIndex() const { return activePage_; }
  // Makes a page active without running the page-change handler (only a user's tab click does).
  void SetActivePage(int page);
  bool IsPageVisible(int page) const;
  // The next shown page from `from` in direction `step` (+1 or -1), wrapping; -1 when none.
  int NextVisiblePage(int from, int step) const;

 protected:
  // Ctrl+Tab and Ctrl+Shift+Tab on the page control move between shown pages only.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct RawPair {
    QWidget* memo = nullptr;
    QWidget* list = nullptr;
    QWidget* index = nullptr;  // index panel shown with the memo, where the page has one
  };

  void BuildDeviceStrip(QWidget* parent);
  void BuildPages();
  void BuildStatusStrip(QWidget* central);
  QWidget* Page(int index) const { return pages_[index]; }
  void SetPageVisible(int page, bool visible);
  void ApplyRawVisibility(int page, bool raw);
  void ApplyTabSheet();
  void ShowDevicePanel(const core::DeviceInfoPanel& panel);
  QPlainTextEdit* Memo(int page) const;
  QTreeWidget* List(int page) const;

  // core::ReadTabView
  void ClearMemo(int page) override;
  void SetMemo(int page, const std::string& text) override;
  void ClearList(int page) override;
  void AddRows(int page, const std::vector<std::vector<std::string>>& rows) override;
  void ShowMemoAndList(int page) override;
  void SetMarkBadTotal(const std::string& text) override;
  bool MarkBadBypassChecked() override;
  std::string DeviceInfoText() override;
  void SetDeviceInfoText(const std::string& text) override;
  void ReadScriptPage(int page) override;
  void SetRowBytes(int page, const core::RowBytes& bytes) override;

  QtUi ui_;
  std::unique_ptr<core::AppState> state_;
  int activePage_ = 0;
  bool programmaticPageChange_ = false;

 public:
  // Controls, named as the window names them.
  QWidget* GB_DeviceSelect = nullptr;
  QComboBox* CMBB_DeviceList = nullptr;
  QPushButton* BTN_ScanDevice = nullptr;
  QCheckBox* ChB_EnableATAPassThru = nullptr;
  QCheckBox* ChB_EnableLockDev = nullptr;
  QPlainTextEdit* MM_DeviceInfo = nullptr;
  QPushButton* BTN_SaveInfo = nullptr;
  QPushButton* BTN_ResetCPU = nullptr;
  QPushButton* BTN_DLMPISP = nullptr;
  QPushButton* BTN_ROMDEBUG = nullptr;
  QCheckBox* ChB_LoadRomDgInfoFromMP = nullptr;
  QPushButton* BTN_ReadData = nullptr;
  QTabWidget* PC_Main = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  QFrame* PN_StatusBar = nullptr;
  QLabel* LB_StatusBar = nullptr;
  QCheckBox* CHKB_RawData = nullptr;
  QPushButton* BTN_Cancel = nullptr;
  QTimer* TM_StatusBarClear = nullptr;
  QAction* MenuExit = nullptr;
  QAction* MenuAbout = nullptr;
  QAction* MenuTrace = nullptr;    // View > Trace (Ctrl+Shift+T): shows the Trace view
  TTraceView* TraceView = nullptr;  // the command trace dock

  // Information pages.
  QPlainTextEdit* MM_ReadFlashID = nullptr;
  QPlainTextEdit* MM_IdentifyTable = nullptr;
  QTreeWidget* LV_IdentifyTable = nullptr;
  QPlainTextEdit* MM_SmartInfo = nullptr;
  QTreeWidget* LV_SmartInfo = nullptr;
  QPlainTextEdit* MM_CardInfo = nullptr;
  QTreeWidget* LV_CardInfo = nullptr;
  QPlainTextEdit* MM_EraseCount = nullptr;
  QTreeWidget* LV_EraseCount = nullptr;
  QPlainTextEdit* MM_CidOption = nullptr;
  QTreeWidget* LV_CidOption = nullptr;
  QTreeWidget* LV_MarkBadInfo = nullptr;
  QLabel* Label30 = nullptr;
  QLineEdit* EDT_TtlMarkBadCount = nullptr;
  QCheckBox* CHK_MarkBad_BypassTLCECCFail = nullptr;
  QPlainTextEdit* MM_ReadErrorLog = nullptr;
  QTreeWidget* LV_ReadErrorLog = nullptr;
  QPlainTextEdit* MM_HWRegOption = nullptr;
  QTreeWidget* LV_HWRegOption = nullptr;

  // The RS232 page, inside TS_RS232.
  TRs232Page* Rs232Page = nullptr;
  // The flash pages, inside TS_FlashRW and TS_DbsDps.
  TFlashRwPage* FlashRwPage = nullptr;
  TDbsDpsPage* DbsDpsPage = nullptr;
  // The Flash Diagnosis page, inside TS_FlashDiagnosis; the wear chart windows and the Erase
  // Count page's buttons.
  TFlashDiagnosisPage* FlashDiagnosisPage = nullptr;
  TM_Distribution* DistributionWindow = nullptr;
  TMEraseCount_Analyze* EraseCountAnalyzeWindow = nullptr;
  TEraseCountButtons* EraseCountButtons = nullptr;
  // The host-level pages, inside TS_MicroCode, TS_LBARW, TS_MEMRW and TS_PMIC_Setting.
  TMicrocodePage* MicrocodePage = nullptr;
  TLbaRwPage* LbaRwPage = nullptr;
  TMemRwPage* MemRwPage = nullptr;
  TPmicPage* PmicPage = nullptr;
  // Where data lives: inside TS_L2P, TS_ChunkEcc and TS_Merge_S2T.
  TL2pPage* L2pPage = nullptr;
  TChunkEccPage* ChunkEccPage = nullptr;
  TMergeS2TPage* MergeS2TPage = nullptr;
  // The script pages, inside TS_FA_CMD, TS_SSDDiagnosis and TS_WPRO_INFO.
  TFaCmdPage* FaCmdPage = nullptr;
  TSsdDiagnosisPage* SsdDiagnosisPage = nullptr;
  TWproInfoPage* WproInfoPage = nullptr;
  // The firmware's own records, inside TS_ReadFFUInfo and TS_RDT_INFO.
  TFfuInfoPage* FfuInfoPage = nullptr;
  TRdtInfoPage* RdtInfoPage = nullptr;
  TOrphanInfoPage* OrphanInfoPage = nullptr;
  // The handlers of Reset CPU, MP ISP and ROM Debug.
  TBootButtons* BootButtons = nullptr;
  // The pages' save menus and Save Info.
  TPageReports* PageReports = nullptr;

 private:
  // Controls whose feature is not built yet: never enabled (the busy state's end included).
  bool Available(QWidget* w) const { return !notYetAvailable_.contains(w); }
  QList<QWidget*> notYetAvailable_;
  int shownTab_ = -1;  // the tab on show, to tell which way a keyboard change went
  QProgressBar* processBar_ = nullptr;
  std::array<QWidget*, core::kPageCount> pages_{};
  std::array<RawPair, core::kPageCount> rawPairs_{};
  // Pages whose decoded list can show its record's bytes beside it.
  std::array<TRowBytesView*, core::kPageCount> rowViews_{};
  TSetupForm* setupForm_ = nullptr;
};

}  // namespace talvo::gui
