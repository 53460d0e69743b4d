// The bottom strip of the main window: three sunken panels in one row. Panel 0 holds the status
// label, panel 1 the page hints (with the progress bar beside them), panel 2 the raw-data box and
// the Cancel button. The panels share the window's width and grow with it; panel 2 is as wide as
// what it holds, so no caption runs past its panel at any window size.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <array>

namespace talvo::gui {

class TStatusBar : public QFrame {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  QFrame* Frame(int index) const { return panels_[index]; }
  // Panel 1's text: the hint of the page's selected row.
  QLabel* HintPanel() const { return hint_; }
  // Puts a widget inside panel 0 or 2, or (panel 1) right of the hint text.
  void AddToPanel(int index, QWidget* widget);

 private:
  std::array<QFrame*, 3> panels_{};
  std::array<QHBoxLayout*, 3> inside_{};
  QLabel* hint_ = nullptr;
};

}  // namespace talvo::gui
