/*
 * Builds the main window from top to bottom: the device strip, a tab widget with one page per
 * index in kPageObjectNames, and the status strip. It also wires each control to its handler and
 * implements the callbacks through which core::ReadTab fills a page's memo, list and row views.
 * Construction order matters: the status strip supplies CHKB_RawData and the progress bar, and the
 * settings dialog and DBS/DPS page must exist before the pages that use them. activePage_ is the
 * page being read and shownTab_ is the tab on screen. These two differ when the active page is
 * hidden, and the tab-change handlers keep them consistent. state_ holds the state shared with the
 * core: the selected drive, per-page raw flags and the stop flag.
 */
#include "gui/main_form.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "core/decode/hex_dump_view.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/decode/string_table.h"
#include "core/settings/app_settings.h"
#include "core/shell/device_panel.h"
#include "core/shell/scan_devices.h"
#include "core/shell/tab_sheet.h"
#include "core/util/format.h"
#include "gui/boot_buttons.h"
#include "gui/chunk_ecc_page.h"
#include "gui/dbs_dps_page.h"
#include "gui/fa_cmd_page.h"
#include "gui/ffu_info_page.h"
#include "gui/flash_diagnosis_page.h"
#include "gui/flash_rw_page.h"
#include "gui/host_rw_page.h"
#include "gui/l2p_page.h"
#include "gui/merge_s2t_page.h"
#include "gui/microcode_page.h"
#include "gui/orphan_info_page.h"
#include "gui/page_reports.h"
#include "gui/pmic_page.h"
#include "gui/rdt_info_page.h"
#include "gui/rs232_page.h"
#include "gui/setup_form.h"
#include "gui/ssd_diagnosis_page.h"
#include "gui/trace_view.h"
#include "gui/wear_charts.h"
#include "gui/widgets.h"
#include "gui/wpro_info_page.h"

namespace talvo::gui {

// Both arrays are indexed by page number. BuildPages adds tab i with caption i and object name i,
// so tab index, pages_ index and rawPairs_ index all mean the same page.
const std::array<const char*, core::kPageCount> kPageCaptions = core::TabCaptions;

const std::array<const char*, core::kPageCount> kPageObjectNames = {
    "TS_ReadFlashID", "TS_IdentifyTable", "TS_SmartInfo",   "TS_CardInfo",     "TS_EraseCount",
    "TS_CidOption",   "TS_ChunkEcc",      "TS_FlashRW",     "TS_FlashDiagnosis", "TS_DbsDps",
    "TS_MarkBadInfo", "TS_L2P",           "TS_MicroCode",   "TabSheet1",       "TS_LBARW",
    "TS_MEMRW",       "TS_RS232",         "TS_OrphanInfo",  "TS_HWReg",        "TS_ReadFFUInfo",
    "TS_FA_CMD",      "TS_Merge_S2T",     "TS_SSDDiagnosis", "TS_PMIC_Setting", "TS_WPRO_INFO",
    "TS_RDT_INFO"};

// Version parts and the internal name come from build-time macros. FormCreate applies this as the
// final title.
QString MainWindowTitle() {
  return QString::fromStdString(core::format("Talvo Tools V%d.%d.%d_QN5870RB_CH_%s",
                                             TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR,
                                             TALVO_VERSION_PATCH, TALVO_INTERNAL_NAME));
}

namespace {

// A flat list with no tree decorations that selects whole rows. widths sets only the first
// widths.size() columns. For example, {350, 130, 130} on the four SMART columns leaves "Raw data"
// at its default width.
QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& columns,
                     const std::vector<int>& widths = {}) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHeaderLabels(columns);
  for (size_t i = 0; i < widths.size(); ++i) list->setColumnWidth(static_cast<int>(i), widths[i]);
  return list;
}

// The fixed column header shown above a memo whose text has its header line removed. The label
// uses the memo's font and its text offset, so header and rows line up character for character.
QWidget* NewIndexPanel(QWidget* parent, const char* name, QPlainTextEdit* memo) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  auto* layout = new QVBoxLayout(panel);
  // Frame width plus document margin is where the memo's first character starts, so the header
  // label is pushed in by the same amount.
  int inset = memo->frameWidth() + static_cast<int>(memo->document()->documentMargin());
  layout->setContentsMargins(inset, 0, 0, 0);
  layout->setSpacing(0);
  auto* caption = new QLabel("Raw:", panel);
  // Built from the header's data and explicit size as Latin-1, so it needs no terminator. It uses
  // the memo's font, so each header column sits over the matching dump column.
  auto* header = new QLabel(QString::fromLatin1(core::kHexDumpIndexHeader.data(),
                                          static_cast<qsizetype>(core::kHexDumpIndexHeader.size())),
                              panel);
  header->setFont(memo->font());
  layout->addWidget(caption);
  layout->addWidget(header);
  return panel;
}

// A label that reports double clicks (the advance-mode prompt opens on one).
class TDblClickLabel : public QLabel {
 public:
  TDblClickLabel(const QString& text, QWidget* parent, std::function<void()> onDoubleClick)
      : QLabel(text, parent), onDoubleClick_(std::move(onDoubleClick)) {}

 protected:
  // The base handler runs first and then the callback. A label made with an empty callback behaves
  // like a plain QLabel.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QLabel::mouseDoubleClickEvent(event);
    if (onDoubleClick_) onDoubleClick_();
  }

 private:
  std::function<void()> onDoubleClick_;
};

}  // namespace

