// The SSD Diagnosis page: "Start" runs the health check on the selected drive, the report fills
// the memo and the verdict panel shows "PASS" in green or the failure category in red.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/shell/app_state.h"
#include "gui/script_pages.h"

namespace talvo::gui {

class TSsdDiagnosisPage : public QWidget {
  Q_OBJECT
 public:
  TSsdDiagnosisPage(core::AppState& state, TDbsDpsPage* dbsDps, QWidget* parent = nullptr);

  void BTN_StartToSSDDiagClick();  // StartSsdDiagnosis
  uint32_t LastResult() const { return lastResult_; }

  QPushButton* BTN_StartToSSDDiag = nullptr;
  QLabel* PN_SSDDiag_Result = nullptr;
  QPlainTextEdit* MM_ShowSSDDiagInfo = nullptr;
  QCheckBox* ChB_SSDDiagFailStop = nullptr;

 private:
  void SetPanel(const QColor& colour, const QString& text);

  core::AppState& state_;
  TScriptDumpTab dumpTab_;
  uint32_t lastResult_ = 0;
};

}  // namespace talvo::gui
