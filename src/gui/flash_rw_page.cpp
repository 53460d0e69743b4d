/*
 * Builds the Flash RW page: a row of address fields with step arrows, a row of command buttons, a
 * row of system block, LBA and dump controls, and two hex memos for raw and spare data, then wires
 * each control to a handler. Most handlers snapshot every control into a FlashRwFields value with
 * Fields, pass it to a core operation, and show the returned FlashRwResult through ShowResult.
 * Operations that change the address hand the fields back, and SetFields plus the option and CH/CE
 * edits put them on screen. shownReadBlock_ remembers which block the memos were read from, so a
 * later Write or Erase of that block can blank views that no longer match the drive.
 */
#include "gui/flash_rw_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/decode/hex_dump_view.h"
#include "core/flash/distribution.h"
#include "core/flash/l2p_mapping.h"
#include "core/flash/sys_block.h"
#include "core/flash/system_dump.h"
#include "gui/setup_form.h"
#include "gui/wear_charts.h"
#include "gui/widgets.h"

namespace talvo::gui {

namespace {

// Stacks a caption over the hex index header line. The left margin is the memo's frame width plus
// 4, and the header takes the memo's font, so its columns sit over the memo's text.
QWidget* HeaderFor(QWidget* parent, const char* caption, QPlainTextEdit* memo) {
  auto* panel = new QWidget(parent);
  auto* l = new QVBoxLayout(panel);
  l->setContentsMargins(memo->frameWidth() + 4, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(new QLabel(caption, panel));
  auto* header = new QLabel(
      QString::fromLatin1(core::kHexDumpIndexHeader.data(), core::kHexDumpIndexHeader.size()),
      panel);
  header->setFont(memo->font());
  l->addWidget(header);
  return panel;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The widget keeps lines, not line ends: drop the CR of each CR LF and the last line end. Hex
// views carry raw bytes as Latin-1 characters.
QString MemoText(const std::string& text) {
  QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  // Only one final line end is dropped, for example "AB\r\nCD\r\n" becomes "AB\nCD".
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  return shown;
}
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

// Two 16x11 arrow buttons stacked with no margin or spacing. Each click is re-emitted as
// Clicked(true) for the upper arrow or Clicked(false) for the lower one.
TUpDown::TUpDown(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up, down}) b->setFixedSize(16, 11);
  l->addWidget(up);
  l->addWidget(down);
  connect(up, &QToolButton::clicked, this, [this] { ClickUp(); });
  connect(down, &QToolButton::clicked, this, [this] { ClickDown(); });
}

TFlashRwPage::TFlashRwPage(core::AppState& state, TSetupForm* setupForm, QWidget* pageControl,
                           QWidget* parent)
    : QWidget(parent), state_(state), setupForm_(setupForm), pageControl_(pageControl) {
  setObjectName("PN_FlashRW");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* grid = new QGridLayout;
  top->addLayout(grid);

  int col = 0;
  // Puts the caption in row 0 and the edit, with its arrows if any, in row 1 of the same column,
  // then moves to the next column.
  auto field = [&](const char* caption, QWidget* edit, TUpDown* updown) {
    grid->addWidget(new QLabel(caption, this), 0, col);
    auto* box = new QHBoxLayout;
    box->setSpacing(1);
    box->addWidget(edit);
    if (updown) box->addWidget(updown);
    grid->addLayout(box, 1, col++);
  };
  // Address fields take only hex digits up to their width as they are typed, so what reaches
  // the converters is always a whole number (a typo never addresses block 0).
  EDT_FlashRWBlock = NewHexEdit(this, "EDT_FlashRWBlock", "0000", 4);
  EDT_FlashRWBlock->setAccessibleName("Block");
  UDwn_FlashRWBlock = new TUpDown("UDwn_FlashRWBlock", this);
  field("Block:", EDT_FlashRWBlock, UDwn_FlashRWBlock);
  EDT_FlashRWPage = NewHexEdit(this, "EDT_FlashRWPage", "0000", 4);
  EDT_FlashRWPage->setAccessibleName("Page");
  UDwn_FlashRWPage = new TUpDown("UDwn_FlashRWPage", this);
  field("Page:", EDT_FlashRWPage, UDwn_FlashRWPage);
  EDT_FlashRWChunk = NewHexEdit(this, "EDT_FlashRWChunk", "00", 4);
  EDT_FlashRWChunk->setAccessibleName("Chunk");
  UDwn_FlashRWChunk = new TUpDown("UDwn_FlashRWChunk", this);
  field("Chunk:", EDT_FlashRWChunk, UDwn_FlashRWChunk);
  EDT_FlashRWOption0 = NewFieldEdit(this, "EDT_FlashRWOption0", "00", 0, true);
  field("Option:", EDT_FlashRWOption0, nullptr);
  EDT_FlashRWchce = NewFieldEdit(this, "EDT_FlashRWchce", "00", 0, true);
  field("CH/CE:", EDT_FlashRWchce, nullptr);
  // CH, CE and plane are labels, not edits: only EDT_FlashRWchceChange, SetFields and the step
  // handler change their text.
  auto stic = [&](const char* name) {
    auto* l = new QLabel("00", this);
    l->setObjectName(name);
    return l;
  };
  STIC_FlashRWCH = stic("STIC_FlashRWCH");
  UDwn_FlashRWCH = new TUpDown("UDwn_FlashRWCH", this);
  field("CH:", STIC_FlashRWCH, UDwn_FlashRWCH);
  STIC_FlashRWCE = stic("STIC_FlashRWCE");
  UDwn_FlashRWIntlv = new TUpDown("UDwn_FlashRWIntlv", this);
  field("Intlv:", STIC_FlashRWCE, UDwn_FlashRWIntlv);
  STIC_FlashRWPlane = stic("STIC_FlashRWPlane");
  UDwn_FlashRWPlane = new TUpDown("UDwn_FlashRWPlane", this);
  field("Plane:", STIC_FlashRWPlane, UDwn_FlashRWPlane);
  CMBB_FlashRW_Sector = new QComboBox(this);
  CMBB_FlashRW_Sector->setObjectName("CMBB_FlashRW_Sector");
  for (const char* item : core::kFlashRwSectorItems) CMBB_FlashRW_Sector->addItem(item);
  CMBB_FlashRW_Sector->setCurrentIndex(0);
  field("Sectors:", CMBB_FlashRW_Sector, nullptr);
  // The stretch goes on the column after the last field, so the fields stay packed to the left.
  grid->setColumnStretch(col, 1);

  auto* row2 = new QHBoxLayout;
  top->addLayout(row2);
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    row2->addWidget(b);
    return b;
  };
  BTN_FlashRW_Read = button("BTN_FlashRW_Read", "Read ");
  BTN_FlashRW_Write = button("BTN_FlashRW_Write", "Write");
  BTN_FlashRW_Erase = button("BTN_FlashRW_Erase", "Erase");
  BTN_FlashRWSet = button("BTN_FlashRWSet", "Set");
  CHKB_FlashRW_MPProg = new QCheckBox("Multi-Page Write(D):", this);
  CHKB_FlashRW_MPProg->setObjectName("CHKB_FlashRW_MPProg");
  row2->addWidget(CHKB_FlashRW_MPProg);
  EDT_FlashRWMutiPageWrite = NewDecimalEdit(this, "EDT_FlashRWMutiPageWrite", "1", 4);
  EDT_FlashRWMutiPageWrite->setAccessibleName("Multi-Page Write");
  row2->addWidget(EDT_FlashRWMutiPageWrite);
  row2->addWidget(new QLabel("Fill Data:", this));
  EDT_FlashRWFillData = NewHexEdit(this, "EDT_FlashRWFillData", "00", 2);
  EDT_FlashRWFillData->setAccessibleName("Fill Data");
  connect(EDT_FlashRWFillData, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t != t.toUpper()) EDT_FlashRWFillData->setText(t.toUpper());  // an upper-case edit
  });
  row2->addWidget(EDT_FlashRWFillData);
  BTN_FlashRW_FillData = button("BTN_FlashRW_FillData", "Fill Data");
  BTN_FlashRW_OpenFile = button("BTN_FlashRW_OpenFile", "Open File");
  BTN_Distribution = button("BTN_Distribution", "Read Distribution");
  // Erase and Write ask first; the person may stop the questions until the program ends.
  CHK_FlashRW_Confirm = new QCheckBox("Confirm Erase/Write", this);
  CHK_FlashRW_Confirm->setObjectName("CHK_FlashRW_Confirm");
  CHK_FlashRW_Confirm->setChecked(true);
  CHK_FlashRW_Confirm->setToolTip(
      "Ask before Erase and Write, naming the drive, block and pages (not kept after exit)");
  row2->addWidget(CHK_FlashRW_Confirm);
  row2->addStretch(1);

  auto* row3 = new QHBoxLayout;
  top->addLayout(row3);
  CHKB_FlashRW_FileMap = new QCheckBox("File Mapping:", this);
  CHKB_FlashRW_FileMap->setObjectName("CHKB_FlashRW_FileMap");
  row3->addWidget(CHKB_FlashRW_FileMap);
  EDT_FlashRWFileMappingName = new QLineEdit(this);
  EDT_FlashRWFileMappingName->setObjectName("EDT_FlashRWFileMappingName");
  EDT_FlashRWFileMappingName->setReadOnly(true);
  row3->addWidget(EDT_FlashRWFileMappingName, 1);
  CHK_ReadSysBlock = new QCheckBox("Read SysBlk:", this);
  CHK_ReadSysBlock->setObjectName("CHK_ReadSysBlock");
  row3->addWidget(CHK_ReadSysBlock);
  CMBB_SystemBlk = new QComboBox(this);
  CMBB_SystemBlk->setObjectName("CMBB_SystemBlk");
  for (const char* item : core::kSystemBlockItems) CMBB_SystemBlk->addItem(item);
  // Starts with no selection and disabled; CHK_ReadSysBlockClick enables it when Read SysBlk is
  // ticked.
  CMBB_SystemBlk->setCurrentIndex(-1);
  CMBB_SystemBlk->setEnabled(false);
  row3->addWidget(CMBB_SystemBlk);
  L2PChkBox = new QCheckBox("LBA:", this);
  L2PChkBox->setObjectName("L2PChkBox");
  row3->addWidget(L2PChkBox);
  // Shows "N/A" and stays disabled until the LBA box is ticked, when L2PChkBoxClick puts "0" in
  // it.
  EDT_LBAIn = NewDecimalEdit(this, "EDT_LBAIn", "N/A", 10);
  EDT_LBAIn->setMaximumWidth(110);
  EDT_LBAIn->setEnabled(false);
  row3->addWidget(EDT_LBAIn);
  BTN_LtoP = new QPushButton("LBA to Phy ", this);
  BTN_LtoP->setObjectName("BTN_LtoP");
  BTN_LtoP->setEnabled(false);
  row3->addWidget(BTN_LtoP);
  // The system block dumps: files in a new dated folder, Cancel after the current page.
  BTN_Dump_ISP = new QPushButton("DumpISP", this);
  BTN_Dump_ISP->setObjectName("BTN_Dump_ISP");
  row3->addWidget(BTN_Dump_ISP);
  BTN_Dump_Info = new QPushButton("DumpInfo", this);
  BTN_Dump_Info->setObjectName("BTN_Dump_Info");
  row3->addWidget(BTN_Dump_Info);

  MM_FlashRW = NewMemo(this, "MM_FlashRW");
  MM_FlashRW_Spare = NewMemo(this, "MM_FlashRW_Spare");
  top->addWidget(HeaderFor(this, "Raw:", MM_FlashRW));
  // Stretch factors 3 and 1 give the raw memo three quarters of the spare height and the spare
  // memo one quarter.
  top->addWidget(MM_FlashRW, 3);
  top->addWidget(HeaderFor(this, "Spare:", MM_FlashRW_Spare));
  top->addWidget(MM_FlashRW_Spare, 1);

  connect(BTN_FlashRW_Read, &QPushButton::clicked, this, [this] { BTN_FlashRW_ReadClick(); });
  connect(BTN_FlashRW_Write, &QPushButton::clicked, this, [this] { BTN_FlashRW_WriteClick(); });
  connect(BTN_FlashRW_Erase, &QPushButton::clicked, this, [this] { BTN_FlashRW_EraseClick(); });
  connect(BTN_FlashRW_FillData, &QPushButton::clicked, this,
          [this] { BTN_FlashRW_FillDataClick(); });
  connect(BTN_FlashRW_OpenFile, &QPushButton::clicked, this,
          [this] { BTN_FlashRW_OpenFileClick(); });
  connect(BTN_FlashRWSet, &QPushButton::clicked, this, [this] { BTN_FlashRWSetClick(); });
  connect(BTN_Distribution, &QPushButton::clicked, this, [this] { BTN_DistributionClick(); });
  // Pairs each arrow control with the field it steps, so a single loop can connect all six to
  // StepClick.
  const std::pair<TUpDown*, core::FlashRwStep> steps[] = {
      {UDwn_FlashRWBlock, core::FlashRwStep::Block}, {UDwn_FlashRWPage, core::FlashRwStep::Page},
      {UDwn_FlashRWChunk, core::FlashRwStep::Chunk}, {UDwn_FlashRWCH, core::FlashRwStep::Channel},
      {UDwn_FlashRWIntlv, core::FlashRwStep::Ce},    {UDwn_FlashRWPlane, core::FlashRwStep::Plane}};
  for (const auto& [control, which] : steps) {
    // The init-capture copies the enum value into the lambda, so each connection keeps its own
    // field.
    connect(control, &TUpDown::Clicked, this, [this, w = which](bool up) { StepClick(w, up); });
  }
  connect(EDT_FlashRWchce, &QLineEdit::textChanged, this, [this] { EDT_FlashRWchceChange(); });
  // Any change of the option text re-reads the page, including changes made in code by Set, LBA to
  // Phy and page entry.
  connect(EDT_FlashRWOption0, &QLineEdit::textChanged, this, [this] { BTN_FlashRW_ReadClick(); });
  connect(CHK_ReadSysBlock, &QCheckBox::clicked, this, [this] { CHK_ReadSysBlockClick(); });
  // activated fires only on a choice made by the person, so clearing the selection in code
  // (CHK_ReadSysBlockClick) does not select a block.
  connect(CMBB_SystemBlk, &QComboBox::activated, this, [this] { CMBB_SystemBlkChange(); });
  connect(L2PChkBox, &QCheckBox::clicked, this, [this] { L2PChkBoxClick(); });
  connect(BTN_LtoP, &QPushButton::clicked, this, [this] { BTN_LtoPClick(); });
  connect(BTN_Dump_ISP, &QPushButton::clicked, this, [this] { BTN_Dump_ISPClick(); });
  connect(BTN_Dump_Info, &QPushButton::clicked, this, [this] { BTN_Dump_InfoClick(); });
}

