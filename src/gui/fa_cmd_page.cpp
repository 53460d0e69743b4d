/*
 * Builds the FA CMD page: a pick list of commands loaded by core::LoadFaScript, a two-column
 * parameter list for the chosen command, and a reply area where a hex memo and a decoded list
 * share one grid cell. Choosing a command fills the parameter list from core::FaParameterRows.
 * Editing reads the list back as FaRow pairs, lets core::EditFaParameter change them and redraws
 * them. Sending passes the current rows to core::SendFaCommand and shows the hex text; when a
 * decoded form comes back, it switches to the list and enables the shared raw-data check box.
 * commands_ holds the loaded commands, and the pick list's index selects into it.
 */
#include "gui/fa_cmd_page.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "gui/script_pages.h"
#include "gui/widgets.h"

namespace talvo::gui {

TFaCmdPage::TFaCmdPage(core::AppState& state, QCheckBox* rawData, QWidget* parent)
    : QWidget(parent), state_(state), rawData_(rawData) {
  setObjectName("PN_FACmd");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  row->addWidget(new QLabel("Command:", this));
  CMBB_FACmdTypeList = NewPickList(this, "CMBB_FACmdTypeList");
  CMBB_FACmdTypeList->setMinimumWidth(300);
  row->addWidget(CMBB_FACmdTypeList);
  LB_FAShowSetting = new QLabel("Setting:", this);
  LB_FAShowSetting->setObjectName("LB_FAShowSetting");
  row->addWidget(LB_FAShowSetting);
  row->addStretch(1);
  BTN_FACmd_Run = new QPushButton("Send Command", this);
  BTN_FACmd_Run->setObjectName("BTN_FACmd_Run");
  row->addWidget(BTN_FACmd_Run);

  auto* body = new QHBoxLayout;
  top->addLayout(body, 1);
  LV_FAParSetting = new QTreeWidget(this);
  LV_FAParSetting->setObjectName("LV_FAParSetting");
  LV_FAParSetting->setRootIsDecorated(false);
  LV_FAParSetting->setColumnCount(2);
  LV_FAParSetting->setHeaderLabels({"Parameter", "Value"});
  LV_FAParSetting->setColumnWidth(0, 230);
  LV_FAParSetting->setFixedWidth(360);
  // This filter is what turns key presses on the parameter list into edits; see eventFilter.
  LV_FAParSetting->installEventFilter(this);
  body->addWidget(LV_FAParSetting);
  // The memo and the decoded list share one place; CHKB_RawData chooses which one shows.
  auto* views = new QGridLayout;
  body->addLayout(views, 1);
  MM_ShowFAData = NewMemo(this, "MM_ShowFAData");
  LV_ShowFAData = NewResultList(this, "LV_ShowFAData");
  views->addWidget(MM_ShowFAData, 0, 0);
  // The byte view wraps the decoded list and is placed in the same cell as the memo. The list
  // itself stays hidden until a reply is decoded.
  LV_ShowFAData_Bytes = new TRowBytesView(LV_ShowFAData, this);
  views->addWidget(LV_ShowFAData_Bytes, 0, 0);
  LV_ShowFAData->setVisible(false);

  connect(CMBB_FACmdTypeList, &QComboBox::currentIndexChanged, this, [this] { ShowFaCommand(); });
  connect(LV_FAParSetting, &QTreeWidget::itemDoubleClicked, this,
          [this] { EditFaParameter(false); });
  connect(BTN_FACmd_Run, &QPushButton::clicked, this, [this] { BTN_FACmd_RunClick(); });
}

bool TFaCmdPage::eventFilter(QObject* watched, QEvent* event) {
  // Any key opens the editor for the selected row (and does nothing else).
  if (watched == LV_FAParSetting && event->type() == QEvent::KeyPress) {
    if (LV_FAParSetting->currentItem() != nullptr) EditFaParameter(true);
    // Returning true even when no row is current means keys never reach the tree widget, so arrow
    // keys do not move the current row.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Only visibility is reset; the decoded list keeps its rows and the raw-data box is left as it is.
void TFaCmdPage::PrepareOnPageChange() {
  MM_ShowFAData->setVisible(true);
  LV_ShowFAData->setVisible(false);
}

void TFaCmdPage::LoadFaScript() {
  {
    // Signals are blocked while the pick list is cleared, so the index change does not run
    // ShowFaCommand on a half-reset page.
    QSignalBlocker block(CMBB_FACmdTypeList);
    CMBB_FACmdTypeList->setEnabled(true);
    CMBB_FACmdTypeList->clear();
  }
  LV_FAParSetting->clear();
  MM_ShowFAData->clear();
  LV_ShowFAData->clear();
  LB_FAShowSetting->setText("Setting:");
  commands_.clear();
  std::optional<std::vector<core::FaCommand>> loaded = core::LoadFaScript(state_);
  // On a failed load, the pick list stays empty and disabled and commands_ stays empty.
  if (!loaded) {
    CMBB_FACmdTypeList->setEnabled(false);
    return;
  }
  commands_ = std::move(*loaded);
  QSignalBlocker block(CMBB_FACmdTypeList);
  for (const core::FaCommand& c : commands_) {
    CMBB_FACmdTypeList->addItem(QString::fromStdString(c.name));
  }
  // No command is chosen after loading. Because signals are still blocked, ShowFaCommand does not
  // run, and the parameter list stays empty until a command is picked.
  CMBB_FACmdTypeList->setCurrentIndex(-1);
}

const core::FaCommand* TFaCmdPage::Selected() const {
  const int i = CMBB_FACmdTypeList->currentIndex();
  // An index of -1 (nothing chosen) or one beyond the loaded commands gives null.
  return i >= 0 && i < static_cast<int>(commands_.size()) ? &commands_[i] : nullptr;
}

// Reads the parameter list back in display order as caption/value pairs; this list, not the
// command, is what edits and Send use.
std::vector<core::FaRow> TFaCmdPage::Rows() const {
  std::vector<core::FaRow> rows;
  for (int i = 0; i < LV_FAParSetting->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = LV_FAParSetting->topLevelItem(i);
    rows.push_back({item->text(0).toStdString(), item->text(1).toStdString()});
  }
  return rows;
}

void TFaCmdPage::ShowRows(const std::vector<core::FaRow>& rows) {
  // The current row's position is kept across the rebuild, so the same row stays current after an
  // edit; if the new list is shorter, no row is current.
  const int current = LV_FAParSetting->indexOfTopLevelItem(LV_FAParSetting->currentItem());
  LV_FAParSetting->clear();
  for (const core::FaRow& r : rows) {
    new QTreeWidgetItem(LV_FAParSetting,
                        {QString::fromStdString(r.caption), QString::fromStdString(r.value)});
  }
  if (current >= 0 && current < LV_FAParSetting->topLevelItemCount()) {
    LV_FAParSetting->setCurrentItem(LV_FAParSetting->topLevelItem(current));
  }
}

void TFaCmdPage::ShowFaCommand() {
  const core::FaCommand* c = Selected();
  LV_FAParSetting->clear();
  // The list is emptied before the null check, so losing the selection clears the parameters,
  // while the setting label keeps its last text.
  if (c == nullptr) return;
  LB_FAShowSetting->setText(QString::fromStdString(core::FaSettingText(*c)));
  ShowRows(core::FaParameterRows(*c));
}

void TFaCmdPage::EditFaParameter(bool keyPress) {
  const core::FaCommand* c = Selected();
  const int row = LV_FAParSetting->indexOfTopLevelItem(LV_FAParSetting->currentItem());
  // Nothing happens unless there is both a command and a current row.
  if (c == nullptr || row < 0) return;
  std::vector<core::FaRow> rows = Rows();
  // core::EditFaParameter edits rows in place; the whole list is then redrawn, whether or not
  // anything changed.
  core::EditFaParameter(*state_.ui, *c, rows, row, keyPress);
  ShowRows(rows);
}

void TFaCmdPage::BTN_FACmd_RunClick() {
  // Before sending, the reply area is reset to the raw hex view and CHKB_RawData is locked as
  // checked; it is unlocked only if the reply decodes.
  rawData_->setEnabled(false);
  rawData_->setChecked(true);
  MM_ShowFAData->setVisible(true);
  LV_ShowFAData->setVisible(false);
  LV_ShowFAData->clear();
  LV_ShowFAData_Bytes->Clear();
  const core::FaCommand* c = Selected();
  // Without a command, the page stays reset and nothing is sent.
  if (c == nullptr) return;
  const core::FaSendResult r = core::SendFaCommand(state_, *c, Rows());
  // Either part of the result may be absent; without a hex view, the memo keeps the text it had
  // before.
  if (r.hexView) SetMemoText(MM_ShowFAData, *r.hexView);
  if (r.decoded) {
    rawData_->setEnabled(true);
    rawData_->setChecked(false);
    MM_ShowFAData->setVisible(false);
    LV_ShowFAData->setVisible(true);
    AddListRows(LV_ShowFAData, *r.decoded);
    // The byte view gets the one reply record and the bytes of each decoded row.
    core::RowBytes bytes;
    bytes.records = {r.record};
    bytes.rows = r.decodedBytes;
    LV_ShowFAData_Bytes->SetRowBytes(bytes);
  }
}

}  // namespace talvo::gui
