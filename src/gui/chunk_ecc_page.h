// The "Chunk ECC" page: the ECC report of a range of blocks and pages on one channel and CE.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

// Lines gathered while a long fill runs and appended to the memo in one piece at each
// EndUpdate, so the window keeps up with thousands of lines.
class MemoAppendSink : public core::LineSink {
 public:
  explicit MemoAppendSink(QPlainTextEdit* memo) : memo_(memo) {}
  void Clear() override;
  void AddLine(std::string_view line) override;
  void EndUpdate() override;

 private:
  QPlainTextEdit* memo_;
  QString pending_;
};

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
  QPlainTextEdit* MM_ChunkECC = nullptr;

 private:
  core::AppState& state_;
};

}  // namespace talvo::gui
