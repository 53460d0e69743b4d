/*
 * Builds the Merge S2T page and runs its two actions against the shared AppState. The Search
 * button clears every field, then asks core::SearchSlc for three SLC block lists, a TLC start
 * block and a seed offset, and fills the combo boxes and read-only edits from them. The Merge
 * button gathers the three chosen SLC entries, the hex TLC block and the TLC start field, then
 * calls core::MergeToTlc with confirmation on. A search is meant to come first: it is the only
 * code here that fills the lists and the TLC start field.
 */
#include "gui/merge_s2t_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "core/flash/merge_s2t.h"
#include "gui/widgets.h"

namespace talvo::gui {

namespace {

// The SLC lists' shared key handler: a typed character is discarded (it would otherwise pick an
// item by its first letter); arrows and the mouse still choose items.
class DiscardTypedKeys : public QObject {
 public:
  using QObject::QObject;
  // A key press that carries text, space included, is consumed so the list cannot jump to an item
  // by letter. Arrow and navigation keys have empty text and still reach the combo box.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Makes a read-only output field capped at 160 px; callers may widen it afterwards.
QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  e->setMaximumWidth(160);
  return e;
}

}  // namespace

TMergeS2TPage::TMergeS2TPage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_MergeS2T");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);

  auto* source = new QGroupBox("Source Block", this);
  auto* sg = new QGridLayout(source);
  // Only list items can be chosen: typing is suppressed.
  auto combo = [&](const char* name, const char* caption, int line) {
    auto* c = new QComboBox(source);
    c->setObjectName(name);
    c->setEditable(false);
    c->setMinimumWidth(90);
    sg->addWidget(new QLabel(caption, source), line, 0);
    sg->addWidget(c, line, 1);
    return c;
  };
  // Each call puts the caption in column 0 and the list in column 1 of grid row `line`, so the
  // three lists stack in order 1, 2, 3.
  CMBB_MergeS2T_SLC0 = combo("CMBB_MergeS2T_SLC0", "SLC Block 1:", 0);
  CMBB_MergeS2T_SLC1 = combo("CMBB_MergeS2T_SLC1", "SLC Block 2:", 1);
  CMBB_MergeS2T_SLC2 = combo("CMBB_MergeS2T_SLC2", "SLC Block 3:", 2);
  // A single filter object, owned by the page, serves all three lists.
  auto* discard = new DiscardTypedKeys(this);
  for (QComboBox* c : {CMBB_MergeS2T_SLC0, CMBB_MergeS2T_SLC1, CMBB_MergeS2T_SLC2}) {
    c->installEventFilter(discard);
  }
  row->addWidget(source);

  auto* dest = new QGroupBox("Destination Block", this);
  auto* dg = new QGridLayout(dest);
  dg->addWidget(new QLabel("TLC Block(H):", dest), 0, 0);
  // Only 0-9, a-f, A-F (and backspace) get in; the text shows upper case.
  EDT_MerageS2T_TLCBlk = NewHexEdit(dest, "EDT_MerageS2T_TLCBlk", "0", 4);
  // textEdited fires only on user edits and not on setText, so this upper-casing does not trigger
  // itself again; typing "1a" leaves "1A".
  connect(EDT_MerageS2T_TLCBlk, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t != t.toUpper()) EDT_MerageS2T_TLCBlk->setText(t.toUpper());
  });
  dg->addWidget(EDT_MerageS2T_TLCBlk, 0, 1);
  row->addWidget(dest);

  auto* buttons = new QVBoxLayout;
  BTN_MerageS2T_SearchSLC = new QPushButton("Search SLC", this);
  BTN_MerageS2T_SearchSLC->setObjectName("BTN_MerageS2T_SearchSLC");
  BTN_MerageS2T_SendCmd = new QPushButton("Merge To TLC", this);
  BTN_MerageS2T_SendCmd->setObjectName("BTN_MerageS2T_SendCmd");
  buttons->addWidget(BTN_MerageS2T_SearchSLC);
  buttons->addWidget(BTN_MerageS2T_SendCmd);
  row->addLayout(buttons);

  auto* info = new QGridLayout;
  info->addWidget(new QLabel("Seed Offset:", this), 0, 0);
  MEDT_MerageS2T_SeedOffset = ReadOnlyEdit(this, "MEDT_MerageS2T_SeedOffset");
  info->addWidget(MEDT_MerageS2T_SeedOffset, 0, 1);
  info->addWidget(new QLabel("TLC Start Block:", this), 1, 0);
  MEDT_MerageS2T_TLCStart = ReadOnlyEdit(this, "MEDT_MerageS2T_TLCStart");
  info->addWidget(MEDT_MerageS2T_TLCStart, 1, 1);
  info->addWidget(new QLabel("Result:", this), 2, 0);
  MEDT_MerageS2T_Result = ReadOnlyEdit(this, "MEDT_MerageS2T_Result");
  // Widened past the helper's 160 px cap so longer result messages fit.
  MEDT_MerageS2T_Result->setMaximumWidth(240);
  info->addWidget(MEDT_MerageS2T_Result, 2, 1);
  row->addLayout(info);
  row->addStretch(1);
  top->addStretch(1);

  connect(BTN_MerageS2T_SearchSLC, &QPushButton::clicked, this,
          [this] { BTN_MerageS2T_SearchSLCClick(); });
  connect(BTN_MerageS2T_SendCmd, &QPushButton::clicked, this,
          [this] { BTN_MerageS2T_SendCmdClick(); });
}

