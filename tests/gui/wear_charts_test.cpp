// The wear chart windows in the main window, on simulated drives, offscreen: Read Distribution on
// the Flash RW page, Show Analyze and Save Erase Count on the Erase Count page. Expected points
// come from the drive's own tables.
#include "gui/wear_charts.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QLogValueAxis>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTreeWidget>
#include <QValueAxis>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/flash_rw_page.h"
#include "gui/window_fixture.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"
#include "support/file_size_limit.h"

namespace talvo::gui {
namespace {

constexpr int kEraseCountPage = 4;
constexpr int kFlashRwPage = 7;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

QValueAxis* Axis(QChartView* view, Qt::Orientation orientation) {
  return qobject_cast<QValueAxis*>(view->chart()->axes(orientation).value(0));
}

class WearCharts : public testing::WindowTest {};

TEST_F(WearCharts, ShowAnalyzePlotsTheDrivesCountsAndListsEachBlockOnce) {
  const sim::DriveProfile p;
  AddDrive(1, p);
  Start();
  ClickPage(kEraseCountPage);
  auto* button = Find<QPushButton>("BTN_ShowAnalyze");
  button->click();
  TMEraseCount_Analyze* window = form->EraseCountAnalyzeWindow;
  window->close();
  button->click();  // twice: the list and the chart start again

  // The drive's table: entries from the first F-block to the stated block count.
  const auto t = sim::BuildEraseCounts(p);
  const int n = t[16384] | (t[16385] << 8);
  const int first = sim::GeometryOf(p).firstFblock;
  ASSERT_GT(n, first);
  auto* list = form->LV_EraseCount;
  ASSERT_EQ(list->topLevelItemCount(), n - first);
  ASSERT_EQ(window->Series1->count(), n - first);
  int bad = 0;
  for (int b = first; b < n; ++b) {
    const uint16_t e = t[2 * b] | (t[2 * b + 1] << 8);
    const int row = b - first;
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", b);
    ASSERT_EQ(list->topLevelItem(row)->text(0).toStdString(), text);
    const QPointF point = window->Series1->at(row);
    ASSERT_EQ(point.x(), b);
    if (e == 0xFFFF) {
      ++bad;
      ASSERT_EQ(list->topLevelItem(row)->text(1), "Bad Block");
      ASSERT_EQ(point.y(), 0);
    } else {
      std::snprintf(text, sizeof text, "0x%04X", e & 0x7FFF);
      ASSERT_EQ(list->topLevelItem(row)->text(1).toStdString(), text);
      ASSERT_EQ(point.y(), e & 0x7FFF);
    }
  }
  EXPECT_GT(bad, 0);

  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isModal());
  EXPECT_EQ(window->windowTitle(), "Show Analyze");
  EXPECT_EQ(window->Series1->color(), QColor(0, 0, 128));
  const QPointF last = window->Series1->at(window->Series1->count() - 1);
  char tip[40];
  std::snprintf(tip, sizeof tip, "Block 0x%04X: %d", n - 1, static_cast<int>(last.y()));
  EXPECT_EQ(window->Chart1->TipAt(window->Chart1->PositionOf(last)).toStdString(), tip);
  QValueAxis* bottom = Axis(window->Chart1, Qt::Horizontal);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->min(), 0);
  EXPECT_EQ(bottom->max(), n);
  EXPECT_FALSE(bottom->titleText().isEmpty());
  EXPECT_FALSE(Axis(window->Chart1, Qt::Vertical)->titleText().isEmpty());
  window->close();
}

TEST_F(WearCharts, ShowAnalyzeWithAFailedReadShowsTheLastContents) {
  const sim::DriveProfile p;
  AddDrive(1, p);
  Start();
  ClickPage(kEraseCountPage);
  Find<QPushButton>("BTN_ShowAnalyze")->click();
  TMEraseCount_Analyze* window = form->EraseCountAnalyzeWindow;
  const int points = window->Series1->count();
  ASSERT_GT(points, 0);
  window->close();
  // A row the next successful read would clear shows whether the list was touched.
  auto* list = form->LV_EraseCount;
  list->addTopLevelItem(new QTreeWidgetItem(QStringList{"mark"}));
  const int rows = list->topLevelItemCount();

  // The vendor package goes away: the read fails, nothing is cleared, the window shows what it
  // showed before.
  const auto package = folder / p.firmwareRevision / "DgISP_VendorCmd.bin";
  ASSERT_TRUE(std::filesystem::remove(package));
  Find<QPushButton>("BTN_ShowAnalyze")->click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Series1->count(), points);
  EXPECT_EQ(list->topLevelItemCount(), rows);
  window->close();

  // With the package back the read clears the list again.
  sim::WriteDgIspPackages(folder.string(), p.firmwareRevision);
  Find<QPushButton>("BTN_ShowAnalyze")->click();
  EXPECT_EQ(list->topLevelItemCount(), rows - 1);
  window->close();
}