// RunSystemDump runs to completion inside this call, and the page control stays disabled until it
// returns.
void TFlashRwPage::DumpSystemBlocks(core::SystemDumpKind kind) {
  pageControl_->setEnabled(false);
  core::RunSystemDump(state_, kind);
  pageControl_->setEnabled(true);
}

void TFlashRwPage::BTN_Dump_ISPClick() { DumpSystemBlocks(core::SystemDumpKind::Isp); }

void TFlashRwPage::BTN_Dump_InfoClick() { DumpSystemBlocks(core::SystemDumpKind::Info); }

// Everything goes out as text, exactly as shown; the core operations do the parsing. CH, CE and
// plane come from the labels.
core::FlashRwFields TFlashRwPage::Fields() const {
  core::FlashRwFields f;
  f.block = S(EDT_FlashRWBlock->text());
  f.page = S(EDT_FlashRWPage->text());
  f.chunk = S(EDT_FlashRWChunk->text());
  f.option = S(EDT_FlashRWOption0->text());
  f.chce = S(EDT_FlashRWchce->text());
  f.ch = S(STIC_FlashRWCH->text());
  f.ce = S(STIC_FlashRWCE->text());
  f.plane = S(STIC_FlashRWPlane->text());
  // currentIndex is -1 when nothing is selected; the clamp turns that into the first item.
  f.sectorItem = std::max(0, CMBB_FlashRW_Sector->currentIndex());
  f.multiPage = CHKB_FlashRW_MPProg->isChecked();
  f.multiPageCount = S(EDT_FlashRWMutiPageWrite->text());
  f.fillData = S(EDT_FlashRWFillData->text());
  f.fileMap = CHKB_FlashRW_FileMap->isChecked();
  f.fileMapName = S(EDT_FlashRWFileMappingName->text());
  f.confirm = CHK_FlashRW_Confirm->isChecked();
  return f;
}