// AppState receives the OS device, the ui_ adapter built over this window, and the program folder
// moved in. From here on, the folder is read through state_->programFolder.
TMainForm::TMainForm(core::OsDevice& os, std::string programFolder, QWidget* parent)
    : QMainWindow(parent),
      ui_(*this),
      state_(std::make_unique<core::AppState>(os, ui_, std::move(programFolder))) {
  setObjectName("TMainForm");
  setWindowTitle("Talvo Tools");
  resize(1180, 780);

  auto* menu = menuBar();
  menu->setObjectName("MainMenu1");
  QMenu* file = menu->addMenu("&File");
  // Where dumps, reports and captures land (an installed program's is the user's own folder):
  // named in the item's tip and opened in the file manager.
  QAction* showFolder = file->addAction("Program &Folder");
  showFolder->setObjectName("ProgramFolder1");
  const QString folder = QString::fromStdString(state_->programFolder);
  showFolder->setStatusTip(folder);
  showFolder->setToolTip(folder);
  // The path is captured by value. If the desktop cannot open it, the user is at least told where
  // the folder is.
  connect(showFolder, &QAction::triggered, this, [this, folder] {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
      ui_.MessageBox(("The program's folder is " + folder).toStdString(), "Message",
                     core::MsgIcon::Information, core::MsgButtons::Ok);
    }
  });
  // Exit closes the window (it is disabled while a long operation runs).
  MenuExit = file->addAction("E&xit");
  MenuExit->setObjectName("Exit1");
  connect(MenuExit, &QAction::triggered, this, &QWidget::close);
  MenuAbout = menu->addAction("&About");
  MenuAbout->setObjectName("About1");
  connect(MenuAbout, &QAction::triggered, this, &TMainForm::About1Click);
  // The command trace: a dock at the bottom, closed (and recording nothing) until asked for.
  TraceView = new TTraceView(ui_, this);
  addDockWidget(Qt::BottomDockWidgetArea, TraceView);
  TraceView->hide();
  MenuTrace = TraceView->toggleViewAction();
  MenuTrace->setText("&Trace");
  MenuTrace->setObjectName("Trace1");
  MenuTrace->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
  QMenu* view = new QMenu("&View", menu);
  view->setObjectName("View1");
  view->addAction(MenuTrace);
  // Inserting before About places View between File and About in the menu bar.
  menu->insertMenu(MenuAbout, view);

  auto* central = new QWidget(this);
  central->setObjectName("MainPanel");
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 2);
  // BuildDeviceStrip assigns GB_DeviceSelect, so it must run before that pointer is added to the
  // layout.
  BuildDeviceStrip(central);
  layout->addWidget(GB_DeviceSelect);

  PC_Main = new QTabWidget(central);
  PC_Main->setObjectName("PC_Main");
  PC_Main->setUsesScrollButtons(true);
  layout->addWidget(PC_Main, 1);
  // BuildPages creates L2pPage, the list and memo pages, and every rawPairs_ entry that the later
  // constructor steps rely on.
  BuildPages();

  // BuildStatusStrip puts its widgets into StatusBar1, so the bar must exist first. The strip
  // creates processBar_, CHKB_RawData and BTN_Cancel, which later steps use.
  StatusBar1 = new TStatusBar(central);
  layout->addWidget(StatusBar1);
  BuildStatusStrip(central);

  // A single-shot 2000 ms timer. Each StartStatusClearTimer call restarts it, and on timeout the
  // status label is cleared.
  TM_StatusBarClear = new QTimer(this);
  TM_StatusBarClear->setObjectName("TM_StatusBarClear");
  TM_StatusBarClear->setInterval(2000);
  TM_StatusBarClear->setSingleShot(true);
  connect(TM_StatusBarClear, &QTimer::timeout, this, &TMainForm::TM_StatusBarClearTimer);

  connect(BTN_ScanDevice, &QPushButton::clicked, this, &TMainForm::BTN_ScanDeviceClick);
  connect(ChB_EnableATAPassThru, &QCheckBox::clicked, this,
          &TMainForm::ChB_EnableATAPassThruClick);
  connect(ChB_EnableLockDev, &QCheckBox::clicked, this, &TMainForm::ChB_EnableLockDevClick);
  // activated is emitted only when the user picks an item. BTN_ScanDeviceClick sets the index in
  // code and then calls CMBB_DeviceListChange itself.
  connect(CMBB_DeviceList, &QComboBox::activated, this, [this] { CMBB_DeviceListChange(); });
  connect(BTN_Cancel, &QPushButton::clicked, this, &TMainForm::BTN_CancelClick);
  connect(BTN_ReadData, &QPushButton::clicked, this, &TMainForm::BTN_ReadDataClick);
  // toggled also fires for setChecked made in code. PC_MainChange relies on this so that setting
  // the box runs CHKB_RawDataClick.
  connect(CHKB_RawData, &QCheckBox::toggled, this, [this] { CHKB_RawDataClick(); });
  connect(CHK_MarkBad_BypassTLCECCFail, &QCheckBox::toggled, this,
          [this] { CHK_MarkBad_BypassTLCECCFailClick(); });
  connect(LV_IdentifyTable, &QTreeWidget::itemClicked, this, [this] { LV_IdentifyTableClick(); });
  // When the active page is a hidden one, the tab on show is not the active page: a click on it
  // changes the page even though the tab widget's current index stays the same.
  connect(PC_Main, &QTabWidget::tabBarClicked, this, [this](int index) {
    // This is the case where the active page is hidden and the tab on show is still current. A
    // click on that tab changes no index, so it is taken here as a request to make that tab the
    // active page.
    if (index < 0 || index != PC_Main->currentIndex() || index == activePage_) return;
    activePage_ = index;
    PC_MainChange();
  });
  connect(PC_Main, &QTabWidget::currentChanged, this, [this](int index) {
    // Changes made by SetPageVisible and SetActivePage only record the tab on show; they never
    // read a page.
    if (programmaticPageChange_ || index < 0) {
      shownTab_ = index;
      return;
    }
    if (!PC_Main->isTabVisible(index)) {
      // This Qt's tab bar lets arrow keys and the wheel land on a hidden page: go on, the way
      // the change went, to the next shown one.
      int diff = index - shownTab_;
      const int n = PC_Main->count();
      if (diff > n / 2) diff -= n;
      if (diff < -n / 2) diff += n;
      const int next = NextVisiblePage(index, diff >= 0 ? 1 : -1);
      if (next >= 0 && next != shownTab_) {
        PC_Main->setCurrentIndex(next);
      } else {
        SetActivePage(activePage_);  // nowhere else to go: back to the page on show
      }
      return;
    }
    shownTab_ = index;
    activePage_ = index;
    PC_MainChange();
  });
  // Lets eventFilter turn Ctrl+Tab into a move that skips hidden tabs.
  PC_Main->installEventFilter(this);

  // The settings dialog lives as long as the window and is shown again on every use.
  setupForm_ = new TSetupForm(state_->FlashChCe, state_->FlashOption, this);
  BootButtons = new TBootButtons(*this);

  // The two flash pages open the settings dialog, so they are built once it exists.
  for (int page : {7, 9}) {
    auto* l = new QVBoxLayout(pages_[page]);
    l->setContentsMargins(4, 4, 4, 4);
    if (page == 7) {
      FlashRwPage = new TFlashRwPage(*state_, setupForm_, PC_Main, pages_[page]);
      FlashRwPage->l2pList = L2pPage->LV_L2P;
      l->addWidget(FlashRwPage, 1);
    } else {
      DbsDpsPage = new TDbsDpsPage(*state_, setupForm_, pages_[page]);
      l->addWidget(DbsDpsPage, 1);
    }
  }

  {  // 8 Flash Diagnosis; the chart windows, made once at start; the Erase Count page's buttons
    auto* l = new QVBoxLayout(pages_[8]);
    l->setContentsMargins(4, 4, 4, 4);
    // The Flash Diagnosis page shares the status strip's progress bar. The distribution window is
    // given to the Flash RW page built just above.
    FlashDiagnosisPage = new TFlashDiagnosisPage(*state_, processBar_, pages_[8]);
    l->addWidget(FlashDiagnosisPage, 1);
    DistributionWindow = new TM_Distribution(ui_, this);
    EraseCountAnalyzeWindow = new TMEraseCount_Analyze(ui_, this);
    FlashRwPage->SetDistributionWindow(DistributionWindow);
    EraseCountButtons =
        new TEraseCountButtons(*state_, LV_EraseCount, EraseCountAnalyzeWindow, pages_[4]);
    // The cast relies on page 4's layout being the QVBoxLayout made in BuildPages. Inserting at 0
    // puts the buttons above the raw/decoded views.
    static_cast<QVBoxLayout*>(pages_[4]->layout())->insertWidget(0, EraseCountButtons);
  }

  // The host-level pages; the PMIC page's list and memo are its raw/decoded pair.
  auto host = [&](int page, QWidget* content) {
    auto* l = new QVBoxLayout(pages_[page]);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(content, 1);
  };
  MicrocodePage = new TMicrocodePage(*state_, pages_[12]);
  host(12, MicrocodePage);
  LbaRwPage = new TLbaRwPage(*state_, PC_Main, pages_[14]);
  host(14, LbaRwPage);
  MemRwPage = new TMemRwPage(*state_, PC_Main, pages_[15]);
  host(15, MemRwPage);
  PmicPage = new TPmicPage(*state_, CHKB_RawData, PC_Main, pages_[23]);
  host(23, PmicPage);
  // BuildPages has already applied the decoded view to every pair, so this pair, registered
  // afterwards, gets its decoded view applied here.
  rawPairs_[23] = {PmicPage->MM_ShowPMIC_Info, PmicPage->LV_ShowPMIC_Info, nullptr};
  ApplyRawVisibility(23, false);
  // The script pages drive the DBS / DPS page, so they come after it.
  for (int page : {20, 22, 24}) {
    auto* l = new QVBoxLayout(pages_[page]);
    l->setContentsMargins(4, 4, 4, 4);
    if (page == 20) {
      FaCmdPage = new TFaCmdPage(*state_, CHKB_RawData, pages_[page]);
      l->addWidget(FaCmdPage, 1);
      rawPairs_[page] = {FaCmdPage->MM_ShowFAData, FaCmdPage->LV_ShowFAData, nullptr};
    } else if (page == 22) {
      SsdDiagnosisPage = new TSsdDiagnosisPage(*state_, DbsDpsPage, pages_[page]);
      l->addWidget(SsdDiagnosisPage, 1);
    } else {
      WproInfoPage = new TWproInfoPage(*state_, CHKB_RawData, DbsDpsPage, pages_[page]);
      l->addWidget(WproInfoPage, 1);
      rawPairs_[page] = {WproInfoPage->MM_ShowWPROInfo_Data, WproInfoPage->LV_ShowWPROInfo_Data,
                         nullptr};
    }
  }

  // Every page is built: the save menus of their views, and Save Info.
  PageReports = new TPageReports(*this);
  PageReports->AttachMenus();
  connect(BTN_SaveInfo, &QPushButton::clicked, this, [this] { BTN_SaveInfoClick(); });
}

