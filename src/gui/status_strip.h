// The bottom strip of the main window: a bar of three fixed panels (300, 415 and 50 pixels) with
// the status label, the progress bar, the raw-data box and the Cancel button laid over it.
#pragma once

#include <QFrame>
#include <QLabel>
#include <array>

namespace talvo::gui {

class TStatusBar : public QFrame {
  Q_OBJECT
 public:
  static constexpr std::array<int, 3> kPanelWidths = {300, 415, 50};

  explicit TStatusBar(QWidget* parent = nullptr);
  QLabel* Panel(int index) const { return panels_[index]; }
  int PanelWidth(int index) const { return kPanelWidths[index]; }

 private:
  std::array<QLabel*, 3> panels_{};
};

}  // namespace talvo::gui