// Leaves out the option and CH/CE edits. Setting them fires handlers (option triggers Read, CH/CE
// refreshes the labels), so callers set them separately and in a chosen order.
void TFlashRwPage::SetFields(const core::FlashRwFields& f) {
  EDT_FlashRWBlock->setText(Q(f.block));
  EDT_FlashRWPage->setText(Q(f.page));
  EDT_FlashRWChunk->setText(Q(f.chunk));
  STIC_FlashRWCH->setText(Q(f.ch));
  STIC_FlashRWCE->setText(Q(f.ce));
  STIC_FlashRWPlane->setText(Q(f.plane));
  EDT_FlashRWFileMappingName->setText(Q(f.fileMapName));
}

void TFlashRwPage::ShowResult(const core::FlashRwResult& r) {
  // A memo whose optional is empty stays untouched; an empty string clears it, and Write and Erase
  // use that to blank stale views.
  auto show = [&](QPlainTextEdit* memo, const std::optional<std::string>& text) {
    if (!text) return;
    // A re-read keeps the caret, selection and scroll position the person was looking at.
    const QTextCursor old = memo->textCursor();
    const int anchor = old.anchor(), position = old.position();
    const int scroll = memo->verticalScrollBar()->value();
    memo->setPlainText(MemoText(*text));
    if (!r.keepCaret) return;
    QTextCursor c(memo->document());
    // characterCount includes the trailing paragraph separator. So for 300 shown characters the
    // count is 301, end is 300, and an old caret at 500 is clamped to 300.
    const int end = memo->document()->characterCount() - 1;
    c.setPosition(std::min(anchor, end));
    // Setting the anchor first, then the position with KeepAnchor, rebuilds the old selection in
    // its original direction.
    c.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
    memo->setTextCursor(c);
    // The scroll value is set after the cursor, so the view returns to where it was rather than
    // where placing the cursor left it.
    memo->verticalScrollBar()->setValue(scroll);
  };
  show(MM_FlashRW, r.raw);
  show(MM_FlashRW_Spare, r.spare);
}

