// The "LBA RW" and "Memory RW" pages: plain user sectors and controller memory of the selected
// drive, read into and written from the shared buffer, shown as a hex dump. The two pages mirror
// each other control for control; THostRwPage builds and runs them, the two classes name them.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/host/sector_rw.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

class THostRwPage : public QWidget {
  Q_OBJECT
 public:
  // The operations of one page and the names and captions of its controls.
  struct Kind {
    const char* panel;
    const char* address;  // the address edit and its caption
    const char* addressCaption;
    bool hexAddress;
    int addressDigits;
    const char* count;
    const char* countCaption;
    const char* read;
    const char* write;
    const char* fillEdit;
    const char* fillButton;
    const char* fileMap;
    const char* openFile;
    const char* fileName;
    const char* memo;
    core::HostRwResult (*Read)(core::AppState&, const core::HostRwFields&);
    core::HostRwResult (*Write)(core::AppState&, const core::HostRwFields&);
    core::HostRwResult (*Fill)(core::AppState&, const core::HostRwFields&);
    core::HostRwResult (*OpenFile)(core::AppState&, core::HostRwFields&);
  };

  // `pageControl` is disabled while a command runs.
  THostRwPage(const Kind& kind, core::AppState& state, QWidget* pageControl, QWidget* parent);

  void ReadClick();
  void WriteClick();
  void FillDataClick();
  void OpenFileClick();
  void FileMapClick();

  QLineEdit* EDT_Address = nullptr;
  QLineEdit* EDT_Count = nullptr;
  QPushButton* BTN_Read = nullptr;
  QPushButton* BTN_Write = nullptr;
  QLineEdit* EDT_FillData = nullptr;
  QPushButton* BTN_FillData = nullptr;
  QCheckBox* CHKB_FileMap = nullptr;
  QPushButton* BTN_OpenFile = nullptr;
  QLineEdit* EDT_FileMappingName = nullptr;
  QPlainTextEdit* MM = nullptr;

 private:
  core::HostRwFields Fields() const;
  // The typed fields are complete; otherwise the offending field is named and nothing runs.
  bool Acceptable(std::initializer_list<QLineEdit*> edits);
  void Show(const core::HostRwResult& r);

  Kind kind_;
  core::AppState& state_;
  QWidget* pageControl_;
};

class TLbaRwPage : public THostRwPage {
  Q_OBJECT
 public:
  TLbaRwPage(core::AppState& state, QWidget* pageControl, QWidget* parent = nullptr);
};

class TMemRwPage : public THostRwPage {
  Q_OBJECT
 public:
  TMemRwPage(core::AppState& state, QWidget* pageControl, QWidget* parent = nullptr);
};

}  // namespace talvo::gui
