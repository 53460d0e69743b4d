// The "Microcode" page: a firmware image file sent to the selected drive with ATA DOWNLOAD
// MICROCODE. The download runs with its progress in the status bar and cannot be started twice.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TMicrocodePage : public QWidget {
  Q_OBJECT
 public:
  TMicrocodePage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_Microcode_OpenFileClick();
  void BTN_Microcode_DownloadClick();
  bool Running() const { return running_; }

  QLineEdit* EDT_Microcode_FilePath = nullptr;
  QPushButton* BTN_Microcode_OpenFile = nullptr;
  QPushButton* BTN_Microcode_Download = nullptr;
  QPlainTextEdit* MM_Microcode = nullptr;

 private:
  core::AppState& state_;
  bool running_ = false;
};

}  // namespace talvo::gui
