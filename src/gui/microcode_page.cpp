/*
 * Builds the Microcode page: a file path edit, Open File and Download buttons, and a memo. Open
 * File asks core::MicrocodeOpenFile for a path. Download passes the edit's text to
 * core::MicrocodeDownload with confirmation on, guarded by running_.
 */
#include "gui/microcode_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/host/microcode.h"
#include "gui/widgets.h"

namespace talvo::gui {

TMicrocodePage::TMicrocodePage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_Microcode");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  row->addWidget(new QLabel("File:", this));
  EDT_Microcode_FilePath = new QLineEdit(this);
  EDT_Microcode_FilePath->setObjectName("EDT_Microcode_FilePath");
  row->addWidget(EDT_Microcode_FilePath, 1);
  BTN_Microcode_OpenFile = new QPushButton("Open File", this);
  BTN_Microcode_OpenFile->setObjectName("BTN_Microcode_OpenFile");
  row->addWidget(BTN_Microcode_OpenFile);
  BTN_Microcode_Download = new QPushButton("Download", this);
  BTN_Microcode_Download->setObjectName("BTN_Microcode_Download");
  row->addWidget(BTN_Microcode_Download);
  MM_Microcode = NewMemo(this, "MM_Microcode");
  top->addWidget(MM_Microcode, 1);

  connect(BTN_Microcode_OpenFile, &QPushButton::clicked, this,
          [this] { BTN_Microcode_OpenFileClick(); });
  connect(BTN_Microcode_Download, &QPushButton::clicked, this,
          [this] { BTN_Microcode_DownloadClick(); });
}

void TMicrocodePage::BTN_Microcode_OpenFileClick() {
  const std::string path = core::MicrocodeOpenFile(state_);
  // An empty path leaves the text already in the edit.
  if (!path.empty()) EDT_Microcode_FilePath->setText(QString::fromStdString(path));
}

void TMicrocodePage::BTN_Microcode_DownloadClick() {
  // The download lets window messages through between segments: a second click must not start
  // another one on the same drive.
  if (running_) return;
  running_ = true;
  // Open File is disabled too, so the path cannot change while a download is under way.
  BTN_Microcode_Download->setEnabled(false);
  BTN_Microcode_OpenFile->setEnabled(false);
  core::MicrocodeFields f;
  f.filePath = EDT_Microcode_FilePath->text().toStdString();
  f.confirm = true;
  // The buttons come back and running_ clears only after this call returns, so a click arriving
  // during the download hits the guard above.
  core::MicrocodeDownload(state_, f);
  BTN_Microcode_Download->setEnabled(true);
  BTN_Microcode_OpenFile->setEnabled(true);
  running_ = false;
}

}  // namespace talvo::gui