TEST_F(WearCharts, SaveEraseCountWritesTheReportWhereTheDialogSays) {
  const sim::DriveProfile p;
  AddDrive(1, p);
  Start();
  ClickPage(kEraseCountPage);
  form->Ui().saveFileAnswers.push_back((folder / "counts").string());
  Find<QPushButton>("BTN_SaveEraseCnt")->click();
  ASSERT_EQ(form->Ui().proposedSaveNames.size(), 1u);
  EXPECT_EQ(std::filesystem::path(form->Ui().proposedSaveNames[0]).filename(), "EraseCnt");
  const std::string report = ReadAll(folder / "counts.txt");
  EXPECT_EQ(report.rfind("Host Write Sector Count(Since Power On) \r\n", 0), 0u);
  // One line per block from the first F-block to the block count, then the separator and totals.
  const auto t = sim::BuildEraseCounts(p);
  const int n = t[16384] | (t[16385] << 8);
  const int first = sim::GeometryOf(p).firstFblock;
  size_t lines = 0;
  for (size_t at = 0; (at = report.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 1u + static_cast<size_t>(n - first) + 3u);
  EXPECT_NE(report.find("-----------------------------------------------------\r\nTotal Erase "),
            std::string::npos);

  // A cancelled dialog writes nothing.
  std::filesystem::remove(folder / "counts.txt");
  Find<QPushButton>("BTN_SaveEraseCnt")->click();
  EXPECT_FALSE(std::filesystem::exists(folder / "counts.txt"));
}

TEST_F(WearCharts, ReadDistributionPlots255PointsOnBothCharts) {
  const sim::DriveProfile p;
  AddDrive(1, p);
  Start();
  ClickPage(kFlashRwPage);
  TFlashRwPage* page = form->FlashRwPage;
  ASSERT_TRUE(page->BTN_Distribution->isEnabled());
  page->EDT_FlashRWBlock->setText("0020");
  page->EDT_FlashRWPage->setText("0003");
  page->BTN_Distribution->click();
  EXPECT_EQ(Status(), "Read Distribution successful");

  TM_Distribution* window = form->DistributionWindow;
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isModal());
  EXPECT_EQ(window->windowTitle(), "Distribution_Result");
  EXPECT_EQ(window->Chart1->chart()->title(), "Distribution of Word Line");
  EXPECT_EQ(window->Chart2->chart()->title(), "Distribution of Word Line (Log)");
  EXPECT_EQ(Axis(window->Chart1, Qt::Horizontal)->titleText(), "Offset");
  EXPECT_NE(qobject_cast<QLogValueAxis*>(window->Chart2->chart()->axes(Qt::Vertical).value(0)),
            nullptr);
  EXPECT_EQ(window->Series1->pen().color(), QColor(Qt::red));

  // Offsets 1..255 with the histogram of the drive's cumulative counts (a flat step repeats the
  // previous difference).
  const auto a = sim::DistributionCounts(p, 0x20, 3, 0);
  std::array<uint32_t, 256> d{};
  d[0] = a[0];
  for (int i = 1; i < 256; ++i) d[i] = a[i] > a[i - 1] ? a[i] - a[i - 1] : d[i - 1];
  ASSERT_EQ(window->Series1->count(), 255);
  ASSERT_EQ(window->Series2->count(), 255);
  for (int i = 1; i < 256; ++i) {
    ASSERT_EQ(window->Series1->at(i - 1), QPointF(i, d[i])) << i;
    ASSERT_EQ(window->Series2->at(i - 1), QPointF(i, d[i])) << i;
  }
  // The point under the mouse tells its offset and count; far from every point, nothing.
  for (TChartView* view : {window->Chart1, window->Chart2}) {
    char tip[40];
    std::snprintf(tip, sizeof tip, "Offset 14: %u", d[0x14]);
    EXPECT_EQ(view->TipAt(view->PositionOf(QPointF(0x14, d[0x14]))).toStdString(), tip);
    EXPECT_TRUE(view->TipAt(QPoint(1, 1)).isEmpty());
  }
  // The raw reply on the page: 1024 count bytes (64 rows) and the spare sector (32 rows).
  EXPECT_EQ(page->MM_FlashRW->document()->blockCount(), 64);
  EXPECT_EQ(page->MM_FlashRW_Spare->document()->blockCount(), 32);
  window->close();

  // Zoom in with the mouse's rectangle, then Reset Zoom gives the whole offset range back.
  window->Chart1->chart()->zoomIn(QRectF(100, 100, 50, 50));
  EXPECT_LT(
      Axis(window->Chart1, Qt::Horizontal)->max() - Axis(window->Chart1, Qt::Horizontal)->min(),
      255);
  window->BTN_ResetZoom->click();
  EXPECT_EQ(Axis(window->Chart1, Qt::Horizontal)->min(), 0);
  EXPECT_EQ(Axis(window->Chart1, Qt::Horizontal)->max(), 255);

  // A word line beyond the drive: the failure is shown, the charts stay reset, no window.
  page->EDT_FlashRWBlock->setText("FFFF");
  page->BTN_Distribution->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Status().rfind("Read Distribution fail(", 0), 0u) << Status();
  EXPECT_EQ(window->Series1->count(), 0);
  EXPECT_EQ(window->Series2->count(), 0);
}

