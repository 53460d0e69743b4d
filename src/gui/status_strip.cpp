#include "gui/status_strip.h"

#include <QHBoxLayout>

namespace talvo::gui {

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {
  setObjectName("StatusBar1");
  setFrameShape(QFrame::NoFrame);
  setFixedHeight(32);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setObjectName(QString("StatusBar1_Panel%1").arg(i));
    panels_[i]->setFrameShape(QFrame::Panel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
    panels_[i]->setFixedWidth(kPanelWidths[i]);
    layout->addWidget(panels_[i]);
  }
  layout->addStretch(1);
}

}  // namespace talvo::gui