TMainForm::~TMainForm() = default;

// The left column holds the device combo box above a fixed-height read-only info memo. The right
// side is a two-column grid of buttons and checks, with a stretch row under them.
void TMainForm::BuildDeviceStrip(QWidget* parent) {
  auto* group = new QGroupBox("Device:", parent);
  group->setObjectName("GB_DeviceSelect");
  GB_DeviceSelect = group;
  auto* row = new QHBoxLayout(group);

  auto* left = new QVBoxLayout;
  CMBB_DeviceList = new QComboBox(group);
  CMBB_DeviceList->setObjectName("CMBB_DeviceList");
  CMBB_DeviceList->setMinimumWidth(320);
  MM_DeviceInfo = new QPlainTextEdit(group);
  MM_DeviceInfo->setObjectName("MM_DeviceInfo");
  MM_DeviceInfo->setReadOnly(true);
  MM_DeviceInfo->setFixedHeight(176);
  left->addWidget(CMBB_DeviceList);
  left->addWidget(MM_DeviceInfo);
  row->addLayout(left, 1);

  auto* buttons = new QGridLayout;
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(text, group);
    b->setObjectName(name);
    return b;
  };
  auto check = [&](const char* name, const char* text) {
    auto* c = new QCheckBox(text, group);
    c->setObjectName(name);
    return c;
  };
  BTN_ScanDevice = button("BTN_ScanDevice", "Rescan Device");
  ChB_EnableATAPassThru = check("ChB_EnableATAPassThru", "Send ATA PI");
  ChB_EnableLockDev = check("ChB_EnableLockDev", "Lock");
  BTN_SaveInfo = button("BTN_SaveInfo", "Save Info");
  BTN_ResetCPU = button("BTN_ResetCPU", "Reset CPU");
  BTN_DLMPISP = button("BTN_DLMPISP", "MP ISP");
  BTN_ROMDEBUG = button("BTN_ROMDEBUG", "ROM Debug");
  ChB_LoadRomDgInfoFromMP = check("ChB_LoadRomDgInfoFromMP", "Auto Load");
  BTN_ReadData = button("BTN_ReadData", "Read Data");
  buttons->addWidget(BTN_ScanDevice, 0, 0);
  buttons->addWidget(ChB_EnableATAPassThru, 1, 0);
  buttons->addWidget(ChB_EnableLockDev, 2, 0);
  buttons->addWidget(BTN_SaveInfo, 0, 1);
  buttons->addWidget(BTN_ResetCPU, 1, 1);
  buttons->addWidget(BTN_DLMPISP, 2, 1);
  buttons->addWidget(BTN_ROMDEBUG, 3, 1);
  buttons->addWidget(ChB_LoadRomDgInfoFromMP, 3, 0);
  // Stretching the empty fifth row keeps the four button rows packed at the top.
  buttons->setRowStretch(4, 1);
  row->addLayout(buttons);

  // A control whose feature is not built yet stays disabled and says so. MP ISP and ROM Debug
  // are offered for a drive in ROM code (see ShowDevicePanel).
  notYetAvailable_ = {};
  for (QWidget* w : notYetAvailable_) {
    w->setEnabled(false);
    w->setToolTip(QString("%1: not available yet").arg(static_cast<QPushButton*>(w)->text()));
  }
  // These are shown only when ShowDevicePanel finds a drive in ROM code. Read Data is never shown;
  // its handler is called directly from code.
  BTN_DLMPISP->setVisible(false);
  BTN_ROMDEBUG->setVisible(false);
  ChB_LoadRomDgInfoFromMP->setVisible(false);
  BTN_ReadData->setVisible(false);
}

