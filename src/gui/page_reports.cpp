/*
 * Attaches "Save To BIN File" and "Save To TXT File" pop-up menus to the views named in two
 * tables. When one of those menus runs, it collects what that page shows and passes it to the core
 * writers as a core::PageShown. Controls are looked up by object name under the main form, so a
 * control that isn't there gives null and the matching field stays empty. SaveAllInfo fills a
 * request with each page's visibility, the device info, the version and the date. It also passes
 * sinks that write into the orphan, FFU and RDT views, so those pages show what Save Info read.
 */
#include "gui/page_reports.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "core/report/save_info.h"
#include "core/scripts/fa_command.h"
#include "core/scripts/script_files.h"
#include "core/util/format.h"
#include "gui/flash_diagnosis_page.h"
#include "gui/main_form.h"
#include "gui/row_view.h"
#include "gui/widgets.h"
#include "gui/wpro_info_page.h"

namespace talvo::gui {

namespace {

// The views that carry each page's menus, by the page they save.
struct MenuView {
  // The page handed to SaveToBinFile or SaveToTxtFile; several views can share one page, as page
  // 7's two binary views do.
  int page;
  const char* name;
};
constexpr MenuView kBinaryViews[] = {
    {0, "MM_ReadFlashID"},       {1, "MM_IdentifyTable"}, {2, "MM_SmartInfo"},
    {3, "MM_CardInfo"},          {4, "MM_EraseCount"},    {5, "MM_CidOption"},
    {7, "MM_FlashRW"},           {7, "MM_FlashRW_Spare"}, {14, "MM_LBARW"},
    {15, "MM_DramRW"},           {18, "MM_HWRegOption"},  {20, "MM_ShowFAData"},
    {24, "MM_ShowWPROInfo_Data"}};
// Names beginning 'L' are lists and names beginning 'M' are memos; ListOf and MemoOf tell them
// apart by that first letter alone, so a new entry must keep its prefix.
constexpr MenuView kTextViews[] = {
    {1, "LV_IdentifyTable"},     {2, "LV_SmartInfo"},       {3, "LV_CardInfo"},
    {5, "LV_CidOption"},         {6, "MM_ChunkECC"},        {9, "MM_DbsDps"},
    {10, "LV_MarkBadInfo"},      {17, "MM_ShowOrphanInfo"}, {18, "LV_HWRegOption"},
    {19, "LV_ReadFFUInfo"},      {20, "LV_ShowFAData"},     {22, "MM_ShowSSDDiagInfo"},
    {24, "LV_ShowWPROInfo_Data"}};

// The list of each page that has one, and the memo its text save reads.
const char* ListOf(int page) {
  // The first list entry of the page wins; page 25 has no menu here, but its list is still read
  // for the save through the fallback below.
  for (const MenuView& v : kTextViews) {
    if (v.page == page && v.name[0] == 'L') return v.name;
  }
  return page == 25 ? "LV_RDTInfo" : nullptr;
}
// A page with only a list, such as page 1, gets null here; Find then returns null and the memo
// lines stay empty.
const char* MemoOf(int page) {
  for (const MenuView& v : kTextViews) {
    if (v.page == page && v.name[0] == 'M') return v.name;
  }
  return nullptr;
}

// One row per top-level item and one cell per column, each converted with DriveBytes; a null list
// gives no rows.
std::vector<core::TextRow> RowsOf(const QTreeWidget* list) {
  std::vector<core::TextRow> rows;
  if (list == nullptr) return rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    core::TextRow row;
    for (int c = 0; c < item->columnCount(); ++c) row.push_back(DriveBytes(item->text(c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A TLineMemo hands over its own lines and a plain text edit is split on '\n'; the empty-document
// check keeps an empty memo from giving one empty line.
std::vector<std::string> LinesOf(const QWidget* memo) {
  if (const auto* lines = qobject_cast<const TLineMemo*>(memo)) return lines->Lines();
  std::vector<std::string> out;
  const auto* text = qobject_cast<const QPlainTextEdit*>(memo);
  if (text == nullptr || text->document()->isEmpty()) return out;
  for (const QString& line : text->toPlainText().split(QLatin1Char('\n'))) {
    out.push_back(DriveBytes(line));
  }
  return out;
}

// A null edit or text that isn't a decimal integer counts as 0.
int DecimalOf(const QLineEdit* edit) {
  bool ok = false;
  const int value = edit ? edit->text().toInt(&ok) : 0;
  return ok ? value : 0;
}

// A memo as a line sink, for the pages Save Info reads through the core.
class MemoSink : public core::LineSink {
 public:
  // With a null memo, Clear and AddLine do nothing.
  explicit MemoSink(QPlainTextEdit* memo) : memo_(memo) {}
  void Clear() override {
    if (memo_) memo_->clear();
  }
  void AddLine(std::string_view line) override {
    if (memo_) memo_->appendPlainText(DriveText(line));
  }

 private:
  QPlainTextEdit* memo_;
};

// A list as a row sink.
class ListSink : public core::RowSink {
 public:
  explicit ListSink(QTreeWidget* list) : list_(list) {}
  void Clear() override {
    if (list_) list_->clear();
  }
  // Each row becomes one top-level item, its cells converted with DriveText; with a null list the
  // row is dropped.
  void AddRow(core::TextRow columns) override {
    if (list_ == nullptr) return;
    QStringList cells;
    for (const std::string& cell : columns) cells << DriveText(cell);
    list_->addTopLevelItem(new QTreeWidgetItem(cells));
  }

 private:
  QTreeWidget* list_;
};

}  // namespace

// The menu is a child of `view`, so it is deleted with it; a right click pops it up at the click
// point, mapped to screen coordinates.
QMenu* AddSaveMenu(QWidget* view, bool binary, std::function<void()> save) {
  auto* menu = new QMenu(view);
  menu->setObjectName(binary ? "PM_SaveBinTile" : "PM_SaveTxtFile");
  QAction* item = menu->addAction(binary ? "Save To BIN File" : "&Save To TXT File");
  item->setObjectName(binary ? "MI_SaveToBinFile" : "MI_SaveToTxtFile");
  QObject::connect(item, &QAction::triggered, view, [save] { save(); });
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, menu,
                   [view, menu](const QPoint& at) { menu->popup(view->mapToGlobal(at)); });
  return menu;
}

TPageReports::TPageReports(TMainForm& form) : QObject(&form), form_(form) {}

template <typename T>
T* TPageReports::Find(const char* name) const {
  return name ? form_.findChild<T*>(name) : nullptr;
}

// Views that aren't found are skipped; each call adds one more menu and connection to every view
// found, so it is meant to run once.
void TPageReports::AttachMenus() {
  for (const MenuView& v : kBinaryViews) {
    if (auto* view = Find<QWidget>(v.name)) {
      AddSaveMenu(view, true, [this, page = v.page] { SaveToBinFile(page); });
    }
  }
  for (const MenuView& v : kTextViews) {
    if (auto* view = Find<QWidget>(v.name)) {
      AddSaveMenu(view, false, [this, page = v.page] { SaveToTxtFile(page); });
    }
  }
}

// Every page gets its list rows and memo lines; the switch adds the sector counts, script names
// and list visibility that some pages need.
core::PageShown TPageReports::Shown(int page) const {
  core::PageShown shown;
  shown.rows = RowsOf(Find<QTreeWidget>(ListOf(page)));
  shown.memo = LinesOf(Find<QWidget>(MemoOf(page)));
  switch (page) {
    case 7:
      // 2^(item + 1) sectors: the item list runs 2, 4, 8, ...
      if (const auto* sectors = Find<QComboBox>("CMBB_FlashRW_Sector")) {
        // When the box has no current item (index -1), sectors is 0.
        shown.sectors = sectors->currentIndex() >= 0 ? 2 << sectors->currentIndex() : 0;
      }
      break;
    case 9:
      shown.dpsIndex = LinesOf(Find<QWidget>("MM_DPSIndex"));
      break;
    case 14:
      shown.sectors = DecimalOf(Find<QLineEdit>("EDT_LBARW_LBA_Cnt"));
      break;
    case 15:
      shown.sectors = DecimalOf(Find<QLineEdit>("EDT_DramRW_Sector"));
      break;
    case 20: {
      if (const auto* commands = Find<QComboBox>("CMBB_FACmdTypeList")) {
        shown.scriptName = DriveBytes(commands->currentText());
      }
      // If several rows carry the data-length name, the last one sets the value.
      for (const core::TextRow& row : RowsOf(Find<QTreeWidget>("LV_FAParSetting"))) {
        if (row.size() > 1 && row[0] == core::kFaDataLengthRow) {
          // A value that doesn't parse as a 32-bit script integer gives 0 sectors.
          shown.sectors = core::ScriptInteger32(row[1]).value_or(0);
        }
      }
      const auto* data = Find<QWidget>("LV_ShowFAData");
      // Tells the core whether the FA data list is showing, not only whether it holds rows.
      shown.listVisible = data && !data->isHidden();
      break;
    }
    case 24: {
      const auto* types = Find<QComboBox>("CMBB_WPROInfo_TypeList");
      // The type is -1 when the box is missing; the range check below also covers a box with more
      // items than the session has types.
      const int type = types ? types->currentIndex() : -1;
      const auto& session = form_.WproInfoPage->Session();
      if (type >= 0 && type < static_cast<int>(session.types.size())) {
        shown.scriptName = session.types[type].name;
        shown.sectors = session.types[type].dataLengthSec;
      }
      const auto* data = Find<QWidget>("LV_ShowWPROInfo_Data");
      shown.listVisible = data && !data->isHidden();
      break;
    }
    default:
      break;
  }
  return shown;
}

void TPageReports::SaveToBinFile(int page) {
  core::SaveTabToBinFile(form_.State(), page, Shown(page));
}

void TPageReports::SaveToTxtFile(int page) {
  core::SaveTabToTxtFile(form_.State(), page, Shown(page));
}

void TPageReports::SaveAllInfo(core::ReadTabView& pages) {
  core::AppState& state = form_.State();
  core::SaveInfoRequest request;
  // Visibility is recorded for every page index, from 0 up to kTabPageCount.
  for (int page = 0; page < core::kTabPageCount; ++page) {
    request.visible[page] = form_.IsPageVisible(page);
  }
  request.parent = state.outputFolder;
  request.deviceInfo = LinesOf(form_.MM_DeviceInfo);
  request.toolVersion =
      core::format("%d.%d.%d", TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR, TALVO_VERSION_PATCH);
  request.date = core::LocalNow();
  // The pages read through the core show what was read, as their own buttons would.
  MemoSink orphan(Find<QPlainTextEdit>("MM_ShowOrphanInfo"));
  ListSink ffu(Find<QTreeWidget>("LV_ReadFFUInfo"));
  MemoSink rdtResult(Find<QPlainTextEdit>("MM_RDTInfo_Result"));
  MemoSink rdtSetting(Find<QPlainTextEdit>("MM_RDTInfo_Setting"));
  ListSink rdtRows(Find<QTreeWidget>("LV_RDTInfo"));
  request.views.pages = &pages;
  // With no diagnosis page, the core gets a null view for it.
  request.views.diagnosis = form_.FlashDiagnosisPage ? &form_.FlashDiagnosisPage->View() : nullptr;
  request.views.orphan = &orphan;
  request.views.ffu = &ffu;
  request.views.rdtResult = &rdtResult;
  request.views.rdtSetting = &rdtSetting;
  request.views.rdtRows = &rdtRows;
  core::SaveAllInfo(state, request);
}

}  // namespace talvo::gui
