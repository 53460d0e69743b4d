/*
 * Builds the DBS/DPS page and acts as the view that core::RunDbs and core::RunDps report into. The
 * page reads its edits and check boxes into a core::DumpFields, hands itself to the run, and
 * receives gauge updates plus two line sinks: one for the header memo and one for the record memo.
 * Each MemoLineSink gathers lines into a pending string and writes it to its memo only when Flush
 * is called, which Finish does after each run returns. The two memos' horizontal scroll bars are
 * tied in both directions so the header stays above its columns.
 */
#include "gui/dbs_dps_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/util/format.h"
#include "gui/setup_form.h"
#include "gui/widgets.h"

namespace talvo::gui {

// Drops both the pending text and what the memo shows, so a run that clears starts from an empty
// memo even if an earlier run was never flushed.
void MemoLineSink::Clear() {
  pending_.clear();
  dirty_ = false;
  memo_->clear();
}

// dirty_ marks that pending_ already holds a line, so a newline goes between lines but never
// before the first or after the last; lines "a" then "b" give "a\nb". Each byte is read as one
// Latin-1 character, with no UTF-8 decoding.
void MemoLineSink::AddLine(std::string_view line) {
  if (dirty_) pending_ += '\n';
  pending_ += QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
  dirty_ = true;
}

// Replaces the memo's whole text in one call instead of appending line by line; with nothing added
// since the last Clear or Flush, the memo is left as it is.
void MemoLineSink::Flush() {
  if (!dirty_) return;
  memo_->setPlainText(pending_);
  pending_.clear();
  dirty_ = false;
}

TDbsDpsPage::TDbsDpsPage(core::AppState& state, TSetupForm* setupForm, QWidget* parent)
    : QWidget(parent), state_(state), setupForm_(setupForm) {
  setObjectName("PN_DbsDps");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  row->addWidget(new QLabel("Block:", this));
  EDT_DbsDpsBlock = NewHexEdit(this, "EDT_DbsDpsBlock", "0000", 4);
  EDT_DbsDpsBlock->setAccessibleName("Block");
  row->addWidget(EDT_DbsDpsBlock);
  row->addWidget(new QLabel("Page:", this));
  EDT_DbsDpsPage = NewHexEdit(this, "EDT_DbsDpsPage", "0000", 4);
  EDT_DbsDpsPage->setAccessibleName("Page");
  row->addWidget(EDT_DbsDpsPage);
  EDT_DbsDpsChunk = NewHexEdit(this, "EDT_DbsDpsChunk", "00", 2);
  EDT_DbsDpsChunk->setVisible(false);  // both dumps send chunk 0
  row->addWidget(new QLabel("Option:", this));
  EDT_DbsDpsOption0 = NewFieldEdit(this, "EDT_DbsDpsOption0", "", 0, true);
  row->addWidget(EDT_DbsDpsOption0);
  row->addWidget(new QLabel("CH/CE:", this));
  EDT_DbsDpschce = NewFieldEdit(this, "EDT_DbsDpschce", "", 0, true);
  row->addWidget(EDT_DbsDpschce);
  CHK_DbsDpsReadAllCH = new QCheckBox("Read All CH", this);
  CHK_DbsDpsReadAllCH->setObjectName("CHK_DbsDpsReadAllCH");
  row->addWidget(CHK_DbsDpsReadAllCH);
  CHK_DbsDpsReadAllCE = new QCheckBox("Read All CE", this);
  CHK_DbsDpsReadAllCE->setObjectName("CHK_DbsDpsReadAllCE");
  row->addWidget(CHK_DbsDpsReadAllCE);
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
  };
  BTN_DBS = button("BTN_DBS", "DBS");
  BTN_DPS = button("BTN_DPS", "DPS");
  BTN_DbsDpsSet = button("BTN_DbsDpsSet", "Set");
  row->addStretch(1);

  PN_ProgressBar = new QWidget(this);
  PN_ProgressBar->setObjectName("PN_ProgressBar");
  auto* pl = new QHBoxLayout(PN_ProgressBar);
  pl->setContentsMargins(0, 0, 0, 0);
  CG_ProgressBar = new QProgressBar(PN_ProgressBar);
  CG_ProgressBar->setObjectName("CG_ProgressBar");
  CG_ProgressBar->setTextVisible(false);
  CG_ProgressBar->setRange(0, 100);
  CG_ProgressBar->setValue(0);
  pl->addWidget(CG_ProgressBar);
  top->addWidget(PN_ProgressBar);

