// The Trace view in the window, offscreen: off until View > Trace, then every exchange of a DBS
// shows as a row, filters by drive and command, opens down to its transfers and exports.
#include "gui/trace_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "core/flash/spare_dump.h"
#include "core/trace/trace.h"
#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"
#include "gui/main_form.h"
#include "gui/window_fixture.h"
#include "sim/sim_platform.h"

namespace talvo::gui {
namespace {

constexpr int kDbsDpsPage = 9;

class TraceViewTest : public testing::WindowTest {
 protected:
  TMainForm& StartTwoDrives() {
    sim::DriveProfile p;
    p.capacitySectors = 196608u * 10;  // a small drive: a DBS stays quick
    first = &AddDrive(1, p);
    p.serial = "SIMTRACE02";
    second = &AddDrive(2, p);
    return Start();
  }
  // The commands the drive took, by sub-opcode, since its log was cleared.
  static int Commands(const sim::SimDrive& d, uint8_t subOpcode) {
    int n = 0;
    for (const sim::TransferRecord& r : d.Log()) n += r.command && r.commandHead[1] == subOpcode;
    return n;
  }
  static int AllCommands(const sim::SimDrive& d) {
    int n = 0;
    for (const sim::TransferRecord& r : d.Log()) n += r.command;
    return n;
  }

  sim::SimDrive* first = nullptr;
  sim::SimDrive* second = nullptr;
};

TEST_F(TraceViewTest, ADbsShowsItsExchangesAndFiltersThem) {
  TMainForm& f = StartTwoDrives();
  TTraceView* view = Find<TTraceView>("TraceView");
  QAction* menu = Find<QAction>("Trace1");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(menu, nullptr);
  // Off by default: hidden and recording nothing.
  EXPECT_FALSE(view->isVisibleTo(&f));
  EXPECT_EQ(core::trace::Active(), nullptr);
  EXPECT_FALSE(menu->shortcut().isEmpty());

  menu->trigger();
  EXPECT_TRUE(view->isVisibleTo(&f));
  EXPECT_TRUE(view->Recording());
  first->ClearLog();
  second->ClearLog();
  ClickPage(kDbsDpsPage);
  core::DbsCompleted = 0;
  Find<QPushButton>("BTN_DBS")->click();
  ASSERT_EQ(core::DbsCompleted, 1);
  view->Poll();

  auto* tree = Find<QTreeView>("LV_Trace");
  TraceModel& model = view->Model();
  const int exchanges = AllCommands(*first) + AllCommands(*second);
  ASSERT_GT(exchanges, 0);
  int exchangeRows = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    exchangeRows += model.VisibleEntry(row).AsExchange() != nullptr;
  }
  EXPECT_EQ(exchangeRows, exchanges);

  // By drive: only the DBS's drive (the first) has ReadFlash exchanges (sub-opcode 0x0A).
  auto* drives = Find<QComboBox>("CMBB_TraceDrive");
  auto* commands = Find<QComboBox>("CMBB_TraceCommand");
  const int readFlash = commands->findText("ReadFlash");
  ASSERT_GT(readFlash, 0);
  commands->setCurrentIndex(readFlash);
  EXPECT_EQ(model.rowCount(), Commands(*first, 0x0A) + Commands(*second, 0x0A));
  EXPECT_GT(Commands(*first, 0x0A), 0);
  for (int row = 0; row < model.rowCount(); ++row) {
    EXPECT_EQ(model.index(row, core::trace::kColCommand).data().toString().section(' ', 0, 0),
              "ReadFlash");
  }
  const std::string firstName = f.State().DeviceTable[0].Device()->GetShortName();
  const int firstItem = drives->findText(QString::fromStdString(firstName));
  ASSERT_GT(firstItem, 0);
  drives->setCurrentIndex(firstItem);
  EXPECT_EQ(model.rowCount(), Commands(*first, 0x0A));
  const int other = firstItem == 1 ? 2 : 1;
  if (other < drives->count()) {
    drives->setCurrentIndex(other);
    EXPECT_EQ(model.rowCount(), Commands(*second, 0x0A));
  }
  drives->setCurrentIndex(firstItem);

