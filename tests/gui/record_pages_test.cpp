// The Read FFU Info and RDT Info pages with their real widgets, on simulated drives.
#include <QMetaObject>
#include <QScrollBar>
#include <functional>

#include "core/util/format.h"
#include "gui/ffu_info_page.h"
#include "gui/rdt_info_page.h"
#include "gui/window_fixture.h"
#include "sim/firmware/ffu_rdt.h"
#include "sim/firmware_records.h"

namespace talvo::gui::testing {
namespace {

// Drive profile of 196608 × 10 sectors used by every test here; each test changes only the record
// fields it needs before AddDrive.
sim::DriveProfile Small() {
  sim::DriveProfile p;
  p.capacitySectors = 196608u * 10;
  return p;
}

// Shorthand for a top-level row; QTreeWidget returns null for an index out of range, so callers
// assert the row count first.
QTreeWidgetItem* Row(QTreeWidget* list, int i) { return list->topLevelItem(i); }

// Fixture that can press Cancel from inside a long operation, because the button click that starts
// the operation does not return until it ends.
class RecordPages : public WindowTest {
 protected:
  // Clicks Cancel from within the running operation, at the first pump where `when` holds.
  void CancelWhen(std::function<bool()> when) {
    // The watcher re-posts itself on each event-loop pass, so it runs only while the operation
    // pumps events, and stops for good once watchDone_ is set.
    watch_ = [this, when] {
      if (watchDone_) return;
      if (when()) {
        // Records the busy state (Cancel shown, page control disabled) at the moment of the click,
        // so the test can prove Cancel really hit a running operation.
        cancelSawBusy_ = !form->BTN_Cancel->isHidden() && !form->PC_Main->isEnabled();
        form->BTN_Cancel->click();
        watchDone_ = true;
        return;
      }
      QMetaObject::invokeMethod(form.get(), watch_, Qt::QueuedConnection);
    };
    // First post: nothing runs until the next pump, which happens inside the operation started by
    // the following click.
    QMetaObject::invokeMethod(form.get(), watch_, Qt::QueuedConnection);
  }
  // Call after the operation returns, so a still-queued watcher returns at once instead of
  // clicking Cancel later.
  void StopWatching() { watchDone_ = true; }

  std::function<void()> watch_;
  bool watchDone_ = false;
  bool cancelSawBusy_ = false;
};

TEST_F(RecordPages, FfuListColoursTheRecordsAndKeepsTheCountFieldHidden) {
  sim::DriveProfile p = Small();
  // Three records in list order: the test expects the first in blue, the second (last field 0x70)
  // as FAIL/SataErr in red, and the third, newest and passing, in blue on green.
  p.ffuRecords = {{"A1B2C3D4", "SIMFW090", 10, 2, 0x0E, 1, 0},
                  {"SIMFW101", "A1B2C3D4", 20, 4, 0x07, 0, 0x70},
                  {"SIMFW101", "A1B2C3D4", 30, 6, 0x0E, 1, 0}};
  AddDrive(1, p);
  Start();
  ShowNeverShownPage(19);
  auto* page = form->FfuInfoPage;
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->EDT_TotalFFUCount->isVisible());
  Find<QPushButton>("BTN_ReadFFUInfo")->click();
  QTreeWidget* list = Find<QTreeWidget>("LV_ReadFFUInfo");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(page->EDT_TotalFFUCount->text(), "0");
  EXPECT_EQ(Status(), "Dump FFU Info successful");
  EXPECT_TRUE(form->Ui().shownMessages.empty());

  // The first column must show the block FfuBlock reports for this profile, formatted as 0x%04X.
  uint16_t block = 0;
  ASSERT_TRUE(sim::FfuBlock(p, block));
  EXPECT_EQ(Row(list, 0)->text(0).toStdString(), core::format("0x%04X", block));
  EXPECT_EQ(Row(list, 0)->text(8), "A1B2C3D4");
  EXPECT_EQ(Row(list, 1)->text(4), "FAIL");
  EXPECT_EQ(Row(list, 1)->text(10), "SataErr");
  // Green marks only the newest record's background; every other row keeps NoBrush.
  const QColor red(255, 0, 0), blue(0, 0, 255), green(223, 255, 223);
  for (int c = 0; c < list->columnCount(); ++c) {
    EXPECT_EQ(Row(list, 0)->foreground(c).color(), blue) << c;
    EXPECT_EQ(Row(list, 0)->background(c).style(), Qt::NoBrush) << c;
    EXPECT_EQ(Row(list, 1)->foreground(c).color(), red) << c;
    EXPECT_EQ(Row(list, 1)->background(c).style(), Qt::NoBrush) << c;
    EXPECT_EQ(Row(list, 2)->foreground(c).color(), blue) << c;
    EXPECT_EQ(Row(list, 2)->background(c).color(), green) << c;
  }

