// The pages' reports in the window: the pop-up menus "Save To BIN File" (PM_SaveBinTile) on a
// page's raw view and "&Save To TXT File" (PM_SaveTxtFile) on its list or memo, and the Save Info
// button. The pages' controls are read here into what the core writers take; the writing, the
// file names and the formats are the core's.
#pragma once

#include <QMenu>
#include <QObject>
#include <functional>

#include "core/report/page_report.h"
#include "core/shell/read_tab.h"

namespace talvo::gui {

class TMainForm;

// Gives `view` a pop-up menu with one item: PM_SaveBinTile / MI_SaveToBinFile ("Save To BIN
// File") or PM_SaveTxtFile / MI_SaveToTxtFile ("&Save To TXT File"), running `save`.
QMenu* AddSaveMenu(QWidget* view, bool binary, std::function<void()> save);

class TPageReports : public QObject {
  Q_OBJECT
 public:
  explicit TPageReports(TMainForm& form);

  // Adds the menus to every page's views; called once the pages are built.
  void AttachMenus();

  // What page `page` shows now, read from its controls.
  core::PageShown Shown(int page) const;

  // SaveTabToBinFile / SaveTabToTxtFile of `page`.
  void SaveToBinFile(int page);
  void SaveToTxtFile(int page);

  // BTN_SaveInfo: `pages` is where the read pages show what was read.
  void SaveAllInfo(core::ReadTabView& pages);

 private:
  template <typename T>
  T* Find(const char* name) const;
  TMainForm& form_;
};

}  // namespace talvo::gui
