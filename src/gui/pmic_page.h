// The "PMIC Setting" page: the three supply voltages of the drive's power-management chip, read
// into a list (or its raw exchange into a memo) and set from three voltage boxes.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/host/pmic.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

class TPmicPage : public QWidget {
  Q_OBJECT
 public:
  // `rawData` is the window's raw-data check box (a good read unchecks it); `pageControl` is
  // disabled while a command runs.
  TPmicPage(core::AppState& state, QCheckBox* rawData, QWidget* pageControl,
            QWidget* parent = nullptr);

  void BTN_PMICSetting_ReadClick();
  void BTN_PMICSetting_SetupClick();
  // Showing the page sets the three boxes to their first item.
  void PrepareOnPageChange();

  QTreeWidget* LV_ShowPMIC_Info = nullptr;
  QPlainTextEdit* MM_ShowPMIC_Info = nullptr;
  QComboBox* CMBB_PMICSetting_NANDCore = nullptr;
  QComboBox* CMBB_PMICSetting_NAND_IO = nullptr;
  QComboBox* CMBB_PMICSetting_SoC_Core = nullptr;
  QPushButton* BTN_PMICSetting_Read = nullptr;
  QPushButton* BTN_PMICSetting_Setup = nullptr;

 private:
  void Show(const core::PmicResult& r);

  core::AppState& state_;
  QCheckBox* rawData_;
  QWidget* pageControl_;
};

}  // namespace talvo::gui