  // An exchange opens down to its transfers; a data phase shows its bytes in hex.
  const QModelIndex top = model.index(0, 0);
  ASSERT_EQ(model.rowCount(top), 9);  // save, five key reads, command, data, read-back
  QModelIndex dataRow;
  for (int r = 0; r < model.rowCount(top); ++r) {
    if (model.index(r, 0, top).data().toString() == "data") dataRow = model.index(r, 0, top);
  }
  ASSERT_TRUE(dataRow.isValid());
  tree->setCurrentIndex(dataRow);
  const core::trace::Transfer* data = model.TransferOf(dataRow);
  ASSERT_NE(data, nullptr);
  ASSERT_FALSE(data->data.empty());
  const QString hex = Find<QPlainTextEdit>("MM_TraceHex")->toPlainText();
  const QString firstBytes = QString::asprintf("%02X %02X %02X %02X", data->data[0], data->data[1],
                                               data->data[2], data->data[3]);
  EXPECT_TRUE(hex.contains(firstBytes)) << hex.toStdString();

  // Exported as JSON Lines: the rows shown, each a record read back.
  const auto path = folder / "shown.jsonl";
  f.Ui().saveFileAnswers.push_back(path.string());
  Find<QPushButton>("BTN_TraceExportJson")->click();
  std::ifstream in(path);
  int lines = 0;
  ASSERT_EQ(core::trace::ReadJsonLines(in,
                                       [&](core::trace::Entry&& e) {
                                         ++lines;
                                         ASSERT_NE(e.AsExchange(), nullptr);
                                         EXPECT_EQ(e.AsExchange()->command, "ReadFlash");
                                         EXPECT_EQ(e.AsExchange()->drive, firstName);
                                       }),
            "");
  EXPECT_EQ(lines, Commands(*first, 0x0A));

  // Copy takes the selected entry as the command line shows it.
  tree->selectionModel()->select(model.index(1, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const std::string copied = view->SelectedText();
  const std::string seq = "#" + std::to_string(model.VisibleEntry(1).seq) + " ";
  EXPECT_EQ(copied.rfind(seq, 0), 0u) << copied;
  EXPECT_NE(copied.find("ReadFlash block=0x"), std::string::npos) << copied;
  EXPECT_NE(copied.find("    key 5"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("\n#"), std::string::npos) << "one entry only:\n" << copied;

  // Closed again, it records nothing more.
  menu->trigger();
  EXPECT_FALSE(view->isVisibleTo(&f));
  EXPECT_EQ(core::trace::Active(), nullptr);
}

// Rows of the list wholly in sight.
int RowsInSight(QTreeView* tree) {
  const QRect viewport = tree->viewport()->rect();
  int rows = 0;
  for (int r = 0; r < tree->model()->rowCount(); ++r) {
    rows += viewport.contains(tree->visualRect(tree->model()->index(r, 0)));
  }
  return rows;
}

// Lets the window lay itself out (posted layout requests and resizes).
void Settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// The dock opens showing several rows of the list: at its least height when the pages leave the
// window no room, a third of the window when they do; after that it keeps the height the person
// gives it, closed and opened again.
TEST_F(TraceViewTest, OpensShowingSeveralRowsAndKeepsThePersonsHeight) {
  struct Case {
    int windowHeight;
    int dockHeight;  // 0: as low as the dock goes
  };
  for (const Case& c : {Case{780, 0}, Case{1200, 400}}) {
    SCOPED_TRACE(c.windowHeight);
    TMainForm& f = Start();  // a window of its own, with no drive: the list is filled by hand
    f.resize(1180, c.windowHeight);
    f.show();
    Settle();
    TTraceView* view = Find<TTraceView>("TraceView");
    auto* tree = Find<QTreeView>("LV_Trace");
    QAction* menu = Find<QAction>("Trace1");
    // Forty lone transfers: more than any first height shows.
    std::vector<core::trace::Entry> batch(40);
    for (size_t i = 0; i < batch.size(); ++i) {
      core::trace::Transfer t;
      t.drive = "PHYSICALDRIVE1";
      batch[i].seq = i + 1;
      batch[i].record = t;
    }
    view->Model().Append(std::move(batch));
    menu->trigger();
    Settle();
    ASSERT_TRUE(view->isVisible());
    if (c.dockHeight != 0) {
      EXPECT_EQ(view->height(), c.dockHeight);
    } else {
      EXPECT_EQ(view->height(), view->minimumSizeHint().height());
    }
    EXPECT_GE(RowsInSight(tree), 6);

    // The person's height survives closing and opening.
    const int chosen = view->height() + 30;
    f.resize(1180, f.height() + 60);
    Settle();
    f.resizeDocks({view}, {chosen}, Qt::Vertical);
    Settle();
    ASSERT_EQ(view->height(), chosen);
    menu->trigger();
    Settle();
    EXPECT_FALSE(view->isVisible());
    menu->trigger();
    Settle();
    EXPECT_EQ(view->height(), chosen);
  }
}

}  // namespace
}  // namespace talvo::gui
