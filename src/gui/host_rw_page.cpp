/*
 * Implements one page class, THostRwPage, configured by a Kind table that supplies object names,
 * captions, the address base and digit count, and four core operations. kLbaKind and kMemKind
 * describe the LBA and DRAM variants, and TLbaRwPage and TMemRwPage only choose which one to use.
 * Each handler checks the edits it needs, snapshots the controls into HostRwFields, calls the
 * kind's operation and shows the returned text in the single memo. The File Mapping box switches
 * between file data and a fill byte.
 */
#include "gui/host_rw_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

#include "core/util/format.h"
#include "gui/widgets.h"

namespace talvo::gui {

namespace {

// Hex views carry raw bytes as Latin-1 characters; the widget keeps lines, not CR LF ends.
QString MemoText(const std::string& text) {
  QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  // Only one final line end is dropped, for example "AB\r\nCD\r\n" becomes "AB\nCD".
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  return shown;
}

// The LBA variant: a decimal address, its control names and captions, and the LbaRw operations.
const THostRwPage::Kind kLbaKind{"PN_LBARW",
                                 "EDT_LBARW_LBA_Addr",
                                 "LBA(D):",
                                 false,
                                 10,
                                 "EDT_LBARW_LBA_Cnt",
                                 "Count(D):",
                                 "BTN_LBARW_Read",
                                 "BTN_LBARW_Write",
                                 "EDT_LBARW_FillData",
                                 "BTN_LBARW_FillData",
                                 "CHKB_LBARW_FileMap",
                                 "BTN_LBARW_OpenFile",
                                 "EDT_LBARWFileMappingName",
                                 "MM_LBARW",
                                 core::LbaRwRead,
                                 core::LbaRwWrite,
                                 core::LbaRwFillData,
                                 core::LbaRwOpenFile};

// The DRAM variant: a hex address, a sector count, and the MemRw operations.
const THostRwPage::Kind kMemKind{"PN_DramRW",
                                 "EDT_DramRW_Dram_Addr",
                                 "Addr(H):",
                                 true,
                                 8,
                                 "EDT_DramRW_Sector",
                                 "Sector(D):",
                                 "BTN_DramRW_Read",
                                 "BTN_DramRW_Write",
                                 "EDT_DramRW_FillData",
                                 "BTN_DramRW_FillData",
                                 "CHKB_DramRW_FileMap",
                                 "BTN_DramRW_OpenFile",
                                 "EDT_DramRWFileMappingName",
                                 "MM_DramRW",
                                 core::MemRwRead,
                                 core::MemRwWrite,
                                 core::MemRwFillData,
                                 core::MemRwOpenFile};

// An upper-case edit: what is typed shows in capitals.
void UpperCase(QLineEdit* edit) {
  // textEdited fires only on typing, not on setText, so the correction does not loop. Using the
  // edit as context ends the connection when the edit is destroyed.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
    if (t != t.toUpper()) edit->setText(t.toUpper());
  });
}

}  // namespace

THostRwPage::THostRwPage(const Kind& kind, core::AppState& state, QWidget* pageControl,
                         QWidget* parent)
    : QWidget(parent), kind_(kind), state_(state), pageControl_(pageControl) {
  setObjectName(kind.panel);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);

  auto* row1 = new QHBoxLayout;
  top->addLayout(row1);
  auto button = [&](QHBoxLayout* row, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
  };
  row1->addWidget(new QLabel(kind.addressCaption, this));
  EDT_Address = kind.hexAddress ? NewHexEdit(this, kind.address, "0", kind.addressDigits)
                                : NewDecimalEdit(this, kind.address, "0", kind.addressDigits);
  EDT_Address->setMaximumWidth(110);
  UpperCase(EDT_Address);
  row1->addWidget(EDT_Address);
  row1->addWidget(new QLabel(kind.countCaption, this));
  EDT_Count = NewDecimalEdit(this, kind.count, "1", 4);
  row1->addWidget(EDT_Count);
  BTN_Read = button(row1, kind.read, "Read ");
  BTN_Write = button(row1, kind.write, "Write");
  row1->addSpacing(20);
  EDT_FillData = NewHexEdit(this, kind.fillEdit, "00", 2);
  UpperCase(EDT_FillData);
  row1->addWidget(EDT_FillData);
  BTN_FillData = button(row1, kind.fillButton, "Fill Data");
  row1->addStretch(1);

  auto* row2 = new QHBoxLayout;
  top->addLayout(row2);
  CHKB_FileMap = new QCheckBox("File Mapping:", this);
  CHKB_FileMap->setObjectName(kind.fileMap);
  row2->addWidget(CHKB_FileMap);
  BTN_OpenFile = button(row2, kind.openFile, "Open File");
  // Open File and the name edit stay disabled until File Mapping is ticked.
  BTN_OpenFile->setEnabled(false);
  EDT_FileMappingName = new QLineEdit(this);
  EDT_FileMappingName->setObjectName(kind.fileName);
  EDT_FileMappingName->setReadOnly(true);
  EDT_FileMappingName->setEnabled(false);
  row2->addWidget(EDT_FileMappingName, 1);

  MM = NewMemo(this, kind.memo);
  top->addWidget(MM, 1);

  connect(BTN_Read, &QPushButton::clicked, this, [this] { ReadClick(); });
  connect(BTN_Write, &QPushButton::clicked, this, [this] { WriteClick(); });
  connect(BTN_FillData, &QPushButton::clicked, this, [this] { FillDataClick(); });
  connect(BTN_OpenFile, &QPushButton::clicked, this, [this] { OpenFileClick(); });
  connect(CHKB_FileMap, &QCheckBox::clicked, this, [this] { FileMapClick(); });
}

