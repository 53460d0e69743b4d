/*
 * Builds chart dialogs on Qt Charts. TChartView adds rubber-band zoom and a tooltip for the
 * nearest point of its first series. TChartWindow stacks such views in one column above Reset Zoom
 * and Save PNG buttons. TM_Distribution draws one set of counts twice, on a linear and on a
 * base-10 log axis, and TMEraseCount_Analyze draws erase counts per block as a scatter. The calls
 * run in the order Reset, then AddPoints, then ShowModal, which TEraseCountButtons follows for the
 * erase-count page while also filling the page's list.
 */
#include "gui/wear_charts.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "core/flash/erase_count.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::gui {

namespace {

QColor Rgb(uint32_t colour) { return QColor::fromRgb(static_cast<QRgb>(colour)); }

// Returned without a parent; the chart takes ownership once addAxis is called.
QValueAxis* NewAxis(const char* title, const char* labelFormat) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setLabelFormat(labelFormat);
  return axis;
}

QChart* NewChart(const char* title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->setVisible(false);
  // Without animation, a replace() is drawn at once in its final form.
  chart->setAnimationOptions(QChart::NoAnimation);
  return chart;
}

constexpr int kTipReach = 8;  // pixels from a point that still show its values

}  // namespace

TChartView::TChartView(QChart* chart, std::function<QString(const QPointF&)> tip, QWidget* parent)
    : QChartView(chart, parent), tip_(std::move(tip)) {
  setRenderHint(QPainter::Antialiasing);
  setRubberBand(QChartView::RectangleRubberBand);
  // Tracking lets mouseMoveEvent run while no button is held, which the tooltips need.
  setMouseTracking(true);
}

// Chains the value to a chart position, then the scene, then view pixels, using the first series'
// axes; TipAt measures nearness in these pixels.
QPoint TChartView::PositionOf(const QPointF& value) const {
  QAbstractSeries* series = chart()->series().value(0);
  return mapFromScene(chart()->mapToScene(chart()->mapToPosition(value, series)));
}

QString TChartView::TipAt(const QPoint& position) const {
  auto* series = qobject_cast<QXYSeries*>(chart()->series().value(0));
  // No series or no points means no tip.
  if (!series || series->count() == 0) return {};
  const QRectF plot = chart()->plotArea();
  int best = -1;
  // Starting one past kTipReach squared means only points within kTipReach pixels can win.
  double bestDistance = kTipReach * kTipReach + 1;
  for (int i = 0; i < series->count(); ++i) {
    const QPointF at = chart()->mapToPosition(series->at(i), series);
    // Points zoomed out of the plot area, beyond a 1-pixel margin, are skipped, so a point off the
    // edge never gets a tip.
    if (!plot.adjusted(-1, -1, 1, 1).contains(at)) continue;
    const QPointF d = QPointF(PositionOf(series->at(i))) - QPointF(position);
    const double distance = d.x() * d.x() + d.y() * d.y();
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  // tip_ gets the point in data values, not pixels.
  return best < 0 ? QString() : tip_(series->at(best));
}

void TChartView::mouseMoveEvent(QMouseEvent* event) {
  const QString tip = TipAt(event->position().toPoint());
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPosition().toPoint(), tip, this);
  }
  // The base handler keeps rubber-band dragging working.
  QChartView::mouseMoveEvent(event);
}