// Tabs are added in index order, so tab index i is page i. Each page is created without a parent,
// and addTab reparents it into PC_Main.
void TMainForm::BuildPages() {
  for (int i = 0; i < core::kPageCount; ++i) {
    pages_[i] = new QWidget;
    pages_[i]->setObjectName(kPageObjectNames[i]);
    PC_Main->addTab(pages_[i], kPageCaptions[i]);
  }
  auto pageLayout = [&](int page) {
    auto* l = new QVBoxLayout(pages_[page]);
    l->setContentsMargins(4, 4, 4, 4);
    return l;
  };

  {  // 0 Read Flash ID: raw only
    auto* l = pageLayout(0);
    MM_ReadFlashID = NewMemo(pages_[0], "MM_ReadFlashID");
    l->addWidget(NewIndexPanel(pages_[0], "PN_ReadFlashIDIndex", MM_ReadFlashID));
    l->addWidget(MM_ReadFlashID, 1);
  }
  // A page that shows its record raw (memo, with the column index above it where it has one) or
  // decoded (list); the raw/decoded toggle switches between the two.
  auto rawAndDecoded = [&](int page, const char* memo, const char* indexPanel, const char* list,
                           const QStringList& columns, const std::vector<int>& widths,
                           QPlainTextEdit*& memoOut, QTreeWidget*& listOut) {
    auto* l = pageLayout(page);
    memoOut = NewMemo(pages_[page], memo);
    QWidget* index = indexPanel ? NewIndexPanel(pages_[page], indexPanel, memoOut) : nullptr;
    listOut = NewList(pages_[page], list, columns, widths);
    rowViews_[page] = new TRowBytesView(listOut, pages_[page]);
    if (index) l->addWidget(index);
    l->addWidget(memoOut, 1);
    l->addWidget(rowViews_[page], 1);
    rawPairs_[page] = {memoOut, listOut, index};
  };
  rawAndDecoded(1, "MM_IdentifyTable", "PN_ReadIDTableIndex", "LV_IdentifyTable",
                {"Item", "Description"}, {460}, MM_IdentifyTable, LV_IdentifyTable);
  rawAndDecoded(2, "MM_SmartInfo", "PN_ReadSmartTableIndex", "LV_SmartInfo",
                {"ID", "Current", "Worst", "Raw data"}, {350, 130, 130}, MM_SmartInfo,
                LV_SmartInfo);
  rawAndDecoded(3, "MM_CardInfo", nullptr, "LV_CardInfo", {"Item"}, {}, MM_CardInfo,
                LV_CardInfo);
  rawAndDecoded(4, "MM_EraseCount", "PN_EraseCountIndex", "LV_EraseCount",
                {"Block", "Erase Count"}, {160}, MM_EraseCount, LV_EraseCount);
  rawAndDecoded(5, "MM_CidOption", nullptr, "LV_CidOption", {"Item"}, {}, MM_CidOption,
                LV_CidOption);
  rawAndDecoded(13, "MM_ReadErrorLog", nullptr, "LV_ReadErrorLog", {"Item", "Value"}, {300},
                MM_ReadErrorLog, LV_ReadErrorLog);
  rawAndDecoded(18, "MM_HWRegOption", nullptr, "LV_HWRegOption", {"Item", "Description"}, {400},
                MM_HWRegOption, LV_HWRegOption);
  {  // 10 Mark Bad Info
    auto* l = pageLayout(10);
    auto* top = new QHBoxLayout;
    // A double click opens the advance-mode prompt. The bypass checkbox beside it stays hidden
    // until that prompt is passed.
    Label30 = new TDblClickLabel("Total Marked Bad Block Count: ", pages_[10],
                                 [this] { Label30DblClick(); });
    Label30->setObjectName("Label30");
    EDT_TtlMarkBadCount = new QLineEdit(pages_[10]);
    EDT_TtlMarkBadCount->setObjectName("EDT_TtlMarkBadCount");
    EDT_TtlMarkBadCount->setReadOnly(true);
    EDT_TtlMarkBadCount->setFixedWidth(90);
    CHK_MarkBad_BypassTLCECCFail = new QCheckBox("Bypass TLC Read ECC Fail", pages_[10]);
    CHK_MarkBad_BypassTLCECCFail->setObjectName("CHK_MarkBad_BypassTLCECCFail");
    CHK_MarkBad_BypassTLCECCFail->setVisible(false);
    top->addWidget(Label30);
    top->addWidget(EDT_TtlMarkBadCount);
    top->addSpacing(20);
    top->addWidget(CHK_MarkBad_BypassTLCECCFail);
    top->addStretch(1);
    l->addLayout(top);
    LV_MarkBadInfo = NewList(pages_[10], "LV_MarkBadInfo",
                             {"Block", "Page", "Fail Reason", "Intlv ref.CE(Log)", "CH (Log/Phy)",
                              "Plane", "Erase Counts", "CE ref.CE(Phy)/Die", "Temperature"},
                             {80, 80, 150, 130, 110, 60, 120, 150});
    rowViews_[10] = new TRowBytesView(LV_MarkBadInfo, pages_[10]);
    l->addWidget(rowViews_[10], 1);
  }
  {  // 6 Chunk ECC, 11 L2P mapping, 21 Merge S2T
    ChunkEccPage = new TChunkEccPage(*state_, pages_[6]);
    pageLayout(6)->addWidget(ChunkEccPage, 1);
    L2pPage = new TL2pPage(*state_, pages_[11]);
    pageLayout(11)->addWidget(L2pPage, 1);
    MergeS2TPage = new TMergeS2TPage(*state_, pages_[21]);
    pageLayout(21)->addWidget(MergeS2TPage, 1);
  }
  {  // 19 Read FFU Info, 25 RDT Info
    FfuInfoPage = new TFfuInfoPage(*state_, pages_[19]);
    pageLayout(19)->addWidget(FfuInfoPage, 1);
    RdtInfoPage = new TRdtInfoPage(*state_, pages_[25]);
    pageLayout(25)->addWidget(RdtInfoPage, 1);
  }
  {  // 17 Orphan Info
    OrphanInfoPage = new TOrphanInfoPage(*state_, pages_[17]);
    pageLayout(17)->addWidget(OrphanInfoPage, 1);
  }
  {  // 16 RS232
    auto* l = pageLayout(kPageRs232);
    Rs232Page = new TRs232Page(ui_, state_->programFolder, pages_[kPageRs232]);
    l->addWidget(Rs232Page, 1);
  }
  // Decoded view first on every page with a pair.
  for (int page = 0; page < core::kPageCount; ++page) {
    if (rawPairs_[page].list != nullptr) ApplyRawVisibility(page, false);
  }
}

