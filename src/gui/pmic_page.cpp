/*
 * Builds the PMIC page: a result list and memo on the left, and on the right three voltage boxes
 * filled from core::PmicItems with Read and Setup buttons. Each button clears both views and
 * disables the page control while the core command runs. It then shows the core result through
 * Show and enables the control again. Setup sends the three chosen texts with confirm set.
 */
#include "gui/pmic_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/widgets.h"

namespace talvo::gui {

TPmicPage::TPmicPage(core::AppState& state, QCheckBox* rawData, QWidget* pageControl,
                     QWidget* parent)
    : QWidget(parent), state_(state), rawData_(rawData), pageControl_(pageControl) {
  setObjectName("PN_PMIC_Setting");
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);

  auto* views = new QVBoxLayout;
  top->addLayout(views, 1);
  LV_ShowPMIC_Info = new QTreeWidget(this);
  LV_ShowPMIC_Info->setObjectName("LV_ShowPMIC_Info");
  LV_ShowPMIC_Info->setRootIsDecorated(false);
  LV_ShowPMIC_Info->setHeaderLabels({"Item", "Description"});
  LV_ShowPMIC_Info->setColumnWidth(0, 200);
  views->addWidget(LV_ShowPMIC_Info, 1);
  MM_ShowPMIC_Info = NewMemo(this, "MM_ShowPMIC_Info");
  views->addWidget(MM_ShowPMIC_Info, 1);

  auto* side = new QVBoxLayout;
  top->addLayout(side);
  auto* group = new QGroupBox("Voltage Info", this);
  group->setObjectName("GB_PMICSetting_VoltageInfo");
  auto* grid = new QGridLayout(group);
  // Adds a label in column 0 and a box in column 1 of grid row `row`; it captures the grid and
  // group by reference, so it is only used during construction.
  auto combo = [&](int row, const char* name, const char* caption, core::PmicRail rail) {
    grid->addWidget(new QLabel(caption, group), row, 0);
    auto* box = new QComboBox(group);
    box->setObjectName(name);
    box->setEditable(false);  // read-only: only the items can be chosen
    for (const std::string& item : core::PmicItems(rail)) {
      box->addItem(QString::fromStdString(item));
    }
    box->setCurrentIndex(0);
    grid->addWidget(box, row, 1);
    return box;
  };
  CMBB_PMICSetting_NANDCore =
      combo(0, "CMBB_PMICSetting_NANDCore", "NAND Core:", core::PmicRail::NandCore);
  CMBB_PMICSetting_NAND_IO =
      combo(1, "CMBB_PMICSetting_NAND_IO", "NAND IO:", core::PmicRail::NandIo);
  CMBB_PMICSetting_SoC_Core =
      combo(2, "CMBB_PMICSetting_SoC_Core", "Soc Core:", core::PmicRail::SocCore);
  side->addWidget(group);
  BTN_PMICSetting_Read = new QPushButton("Read", this);
  BTN_PMICSetting_Read->setObjectName("BTN_PMICSetting_Read");
  side->addWidget(BTN_PMICSetting_Read);
  BTN_PMICSetting_Setup = new QPushButton("Setup", this);
  BTN_PMICSetting_Setup->setObjectName("BTN_PMICSetting_Setup");
  side->addWidget(BTN_PMICSetting_Setup);
  side->addStretch(1);

  connect(BTN_PMICSetting_Read, &QPushButton::clicked, this,
          [this] { BTN_PMICSetting_ReadClick(); });
  connect(BTN_PMICSetting_Setup, &QPushButton::clicked, this,
          [this] { BTN_PMICSetting_SetupClick(); });
}

// The list is rebuilt from the result's rows, one item per row and one column per cell.
void TPmicPage::Show(const core::PmicResult& r) {
  LV_ShowPMIC_Info->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& row : r.rows) {
    QStringList cells;
    for (const std::string& cell : row) cells << QString::fromStdString(cell);
    items << new QTreeWidgetItem(cells);
  }
  LV_ShowPMIC_Info->addTopLevelItems(items);
  // The memo bytes are read as Latin-1, carriage returns are removed, and one trailing newline is
  // dropped so the memo doesn't end with a blank line.
  QString memo = QString::fromLatin1(r.memo.data(), static_cast<qsizetype>(r.memo.size()));
  memo.remove(QLatin1Char('\r'));
  if (memo.endsWith(QLatin1Char('\n'))) memo.chop(1);
  MM_ShowPMIC_Info->setPlainText(memo);
  // The raw-data box is unchecked only when the result asks for it and the box was given.
  if (r.clearRawData && rawData_) rawData_->setChecked(false);
}

void TPmicPage::BTN_PMICSetting_ReadClick() {
  LV_ShowPMIC_Info->clear();
  MM_ShowPMIC_Info->clear();
  // The control stays disabled for the whole synchronous core call, so nothing else on the page
  // can start until the result is shown.
  if (pageControl_) pageControl_->setEnabled(false);
  Show(core::PmicRead(state_));
  if (pageControl_) pageControl_->setEnabled(true);
}

void TPmicPage::BTN_PMICSetting_SetupClick() {
  LV_ShowPMIC_Info->clear();
  MM_ShowPMIC_Info->clear();
  core::PmicFields f;
  // The texts are sent in this order: NAND core, NAND IO, SoC core.
  f.voltage = {CMBB_PMICSetting_NANDCore->currentText().toStdString(),
               CMBB_PMICSetting_NAND_IO->currentText().toStdString(),
               CMBB_PMICSetting_SoC_Core->currentText().toStdString()};
  f.confirm = true;
  if (pageControl_) pageControl_->setEnabled(false);
  Show(core::PmicSetup(state_, f));
  if (pageControl_) pageControl_->setEnabled(true);
}

// Sets all three boxes back to their first item each time the page is shown, so earlier choices
// don't carry over.
void TPmicPage::PrepareOnPageChange() {
  for (QComboBox* box :
       {CMBB_PMICSetting_NANDCore, CMBB_PMICSetting_NAND_IO, CMBB_PMICSetting_SoC_Core}) {
    box->setCurrentIndex(0);
  }
}

}  // namespace talvo::gui
