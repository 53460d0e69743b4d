// The FA CMD page: the commands of FA/FA_Tool.ini, a command's parameters (edited with a
// double-click or any key), "Send Command", and the reply as a hex view or decoded list.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

#include "core/scripts/fa_command.h"
#include "core/shell/app_state.h"
#include "gui/row_bytes_view.h"

namespace talvo::gui {

class TFaCmdPage : public QWidget {
  Q_OBJECT
 public:
  // `rawData` is the window's shared CHKB_RawData.
  TFaCmdPage(core::AppState& state, QCheckBox* rawData, QWidget* parent = nullptr);

  void LoadFaScript();                  // Read Data on this page
  void ShowFaCommand();                 // CMBB_FACmdTypeList change
  void EditFaParameter(bool keyPress);  // LV_FAParSetting double-click / key
  void BTN_FACmd_RunClick();
  // The page became the active one: the hex view shows, the list takes its place.
  void PrepareOnPageChange();

  QComboBox* CMBB_FACmdTypeList = nullptr;
  QLabel* LB_FAShowSetting = nullptr;
  QTreeWidget* LV_FAParSetting = nullptr;
  QPushButton* BTN_FACmd_Run = nullptr;
  QPlainTextEdit* MM_ShowFAData = nullptr;
  QTreeWidget* LV_ShowFAData = nullptr;
  TRowBytesView* LV_ShowFAData_Bytes = nullptr;  // the list beside the reply's bytes

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const core::FaCommand* Selected() const;
  std::vector<core::FaRow> Rows() const;
  void ShowRows(const std::vector<core::FaRow>& rows);

  core::AppState& state_;
  QCheckBox* rawData_;
  std::vector<core::FaCommand> commands_;
};

}  // namespace talvo::gui