// Disables the page control when there is one, runs the operation on a fresh snapshot of the
// fields, shows the result, then enables the control again.
void TFlashRwPage::Framed(
    const std::function<core::FlashRwResult(const core::FlashRwFields&)>& op) {
  if (pageControl_) pageControl_->setEnabled(false);
  ShowResult(op(Fields()));
  if (pageControl_) pageControl_->setEnabled(true);
}

bool TFlashRwPage::FieldsReady(std::initializer_list<QLineEdit*> edits) {
  // An empty problem text means every listed edit holds an acceptable value. Otherwise the text
  // goes to the status line and the clear timer is started.
  const QString problem = FieldsProblem(edits);
  if (problem.isEmpty()) return true;
  state_.ui->SetStatus(S(problem));
  state_.ui->StartStatusClearTimer();
  return false;
}

void TFlashRwPage::BTN_FlashRW_ReadClick() {
  // With no drive selected the click does nothing.
  if (state_.SelectedDeviceIndex < 0) return;
  if (!FieldsReady({EDT_FlashRWBlock, EDT_FlashRWPage, EDT_FlashRWChunk})) return;
  Framed([this](const core::FlashRwFields& f) {
    core::FlashRwResult r = core::FlashRwRead(state_, f);
    // The block is recorded only when the read returned data. It uses the same ParseHex call as
    // Write and Erase, so the comparisons there agree.
    if (r.raw) shownReadBlock_ = core::VrqSsdHba::ParseHex(f.block.c_str(), 4);
    return r;
  });
}

