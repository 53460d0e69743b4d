/*
 * Builds the SSD Diagnosis page (Start button, fail-stop box, verdict panel and report memo) and
 * runs a diagnosis on each Start click. The click handler blanks the panel and disables Start. It
 * then calls core::RunSsdDiagnosis, which writes its report into the memo through a TReportSink
 * and can drive the DBS / DPS page through dumpTab_. The returned code is kept for LastResult()
 * and turned into the panel's colour and verdict text.
 */
#include "gui/ssd_diagnosis_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/scripts/ssd_diagnosis.h"
#include "gui/widgets.h"

namespace talvo::gui {

TSsdDiagnosisPage::TSsdDiagnosisPage(core::AppState& state, TDbsDpsPage* dbsDps, QWidget* parent)
    : QWidget(parent), state_(state), dumpTab_(dbsDps) {
  setObjectName("PN_SSDDiagnosis");
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  BTN_StartToSSDDiag = new QPushButton("Start", this);
  BTN_StartToSSDDiag->setObjectName("BTN_StartToSSDDiag");
  BTN_StartToSSDDiag->setFixedSize(220, 60);
  left->addWidget(BTN_StartToSSDDiag);
  ChB_SSDDiagFailStop = new QCheckBox("Stop Flow(Fail)", this);
  ChB_SSDDiagFailStop->setObjectName("ChB_SSDDiagFailStop");
  left->addWidget(ChB_SSDDiagFailStop);
  PN_SSDDiag_Result = new QLabel(this);
  PN_SSDDiag_Result->setObjectName("PN_SSDDiag_Result");
  PN_SSDDiag_Result->setFixedSize(220, 120);
  PN_SSDDiag_Result->setAlignment(Qt::AlignCenter);
  PN_SSDDiag_Result->setFrameShape(QFrame::Panel);
  PN_SSDDiag_Result->setFrameShadow(QFrame::Sunken);
  // Without auto-fill the label would not paint the Window colour that SetPanel puts in its
  // palette.
  PN_SSDDiag_Result->setAutoFillBackground(true);
  PN_SSDDiag_Result->setWordWrap(true);
  QFont big = PN_SSDDiag_Result->font();
  big.setPixelSize(20);
  big.setBold(true);
  PN_SSDDiag_Result->setFont(big);
  left->addWidget(PN_SSDDiag_Result);
  left->addStretch(1);
  MM_ShowSSDDiagInfo = NewMemo(this, "MM_ShowSSDDiagInfo");
  top->addWidget(MM_ShowSSDDiagInfo, 1);
  // The panel starts neutral, in the button colour with no text.
  SetPanel(palette().color(QPalette::Button), QString());

  connect(BTN_StartToSSDDiag, &QPushButton::clicked, this, [this] { BTN_StartToSSDDiagClick(); });
}

void TSsdDiagnosisPage::SetPanel(const QColor& colour, const QString& text) {
  QPalette p = PN_SSDDiag_Result->palette();
  p.setColor(QPalette::Window, colour);
  PN_SSDDiag_Result->setPalette(p);
  PN_SSDDiag_Result->setText(text);
}

void TSsdDiagnosisPage::BTN_StartToSSDDiagClick() {
  // Clears the previous verdict so it does not remain shown while the new run is in progress.
  SetPanel(palette().color(QPalette::Button), QString());
  // Start stays disabled until RunSsdDiagnosis returns, so the run cannot be started a second time
  // from this button meanwhile.
  BTN_StartToSSDDiag->setEnabled(false);
  TReportSink report(MM_ShowSSDDiagInfo);
  core::SsdDiagnosisOptions options;
  options.failStop = ChB_SSDDiagFailStop->isChecked();
  lastResult_ = core::RunSsdDiagnosis(state_, dumpTab_, report, options);
  // QColor::fromRgb takes the red, green and blue bytes of this value and ignores the top byte, so
  // the colour is always opaque.
  const uint32_t rgb = core::DiagnosisVerdictColour(lastResult_);
  SetPanel(QColor::fromRgb(static_cast<QRgb>(rgb)),
           QString::fromStdString(core::DiagnosisVerdict(lastResult_)));
  BTN_StartToSSDDiag->setEnabled(true);
}

}  // namespace talvo::gui
