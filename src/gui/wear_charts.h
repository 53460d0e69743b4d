// The wear views: the read-level distribution window ("Distribution_Result", a linear and a
// logarithmic chart of one word line), the erase-count analysis window ("Show Analyze") and the
// Erase Count page's two buttons. Both windows are made once, keep their last contents, and are
// shown modal. Charts zoom with a dragged rectangle (right click or "Reset Zoom" goes back), show
// a point's values as a tooltip, and save as PNG.
#pragma once

#include <QChartView>
#include <QDialog>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTreeWidget>
#include <QValueAxis>
#include <functional>
#include <vector>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

// A chart view that tells the values of the point under the mouse: `tip` turns a point into
// its text. A dragged rectangle zooms in, a right click zooms out.
class TChartView : public QChartView {
  Q_OBJECT
 public:
  TChartView(QChart* chart, std::function<QString(const QPointF&)> tip, QWidget* parent);
  // The tip for a position in the view: the nearest point within a few pixels, or empty.
  QString TipAt(const QPoint& position) const;
  // Where a point of the first series is drawn, in view coordinates.
  QPoint PositionOf(const QPointF& value) const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::function<QString(const QPointF&)> tip_;
};

// A chart window's common parts: its charts, "Reset Zoom" and "Save PNG".
class TChartWindow : public QDialog {
  Q_OBJECT
 public:
  TChartWindow(core::Ui& ui, const char* name, const char* caption, const char* pngName,
               QWidget* parent);
  // Shown modal without blocking the caller (the window is closed by the person).
  // Centred on the main window (a dialog's own way), or on the screen when `centreOnScreen`.
  void ShowModal();
  void ResetZoom();
  // Saves the charts as they are shown; the path comes from the save dialog. Empty when nothing
  // was written.
  std::string SaveImage();
  bool SaveImageTo(const std::string& path);

  QPushButton* BTN_ResetZoom = nullptr;
  QPushButton* BTN_SavePng = nullptr;

 protected:
  TChartView* AddChart(const char* name, QChart* chart, std::function<QString(const QPointF&)> tip);
  std::vector<TChartView*> views_;

 private:
  core::Ui& ui_;
  std::string pngName_;
  QWidget* charts_ = nullptr;

 protected:
  bool centreOnScreen_ = false;
};

class TM_Distribution : public TChartWindow {
  Q_OBJECT
 public:
  explicit TM_Distribution(core::Ui& ui, QWidget* parent = nullptr);
  // Bottom axes 0..255, both series cleared.
  void Reset();
  // The same points to both charts.
  void AddPoints(const std::vector<core::ChartPoint>& points);

  TChartView* Chart1 = nullptr;
  TChartView* Chart2 = nullptr;
  QLineSeries* Series1 = nullptr;
  QLineSeries* Series2 = nullptr;
  // A log scale cannot show a count of 0, and a single such point makes the chart drop the whole
  // series: the log chart draws zeros at this floor, below 1 (the tip still says 0).
  static constexpr double kLogFloor = 0.5;

 private:
  QValueAxis* left1_ = nullptr;
  QAbstractAxis* left2_ = nullptr;
  std::vector<double> counts_;  // the counts shown, by offset
};

class TMEraseCount_Analyze : public TChartWindow {
  Q_OBJECT
 public:
  explicit TMEraseCount_Analyze(core::Ui& ui, QWidget* parent = nullptr);
  // Bottom axis 0..n, series cleared.
  void Reset(int n);
  void AddPoints(const std::vector<core::ChartPoint>& points);

  TChartView* Chart1 = nullptr;
  QScatterSeries* Series1 = nullptr;

 private:
  QValueAxis* bottom_ = nullptr;
  QValueAxis* left_ = nullptr;
};

// BTN_ShowAnalyze and BTN_SaveEraseCnt of the Erase Count page.
class TEraseCountButtons : public QWidget {
  Q_OBJECT
 public:
  TEraseCountButtons(core::AppState& state, QTreeWidget* list, TMEraseCount_Analyze* window,
                     QWidget* parent = nullptr);
  void BTN_ShowAnalyzeClick();
  void BTN_SaveEraseCntClick();

  QPushButton* BTN_ShowAnalyze = nullptr;
  QPushButton* BTN_SaveEraseCnt = nullptr;

 private:
  core::AppState& state_;
  QTreeWidget* list_;
  TMEraseCount_Analyze* window_;
};

}  // namespace talvo::gui