void TFlashRwPage::BTN_FlashRW_WriteClick() {
  if (state_.SelectedDeviceIndex < 0) return;
  // The page count is checked only when Multi-Page Write is ticked; otherwise a null entry stands
  // in its place.
  QLineEdit* count = CHKB_FlashRW_MPProg->isChecked() ? EDT_FlashRWMutiPageWrite : nullptr;
  if (!FieldsReady({EDT_FlashRWBlock, EDT_FlashRWPage, count})) return;
  Framed([this](const core::FlashRwFields& f) {
    core::FlashRwResult r = core::FlashRwWrite(state_, f);
    // The spare view of a page read from this block no longer shows what the block holds; the
    // data view shows the bytes just written.
    if (r.status.rfind("Write flash successful", 0) == 0 &&
        shownReadBlock_ == core::VrqSsdHba::ParseHex(f.block.c_str(), 4)) {
      // An empty string, not an empty optional, so ShowResult clears the spare memo instead of
      // leaving it as it was.
      r.spare = "";
    }
    return r;
  });
}

void TFlashRwPage::BTN_FlashRW_EraseClick() {
  if (state_.SelectedDeviceIndex < 0) return;
  if (!FieldsReady({EDT_FlashRWBlock})) return;
  Framed([this](const core::FlashRwFields& f) {
    core::FlashRwResult r = core::FlashRwErase(state_, f);
    // A page read from the erased block is not what the block holds any more.
    if (r.status.rfind("Erase flash successful", 0) == 0 &&
        shownReadBlock_ == core::VrqSsdHba::ParseHex(f.block.c_str(), 4)) {
      r.raw = "";
      r.spare = "";
      shownReadBlock_.reset();
    }
    return r;
  });
}

