#include "gui/status_strip.h"

namespace talvo::gui {

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {
  setObjectName("StatusBar1");
  setFrameShape(QFrame::NoFrame);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  // Status messages get the most room, hints the next; the controls panel takes what it needs.
  constexpr std::array<int, 3> kStretch = {3, 2, 0};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QFrame(this);
    panels_[i]->setObjectName(QString("StatusBar1_Panel%1").arg(i));
    panels_[i]->setFrameShape(QFrame::Panel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
    if (i < 2) {
      // Long texts are cut at the panel's edge rather than widening the window.
      panels_[i]->setMinimumWidth(120);
      panels_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    inside_[i] = new QHBoxLayout(panels_[i]);
    inside_[i]->setContentsMargins(4, 1, 4, 1);
    inside_[i]->setSpacing(6);
    row->addWidget(panels_[i], kStretch[i]);
  }
  hint_ = new QLabel(panels_[1]);
  hint_->setObjectName("StatusBar1_Hint");
  hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  inside_[1]->addWidget(hint_, 1);
}

void TStatusBar::AddToPanel(int index, QWidget* widget) {
  widget->setParent(panels_[index]);
  inside_[index]->addWidget(widget, index == 0 ? 1 : 0);
}

}  // namespace talvo::gui