void TMainForm::BuildStatusStrip(QWidget* central) {
  (void)central;
  // Status strip panels: 0 holds the message label, 1 the progress bar, and 2 the Raw Data
  // checkbox with the Cancel button next to it.
  PN_StatusBar = new QFrame(StatusBar1);
  PN_StatusBar->setObjectName("PN_StatusBar");
  auto* pl = new QHBoxLayout(PN_StatusBar);
  pl->setContentsMargins(2, 0, 2, 0);
  LB_StatusBar = new QLabel(PN_StatusBar);
  LB_StatusBar->setObjectName("LB_StatusBar");
  QFont bold = LB_StatusBar->font();
  bold.setBold(true);
  LB_StatusBar->setFont(bold);
  // With an Ignored horizontal policy, a long message is clipped instead of widening the strip.
  LB_StatusBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  pl->addWidget(LB_StatusBar);
  StatusBar1->AddToPanel(0, PN_StatusBar);

  // One progress bar in the platform's own style, beside the hints.
  processBar_ = new QProgressBar(StatusBar1);
  processBar_->setObjectName("ProcessBar");
  processBar_->setRange(0, 100);
  processBar_->setValue(0);
  processBar_->setFixedWidth(240);
  processBar_->setVisible(false);
  StatusBar1->AddToPanel(1, processBar_);

  CHKB_RawData = new QCheckBox("Raw Data", StatusBar1);
  CHKB_RawData->setObjectName("CHKB_RawData");
  StatusBar1->AddToPanel(2, CHKB_RawData);
  BTN_Cancel = new QPushButton("Cancel", StatusBar1);
  BTN_Cancel->setObjectName("BTN_Cancel");
  BTN_Cancel->setVisible(false);
  StatusBar1->AddToPanel(2, BTN_Cancel);
}

// --- start-up ------------------------------------------------------------------------------

void TMainForm::FormCreate() {
  // String.ini, like TabSheet.ini, is resolved against the program's folder.
  state_->StringTable = core::LoadStringTable(state_->programFolder + "/String.ini");
  // Applies TabSheet.ini's page set and active page before the first scan, so the scan's page
  // filtering works on the enabled pages.
  ApplyTabSheet();
  // Sets the flash option and CH/CE values that the settings dialog references.
  state_->FlashOption = 0xB5;
  state_->FlashChCe = 0;
  // The scan reads page 0 itself. The next call then reads activePage_ again.
  BTN_ScanDeviceClick();
  BTN_ReadDataClick();
  setWindowTitle(MainWindowTitle());
}

void TMainForm::ApplyTabSheet() {
  // TabSheet.ini is looked up in the program's folder rather than the current directory, so the
  // page set does not depend on where the program was started from.
  core::TabSheetResult result =
      core::LoadTabSheet(state_->programFolder + "/TabSheet.ini", state_->TabEnabled,
                         [this] { ui_.PumpEventsInLoop(); });
  // Each page's visibility comes from the loader's result. The active page is set only when the
  // loader names one, meaning activePage is 0 or more.
  for (int page = 0; page < core::kPageCount; ++page) SetPageVisible(page, result.visible[page]);
  if (result.activePage >= 0) SetActivePage(result.activePage);
}

// The flag makes currentChanged, raised when the current tab is hidden, only record the tab on
// show instead of reading a page.
void TMainForm::SetPageVisible(int page, bool visible) {
  programmaticPageChange_ = true;
  PC_Main->setTabVisible(page, visible);
  programmaticPageChange_ = false;
}

bool TMainForm::IsPageVisible(int page) const { return PC_Main->isTabVisible(page); }