void TMergeS2TPage::BTN_MerageS2T_SearchSLCClick() {
  // Everything is cleared first, so a skipped search or an empty result leaves no stale values
  // from an earlier run.
  for (QComboBox* c : {CMBB_MergeS2T_SLC0, CMBB_MergeS2T_SLC1, CMBB_MergeS2T_SLC2}) c->clear();
  MEDT_MerageS2T_SeedOffset->clear();
  MEDT_MerageS2T_Result->clear();
  EDT_MerageS2T_TLCBlk->clear();
  MEDT_MerageS2T_TLCStart->clear();
  // With no device selected, the page stays blank and nothing is sent.
  if (state_.SelectedDeviceIndex < 0) return;
  const core::SlcSearch found = core::SearchSlc(state_);
  MEDT_MerageS2T_TLCStart->setText(QString::fromStdString(found.tlcStart));
  MEDT_MerageS2T_SeedOffset->setText(QString::fromStdString(found.seedOffset));
  // found.lists[i] fills list i, so the core's list order must match SLC Block 1, 2, 3.
  QComboBox* lists[] = {CMBB_MergeS2T_SLC0, CMBB_MergeS2T_SLC1, CMBB_MergeS2T_SLC2};
  for (int i = 0; i < 3; ++i) {
    QStringList items;
    for (const std::string& item : found.lists[i]) items << QString::fromStdString(item);
    lists[i]->addItems(items);
  }
}

void TMergeS2TPage::ShowResult(const std::string& text, uint32_t rgb) {
  MEDT_MerageS2T_Result->setText(QString::fromStdString(text));
  QPalette p = MEDT_MerageS2T_Result->palette();
  // QColor::fromRgb(QRgb) reads the value as 0xRRGGBB and ignores the top byte, so 0xFF0000 shows
  // red. The palette colour stays until the next ShowResult.
  p.setColor(QPalette::Text, QColor::fromRgb(static_cast<QRgb>(rgb)));
  MEDT_MerageS2T_Result->setPalette(p);
}

void TMergeS2TPage::BTN_MerageS2T_SendCmdClick() {
  MEDT_MerageS2T_Result->clear();
  core::MergeFields f;
  // A list that was never filled by a search gives an empty string here.
  f.slc = {CMBB_MergeS2T_SLC0->currentText().toStdString(),
           CMBB_MergeS2T_SLC1->currentText().toStdString(),
           CMBB_MergeS2T_SLC2->currentText().toStdString()};
  f.tlc = EDT_MerageS2T_TLCBlk->text().toStdString();
  // This is the start block the last search wrote; before any search it is empty.
  f.tlcStart = MEDT_MerageS2T_TLCStart->text().toStdString();
  const core::MergeOutcome r = core::MergeToTlc(state_, f, /*confirm=*/true);
  // An empty result leaves the field blank and keeps whatever text colour was set before.
  if (!r.result.empty()) ShowResult(r.result, r.colour);
}

}  // namespace talvo::gui