// Needs no selected drive and only the fill byte checked. Afterwards the memos show prepared data,
// so no read block is recorded.
void TFlashRwPage::BTN_FlashRW_FillDataClick() {
  if (!FieldsReady({EDT_FlashRWFillData})) return;
  ShowResult(core::FlashRwFillData(state_, Fields()));
  shownReadBlock_.reset();
}

void TFlashRwPage::BTN_FlashRW_OpenFileClick() {
  core::FlashRwFields f = Fields();
  const std::string before = f.fileMapName;
  // f is passed so the operation can change fileMapName; the read-only name edit is updated only
  // when it did.
  const core::FlashRwResult r = core::FlashRwOpenFile(state_, f);
  ShowResult(r);
  // Loaded file data replaces what was read, so the read block is forgotten.
  if (r.raw) shownReadBlock_.reset();
  if (f.fileMapName != before) EDT_FlashRWFileMappingName->setText(Q(f.fileMapName));
}

void TFlashRwPage::BTN_FlashRWSetClick() {
  if (!setupForm_) return;
  // Clearing first means an earlier confirmation cannot make a cancelled dialog look confirmed.
  setupForm_->ClearConfirmed();
  setupForm_->exec();
  if (!setupForm_->Confirmed()) return;
  core::FlashRwFields f = Fields();
  core::ShowFlashSettings(state_, f);
  // In this order: a changed option text performs Read before the CH/CE texts follow.
  EDT_FlashRWOption0->setText(Q(f.option));
  EDT_FlashRWchce->setText(Q(f.chce));
  // Called directly because setText emits textChanged only when the CH/CE text differs; this
  // refreshes the labels even when it does not.
  EDT_FlashRWchceChange();
}

void TFlashRwPage::StepClick(core::FlashRwStep which, bool up) {
  core::FlashRwFields f = Fields();
  // A false return leaves every field as it was and reads nothing.
  if (!core::FlashRwStepField(state_, f, which, up)) return;
  SetFields(f);
  // Setting the CH/CE edit fires EDT_FlashRWchceChange when its text changes, and the labels set
  // by SetFields are then recomputed from it.
  EDT_FlashRWchce->setText(Q(f.chce));
  BTN_FlashRW_ReadClick();
}

void TFlashRwPage::EDT_FlashRWchceChange() {
  core::FlashRwFields f = Fields();
  // The core derives the CE, CH and plane label texts from the current fields, including the CH/CE
  // edit.
  core::ShowChCeTexts(state_, f);
  STIC_FlashRWCE->setText(Q(f.ce));
  STIC_FlashRWCH->setText(Q(f.ch));
  STIC_FlashRWPlane->setText(Q(f.plane));
}

void TFlashRwPage::CHK_ReadSysBlockClick() {
  const bool on = CHK_ReadSysBlock->isChecked();
  CMBB_SystemBlk->setEnabled(on);
  // Unticking clears the selection, and because activated is not emitted, no system block gets
  // selected.
  if (!on) CMBB_SystemBlk->setCurrentIndex(-1);
}