// Walks up to n steps in direction step, wrapping around. For example, with n = 26, from 0 and
// step -1, the first index tried is ((0-1)%26+26)%26 = 25. At i = n the walk reaches from itself,
// and -1 means no tab is visible.
int TMainForm::NextVisiblePage(int from, int step) const {
  const int n = PC_Main->count();
  for (int i = 1; i <= n; ++i) {
    const int page = ((from + step * i) % n + n) % n;
    if (PC_Main->isTabVisible(page)) return page;
  }
  return -1;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PC_Main && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports Shift+Tab as Key_Backtab, so either Backtab or Shift marks a backward move.
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && (key->modifiers() & Qt::ControlModifier)) {
      const bool back =
          key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0;
      const int next = NextVisiblePage(PC_Main->currentIndex(), back ? -1 : 1);
      if (next >= 0 && next != PC_Main->currentIndex()) PC_Main->setCurrentIndex(next);
      // The key is consumed even when no other tab is visible, so the tab widget's own handling
      // never lands on a hidden tab.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// qVersion gives the Qt version in use at run time, not the one used for the build.
QString AboutText() {
  return QString::fromStdString(core::format(
      "Talvo Tools for Linux\nVersion %d.%d.%d\nBuild: %s (Qt %s)", TALVO_VERSION_MAJOR,
      TALVO_VERSION_MINOR, TALVO_VERSION_PATCH, TALVO_INTERNAL_NAME, qVersion()));
}

void TMainForm::About1Click() {
  ui_.MessageBox(AboutText().toStdString(), "About", core::MsgIcon::Information,
                 core::MsgButtons::Ok);
}

// activePage_ is always recorded, but the tab moves only if the page is visible. A hidden active
// page leaves the old tab on show, which is the case the tabBarClicked handler covers.
void TMainForm::SetActivePage(int page) {
  activePage_ = page;
  programmaticPageChange_ = true;
  if (PC_Main->isTabVisible(page)) PC_Main->setCurrentIndex(page);
  programmaticPageChange_ = false;
}

void TMainForm::BTN_ScanDeviceClick() {
  {
    // The list is emptied with signals blocked so that clearing raises no index-change handling.
    QSignalBlocker block(CMBB_DeviceList);
    CMBB_DeviceList->setCurrentIndex(-1);
    CMBB_DeviceList->clear();
  }
  // The two checkboxes are copied into the state before RescanDevices so that the rescan uses
  // them.
  state_->EnableAtaPassThru = ChB_EnableATAPassThru->isChecked();
  state_->EnableLockDev = ChB_EnableLockDev->isChecked();
  core::RescanResult scan = core::RescanDevices(*state_);

  {
    QSignalBlocker block(CMBB_DeviceList);
    for (const std::string& item : scan.items) CMBB_DeviceList->addItem(DriveText(item));
  }
  // With drives found, raw views start off with the checkbox disabled, and every page's remembered
  // raw flag is reset.
  if (state_->DeviceCount > 0) {
    ShowDevicePanel(scan.panel);
    PC_Main->setEnabled(true);
    CHKB_RawData->setChecked(false);
    CHKB_RawData->setEnabled(false);
    state_->RawViewFlags.fill(0);
  } else {
    state_->RawViewFlags.fill(0);
    // Rather than an empty panel: why no drive is listed, and what to do about it.
    QStringList lines;
    for (const std::string& line : core::NoDriveLines("talvo-tools --simulate")) {
      lines << DriveText(line);
    }
    MM_DeviceInfo->setPlainText(lines.join("\n\n"));
  }
  // Each entry's tooltip is the drive's description. CMBB_DeviceListChange later copies the
  // current entry's tooltip onto the box.
  for (int i = 0; i < CMBB_DeviceList->count(); ++i) {
    CMBB_DeviceList->setItemData(i, DriveText(core::DeviceToolTip(*state_, i)), Qt::ToolTipRole);
  }

  {
    QSignalBlocker block(CMBB_DeviceList);
    // The index comes from state_->SelectedDeviceIndex, so the change handler below normally finds
    // no new drive. It then only reapplies page visibility, because the panel already came from
    // the scan.
    CMBB_DeviceList->setCurrentIndex(state_->SelectedDeviceIndex);
  }
  CMBB_DeviceListChange();
  // After every rescan, page 0 becomes active and is read.
  SetActivePage(0);
  BTN_ReadDataClick();
  ui_.SetStatus("Scan device complete");
  ui_.StartStatusClearTimer();
}

void TMainForm::CMBB_DeviceListChange() {
  const int k = CMBB_DeviceList->currentIndex();
  // With no drive there is nothing to narrow the pages by; it counts as a drive without the
  // parameter magic, so only Read Flash ID (which says "No device!") and RS232 stay.
  const bool valid = k >= 0 && k < core::kMaxDevices;
  CMBB_DeviceList->setToolTip(valid ? CMBB_DeviceList->itemData(k, Qt::ToolTipRole).toString()
                                    : QString());
  const uint8_t mode = valid ? state_->CodeModes[k] : core::kCodeModeIsp;
  const uint8_t* flashId = valid ? state_->FlashIdTables[k].data() : nullptr;
  std::array<bool, core::kTabPageCount> visible =
      core::PageVisibilityForDevice(state_->TabEnabled, mode, flashId);
  for (int page = 0; page < core::kPageCount; ++page) {
    // Pages that TabSheet.ini disables keep the visibility ApplyTabSheet gave them; device
    // filtering never shows them.
    if (state_->TabEnabled[page] == 0) continue;
    SetPageVisible(page, visible[page]);
  }
  // Lets the tab bar process the visibility changes before page 0 is made active.
  ui_.PumpEvents();
  SetActivePage(0);
  // Only a change of drive refreshes the info panel and rereads page 0. Picking the same drive
  // again only reapplies visibility.
  if (k != state_->SelectedDeviceIndex) {
    state_->SelectedDeviceIndex = k;
    RefreshDeviceInfo();
    SetActivePage(0);
    BTN_ReadDataClick();
  }
}

void TMainForm::RefreshDeviceInfo() {
  // The core builds the panel, warns about ROM code and rebuilds the population maps.
  ShowDevicePanel(core::RefreshDeviceInfo(*state_));
}

void TMainForm::ShowDevicePanel(const core::DeviceInfoPanel& panel) {
  QStringList lines;
  for (const std::string& line : panel.lines) lines << DriveText(line);
  MM_DeviceInfo->setPlainText(lines.join('\n'));
  // The panel always shows its first line after a change.
  MM_DeviceInfo->verticalScrollBar()->setValue(0);
  // ROM Debug also depends on Available. MP ISP is enabled whenever the drive is in ROM code, and
  // Auto Load is unchecked on every panel change.
  BTN_ROMDEBUG->setEnabled(panel.romCodeMode && Available(BTN_ROMDEBUG));
  BTN_ROMDEBUG->setVisible(panel.romCodeMode);
  // A drive in ROM code is where a loader is started: MP ISP comes with ROM Debug.
  BTN_DLMPISP->setEnabled(panel.romCodeMode);
  BTN_DLMPISP->setVisible(panel.romCodeMode);
  ChB_LoadRomDgInfoFromMP->setVisible(panel.romCodeMode);
  ChB_LoadRomDgInfoFromMP->setChecked(false);
}

// --- busy state and status strip ------------------------------------------------------------

void TMainForm::BeginLongOperation() {
  // Cancel sets StopRequested to 1, so it is cleared before the work starts. EndLongOperation sets
  // it back to 1.
  state_->StopRequested = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{
           PC_Main, CMBB_DeviceList, BTN_ScanDevice, BTN_ResetCPU, BTN_ROMDEBUG, BTN_SaveInfo,
           BTN_DLMPISP, ChB_EnableATAPassThru, ChB_EnableLockDev}) {
    w->setEnabled(false);
  }
  MenuExit->setEnabled(false);
  BTN_Cancel->setVisible(true);  // beside "Raw Data", in the strip's last panel
}

void TMainForm::EndLongOperation() {
  state_->StopRequested = 1;
  for (QWidget* w : std::initializer_list<QWidget*>{
           PC_Main, CMBB_DeviceList, BTN_ScanDevice, BTN_ResetCPU, BTN_ROMDEBUG, BTN_SaveInfo,
           BTN_DLMPISP, ChB_EnableATAPassThru, ChB_EnableLockDev}) {
    // Each control is re-enabled only as far as Available allows, instead of simply switching it
    // back on.
    w->setEnabled(Available(w));
  }
  MenuExit->setEnabled(true);
  BTN_Cancel->setVisible(false);
  if (DbsDpsPage) DbsDpsPage->CG_ProgressBar->setValue(0);
  processBar_->setValue(0);
  // Both gauges return to 0. The DBS/DPS gauge is touched only when that page exists.
  if (TraceView) TraceView->Poll();  // the operation's last records show at once
}

void TMainForm::BTN_SaveInfoClick() { PageReports->SaveAllInfo(*this); }