TChartWindow::TChartWindow(core::Ui& ui, const char* name, const char* caption, const char* pngName,
                           QWidget* parent)
    : QDialog(parent), ui_(ui), pngName_(pngName) {
  setObjectName(name);
  setWindowTitle(caption);
  auto* top = new QVBoxLayout(this);
  charts_ = new QWidget(this);
  // The layout becomes charts_'s own through its parent argument; AddChart reaches it as
  // charts_->layout().
  new QVBoxLayout(charts_);
  charts_->layout()->setContentsMargins(0, 0, 0, 0);
  top->addWidget(charts_, 1);
  auto* buttons = new QHBoxLayout;
  top->addLayout(buttons);
  buttons->addWidget(new QLabel("Drag a rectangle to zoom; right click zooms out.", this));
  buttons->addStretch(1);
  BTN_ResetZoom = new QPushButton("Reset Zoom", this);
  BTN_ResetZoom->setObjectName("BTN_ResetZoom");
  BTN_SavePng = new QPushButton("Save PNG", this);
  BTN_SavePng->setObjectName("BTN_SavePng");
  buttons->addWidget(BTN_ResetZoom);
  buttons->addWidget(BTN_SavePng);
  connect(BTN_ResetZoom, &QPushButton::clicked, this, [this] { ResetZoom(); });
  connect(BTN_SavePng, &QPushButton::clicked, this, [this] { SaveImage(); });
}

TChartView* TChartWindow::AddChart(const char* name, QChart* chart,
                                   std::function<QString(const QPointF&)> tip) {
  auto* view = new TChartView(chart, std::move(tip), charts_);
  view->setObjectName(name);
  // Each chart keeps at least 640 by 300 pixels, so two stacked charts need 600 pixels of height
  // before the button row.
  view->setMinimumSize(640, 300);
  charts_->layout()->addWidget(view);
  views_.push_back(view);
  return view;
}

void TChartWindow::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  // Only windows that set centreOnScreen_ are moved; the others open where the window system puts
  // them.
  if (centreOnScreen_ && screen()) {
    move(screen()->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
  // Returns at once, unlike exec(); application modality still blocks input to the program's other
  // windows.
  show();
  raise();
  activateWindow();
}

void TChartWindow::ResetZoom() {
  // Covers every chart added through AddChart.
  for (QChartView* view : views_) view->chart()->zoomReset();
}

bool TChartWindow::SaveImageTo(const std::string& path) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Grabs only the charts, not the button row, and encodes into memory first, so a failed encode
  // writes no file and shows no message.
  if (!charts_->grab().save(&buffer, "PNG")) return false;
  if (std::string error = core::WriteWholeFile(path, png.constData(), size_t(png.size()));
      !error.empty()) {
    ui_.MessageBox(core::format("Save %s fail: %s", path.c_str(), error.c_str()), "Error",
                   core::MsgIcon::Error);
    return false;
  }
  return true;
}

std::string TChartWindow::SaveImage() {
  std::string path = pngName_;
  if (!ui_.SaveFileDialog("png|*.png", path)) return {};
  // A missing ".png" is appended, so "wear" becomes "wear.png"; the test is case-sensitive, so
  // "X.PNG" becomes "X.PNG.png".
  if (path.size() < 4 || path.substr(path.size() - 4) != ".png") path += ".png";
  // Empty on a cancelled dialog or a failed save, otherwise the path written.
  return SaveImageTo(path) ? path : std::string();
}

// --- distribution -------------------------------------------------------------------------