void TFlashRwPage::CMBB_SystemBlkChange() {
  core::FlashRwFields f = Fields();
  if (pageControl_) pageControl_->setEnabled(false);
  // The page control stays disabled while the block is selected and read. On success the address
  // fields and the CH/CE edit follow the chosen block and the memos show its data.
  const auto r = core::SelectSystemBlock(state_, f, CMBB_SystemBlk->currentIndex());
  if (r) {
    SetFields(f);
    EDT_FlashRWchce->setText(Q(f.chce));
    ShowResult(*r);
  }
  if (pageControl_) pageControl_->setEnabled(true);
}

// In LBA mode the manual address controls are disabled, because LBA to Phy fills them in. Leaving
// the mode puts "N/A" back in the LBA edit.
void TFlashRwPage::L2PChkBoxClick() {
  const bool lba = L2PChkBox->isChecked();
  EDT_LBAIn->setEnabled(lba);
  EDT_LBAIn->setText(lba ? "0" : "N/A");
  BTN_LtoP->setEnabled(lba);
  for (QWidget* w : std::initializer_list<QWidget*>{
           EDT_FlashRWChunk, EDT_FlashRWBlock, EDT_FlashRWPage, UDwn_FlashRWBlock,
           UDwn_FlashRWChunk, UDwn_FlashRWPage, UDwn_FlashRWCH, UDwn_FlashRWIntlv,
           UDwn_FlashRWPlane}) {
    w->setEnabled(!lba);
  }
}

void TFlashRwPage::BTN_LtoPClick() {
  if (!FieldsAcceptable({EDT_LBAIn})) {
    state_.ui->SetStatus("LBA: enter a decimal value");
    state_.ui->StartStatusClearTimer();
    return;
  }
  if (pageControl_) pageControl_->setEnabled(false);
  // The L2P list, when one is attached, is emptied before the lookup whether or not the lookup
  // succeeds.
  if (l2pList) l2pList->clear();
  core::FlashRwFields f = Fields();
  // On success f holds the physical address. It is written back with the option before CH/CE, so
  // the option change can read the page before CH/CE follows.
  const auto r = core::LbaToPhy(state_, EDT_LBAIn->text().toStdString(), f);
  if (r) {
    SetFields(f);
    EDT_FlashRWOption0->setText(Q(f.option));
    EDT_FlashRWchce->setText(Q(f.chce));
    EDT_FlashRWchceChange();
    ShowResult(*r);
  }
  if (pageControl_) pageControl_->setEnabled(true);
}

void TFlashRwPage::PrepareL2pOnPageChange(uint8_t codeMode) {
  const bool isp = codeMode == core::kCodeModeIsp;
  L2PChkBox->setEnabled(isp);
  // setChecked does not emit clicked, so the handler is called directly to restore the address
  // controls and the "N/A" text.
  if (!isp && L2PChkBox->isChecked()) {
    L2PChkBox->setChecked(false);
    L2PChkBoxClick();
  }
}

void TFlashRwPage::BTN_DistributionClick() {
  // The window is reset before every read, so a run with no points leaves it empty.
  if (distributionWindow_) distributionWindow_->Reset();
  const core::DistributionResult r = core::ReadDistributionChart(state_, Fields());
  // When nothing was sent, the status clear timer is not started either.
  if (!r.sent) return;
  if (!r.points.empty()) {
    core::FlashRwResult memos;
    memos.raw = r.raw;
    memos.spare = r.spare;
    ShowResult(memos);
    if (distributionWindow_) distributionWindow_->AddPoints(r.points);
  }
  state_.ui->StartStatusClearTimer();
  if (!r.points.empty() && distributionWindow_) distributionWindow_->ShowModal();
}

void TFlashRwPage::PrepareOnPageChange() {
  // The distribution is served by ISP and MPISP code only.
  const int s = state_.SelectedDeviceIndex;
  // With no drive selected the mode counts as ROM, which disables Read Distribution.
  const uint8_t mode = s >= 0 ? state_.CodeModes[s] : core::kCodeModeRom;
  BTN_Distribution->setEnabled(mode == core::kCodeModeIsp || mode == core::kCodeModeMpIsp);
  core::FlashRwFields f = Fields();
  core::ShowFlashSettings(state_, f);
  EDT_FlashRWOption0->setText(Q(f.option));
  EDT_FlashRWchce->setText(Q(f.chce));
  EDT_FlashRWchceChange();
}

}  // namespace talvo::gui