// Only raises the flag. The running operation has to check StopRequested to stop.
void TMainForm::BTN_CancelClick() { state_->StopRequested = 1; }

void TMainForm::SetStatusText(const QString& text) {
  // A message without a clear timer stays until the next one: a timer still running for an
  // earlier message must not wipe it.
  TM_StatusBarClear->stop();
  LB_StatusBar->setText(text);
}

void TMainForm::StartStatusClearTimer() {
  // Every message that asks for clearing gets its full two seconds.
  TM_StatusBarClear->start();
}

void TMainForm::TM_StatusBarClearTimer() {
  LB_StatusBar->clear();
  TM_StatusBarClear->stop();
}

// --- page reading --------------------------------------------------------------------------

void TMainForm::BTN_ReadDataClick() {
  // Pumping events lets the message paint before the read, which may block. The read targets
  // activePage_, even when that page is hidden.
  ui_.SetStatus("Waitting......");
  ui_.PumpEvents();
  ReadTab(activePage_);
}

// The core reads the page from the drive and writes the results back through this form's
// ReadTabView methods: Memo, SetMemo, AddRows, SetRowBytes and the others.
void TMainForm::ReadTab(int page) { core::ReadTab(*state_, page, *this); }

// When raw, the memo and index panel show; when not, the list shows. Missing parts are skipped;
// for example, page 3 has no index panel.
void TMainForm::ApplyRawVisibility(int page, bool raw) {
  const RawPair& pair = rawPairs_[page];
  if (pair.memo) pair.memo->setVisible(raw);
  if (pair.index) pair.index->setVisible(raw);
  if (pair.list) pair.list->setVisible(!raw);
}

void TMainForm::CHKB_RawDataClick() {
  // The toggle acts on activePage_, the page being read, which is not always the tab on show.
  const int page = activePage_;
  // Pages with a raw/decoded pair; the FA CMD, PMIC and WPRO pages keep their flag as well.
  static constexpr int kRawPages[] = {1, 2, 3, 4, 5, 13, 18, 20, 23, 24};
  bool known = false;
  for (int p : kRawPages) known = known || p == page;
  // On pages without a pair, the toggle changes no flag and no view.
  if (!known) return;
  const bool checked = CHKB_RawData->isChecked();
  // The choice is remembered per page, so PC_MainChange can restore it when the page is opened
  // again.
  state_->RawViewFlags[page] = checked ? 1 : 0;
  ApplyRawVisibility(page, checked);
}

void TMainForm::PC_MainChange() {
  const int page = activePage_;
  // Every page change resets the progress bar and hint. The working folder becomes the program
  // folder, so relative paths in page code resolve there.
  processBar_->setValue(0);
  processBar_->setVisible(false);
  StatusBar1->HintPanel()->clear();
  QDir::setCurrent(QString::fromStdString(state_->programFolder));
  // The tabs stay disabled while the page is prepared and possibly read, and are re-enabled at the
  // end.
  PC_Main->setEnabled(false);

  // If the checkbox differs from the remembered flag, setting it fires toggled and
  // CHKB_RawDataClick applies the view. If they match, no signal fires, so the view is applied
  // directly. For example, flag 1 with the box unchecked leads to setChecked(true) and the memo
  // showing.
  auto rawToggle = [&] {
    CHKB_RawData->setEnabled(true);
    const bool flag = state_->RawViewFlags[page] != 0;
    if (CHKB_RawData->isChecked() != flag) {
      CHKB_RawData->setChecked(flag);  // runs the toggle
    } else {
      ApplyRawVisibility(page, flag);
    }
  };
  // On pages outside kRawPages the resulting toggle changes nothing, so only the checkbox state is
  // reset.
  auto rawOff = [&] {
    CHKB_RawData->setChecked(false);
    CHKB_RawData->setEnabled(false);
  };
  // On pages 20 and 24 the toggle stores flag 1 and shows the memo. Disabling the box first keeps
  // the user from switching back.
  auto forceRaw = [&] {
    CHKB_RawData->setEnabled(false);
    CHKB_RawData->setChecked(true);
  };

  bool read = false;
  switch (page) {
    case 1: case 2: case 3: case 5: case 13: case 18:
      rawToggle();
      read = true;
      break;
    case 23:
      rawToggle();
      PmicPage->PrepareOnPageChange();
      break;
    case 4:
      // The Erase Count page always opens decoded, whatever its stored flag. The views are set
      // explicitly as well.
      CHKB_RawData->setChecked(false);
      CHKB_RawData->setEnabled(true);
      MM_EraseCount->setVisible(false);
      rawPairs_[4].index->setVisible(false);
      LV_EraseCount->setVisible(true);
      read = true;
      break;
    case 7:
      processBar_->setVisible(true);
      rawOff();
      // Passes the selected drive's code mode, or 0 when no drive is selected.
      FlashRwPage->PrepareL2pOnPageChange(
          state_->SelectedDeviceIndex >= 0 ? state_->CodeModes[state_->SelectedDeviceIndex] : 0);
      FlashRwPage->PrepareOnPageChange();
      break;
    case 8:
      rawOff();
      FlashDiagnosisPage->PrepareOnPageChange();
      break;
    case 9:
      // The page's own gauge shows the dump's progress: one progress bar, not two.
      DbsDpsPage->PrepareOnPageChange();
      break;
    case 22:
      rawOff();
      processBar_->setVisible(true);
      break;
    case 10: {
      // The blocker keeps the uncheck from triggering a reread. Advance mode has to be entered
      // again on every visit to the page.
      QSignalBlocker block(CHK_MarkBad_BypassTLCECCFail);
      CHK_MarkBad_BypassTLCECCFail->setVisible(false);
      CHK_MarkBad_BypassTLCECCFail->setChecked(false);
    }
      rawOff();
      read = true;
      break;
    case 20:
    case 24:
      forceRaw();
      if (page == 20) FaCmdPage->PrepareOnPageChange();
      if (page == 24) WproInfoPage->PrepareOnPageChange();
      read = true;
      break;
    case 0: case 6: case 11: case 12:
      rawOff();
      read = true;
      break;
    case 16:
      Rs232Page->PrepareOnPageChange();
      break;
    case 21:
      rawOff();
      MergeS2TPage->PrepareOnPageChange();
      break;
    case 19:
      rawOff();
      FfuInfoPage->PrepareOnPageChange();
      break;
    case 25:
      rawOff();
      RdtInfoPage->PrepareOnPageChange();
      break;
    default:  // 14, 15, 17, 19, 25
      rawOff();
      break;
  }
  // Only pages marked read are read on arrival; the rest wait for their own buttons.
  if (read) BTN_ReadDataClick();
  PC_Main->setEnabled(true);
}