core::HostRwFields THostRwPage::Fields() const {
  core::HostRwFields f;
  f.address = EDT_Address->text().toStdString();
  f.count = EDT_Count->text().toStdString();
  f.fillData = EDT_FillData->text().toStdString();
  f.fileMap = CHKB_FileMap->isChecked();
  f.fileMapName = EDT_FileMappingName->text().toStdString();
  // These pages have no confirm box, so confirmation is always requested.
  f.confirm = true;
  return f;
}

bool THostRwPage::Acceptable(std::initializer_list<QLineEdit*> edits) {
  QString offending;
  // FieldsAcceptable reports the offending edit's object name, and findChild turns it back into
  // the edit so its text can be quoted. If no edit is found, the quotes are empty.
  if (FieldsAcceptable(edits, &offending)) return true;
  QLineEdit* edit = findChild<QLineEdit*>(offending);
  const std::string text = edit ? edit->text().toStdString() : std::string();
  state_.ui->MessageBox(core::format("'%s' is not a valid integer value", text.c_str()), "Error",
                        core::MsgIcon::Error);
  return false;
}

void THostRwPage::Show(const core::HostRwResult& r) {
  // A result with no memo text leaves the memo untouched. Otherwise the old caret, selection and
  // scroll are restored only when keepSelection is set, clamped to the new text's end.
  if (!r.memo) return;
  // A read keeps the selection the person had in the memo.
  const QTextCursor old = MM->textCursor();
  const int anchor = old.anchor(), position = old.position();
  const int scroll = MM->verticalScrollBar()->value();
  MM->setPlainText(MemoText(*r.memo));
  if (!r.keepSelection) return;
  QTextCursor c(MM->document());
  const int end = MM->document()->characterCount() - 1;
  c.setPosition(std::min(anchor, end));
  c.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
  MM->setTextCursor(c);
  MM->verticalScrollBar()->setValue(scroll);
}

void THostRwPage::ReadClick() {
  // The memo is made visible before the check, so a rejected read still shows it.
  MM->setVisible(true);
  if (!Acceptable({EDT_Address, EDT_Count})) return;
  if (pageControl_) pageControl_->setEnabled(false);
  Show(kind_.Read(state_, Fields()));
  if (pageControl_) pageControl_->setEnabled(true);
}

void THostRwPage::WriteClick() {
  MM->setVisible(true);
  if (!Acceptable({EDT_Address, EDT_Count})) return;
  if (pageControl_) pageControl_->setEnabled(false);
  Show(kind_.Write(state_, Fields()));
  if (pageControl_) pageControl_->setEnabled(true);
}

void THostRwPage::FillDataClick() {
  // Runs without disabling the page control and checks the count and fill byte, not the address.
  if (!Acceptable({EDT_Count, EDT_FillData})) return;
  MM->setVisible(true);
  Show(kind_.Fill(state_, Fields()));
}

void THostRwPage::OpenFileClick() {
  // Only the count is checked. The operation may change fileMapName, and the name edit is updated
  // only when it did.
  if (!Acceptable({EDT_Count})) return;
  core::HostRwFields f = Fields();
  const std::string before = f.fileMapName;
  Show(kind_.OpenFile(state_, f));
  if (f.fileMapName != before) {
    EDT_FileMappingName->setText(QString::fromStdString(f.fileMapName));
  }
}

// File mapping and fill data exclude each other: ticking enables the file controls and disables
// the fill controls. Unticking also clears the file name.
void THostRwPage::FileMapClick() {
  const bool on = CHKB_FileMap->isChecked();
  BTN_OpenFile->setEnabled(on);
  EDT_FileMappingName->setEnabled(on);
  BTN_FillData->setEnabled(!on);
  EDT_FillData->setEnabled(!on);
  if (!on) EDT_FileMappingName->clear();
}

TLbaRwPage::TLbaRwPage(core::AppState& state, QWidget* pageControl, QWidget* parent)
    : THostRwPage(kLbaKind, state, pageControl, parent) {}

TMemRwPage::TMemRwPage(core::AppState& state, QWidget* pageControl, QWidget* parent)
    : THostRwPage(kMemKind, state, pageControl, parent) {}

}  // namespace talvo::gui
