// The Flash Diagnosis page in the main window, on simulated drives, offscreen. Controls are found
// by their names; expected counts come from the drive's own lists of the blocks it marked bad.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <filesystem>

#include "gui/window_fixture.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"

namespace talvo::gui {
namespace {

constexpr int kDiagnosisPage = 8;

using Grid = std::array<std::array<int, 8>, 8>;  // [ch][ce]

constexpr const char* kGrids[] = {"SG_OrgBadBlock",   "SG_RuntimeBadBlock",
                                  "SG_TotalBadBlock", "SG_TotalAndRunTimeBadBlock",
                                  "SG_EraseBadBlock", "SG_ProgramBadBlock"};

Grid Shown(QTableWidget* grid) {
  Grid g{};
  for (int ch = 0; ch < 8; ++ch) {
    for (int ce = 0; ce < 8; ++ce) g[ch][ce] = grid->item(ce + 1, ch + 1)->text().toInt();
  }
  return g;
}

Grid Expected(const std::vector<sim::FactoryBadBlock>& list, int die = -1) {
  Grid g{};
  for (const auto& b : list) {
    if (die < 0 || b.die == die) ++g[b.channel][b.ce];
  }
  return g;
}

std::vector<sim::FactoryBadBlock> TotalOf(const sim::DriveProfile& p) {
  auto both = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Original);
  const auto pretest = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Pretest);
  both.insert(both.end(), pretest.begin(), pretest.end());
  return both;
}

// The run-time records' channel and CE per die, straight from the drive's mark-bad table.
Grid RunTimeGrid(const sim::DriveProfile& p, int die = -1) {
  const auto t = sim::BuildBadBlockInfo(p);
  Grid g{};
  const int n = t[8] | (t[9] << 8);
  for (int i = 1; i < n; ++i) {
    const uint8_t* r = &t[i * 16];
    const int d = r[7] == 0x80 ? r[14] : r[14] >> 4;
    if (die < 0 || d == die) ++g[r[12]][r[13]];
  }
  return g;
}

Grid Sum(const Grid& a, const Grid& b) {
  Grid s{};
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) s[c][e] = a[c][e] + b[c][e];
  }
  return s;
}

class DiagnosisPage : public testing::WindowTest {
 protected:
  // Two dies; CE 1 and channel 3 absent (for the painter); run-time records of both layouts.
  static sim::DriveProfile TwoDies() {
    sim::DriveProfile p;
    p.diesPerCe = 2;
    p.ceMask = 0x05;
    p.channelMask = 0x07;
    p.badBlocks.runTime = 6;
    return p;
  }
  std::string Cell(int list, int row, int column) {
    const char* names[] = {"LV_OriginalBadBlock", "LV_TotalBadBlock", "LV_EraseBadBlock"};
    return Find<QTreeWidget>(names[list])->topLevelItem(row)->text(column).toStdString();
  }
};

