// The Read FFU Info page: "Read Data" searches the selected drive's flash for its WPRO block and
// newest FFU record page, with the status naming the block or page being looked at and Cancel
// ending the search; the records are listed, failed attempts in red, the others in blue, the
// newest on light green.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TFfuInfoPage : public QWidget {
  Q_OBJECT
 public:
  explicit TFfuInfoPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_ReadFFUInfoClick();  // ReadFfuInfo
  void PrepareOnPageChange();

  QPushButton* BTN_ReadFFUInfo = nullptr;
  QTreeWidget* LV_ReadFFUInfo = nullptr;
  QLineEdit* EDT_TotalFFUCount = nullptr;  // never shown

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
