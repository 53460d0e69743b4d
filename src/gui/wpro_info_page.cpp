/*
 * Builds the WPRO Info page and serves as the core's WproView. Each handler passes the page's
 * session_ and the current combo indexes to a core function, and that function reports back
 * through the view overrides below. Those overrides fill the block and record combos, set the
 * labels and the raw checkbox, and fill the hex memo and the decoded list. session_ carries state
 * from one call to the next. The type list is filled from session_.types, but only after
 * core::LoadWproScript succeeds. Each programmatic refill of a combo is done under a
 * QSignalBlocker, so filling a list emits no change signals.
 */
#include "gui/wpro_info_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/widgets.h"

namespace talvo::gui {

TWproInfoPage::TWproInfoPage(core::AppState& state, QCheckBox* rawData, TDbsDpsPage* dbsDps,
                             QWidget* parent)
    : QWidget(parent), state_(state), rawData_(rawData), dumpTab_(dbsDps) {
  setObjectName("PN_WPROInfo");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  BTN_WPROInfo_SearchDBS = new QPushButton("Search WPRO Block", this);
  BTN_WPROInfo_SearchDBS->setObjectName("BTN_WPROInfo_SearchDBS");
  BTN_WPROInfo_SearchDBS->setMinimumWidth(180);
  row->addWidget(BTN_WPROInfo_SearchDBS);

  GB_WPROInfo_WPROIndexSection = new QGroupBox("WPRO Block:", this);
  GB_WPROInfo_WPROIndexSection->setObjectName("GB_WPROInfo_WPROIndexSection");
  auto* g = new QHBoxLayout(GB_WPROInfo_WPROIndexSection);
  CMBB_WPROInfo_BLKList = NewPickList(GB_WPROInfo_WPROIndexSection, "CMBB_WPROInfo_BLKList");
  g->addWidget(CMBB_WPROInfo_BLKList);
  g->addWidget(new QLabel("Type:", GB_WPROInfo_WPROIndexSection));
  CMBB_WPROInfo_TypeList = NewPickList(GB_WPROInfo_WPROIndexSection, "CMBB_WPROInfo_TypeList");
  CMBB_WPROInfo_TypeList->setMinimumWidth(180);
  g->addWidget(CMBB_WPROInfo_TypeList);
  CMBB_WPROInfo_Record_List =
      NewPickList(GB_WPROInfo_WPROIndexSection, "CMBB_WPROInfo_Record_List");
  // The record combo starts hidden; SetRecords still fills it and sets its current item.
  CMBB_WPROInfo_Record_List->setVisible(false);
  g->addWidget(new QLabel("Record:", GB_WPROInfo_WPROIndexSection));
  UDwn_WPROInfo_RecordIdx = new QWidget(GB_WPROInfo_WPROIndexSection);
  UDwn_WPROInfo_RecordIdx->setObjectName("UDwn_WPROInfo_RecordIdx");
  auto* ud = new QVBoxLayout(UDwn_WPROInfo_RecordIdx);
  ud->setContentsMargins(0, 0, 0, 0);
  ud->setSpacing(0);
  UDwn_WPROInfo_RecordIdx_Up = new QToolButton(UDwn_WPROInfo_RecordIdx);
  UDwn_WPROInfo_RecordIdx_Up->setObjectName("UDwn_WPROInfo_RecordIdx_Up");
  UDwn_WPROInfo_RecordIdx_Up->setArrowType(Qt::UpArrow);
  UDwn_WPROInfo_RecordIdx_Down = new QToolButton(UDwn_WPROInfo_RecordIdx);
  UDwn_WPROInfo_RecordIdx_Down->setObjectName("UDwn_WPROInfo_RecordIdx_Down");
  UDwn_WPROInfo_RecordIdx_Down->setArrowType(Qt::DownArrow);
  // Both arrows get the same fixed size and are stacked without spacing, so together they act as
  // one up/down control.
  for (QToolButton* b : {UDwn_WPROInfo_RecordIdx_Up, UDwn_WPROInfo_RecordIdx_Down}) {
    b->setFixedSize(22, 13);
    ud->addWidget(b);
  }
  g->addWidget(UDwn_WPROInfo_RecordIdx);
  STIC_WPROInfo_Record = new QLabel(GB_WPROInfo_WPROIndexSection);
  STIC_WPROInfo_Record->setObjectName("STIC_WPROInfo_Record");
  STIC_WPROInfo_Record->setMinimumWidth(50);
  g->addWidget(STIC_WPROInfo_Record);
  STIC_WPROResult = new QLabel(GB_WPROInfo_WPROIndexSection);
  STIC_WPROResult->setObjectName("STIC_WPROResult");
  g->addWidget(STIC_WPROResult);
  BTN_WPROInfo_Search = new QPushButton("Search Info", GB_WPROInfo_WPROIndexSection);
  BTN_WPROInfo_Search->setObjectName("BTN_WPROInfo_Search");
  BTN_WPROInfo_Search->setVisible(false);
  g->addStretch(1);
  row->addWidget(GB_WPROInfo_WPROIndexSection, 1);
  // The whole block/type/record group starts hidden. The core shows it through ShowIndexSection,
  // and PrepareOnPageChange hides it again.
  GB_WPROInfo_WPROIndexSection->setVisible(false);

  auto* views = new QGridLayout;
  top->addLayout(views, 1);
  MM_ShowWPROInfo_Data = NewMemo(this, "MM_ShowWPROInfo_Data");
  LV_ShowWPROInfo_Data = NewResultList(this, "LV_ShowWPROInfo_Data");
  // The memo and the row-bytes view both go into cell (0,0). ApplyRawVisibility and
  // PrepareOnPageChange switch between the memo and LV_ShowWPROInfo_Data.
  views->addWidget(MM_ShowWPROInfo_Data, 0, 0);
  LV_ShowWPROInfo_Data_Bytes = new TRowBytesView(LV_ShowWPROInfo_Data, this);
  views->addWidget(LV_ShowWPROInfo_Data_Bytes, 0, 0);
  LV_ShowWPROInfo_Data->setVisible(false);

  // Each lambda uses the page as its context object, so the connection ends when the page is
  // destroyed. QComboBox::activated fires only when the person makes a choice.
  connect(BTN_WPROInfo_SearchDBS, &QPushButton::clicked, this,
          [this] { BTN_WPROInfo_SearchDBSClick(); });
  connect(CMBB_WPROInfo_BLKList, &QComboBox::activated, this,
          [this] { CMBB_WPROInfo_BLKListChange(); });
  connect(CMBB_WPROInfo_TypeList, &QComboBox::activated, this,
          [this] { CMBB_WPROInfo_TypeListChange(); });
  connect(CMBB_WPROInfo_Record_List, &QComboBox::activated, this,
          [this] { CMBB_WPROInfo_Record_ListChange(); });
  connect(BTN_WPROInfo_Search, &QPushButton::clicked, this, [this] { BTN_WPROInfo_SearchClick(); });
  connect(UDwn_WPROInfo_RecordIdx_Up, &QToolButton::clicked, this,
          [this] { UDwn_WPROInfo_RecordIdxClick(true); });
  connect(UDwn_WPROInfo_RecordIdx_Down, &QToolButton::clicked, this,
          [this] { UDwn_WPROInfo_RecordIdxClick(false); });
}

// Only the visibility is reset here. session_ and the list contents are kept, so the page shows
// its last data again as the hex view.
void TWproInfoPage::PrepareOnPageChange() {
  MM_ShowWPROInfo_Data->setVisible(true);
  LV_ShowWPROInfo_Data->setVisible(false);
  GB_WPROInfo_WPROIndexSection->setVisible(false);
}

void TWproInfoPage::LoadWproScript() {
  {
    // The type list is enabled and emptied before loading is attempted. A failed load therefore
    // leaves an empty, disabled list rather than stale types.
    QSignalBlocker block(CMBB_WPROInfo_TypeList);
    CMBB_WPROInfo_TypeList->setEnabled(true);
    CMBB_WPROInfo_TypeList->clear();
  }
  LV_ShowWPROInfo_Data->clear();
  MM_ShowWPROInfo_Data->clear();
  // The memo and list were cleared just before, so a failed load shows nothing from the previous
  // script.
  if (!core::LoadWproScript(state_, session_)) {
    CMBB_WPROInfo_TypeList->setEnabled(false);
    return;
  }
  QSignalBlocker block(CMBB_WPROInfo_TypeList);
  for (const core::WproType& t : session_.types) {
    CMBB_WPROInfo_TypeList->addItem(QString::fromStdString(t.name));
  }
  // No type is selected after a load, so nothing is decoded until the person picks one.
  CMBB_WPROInfo_TypeList->setCurrentIndex(-1);
}

void TWproInfoPage::BTN_WPROInfo_SearchDBSClick() {
  core::SearchWproBlocks(state_, session_, dumpTab_, *this);
}

void TWproInfoPage::CMBB_WPROInfo_BLKListChange() {
  // Both indexes are -1 when their combo is empty or nothing is chosen, and the core receives them
  // as they are.
  core::SelectWproBlock(state_, session_, *this, CMBB_WPROInfo_BLKList->currentIndex(),
                        CMBB_WPROInfo_TypeList->currentIndex());
}

void TWproInfoPage::CMBB_WPROInfo_Record_ListChange() {
  // The record index is stored in the session first, because the record-mode search that follows
  // is given no index of its own.
  session_.selectedRecord = CMBB_WPROInfo_Record_List->currentIndex();
  SearchInfo(true);
}

void TWproInfoPage::UDwn_WPROInfo_RecordIdxClick(bool up) {
  core::StepWproRecord(state_, session_, *this, CMBB_WPROInfo_TypeList->currentIndex(), up);
}

// recordMode is true only when called from the record combo. A type change and the Search Info
// button both pass false.
void TWproInfoPage::SearchInfo(bool recordMode) {
  core::SearchWproInfo(state_, session_, *this, CMBB_WPROInfo_TypeList->currentIndex(), recordMode);
  // Runs after the search because the core may have changed the checkbox through SetRaw. The
  // visible view then follows the checkbox's final state.
  ApplyRawVisibility();
}

void TWproInfoPage::ApplyRawVisibility() {
  // Checked shows the hex memo; unchecked shows the decoded list.
  const bool raw = rawData_->isChecked();
  MM_ShowWPROInfo_Data->setVisible(raw);
  LV_ShowWPROInfo_Data->setVisible(!raw);
}

// --- core::WproView -----------------------------------------------------------------------

void TWproInfoPage::SetSearchCaption(const std::string& text) {
  BTN_WPROInfo_SearchDBS->setText(QString::fromStdString(text));
}
void TWproInfoPage::ShowIndexSection(bool visible) {
  GB_WPROInfo_WPROIndexSection->setVisible(visible);
}
void TWproInfoPage::SetIndexSectionCaption(const std::string& text) {
  GB_WPROInfo_WPROIndexSection->setTitle(QString::fromStdString(text));
}
void TWproInfoPage::ClearBlocks() {
  // These blockers keep refills and selections made by the core from emitting the combo's change
  // signals.
  QSignalBlocker block(CMBB_WPROInfo_BLKList);
  CMBB_WPROInfo_BLKList->clear();
}
void TWproInfoPage::AddBlock(const std::string& text) {
  QSignalBlocker block(CMBB_WPROInfo_BLKList);
  CMBB_WPROInfo_BLKList->addItem(QString::fromStdString(text));
}
void TWproInfoPage::SelectBlock(int index) {
  QSignalBlocker block(CMBB_WPROInfo_BLKList);
  CMBB_WPROInfo_BLKList->setCurrentIndex(index);
}
void TWproInfoPage::SetRecords(const std::vector<std::string>& records, int selected) {
  QSignalBlocker block(CMBB_WPROInfo_Record_List);
  CMBB_WPROInfo_Record_List->clear();
  for (const std::string& r : records)
    CMBB_WPROInfo_Record_List->addItem(QString::fromStdString(r));
  // A selected value of -1 leaves the combo with no current item.
  CMBB_WPROInfo_Record_List->setCurrentIndex(selected);
}
void TWproInfoPage::SetRecordText(const std::string& text) {
  STIC_WPROInfo_Record->setText(QString::fromStdString(text));
}
void TWproInfoPage::SetResultText(const std::string& text) {
  STIC_WPROResult->setText(QString::fromStdString(text));
}
bool TWproInfoPage::RawChecked() { return rawData_->isChecked(); }
void TWproInfoPage::SetRaw(bool enabled, bool checked) {
  // Enabled and checked are set separately, so the core can lock the checkbox in either state.
  rawData_->setEnabled(enabled);
  rawData_->setChecked(checked);
}
void TWproInfoPage::SetHexView(const std::string& text) { SetMemoText(MM_ShowWPROInfo_Data, text); }
void TWproInfoPage::SetListColumns(const std::vector<std::string>& captions) {
  QStringList labels;
  for (const std::string& c : captions) labels << QString::fromStdString(c);
  LV_ShowWPROInfo_Data->setColumnCount(static_cast<int>(labels.size()));
  LV_ShowWPROInfo_Data->setHeaderLabels(labels);
  // The list width is split evenly among the columns. For example, 600 px with 3 captions gives
  // 200 px each. The std::max keeps zero captions from dividing by zero.
  const int width = LV_ShowWPROInfo_Data->width() / std::max<int>(1, labels.size());
  for (int i = 0; i < labels.size(); ++i) LV_ShowWPROInfo_Data->setColumnWidth(i, width);
}
void TWproInfoPage::ClearList() {
  LV_ShowWPROInfo_Data->clear();
  // The list and the byte view are cleared together, so byte ranges from an old record are not
  // left behind new rows.
  LV_ShowWPROInfo_Data_Bytes->Clear();
}
void TWproInfoPage::AddRows(const std::vector<core::TextRow>& rows) {
  AddListRows(LV_ShowWPROInfo_Data, rows);
}
void TWproInfoPage::SetRowBytes(std::span<const uint8_t> record,
                                const std::vector<core::ByteRanges>& rows) {
  core::RowBytes bytes;
  // The record's bytes are copied as the only entry of records. The ranges in rows are passed with
  // it unchanged.
  bytes.records.emplace_back(record.begin(), record.end());
  bytes.rows = rows;
  LV_ShowWPROInfo_Data_Bytes->SetRowBytes(bytes);
}

}  // namespace talvo::gui
