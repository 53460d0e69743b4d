// The "Flash Diagnosis" page: where the drive's bad blocks lie, as six channel x CE grids and
// three block lists on the inner pages of PC_Diagnosis, with a die filter. The page reads on
// every entry; the logic is core's (bad_block_diagnosis), the page only shows what comes back.
#pragma once

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <array>

#include "core/flash/bad_block_diagnosis.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

class TFlashDiagnosisPage : public QWidget, private core::DiagnosisView {
  Q_OBJECT
 public:
  // `progressBar` is the main window's ProcessBar, which the read drives.
  TFlashDiagnosisPage(core::AppState& state, QProgressBar* progressBar, QWidget* parent = nullptr);

  // The page became the active one: grid headers, then the read.
  void PrepareOnPageChange();
  void BTN_BadBlockReadClick();
  void CMBB_BadBlockRead_ShowDieListChange();

  QTableWidget* Grid(int grid) const { return grids_[grid]; }
  QTreeWidget* List(int list) const { return lists_[list]; }
  // Where a read by another button (Save Info) shows itself on this page.
  core::DiagnosisView& View() { return *this; }

  QTabWidget* PC_Diagnosis = nullptr;
  QComboBox* CMBB_BadBlockRead_ShowDieList = nullptr;
  QPushButton* BTN_BadBlockRead = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // core::DiagnosisView
  void HideProgramPage() override;
  void SetDieItems(const std::vector<std::string>& items) override;
  void ShowProgress(int maximum) override;
  void SetProgress(int position) override;
  void SetCell(int grid, int column, int row, const std::string& text) override;
  void ClearLists() override;
  void AddRows(int list, std::vector<core::TextRow> rows) override;

  core::AppState& state_;
  QProgressBar* progressBar_;
  core::DiagnosisCounters counters_;
  std::array<QTableWidget*, core::kDiagnosisGridCount> grids_{};
  std::array<QTreeWidget*, core::kDiagnosisListCount> lists_{};
};

}  // namespace talvo::gui