TM_Distribution::TM_Distribution(core::Ui& ui, QWidget* parent)
    : TChartWindow(ui, "TM_Distribution", "Distribution_Result", "Distribution", parent) {
  // Each series is a thin red line with no point markers.
  auto line = [](const char* name) {
    auto* series = new QLineSeries;
    series->setObjectName(name);
    series->setPen(QPen(Qt::red, 1.5));
    series->setPointsVisible(false);
    return series;
  };
  // The tip tells the count the drive gave, also where the log chart draws a 0 at its floor.
  auto tip = [this](const QPointF& p) {
    // Rounds to the nearest offset, so a pointer near 12.6 reads offset 13.
    const auto offset = static_cast<unsigned>(p.x() + 0.5);
    // counts_ holds the values as given, while the log series holds floored ones; an offset with
    // no stored count falls back to the drawn y.
    const double count = offset < counts_.size() ? counts_[offset] : p.y();
    return QString::fromStdString(core::format("Offset %02X: %.0f", offset, count));
  };
  QChart* chart1 = NewChart("Distribution of Word Line");
  Series1 = line("Series1");
  chart1->addSeries(Series1);
  QValueAxis* bottom1 = NewAxis("Offset", "%02X");
  left1_ = NewAxis("Cells", "%.0f");
  chart1->addAxis(bottom1, Qt::AlignBottom);
  chart1->addAxis(left1_, Qt::AlignLeft);
  Series1->attachAxis(bottom1);
  Series1->attachAxis(left1_);
  // Both charts get their own copy of the same tip function.
  Chart1 = AddChart("Chart1", chart1, tip);

  QChart* chart2 = NewChart("Distribution of Word Line (Log)");
  Series2 = line("Series2");
  chart2->addSeries(Series2);
  QValueAxis* bottom2 = NewAxis("Offset", "%02X");
  auto* log = new QLogValueAxis;
  log->setBase(10);
  log->setTitleText("Cells (log)");
  log->setLabelFormat("%g");
  left2_ = log;
  chart2->addAxis(bottom2, Qt::AlignBottom);
  chart2->addAxis(log, Qt::AlignLeft);
  Series2->attachAxis(bottom2);
  Series2->attachAxis(log);
  Chart2 = AddChart("Chart2", chart2, tip);

  resize(900, 720);
  centreOnScreen_ = true;
  // Starts empty, with the offset axes at their full range.
  Reset();
}

void TM_Distribution::Reset() {
  for (QChartView* view : {Chart1, Chart2}) {
    view->chart()->zoomReset();
    // The offset axis spans 0 to 255.
    view->chart()->axes(Qt::Horizontal).first()->setRange(0, 255);
  }
  Series1->clear();
  Series2->clear();
  counts_.clear();
  // Lets the cleared charts repaint before the caller goes on.
  QCoreApplication::processEvents();
}

void TM_Distribution::AddPoints(const std::vector<core::ChartPoint>& points) {
  QList<QPointF> xy, logXy;
  xy.reserve(static_cast<qsizetype>(points.size()));
  logXy.reserve(static_cast<qsizetype>(points.size()));
  // Starting at 1 gives a nonzero count range even when every count is 0.
  double top = 1;
  for (const core::ChartPoint& p : points) {
    xy << QPointF(p.x, p.y);
    // A log axis cannot draw zero, so any value below kLogFloor is drawn at kLogFloor.
    logXy << QPointF(p.x, std::max(p.y, kLogFloor));
    top = std::max(top, p.y);
    // Only offsets 0 to 255 are stored, at x truncated to an integer. counts_ grows to the highest
    // offset plus one, and gaps hold 0, so points at 0 and 5 give six slots with 1 to 4 at 0.
    if (p.x >= 0 && p.x < 256) {
      counts_.resize(std::max<size_t>(counts_.size(), static_cast<size_t>(p.x) + 1));
      counts_[static_cast<size_t>(p.x)] = p.y;
    }
  }
  // 5% headroom: a top of 2000 gives 2100, then nice numbers round the ticks.
  left1_->setRange(0, top * 1.05);
  left1_->applyNiceNumbers();  // round tick values on the count axis
  // On the log axis a factor of 2 leaves about a third of a decade above the top.
  left2_->setRange(kLogFloor, top * 2);
  Series1->replace(xy);
  Series2->replace(logXy);
}

// --- erase-count analysis -------------------------------------------------------------------

