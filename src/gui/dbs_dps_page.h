// The "DBS / DPS" page: dumps the spare areas of one page in every block (DBS) or every page of
// one block (DPS) and shows the record file in two memos that scroll sideways together.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "core/flash/spare_dump.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

class TSetupForm;

// A memo fed line by line; the text is set in one piece when the dump is done.
class MemoLineSink : public core::LineSink {
 public:
  explicit MemoLineSink(QPlainTextEdit* memo) : memo_(memo) {}
  void Clear() override;
  void AddLine(std::string_view line) override;
  void Flush();

 private:
  QPlainTextEdit* memo_;
  QString pending_;
  bool dirty_ = false;
};

class TDbsDpsPage : public QWidget, private core::SpareDumpView {
  Q_OBJECT
 public:
  TDbsDpsPage(core::AppState& state, TSetupForm* setupForm, QWidget* parent = nullptr);

  // `trigger` names the component that started the dump; the diagnosis flows pass their own
  // button so that only the system area is dumped.
  void BTN_DBSClick(const std::string& trigger = "BTN_DBS");
  void BTN_DPSClick();
  void BTN_DbsDpsSetClick();
  // The page became the active one.
  void PrepareOnPageChange();

  QLineEdit* EDT_DbsDpsBlock = nullptr;
  QLineEdit* EDT_DbsDpsPage = nullptr;
  QLineEdit* EDT_DbsDpsChunk = nullptr;
  QLineEdit* EDT_DbsDpsOption0 = nullptr;
  QLineEdit* EDT_DbsDpschce = nullptr;
  QCheckBox* CHK_DbsDpsReadAllCH = nullptr;
  QCheckBox* CHK_DbsDpsReadAllCE = nullptr;
  QPushButton* BTN_DBS = nullptr;
  QPushButton* BTN_DPS = nullptr;
  QPushButton* BTN_DbsDpsSet = nullptr;
  QWidget* PN_ProgressBar = nullptr;
  QProgressBar* CG_ProgressBar = nullptr;
  QWidget* PN_ReadDBS_DPSIndex = nullptr;
  QPlainTextEdit* MM_DPSIndex = nullptr;
  QPlainTextEdit* MM_DbsDps = nullptr;

 private:
  core::DumpFields Fields() const;
  // False (with a status text naming the field) when the edit does not hold a whole value.
  bool FieldReady(QLineEdit* edit);
  // core::SpareDumpView
  void SetGaugeMax(int max) override;
  void SetGauge(int position) override;
  core::LineSink& IndexMemo() override { return index_; }
  core::LineSink& RecordMemo() override { return records_; }
  void Finish();

  core::AppState& state_;
  TSetupForm* setupForm_;
  MemoLineSink index_{nullptr};
  MemoLineSink records_{nullptr};
};

}  // namespace talvo::gui
