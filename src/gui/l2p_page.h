// The "L2P mapping" page: where one LBA lives in the flash, listed field by field.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TL2pPage : public QWidget {
  Q_OBJECT
 public:
  explicit TL2pPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_L2PClick();

  QLineEdit* EDT_L2P_LBA = nullptr;
  QPushButton* BTN_L2P = nullptr;
  QTreeWidget* LV_L2P = nullptr;
  QPlainTextEdit* MM_L2P = nullptr;

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