  // Leaving the page and coming back empties the list and the count field.
  ClickPage(0);
  // The return uses setCurrentIndex, not a tab click, so the clearing follows the page change
  // alone.
  form->PC_Main->setCurrentIndex(19);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(page->EDT_TotalFFUCount->text(), "");
}

TEST_F(RecordPages, FfuFailedNewestRecordIsRedOnTheNormalBackground) {
  sim::DriveProfile p = Small();
  p.ffuRecords = {{"SIMFW100", "SIMFW090", 10, 2, 0x0E, 1, 0},
                  {"SIMFW101", "SIMFW100", 20, 4, 0x07, 0, 0x80}};
  AddDrive(1, p);
  Start();
  ShowNeverShownPage(19);
  Find<QPushButton>("BTN_ReadFFUInfo")->click();
  QTreeWidget* list = Find<QTreeWidget>("LV_ReadFFUInfo");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // A last field of 0x80 reads ChksumErr; a failed newest record gets red text but no green
  // background.
  EXPECT_EQ(Row(list, 1)->text(10), "ChksumErr");
  EXPECT_EQ(Row(list, 1)->foreground(0).color(), QColor(255, 0, 0));
  EXPECT_EQ(Row(list, 1)->background(0).style(), Qt::NoBrush);
}

TEST_F(RecordPages, FfuCancelDuringThePageSearchListsNothing) {
  AddDrive(1, Small());
  Start();
  ShowNeverShownPage(19);
  // rfind(prefix, 0) == 0 is a starts-with test: Cancel fires during the page search, before any
  // record is read.
  CancelWhen([this] { return Status().rfind("Find FFU Page:", 0) == 0; });
  Find<QPushButton>("BTN_ReadFFUInfo")->click();
  // The click has returned, so the operation is over; this keeps a queued watcher from firing
  // afterwards.
  StopWatching();
  EXPECT_TRUE(cancelSawBusy_) << "Cancel was pressed while the search ran";
  EXPECT_EQ(Find<QTreeWidget>("LV_ReadFFUInfo")->topLevelItemCount(), 0);
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  EXPECT_EQ(form->Ui().shownMessages[0].text, "Can't find out FFU info!");
  // A cancelled search leaves an empty status line and only the one error message.
  EXPECT_EQ(Status(), "");
  // The busy state is over: Cancel hidden, the pages usable again.
  EXPECT_TRUE(form->BTN_Cancel->isHidden());
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

TEST_F(RecordPages, RdtPageShowsTheRecord) {
  const sim::DriveProfile p = Small();
  AddDrive(1, p);
  Start();
  ClickPage(25);
  Find<QPushButton>("BTN_RDTInfo")->click();
  EXPECT_EQ(Status(), "Parsing RDT finished!");
  QPlainTextEdit* result = Find<QPlainTextEdit>("MM_RDTInfo_Result");
  QPlainTextEdit* setting = Find<QPlainTextEdit>("MM_RDTInfo_Setting");
  const QStringList lines = result->toPlainText().split('\n');
  EXPECT_EQ(lines.first(), "[RDT result]");
  EXPECT_TRUE(lines.contains("      CH0   CH1   CH2   CH3"));
  // The result text ends with row CE7, all four channel columns zero.
  EXPECT_EQ(lines.last(), "CE7  0000  0000  0000  0000");
  EXPECT_TRUE(setting->toPlainText().startsWith("[RDT setting]\n"));
  for (QPlainTextEdit* memo : {result, setting}) {
    // Both memos are left scrolled to the top after filling.
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0) << memo->objectName().toStdString();
  }
  QTreeWidget* list = Find<QTreeWidget>("LV_RDTInfo");
  // One row per rdtFailures entry: column 1 numbers rows from 1, and column 7 gives that failure's
  // channel.
  ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(p.rdtFailures.size()));
  EXPECT_EQ(list->headerItem()->text(12), "TimeOut");
  for (int k = 0; k < list->topLevelItemCount(); ++k) {
    EXPECT_EQ(Row(list, k)->text(1), QString::number(k + 1));
    EXPECT_EQ(Row(list, k)->text(7), QString::number(p.rdtFailures[k].channel));
  }
  EXPECT_TRUE(Find<QPushButton>("BTN_RDTInfo")->isEnabled());

  // A page change clears the three views.
  ClickPage(0);
  ClickPage(25);
  EXPECT_TRUE(result->toPlainText().isEmpty());
  EXPECT_TRUE(setting->toPlainText().isEmpty());
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(RecordPages, RdtWithoutARecordSaysSo) {
  sim::DriveProfile p = Small();
  // Without an RDT record, the read shows one error box and fills no view.
  p.rdtRecord = false;
  AddDrive(1, p);
  Start();
  ClickPage(25);
  Find<QPushButton>("BTN_RDTInfo")->click();
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  EXPECT_EQ(form->Ui().shownMessages[0].text, "Don't have RDT result....");
  EXPECT_EQ(form->Ui().shownMessages[0].caption, "Error");
  EXPECT_TRUE(Find<QPlainTextEdit>("MM_RDTInfo_Result")->toPlainText().isEmpty());
  EXPECT_EQ(Find<QTreeWidget>("LV_RDTInfo")->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace talvo::gui::testing