TEST_F(DiagnosisPage, EntryReadsGridsAndListsAsTheDriveMarkedThem) {
  const sim::DriveProfile p = TwoDies();
  AddDrive(1, p);
  Start();
  ClickPage(kDiagnosisPage);

  const auto original = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Original);
  const auto erase = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Erase);
  const auto total = TotalOf(p);
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_OrgBadBlock")), Expected(original));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_TotalBadBlock")), Expected(total));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_EraseBadBlock")), Expected(erase));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_RuntimeBadBlock")), RunTimeGrid(p));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_TotalAndRunTimeBadBlock")),
            Sum(Expected(total), RunTimeGrid(p)));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_ProgramBadBlock")), Grid{});
  auto* org = Find<QTableWidget>("SG_OrgBadBlock");
  EXPECT_EQ(org->item(0, 1)->text(), "CH0");
  EXPECT_EQ(org->item(0, 8)->text(), "CH7");
  EXPECT_EQ(org->item(8, 0)->text(), "CE7");

  // Lists: one row per marked position; the first row as the drive's list has it; the run-time
  // rows follow the total rows, numbered on with a star.
  EXPECT_EQ(Find<QTreeWidget>("LV_OriginalBadBlock")->topLevelItemCount(),
            static_cast<int>(original.size()));
  EXPECT_EQ(Find<QTreeWidget>("LV_EraseBadBlock")->topLevelItemCount(),
            static_cast<int>(erase.size()));
  const int records = static_cast<int>(total.size()) + 6;
  EXPECT_EQ(Find<QTreeWidget>("LV_TotalBadBlock")->topLevelItemCount(), records);
  EXPECT_EQ(Cell(1, static_cast<int>(total.size()), 0), std::to_string(total.size() + 1) + "*");
  EXPECT_EQ(Cell(1, records - 1, 0), std::to_string(records) + "*");
  EXPECT_EQ(Cell(0, 0, 0), "1");
  const auto* header = Find<QTreeWidget>("LV_OriginalBadBlock")->headerItem();
  const char* columns[] = {"No", "FBlock", "CH", "CE", "Plane", "Die"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(header->text(c).toStdString(), columns[c]);
  // The bitmap's walk is block outermost, so the first row is the lowest marked block.
  const auto lowest =
      *std::min_element(original.begin(), original.end(), [](const auto& a, const auto& b) {
        return std::tie(a.block, a.channel, a.plane, a.die, a.ce) <
               std::tie(b.block, b.channel, b.plane, b.die, b.ce);
      });
  char block[8];
  std::snprintf(block, sizeof block, "0x%04X", lowest.block);
  EXPECT_EQ(Cell(0, 0, 1), block);
  EXPECT_EQ(Cell(0, 0, 2), std::to_string(lowest.channel));
  EXPECT_EQ(Cell(0, 0, 3), std::to_string(lowest.ce));
  EXPECT_EQ(Cell(0, 0, 4), std::to_string(lowest.plane));
  EXPECT_EQ(Cell(0, 0, 5), std::to_string(lowest.die));

  auto* pages = Find<QTabWidget>("PC_Diagnosis");
  EXPECT_EQ(pages->tabPosition(), QTabWidget::South);
  ASSERT_EQ(pages->count(), 5);
  const char* captions[] = {"Total Bad Block", "Original/Run Time Bad Block", "Bad Block Parsing",
                            "Erase Bad Block", "Program Bad Block"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pages->tabText(i).toStdString(), captions[i]);
  EXPECT_FALSE(pages->isTabVisible(4));
  EXPECT_EQ(form->ProcessBar()->value(), form->ProcessBar()->maximum());
  EXPECT_FALSE(form->ProcessBar()->isHidden());
  EXPECT_EQ(Status(), "Access device success");
  for (const char* file : {"Diag_Org.bin", "Diag_Total.bin", "Diag_Erase.bin"}) {
    EXPECT_EQ(std::filesystem::file_size(folder / file), 262144u) << file;
  }
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

TEST_F(DiagnosisPage, DieFilterRedrawsAndRoundTripsAndTakesNoKeys) {
  const sim::DriveProfile p = TwoDies();
  AddDrive(1, p);
  Start();
  ClickPage(kDiagnosisPage);
  auto* dies = Find<QComboBox>("CMBB_BadBlockRead_ShowDieList");
  ASSERT_EQ(dies->count(), 3);
  EXPECT_EQ(dies->itemText(0), "All Die");
  EXPECT_EQ(dies->itemText(1), "Die-0");
  EXPECT_EQ(dies->itemText(2), "Die-1");
  EXPECT_EQ(dies->currentIndex(), 0);

  std::array<Grid, 6> before;
  for (int g = 0; g < 6; ++g) before[g] = Shown(Find<QTableWidget>(kGrids[g]));
  dies->setCurrentIndex(2);
  const auto original = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Original);
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_OrgBadBlock")), Expected(original, 1));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_TotalBadBlock")), Expected(TotalOf(p), 1));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_RuntimeBadBlock")), RunTimeGrid(p, 1));
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_TotalAndRunTimeBadBlock")),
            Sum(Expected(TotalOf(p), 1), RunTimeGrid(p, 1)));
  dies->setCurrentIndex(0);
  for (int g = 0; g < 6; ++g)
    EXPECT_EQ(Shown(Find<QTableWidget>(kGrids[g])), before[g]) << kGrids[g];

  // Typing into the filter changes nothing: neither arrows nor letters.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(dies, &down);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, "D");
  QApplication::sendEvent(dies, &letter);
  EXPECT_EQ(dies->currentIndex(), 0);

  // Leaving and coming back reads again (the files are written anew) and resets the filter.
  dies->setCurrentIndex(1);
  ClickPage(0);
  std::filesystem::remove(folder / "Diag_Total.bin");
  ClickPage(kDiagnosisPage);
  EXPECT_EQ(dies->currentIndex(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "Diag_Total.bin"));
  for (int g = 0; g < 6; ++g)
    EXPECT_EQ(Shown(Find<QTableWidget>(kGrids[g])), before[g]) << kGrids[g];
}

