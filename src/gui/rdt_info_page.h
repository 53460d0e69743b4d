// The RDT Info page: "Read RDT" reads the selected drive's RDT record and shows its result (with
// the per-CH/CE count of failing blocks) and settings as text and its failure entries as rows.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TRdtInfoPage : public QWidget {
  Q_OBJECT
 public:
  explicit TRdtInfoPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_RDTInfoClick();  // ReadRdtInfo
  void PrepareOnPageChange();

  QPushButton* BTN_RDTInfo = nullptr;
  QPlainTextEdit* MM_RDTInfo_Result = nullptr;
  QPlainTextEdit* MM_RDTInfo_Setting = nullptr;
  QTreeWidget* LV_RDTInfo = nullptr;

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