// Runs on every toggle of the bypass box and rereads the Mark Bad page with the new setting.
void TMainForm::CHK_MarkBad_BypassTLCECCFailClick() { ReadTab(activePage_); }

void TMainForm::Label30DblClick() {
  // The bypass is hidden and unchecked before the prompt, so a cancelled or wrong answer leaves it
  // off. This uncheck is not blocked, so it can trigger a reread.
  CHK_MarkBad_BypassTLCECCFail->setVisible(false);
  CHK_MarkBad_BypassTLCECCFail->setChecked(false);
  std::string answer;
  if (!ui_.PasswordBox(core::kAdvanceModeCaption, core::kAdvanceModePrompt, answer)) return;
  // Settings are reloaded from the program folder on every attempt. The box appears only when the
  // check passes.
  const core::AppSettings settings = core::LoadAppSettings(state_->programFolder);
  if (core::CheckAdvanceModePassword(answer, settings.advanceModePassword)) {
    CHK_MarkBad_BypassTLCECCFail->setVisible(true);
  }
}

void TMainForm::LV_IdentifyTableClick() {
  QTreeWidgetItem* item = LV_IdentifyTable->currentItem();
  if (item == nullptr) return;
  // The hint panel shows the clicked row's Description column.
  StatusBar1->HintPanel()->setText(item->text(1));
}

// --- core::ReadTabView --------------------------------------------------------------------

QPlainTextEdit* TMainForm::Memo(int page) const {
  // Maps a page number to its memo. Pages without one, such as 10, return null, and callers skip
  // them.
  switch (page) {
    case 0: return MM_ReadFlashID;
    case 1: return MM_IdentifyTable;
    case 2: return MM_SmartInfo;
    case 3: return MM_CardInfo;
    case 4: return MM_EraseCount;
    case 5: return MM_CidOption;
    case 13: return MM_ReadErrorLog;
    case 18: return MM_HWRegOption;
    default: return nullptr;
  }
}

QTreeWidget* TMainForm::List(int page) const {
  // Maps a page number to its list. Page 0 has only a memo, and page 10 has only a list.
  switch (page) {
    case 1: return LV_IdentifyTable;
    case 2: return LV_SmartInfo;
    case 3: return LV_CardInfo;
    case 4: return LV_EraseCount;
    case 5: return LV_CidOption;
    case 10: return LV_MarkBadInfo;
    case 13: return LV_ReadErrorLog;
    case 18: return LV_HWRegOption;
    default: return nullptr;
  }
}

void TMainForm::ClearMemo(int page) {
  if (QPlainTextEdit* memo = Memo(page)) memo->clear();
}

void TMainForm::SetMemo(int page, const std::string& text) {
  QPlainTextEdit* memo = Memo(page);
  if (memo == nullptr) return;
  // The widget keeps lines, not line ends: drop the CR of each CR LF and the last line end.
  QString shown = DriveText(text);
  shown.remove(QLatin1Char('\r'));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  memo->setPlainText(shown);
}

void TMainForm::ClearList(int page) {
  if (QTreeWidget* list = List(page)) list->clear();
  // The row-bytes view is cleared too, so a page with a view does not keep the byte detail of rows
  // that are gone.
  if (rowViews_[page]) rowViews_[page]->Clear();
}

void TMainForm::AddRows(int page, const std::vector<core::TextRow>& rows) {
  QTreeWidget* list = List(page);
  if (list == nullptr) return;
  // Rows are built first and added in one call instead of one insert per row.
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const core::TextRow& row : rows) {
    QStringList cells;
    for (const std::string& cell : row) cells << DriveText(cell);
    auto* item = new QTreeWidgetItem(cells);
    // Mark Bad rows are tinted by their third column, Fail Reason. When the core returns no tint,
    // the row keeps the default background.
    if (page == core::kPageMarkBadInfo && row.size() > 2) {
      if (std::optional<uint32_t> tint = core::MarkBadRowTint(row[2])) {
        const QColor colour = QColor::fromRgb(static_cast<QRgb>(*tint));
        for (int c = 0; c < list->columnCount(); ++c) item->setBackground(c, colour);
      }
    }
    items << item;
  }
  list->addTopLevelItems(items);
}

void TMainForm::ShowMemoAndList(int page) {
  // Shows both views, overriding the raw/decoded choice for that page.
  if (QPlainTextEdit* memo = Memo(page)) memo->setVisible(true);
  if (QTreeWidget* list = List(page)) list->setVisible(true);
}

void TMainForm::SetMarkBadTotal(const std::string& text) {
  EDT_TtlMarkBadCount->setText(DriveText(text));
}

bool TMainForm::MarkBadBypassChecked() { return CHK_MarkBad_BypassTLCECCFail->isChecked(); }

// The device panel text is turned back into the core's byte string.
std::string TMainForm::DeviceInfoText() { return DriveBytes(MM_DeviceInfo->toPlainText()); }

void TMainForm::ReadScriptPage(int page) {
  // Only the FA CMD and WPRO pages load a script. Any other page number does nothing.
  if (page == core::kPageFaCmd) FaCmdPage->LoadFaScript();
  if (page == core::kPageWproInfo) WproInfoPage->LoadWproScript();
}

void TMainForm::SetRowBytes(int page, const core::RowBytes& bytes) {
  if (rowViews_[page]) rowViews_[page]->SetRowBytes(bytes);
  // SMART rows also give their raw value in decimal (the list keeps the bytes as they are).
  if (page == core::kPageSmartData && !bytes.records.empty()) {
    // Row i's tooltip is raw value i from the first record. The loop stops at whichever is
    // shorter, the rows or the values.
    const std::vector<uint64_t> raw = core::SmartRawValues(bytes.records[0]);
    for (int i = 0; i < LV_SmartInfo->topLevelItemCount() && i < static_cast<int>(raw.size());
         ++i) {
      const QString tip =
          DriveText(core::format("Raw value: %llu", static_cast<unsigned long long>(raw[i])));
      for (int c = 0; c < LV_SmartInfo->columnCount(); ++c) {
        LV_SmartInfo->topLevelItem(i)->setToolTip(c, tip);
      }
    }
  }
}

void TMainForm::SetDeviceInfoText(const std::string& text) {
  // The scroll is reset after the text is replaced.
  MM_DeviceInfo->setPlainText(DriveText(text));
  MM_DeviceInfo->verticalScrollBar()->setValue(0);
}

}  // namespace talvo::gui
