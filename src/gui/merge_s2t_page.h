// The "Merge S2T" page: the SLC cache blocks sorted by the firmware's class, and the fold of three
// of them into a TLC block.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "core/shell/app_state.h"

namespace talvo::gui {

class TMergeS2TPage : public QWidget {
  Q_OBJECT
 public:
  explicit TMergeS2TPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_MerageS2T_SearchSLCClick();
  void BTN_MerageS2T_SendCmdClick();
  // Entering the page clears only the result.
  void PrepareOnPageChange() { MEDT_MerageS2T_Result->clear(); }

  QComboBox* CMBB_MergeS2T_SLC0 = nullptr;
  QComboBox* CMBB_MergeS2T_SLC1 = nullptr;
  QComboBox* CMBB_MergeS2T_SLC2 = nullptr;
  QLineEdit* EDT_MerageS2T_TLCBlk = nullptr;
  QPushButton* BTN_MerageS2T_SearchSLC = nullptr;
  QPushButton* BTN_MerageS2T_SendCmd = nullptr;
  QLineEdit* MEDT_MerageS2T_SeedOffset = nullptr;
  QLineEdit* MEDT_MerageS2T_TLCStart = nullptr;
  QLineEdit* MEDT_MerageS2T_Result = nullptr;

 private:
  void ShowResult(const std::string& text, uint32_t rgb);

  core::AppState& state_;
};

}  // namespace talvo::gui