TMEraseCount_Analyze::TMEraseCount_Analyze(core::Ui& ui, QWidget* parent)
    : TChartWindow(ui, "TMEraseCount_Analyze", "Show Analyze", "EraseCount", parent) {
  QChart* chart = NewChart("Erase Count");
  Series1 = new QScatterSeries;
  Series1->setObjectName("Series1");
  // The point image: a small navy square with a lighter rim, 16 x 16.
  QImage marker(16, 16, QImage::Format_ARGB32);
  marker.fill(Qt::transparent);
  {
    QPainter p(&marker);
    p.setPen(QPen(QColor(120, 120, 200), 2));
    p.setBrush(Rgb(core::kChartNavy));
    p.drawRect(3, 3, 10, 10);
  }
  // The marker size matches the 16-pixel image drawn above.
  Series1->setMarkerSize(16);
  Series1->setLightMarker(marker);
  Series1->setColor(Rgb(core::kChartNavy));
  chart->addSeries(Series1);
  bottom_ = NewAxis("Block", "%X");
  left_ = NewAxis("Erase Count", "%.0f");
  chart->addAxis(bottom_, Qt::AlignBottom);
  chart->addAxis(left_, Qt::AlignLeft);
  Series1->attachAxis(bottom_);
  Series1->attachAxis(left_);
  Chart1 = AddChart("Chart1", chart, [](const QPointF& p) {
    return QString::fromStdString(
        core::format("Block 0x%04X: %.0f", static_cast<unsigned>(p.x() + 0.5), p.y()));
  });
  resize(900, 480);
  // Ranges shown before the first Reset.
  bottom_->setRange(0, 24);
  left_->setRange(0, 10);
}

void TMEraseCount_Analyze::Reset(int n) {
  Chart1->chart()->zoomReset();
  // The block axis spans 0 to n; the count axis waits for AddPoints.
  bottom_->setRange(0, n);
  // Clears the points but leaves the list and the count axis as they were.
  Series1->clear();
  QCoreApplication::processEvents();
}

void TMEraseCount_Analyze::AddPoints(const std::vector<core::ChartPoint>& points) {
  QList<QPointF> xy;
  xy.reserve(static_cast<qsizetype>(points.size()));
  double top = 1;
  for (const core::ChartPoint& p : points) {
    xy << QPointF(p.x, p.y);
    top = std::max(top, p.y);
  }
  // The range first: every change of the axes moves each point's item once more.
  left_->setRange(0, top * 1.1);
  left_->applyNiceNumbers();
  Series1->replace(xy);
}

// --- Erase Count page buttons ---------------------------------------------------------------

TEraseCountButtons::TEraseCountButtons(core::AppState& state, QTreeWidget* list,
                                       TMEraseCount_Analyze* window, QWidget* parent)
    : QWidget(parent), state_(state), list_(list), window_(window) {
  setObjectName("PN_EraseCountButtons");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  BTN_ShowAnalyze = new QPushButton("Show Analyze", this);
  BTN_ShowAnalyze->setObjectName("BTN_ShowAnalyze");
  BTN_SaveEraseCnt = new QPushButton("Save Erase Count", this);
  BTN_SaveEraseCnt->setObjectName("BTN_SaveEraseCnt");
  row->addWidget(BTN_ShowAnalyze);
  row->addWidget(BTN_SaveEraseCnt);
  row->addStretch(1);
  connect(BTN_ShowAnalyze, &QPushButton::clicked, this, [this] { BTN_ShowAnalyzeClick(); });
  connect(BTN_SaveEraseCnt, &QPushButton::clicked, this, [this] { BTN_SaveEraseCntClick(); });
}

void TEraseCountButtons::BTN_ShowAnalyzeClick() {
  // When nothing was read, the list and the chart keep their previous contents.
  const core::EraseCountAnalysis a = core::ShowAnalyze(state_);
  if (a.read) {
    window_->Reset(a.blockCount);
    // The list is replaced as a whole, one two-column item per row of the analysis.
    list_->clear();
    QList<QTreeWidgetItem*> items;
    for (const core::TextRow& row : a.rows) {
      items << new QTreeWidgetItem(
          QStringList{QString::fromStdString(row[0]), QString::fromStdString(row[1])});
    }
    // Added in one batch; the tree widget takes ownership of the items.
    list_->addTopLevelItems(items);
    // Points come after Reset, which has already set the block range.
    window_->AddPoints(a.points);
  }
  // Shown also when nothing was read: it then shows what it showed before.
  state_.ui->StartStatusClearTimer();
  window_->ShowModal();
}

// Saving is left entirely to core::SaveEraseCount.
void TEraseCountButtons::BTN_SaveEraseCntClick() { core::SaveEraseCount(state_); }

}  // namespace talvo::gui
