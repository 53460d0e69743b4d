/*
 * Builds the Chunk ECC page, which holds hex block and page range fields, CH and CE choices, an
 * orphan-table switch, a button and a report memo. A click checks the four range fields, copies
 * every field's text into core::ChunkEccFields and hands it with the shared state to
 * core::RunChunkEcc, which writes the report into the memo.
 */
#include "gui/chunk_ecc_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/flash/chunk_ecc.h"
#include "gui/widgets.h"

namespace talvo::gui {

TChunkEccPage::TChunkEccPage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_ChunkEcc");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* group = new QGroupBox("ECC Check", this);
  group->setObjectName("GB_EccCheck");
  top->addWidget(group);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Start", group), 0, 1);
  grid->addWidget(new QLabel("End", group), 0, 2);
  grid->addWidget(new QLabel("(Hex)", group), 0, 3);
  grid->addWidget(new QLabel("Block:", group), 1, 0);
  // Block fields take four hex digits, so they can hold "0000" as typed.
  EDT_ChunkECC_StartBlock = NewHexEdit(group, "EDT_ChunkECC_StartBlock", "0000", 4);
  EDT_ChunkECC_EndBlock = NewHexEdit(group, "EDT_ChunkECC_EndBlock", "0000", 4);
  grid->addWidget(EDT_ChunkECC_StartBlock, 1, 1);
  grid->addWidget(EDT_ChunkECC_EndBlock, 1, 2);
  grid->addWidget(new QLabel("Page:", group), 2, 0);
  // Three digits: the default "0000" is cut to "000" and reads as 0.
  EDT_ChunkECC_StartPage = NewHexEdit(group, "EDT_ChunkECC_StartPage", "0000", 3);
  EDT_ChunkECC_EndPage = NewHexEdit(group, "EDT_ChunkECC_EndPage", "0000", 3);
  grid->addWidget(EDT_ChunkECC_StartPage, 2, 1);
  grid->addWidget(EDT_ChunkECC_EndPage, 2, 2);
  grid->addWidget(new QLabel("(Hex)", group), 2, 3);
  // Editable combos listing 0 to items-1 with a one-character edit: CH offers 0 to 3 and CE 0 to
  // 7. A typed digit outside the list is still what currentText returns later.
  auto combo = [&](const char* name, int items) {
    auto* c = new QComboBox(group);
    c->setObjectName(name);
    c->setEditable(true);
    for (int i = 0; i < items; ++i) c->addItem(QString::number(i));
    c->lineEdit()->setMaxLength(1);
    c->setCurrentIndex(0);
    return c;
  };
  grid->addWidget(new QLabel("CH:", group), 1, 4);
  CMBB_ChunkECC_CH = combo("CMBB_ChunkECC_CH", 4);
  grid->addWidget(CMBB_ChunkECC_CH, 1, 5);
  grid->addWidget(new QLabel("CE:", group), 2, 4);
  CMBB_ChunkECC_CE = combo("CMBB_ChunkECC_CE", 8);
  grid->addWidget(CMBB_ChunkECC_CE, 2, 5);
  CHKB_CunkECC_DisOrphan = new QCheckBox("Disable Use Orphan Table", group);
  CHKB_CunkECC_DisOrphan->setObjectName("CHKB_CunkECC_DisOrphan");
  grid->addWidget(CHKB_CunkECC_DisOrphan, 1, 6);
  BTN_ChunkECC = new QPushButton("Chunk ECC", group);
  BTN_ChunkECC->setObjectName("BTN_ChunkECC");
  grid->addWidget(BTN_ChunkECC, 2, 6);
  // The empty column after the controls takes the spare width, so the controls stay packed at the
  // left.
  grid->setColumnStretch(7, 1);
  MM_ChunkECC = new TLineMemo(this);
  MM_ChunkECC->setObjectName("MM_ChunkECC");
  // Stretch 1 gives the memo all spare height below the group box.
  top->addWidget(MM_ChunkECC, 1);

  connect(BTN_ChunkECC, &QPushButton::clicked, this, [this] { BTN_ChunkECCClick(); });
}

void TChunkEccPage::BTN_ChunkECCClick() {
  // An emptied range field is no range: the window says which, instead of reading it as 0.
  QString offending;
  // Nothing runs while any range field fails the check; offending then names that field for the
  // status line, which the timer clears later.
  if (!FieldsAcceptable({EDT_ChunkECC_StartBlock, EDT_ChunkECC_EndBlock, EDT_ChunkECC_StartPage,
                         EDT_ChunkECC_EndPage},
                        &offending)) {
    state_.ui->SetStatus(offending.toStdString() + ": enter a hexadecimal value");
    state_.ui->StartStatusClearTimer();
    return;
  }
  // The fields go over as raw text; converting the hex and the CH and CE digits is left to
  // core::RunChunkEcc.
  core::ChunkEccFields f;
  f.startBlock = EDT_ChunkECC_StartBlock->text().toStdString();
  f.endBlock = EDT_ChunkECC_EndBlock->text().toStdString();
  f.startPage = EDT_ChunkECC_StartPage->text().toStdString();
  f.endPage = EDT_ChunkECC_EndPage->text().toStdString();
  f.ch = CMBB_ChunkECC_CH->currentText().toStdString();
  f.ce = CMBB_ChunkECC_CE->currentText().toStdString();
  f.disableOrphan = CHKB_CunkECC_DisOrphan->isChecked();
  core::RunChunkEcc(state_, f, *MM_ChunkECC);
}

}  // namespace talvo::gui