TEST_F(WearCharts, DistributionIsOfferedInIspAndMpispOnly) {
  const struct {
    uint8_t codeMode;
    bool enabled;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.codeMode});
    sim::DriveProfile p;
    p.codeMode = c.codeMode;
    p.serial = "SIM000010" + std::to_string(c.codeMode);
    AddDrive(1 + c.codeMode, p);
  }
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.codeMode});
    ClickPage(0);
    form->CMBB_DeviceList->setCurrentIndex(c.codeMode);
    form->CMBB_DeviceListChange();
    ClickPage(kFlashRwPage);
    EXPECT_EQ(form->FlashRwPage->BTN_Distribution->isEnabled(), c.enabled);
  }
}

TEST_F(WearCharts, SavePngWritesAnImageAndAFullDiskIsAFailure) {
  AddDrive(1, sim::DriveProfile());
  Start();
  TMEraseCount_Analyze* window = form->EraseCountAnalyzeWindow;
  form->Ui().saveFileAnswers.push_back((folder / "wear").string());
  window->BTN_SavePng->click();
  const std::string png = ReadAll(folder / "wear.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(form->Ui().shownMessages.empty());

  // A disk that fills up half way: the save fails and the person is told.
  {
    test::ScopedFileSizeLimit limit(png.size() / 2);
    EXPECT_FALSE(window->SaveImageTo((folder / "cut.png").string()));
  }
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  EXPECT_EQ(form->Ui().shownMessages[0].caption, "Error");
}

// Red pixels of a chart as drawn: its line.
int RedPixels(QWidget* view) {
  const QImage image = view->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  return red;
}

TEST_F(WearCharts, ALogChartWithZeroCountsIsStillDrawn) {
  Start();
  TM_Distribution* window = form->DistributionWindow;
  // Hand-made histogram: nothing at the lowest offsets, then a rise.
  std::vector<core::ChartPoint> points;
  for (int i = 1; i < 256; ++i) points.push_back({double(i), i < 5 ? 0.0 : double(i * 3), "", 0});
  window->Reset();
  window->AddPoints(points);
  window->resize(900, 720);
  window->show();
  EXPECT_GT(RedPixels(window->Chart2), 100);
  EXPECT_GT(RedPixels(window->Chart1), 100);
  ASSERT_EQ(window->Series2->count(), 255);
  EXPECT_EQ(window->Series1->at(0), QPointF(1, 0));
  EXPECT_GT(window->Series2->at(0).y(), 0);
  EXPECT_LT(window->Series2->at(0).y(), 1);
  EXPECT_EQ(window->Series2->at(10), QPointF(11, 33));
  // The tip tells the true count on both charts.
  for (TChartView* view : {window->Chart1, window->Chart2}) {
    const QPoint at =
        view->PositionOf(view == window->Chart1 ? window->Series1->at(1) : window->Series2->at(1));
    EXPECT_EQ(view->TipAt(at).toStdString(), "Offset 02: 0");
  }
  window->close();
}

}  // namespace
}  // namespace talvo::gui
