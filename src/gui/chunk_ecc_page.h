// The "Chunk ECC" page: the ECC report of a range of blocks and pages on one channel and CE.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"
#include "gui/row_view.h"

namespace talvo::gui {

class TChunkEccPage : public QWidget {
  Q_OBJECT
 public:
  explicit TChunkEccPage(core::AppState& state, QWidget* parent = nullptr);

  void BTN_ChunkECCClick();

  QLineEdit* EDT_ChunkECC_StartBlock = nullptr;
  QLineEdit* EDT_ChunkECC_EndBlock = nullptr;
  QLineEdit* EDT_ChunkECC_StartPage = nullptr;
  QLineEdit* EDT_ChunkECC_EndPage = nullptr;
  QComboBox* CMBB_ChunkECC_CH = nullptr;
  QComboBox* CMBB_ChunkECC_CE = nullptr;
  QCheckBox* CHKB_CunkECC_DisOrphan = nullptr;
  QPushButton* BTN_ChunkECC = nullptr;
  // A range of many blocks gives hundreds of thousands of lines: the memo draws only what shows.
  TLineMemo* MM_ChunkECC = nullptr;

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