  PN_ReadDBS_DPSIndex = new QWidget(this);
  PN_ReadDBS_DPSIndex->setObjectName("PN_ReadDBS_DPSIndex");
  auto* il = new QVBoxLayout(PN_ReadDBS_DPSIndex);
  il->setContentsMargins(0, 0, 0, 0);
  MM_DPSIndex = NewMemo(PN_ReadDBS_DPSIndex, "MM_DPSIndex");
  MM_DPSIndex->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MM_DPSIndex->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Sized for two lines of text plus 8 pixels. With its scroll bars off, this memo scrolls
  // sideways only through the link to MM_DbsDps below.
  MM_DPSIndex->setFixedHeight(MM_DPSIndex->fontMetrics().height() * 2 + 8);
  il->addWidget(MM_DPSIndex);
  top->addWidget(PN_ReadDBS_DPSIndex);
  MM_DbsDps = NewMemo(this, "MM_DbsDps");
  top->addWidget(MM_DbsDps, 1);
  // The sinks are built in the class with null memos because the memos exist only once this body
  // has made them; they are pointed at the memos here, before any button can start a run.
  index_ = MemoLineSink(MM_DPSIndex);
  records_ = MemoLineSink(MM_DbsDps);

  // The header line and the records scroll sideways together.
  QScrollBar* rows = MM_DbsDps->horizontalScrollBar();
  QScrollBar* head = MM_DPSIndex->horizontalScrollBar();
  // The value check stops the two connections from feeding each other: once the bars agree,
  // setting one no longer sets the other again.
  connect(rows, &QScrollBar::valueChanged, head, [head](int v) {
    if (head->value() != v) head->setValue(v);
  });
  connect(head, &QScrollBar::valueChanged, rows, [rows](int v) {
    if (rows->value() != v) rows->setValue(v);
  });

  // Called through a lambda so BTN_DBSClick gets its default trigger "BTN_DBS" rather than the
  // clicked signal's bool.
  connect(BTN_DBS, &QPushButton::clicked, this, [this] { BTN_DBSClick(); });
  connect(BTN_DPS, &QPushButton::clicked, this, [this] { BTN_DPSClick(); });
  connect(BTN_DbsDpsSet, &QPushButton::clicked, this, [this] { BTN_DbsDpsSetClick(); });
}

// Copies the edits' text as typed and the check boxes' states; no hex parsing happens here. The
// hidden chunk edit keeps its initial "00" unless code changes it.
core::DumpFields TDbsDpsPage::Fields() const {
  core::DumpFields f;
  f.block = EDT_DbsDpsBlock->text().toStdString();
  f.page = EDT_DbsDpsPage->text().toStdString();
  f.chunk = EDT_DbsDpsChunk->text().toStdString();
  f.option = EDT_DbsDpsOption0->text().toStdString();
  f.chce = EDT_DbsDpschce->text().toStdString();
  f.readAllCh = CHK_DbsDpsReadAllCH->isChecked();
  f.readAllCe = CHK_DbsDpsReadAllCE->isChecked();
  return f;
}

// A negative maximum is raised to 0, giving the range 0..0 instead of a reversed one.
void TDbsDpsPage::SetGaugeMax(int max) { CG_ProgressBar->setRange(0, std::max(0, max)); }
void TDbsDpsPage::SetGauge(int position) { CG_ProgressBar->setValue(position); }

// Runs after each dump returns, so all lines a run added appear at once, the index memo first.
void TDbsDpsPage::Finish() {
  index_.Flush();
  records_.Flush();
}

// When a drive is selected, any text FieldsProblem returns goes to the status line with its clear
// timer, and the caller does not start the run.
bool TDbsDpsPage::FieldReady(QLineEdit* edit) {
  if (state_.SelectedDeviceIndex < 0) return true;  // the dump itself does nothing then
  const QString problem = FieldsProblem({edit});
  if (problem.isEmpty()) return true;
  state_.ui->SetStatus(problem.toStdString());
  state_.ui->StartStatusClearTimer();
  return false;
}

void TDbsDpsPage::BTN_DBSClick(const std::string& trigger) {
  // DBS checks only the page edit and DPS only the block edit; the other edits reach the run
  // unchecked.
  if (!FieldReady(EDT_DbsDpsPage)) return;
  core::RunDbs(state_, Fields(), *this, trigger);
  Finish();
}

void TDbsDpsPage::BTN_DPSClick() {
  if (!FieldReady(EDT_DbsDpsBlock)) return;
  core::RunDps(state_, Fields(), *this);
  Finish();
}

void TDbsDpsPage::BTN_DbsDpsSetClick() {
  // Without a setup form the Set button does nothing.
  if (!setupForm_) return;
  // The confirmed flag is cleared before the modal dialog runs, so the option and CH/CE edits are
  // refreshed only when this showing of the form was confirmed.
  setupForm_->ClearConfirmed();
  setupForm_->exec();
  if (setupForm_->Confirmed()) PrepareOnPageChange();
}

void TDbsDpsPage::PrepareOnPageChange() {
  // FlashOption is written as two upper-case hex digits and FlashChCe as four; 0x5 gives "05" and
  // 0x1A gives "001A".
  EDT_DbsDpsOption0->setText(QString::fromStdString(core::format("%02X", state_.FlashOption)));
  EDT_DbsDpschce->setText(QString::fromStdString(core::format("%04X", state_.FlashChCe)));
}

}  // namespace talvo::gui
