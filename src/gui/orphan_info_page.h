// The "Orphan Info" page: every block the firmware remapped, with its replacements per channel,
// CE and plane, as the Info Blocks' orphan tables hold them.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TOrphanInfoPage : public QWidget {
  Q_OBJECT
 public:
  explicit TOrphanInfoPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_ReadOrphanInfoClick();

  QPushButton* BTN_ReadOrphanInfo = nullptr;
  QPlainTextEdit* MM_ShowOrphanInfo = nullptr;

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