TEST_F(DiagnosisPage, MoreThan4096BitsLists4096RowsAndCountsThemAll) {
  sim::DriveProfile p;
  p.badBlocks.original = 5000;
  p.badBlocks.pretest = 0;
  p.badBlocks.runTime = 2;
  AddDrive(1, p);
  Start();
  ClickPage(kDiagnosisPage);
  const auto original = sim::FactoryBadBlocks(p, sim::FactoryBadKind::Original);
  ASSERT_EQ(original.size(), 5000u);
  EXPECT_EQ(Find<QTreeWidget>("LV_OriginalBadBlock")->topLevelItemCount(), 4096);
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_OrgBadBlock")), Expected(original));
  // The total list: 4096 bitmap rows, then the run-time rows numbered from 4097.
  EXPECT_EQ(Find<QTreeWidget>("LV_TotalBadBlock")->topLevelItemCount(), 4096 + 2);
  EXPECT_EQ(Cell(1, 4096, 0), "4097*");
}

TEST_F(DiagnosisPage, PainterHighlightsPopulatedCellsOnly) {
  AddDrive(1, TwoDies());
  Start();
  ClickPage(kDiagnosisPage);
  auto* grid = Find<QTableWidget>("SG_TotalBadBlock");
  const QImage image = grid->viewport()->grab().toImage();
  // A pixel near a cell's lower right corner, clear of its text.
  auto colour = [&](int column, int row) {
    const QRect r = grid->visualItemRect(grid->item(row, column));
    return image.pixelColor(r.right() - 3, r.bottom() - 3);
  };
  const QColor highlight(255, 205, 155);
  EXPECT_EQ(colour(1, 1), highlight);  // CH0, CE0
  EXPECT_EQ(colour(3, 3), highlight);  // CH2, CE2
  EXPECT_NE(colour(1, 2), highlight);  // CE1 is absent
  EXPECT_NE(colour(4, 1), highlight);  // channel 3 is absent
  EXPECT_NE(colour(5, 1), highlight);  // columns 5-8 never
  EXPECT_NE(colour(0, 1), highlight);  // headers never
  EXPECT_NE(colour(1, 0), highlight);
}

TEST_F(DiagnosisPage, AFailedRunTimeReadIsSaidAndLeavesTheTotalAlone) {
  sim::DriveProfile p = TwoDies();
  AddDrive(1, p);
  Start();
  ASSERT_TRUE(std::filesystem::remove(folder / p.firmwareRevision / "DgISP_ReadBadInfo.bin"));
  ClickPage(kDiagnosisPage);
  EXPECT_EQ(Status(), "Read mark bad info fail(-123)");
  const auto& shown = form->Ui().shownMessages;
  // The package loader says which file it missed, then the page says what failed.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].text.find("DgISP_ReadBadInfo.bin"), std::string::npos) << shown[0].text;
  EXPECT_EQ(shown[1].text, "Read mark bad info Info error!");
  EXPECT_EQ(shown[1].caption, "Error");
  EXPECT_EQ(shown[1].icon, core::MsgIcon::Error);
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_RuntimeBadBlock")), Grid{});
  EXPECT_EQ(Shown(Find<QTableWidget>("SG_TotalAndRunTimeBadBlock")), Expected(TotalOf(p)));
  // The bitmaps were still read and listed; no run-time rows follow them.
  EXPECT_EQ(Find<QTreeWidget>("LV_TotalBadBlock")->topLevelItemCount(),
            static_cast<int>(TotalOf(p).size()));
}

}  // namespace
}  // namespace talvo::gui
