// The main window on simulated drives: start-up, scans, the page set, the status strip, page
// reads with their raw and decoded views, the Mark Bad Info page and the busy state. Controls are
// found by their names, as a person finds them by their captions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTabBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/decode/hex_dump_view.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/shell/tab_sheet.h"
#include "core/util/format.h"
#include "gui/main_form.h"
#include "gui/setup_form.h"
#include "gui/window_fixture.h"
#include "sim/dgisp_packages.h"
#include "sim/firmware_records.h"
#include "sim/sim_platform.h"

namespace talvo::gui {
namespace {

namespace fs = std::filesystem;

sim::DriveProfile Drive(const std::string& serial, uint8_t codeMode = 2, int port = 0,
                        int target = 0) {
  sim::DriveProfile p;
  p.label = serial;
  p.serial = serial;
  p.codeMode = codeMode;
  p.scsiPort = port;
  p.scsiTarget = target;
  return p;
}

std::string Text(const QString& s) { return s.toStdString(); }

class MainWindow : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CopyDataFiles();
  }
  // A tab click onto a page that is not the current one already.
  void ClickPage(int page) {
    ASSERT_NE(form->PC_Main->currentIndex(), page);
    WindowTest::ClickPage(page);
  }
  std::set<int> VisiblePages() const {
    std::set<int> out;
    for (int i = 0; i < core::kPageCount; ++i) {
      if (form->IsPageVisible(i)) out.insert(i);
    }
    return out;
  }
  std::vector<std::vector<std::string>> Rows(QTreeWidget* list) const {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      std::vector<std::string> row;
      for (int c = 0; c < list->columnCount(); ++c) row.push_back(Text(list->topLevelItem(i)->text(c)));
      rows.push_back(row);
    }
    return rows;
  }
  // Memos show lines without CR and without the last line end.
  static std::string AsMemo(std::string_view dump) {
    std::string out;
    for (char c : dump) {
      if (c != '\r') out += c;
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(MainWindow, StartupScansListsDrivesAndReadsTheFirstPage) {
  AddDrive(1, Drive("SIMA0001", 2, 0, 1));
  sim::DriveProfile sat = Drive("SIMA0002", 2, 1, 0);
  sat.transport = sim::Transport::Sat;
  sat.model = "TALVO SIM SSD 512GB";
  AddDrive(2, sat);
  TMainForm& f = Start();

  QComboBox* list = Find<QComboBox>("CMBB_DeviceList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(Text(list->itemText(0)), "PHYSICALDRIVE1 (0, 1)");
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(f.State().SelectedDeviceIndex, 0);

  const std::string panel = Text(Find<QPlainTextEdit>("MM_DeviceInfo")->toPlainText());
  EXPECT_EQ(panel.rfind("PHYSICALDRIVE1\n", 0), 0u) << panel;
  EXPECT_NE(panel.find("\nISP Code Mode\n"), std::string::npos) << panel;
  EXPECT_NE(panel.find("Model Name: TALVO SIM SSD 256GB"), std::string::npos) << panel;
  EXPECT_NE(panel.find("Capacity: 244198 MB"), std::string::npos) << panel;

  // The first page was read: the flash ID block, header line removed (the index panel shows it).
  EXPECT_EQ(f.ActivePageIndex(), 0);
  const auto& flashId = f.State().FlashIdTables[0];
  EXPECT_EQ(Text(Find<QPlainTextEdit>("MM_ReadFlashID")->toPlainText()),
            AsMemo(core::WithoutHeaderLine(core::HexDumpView(flashId.data(), flashId.size()))));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(flashId.data()) + 336, 10), "QN5870PARA");
  EXPECT_EQ(Status(), "Read Flash ID successful");
  EXPECT_EQ(Text(f.windowTitle()),
            std::string("Talvo Tools V") + TALVO_VERSION_FOR_TESTS + "_QN5870RB_CH_" +
                TALVO_INTERNAL_NAME_FOR_TESTS);
  EXPECT_TRUE(f.Ui().shownMessages.empty());
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(MainWindow, RescanRebuildsTheListAndClearsRawFlags) {
  sim::SimDrive& first = AddDrive(1, Drive("SIMB0001", 2, 0, 1));
  AddDrive(2, Drive("SIMB0002", 2, 0, 2));
  TMainForm& f = Start();
  QComboBox* list = Find<QComboBox>("CMBB_DeviceList");
  ASSERT_EQ(list->count(), 2);
  f.State().RawViewFlags[2] = 1;

  // Select the second drive, then rescan: the list is rebuilt (not appended to) and the first
  // drive is selected again.
  list->setCurrentIndex(1);
  f.CMBB_DeviceListChange();
  EXPECT_EQ(f.State().SelectedDeviceIndex, 1);
  EXPECT_NE(Text(f.MM_DeviceInfo->toPlainText()).find("SIMB0002"), std::string::npos);

  Find<QPushButton>("BTN_ScanDevice")->click();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(f.State().SelectedDeviceIndex, 0);
  EXPECT_NE(Text(f.MM_DeviceInfo->toPlainText()).find("SIMB0001"), std::string::npos);
  EXPECT_EQ(f.State().RawViewFlags[2], 0);
  EXPECT_FALSE(f.CHKB_RawData->isEnabled());

  // A drive that vanished is gone after the next scan; the check boxes rescan too.
  first.MutableFaults().vanished = true;
  Find<QCheckBox>("ChB_EnableLockDev")->click();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(Text(list->itemText(0)), "PHYSICALDRIVE2 (0, 2)");
  EXPECT_TRUE(f.State().EnableLockDev);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(MainWindow, NoDriveLeavesOnlyReadFlashIdSayingNoDevice) {
  TMainForm& f = Start();
  EXPECT_EQ(f.CMBB_DeviceList->count(), 0);
  EXPECT_EQ(f.State().SelectedDeviceIndex, -1);
  EXPECT_EQ(VisiblePages(), (std::set<int>{0, 16}));
  EXPECT_EQ(Status(), "No device!");
  // The panel says why no drive is listed and what to do, instead of staying blank.
  const std::string panel = Text(f.MM_DeviceInfo->toPlainText());
  for (const char* part : {"No supported drive was found.", "root", "CAP_SYS_RAWIO", "disk group",
                           "talvo-tools --simulate"}) {
    EXPECT_NE(panel.find(part), std::string::npos) << part << " in " << panel;
  }
}

TEST_F(MainWindow, TabSheetWithoutTheFirstPageStillReadsTheTabOnShow) {
  WriteFile("TabSheet.ini", "\"Card Info\"\r\n\"Mark Bad Info\"\r\n");
  AddDrive(1, Drive("SIMB0101"));
  TMainForm& f = Start();
  EXPECT_EQ(VisiblePages(), (std::set<int>{3, 10}));
  // Page 0 is the active page although its tab is hidden; the tab on show is Card Info.
  EXPECT_EQ(f.ActivePageIndex(), 0);
  EXPECT_EQ(f.PC_Main->currentIndex(), 3);
  EXPECT_EQ(f.LV_CardInfo->topLevelItemCount(), 0);
  // A click on that tab makes it the active page and reads it.
  emit f.PC_Main->tabBarClicked(3);
  EXPECT_EQ(f.ActivePageIndex(), 3);
  EXPECT_EQ(Status(), "Read card info successful");
  EXPECT_GE(f.LV_CardInfo->topLevelItemCount(), 27);
}

TEST_F(MainWindow, MissingTabSheetShowsNoPage) {
  fs::remove(folder / "TabSheet.ini");
  AddDrive(1, Drive("SIMB0102"));
  Start();
  EXPECT_EQ(VisiblePages(), std::set<int>{});
}

struct VisibilityCase {
  const char* name;
  uint8_t codeMode;
  bool magic;
  std::set<int> pages;
};

class PageSet : public MainWindow, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(PageSet, FollowsTheDrivesCodeMode) {
  const VisibilityCase& c = GetParam();
  sim::DriveProfile p = Drive("SIMC0001", c.codeMode);
  p.parameterMagic = c.magic;
  AddDrive(1, p);
  TMainForm& f = Start();
  EXPECT_EQ(VisiblePages(), c.pages);
  EXPECT_EQ(f.ActivePageIndex(), 0);

  const bool rom = c.codeMode == 0;
  EXPECT_EQ(!f.BTN_ROMDEBUG->isHidden(), rom);
  EXPECT_EQ(f.BTN_ROMDEBUG->isEnabled(), rom);  // a loader is started from ROM code
  EXPECT_EQ(!f.ChB_LoadRomDgInfoFromMP->isHidden(), rom);
  int warnings = 0;
  for (const auto& m : f.Ui().shownMessages) {
    if (m.text == "ROM Code Mode Device!" && m.caption == "Warning" &&
        m.icon == core::MsgIcon::Warning) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, rom ? 1 : 0);
  // MP ISP comes with ROM Debug for a drive in ROM code; Save Info and Reset CPU are always there.
  EXPECT_EQ(!f.BTN_DLMPISP->isHidden(), rom);
  EXPECT_EQ(f.BTN_DLMPISP->isEnabled(), rom);
  EXPECT_FALSE(f.BTN_SaveInfo->isHidden());
  EXPECT_FALSE(f.BTN_ResetCPU->isHidden());
}

std::set<int> AllShownExcept(std::set<int> hidden) {
  std::set<int> out;
  for (int i = 0; i < core::kPageCount; ++i) {
    if (!core::IsPageAlwaysHidden(i) && !hidden.count(i)) out.insert(i);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PageSet,
    ::testing::Values(
        VisibilityCase{"Mpisp", 1, true, {0, 3, 4, 7, 8, 9, 10, 15, 16, 17, 20, 22, 24}},
        VisibilityCase{"RomDebug", 3, true, {0, 3, 4, 7, 8, 9, 10, 15, 16, 17, 20, 22, 24}},
        VisibilityCase{"Rom", 0, true, AllShownExcept({13})},
        VisibilityCase{"IspWithMagic", 2, true, AllShownExcept({13})},
        VisibilityCase{"IspWithoutMagic", 2, false, {0, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, StatusTextIsClearedByItsTimer) {
  AddDrive(1, Drive("SIMD0001"));
  TMainForm& f = Start();
  QTimer* timer = Find<QTimer>("TM_StatusBarClear");
  EXPECT_EQ(timer->interval(), 2000);
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(Status(), "Read Flash ID successful");

  // A message without the timer stays: a timer armed for an earlier message is stopped.
  f.Ui().SetStatus("Waitting......");
  EXPECT_FALSE(timer->isActive());
  f.Ui().SetStatus("Read card info successful");
  f.Ui().StartStatusClearTimer();
  ASSERT_TRUE(timer->isActive());

  // Let the timer fire (shortened, the wiring is what counts here) and poll for the result.
  timer->setInterval(1);
  timer->start();
  QElapsedTimer clock;
  clock.start();
  while (!Status().empty() && clock.elapsed() < 5000) QApplication::processEvents();
  EXPECT_EQ(Status(), "");
  EXPECT_FALSE(timer->isActive());
}

TEST_F(MainWindow, StatusStripPanelsHoldTheirTextAtEveryWidth) {
  AddDrive(1, Drive("SIMD0002"));
  TMainForm& f = Start();
  f.show();
  for (int width : {1000, 1300, 1920}) {
    SCOPED_TRACE(width);
    f.resize(width, 820);
    QApplication::processEvents();
    const QRect bar = f.StatusBar1->rect();
    QFrame* last = f.StatusBar1->Frame(2);
    // The panels reach the right end of the bar: no empty strip at a wide window.
    EXPECT_GE(last->geometry().right(), bar.right() - 2);
    // "Raw Data" lies wholly inside its panel.
    const QRect box(f.CHKB_RawData->mapTo(f.StatusBar1, QPoint(0, 0)), f.CHKB_RawData->size());
    EXPECT_TRUE(last->geometry().contains(box)) << box.x() << " " << box.width();
    EXPECT_GE(f.CHKB_RawData->width(), f.CHKB_RawData->sizeHint().width());
    // The status label's panel grows with the window.
    EXPECT_GT(f.StatusBar1->Frame(0)->width(), width / 4);
  }
}

TEST_F(MainWindow, PagesShowDecodedListsAndTheirHexViewWhenToggled) {
  AddDrive(1, Drive("SIME0001"));
  TMainForm& f = Start();

  ClickPage(2);
  QTreeWidget* smart = Find<QTreeWidget>("LV_SmartInfo");
  ASSERT_GT(smart->topLevelItemCount(), 0);
  EXPECT_EQ(Status(), "Read SMART data successful");
  EXPECT_FALSE(smart->isHidden());
  EXPECT_TRUE(f.MM_SmartInfo->isHidden());
  EXPECT_TRUE(Find<QWidget>("PN_ReadSmartTableIndex")->isHidden());
  EXPECT_TRUE(f.CHKB_RawData->isEnabled());
  EXPECT_FALSE(f.CHKB_RawData->isChecked());
  // "%02X %s" with the attribute's name from String.ini; values as "0x%02X (%d)".
  const std::string firstId = Text(smart->topLevelItem(0)->text(0));
  ASSERT_GE(firstId.size(), 2u);
  EXPECT_EQ(Text(smart->topLevelItem(0)->text(1)).substr(0, 2), "0x");

  f.CHKB_RawData->click();
  EXPECT_EQ(f.State().RawViewFlags[2], 1);
  EXPECT_FALSE(f.MM_SmartInfo->isHidden());
  EXPECT_FALSE(Find<QWidget>("PN_ReadSmartTableIndex")->isHidden());
  EXPECT_TRUE(smart->isHidden());
  const uint8_t* reply = f.State().ResultBuffer.data();
  EXPECT_EQ(Text(f.MM_SmartInfo->toPlainText()),
            AsMemo(core::WithoutHeaderLine(core::HexDumpView(reply, 512))));

  // Card Info keeps its own flag (decoded); coming back to Smart Info shows the memo again.
  ClickPage(3);
  EXPECT_FALSE(f.CHKB_RawData->isChecked());
  EXPECT_FALSE(f.LV_CardInfo->isHidden());
  EXPECT_TRUE(f.MM_CardInfo->isHidden());
  EXPECT_EQ(Status(), "Read card info successful");
  EXPECT_GE(f.LV_CardInfo->topLevelItemCount(), 27);
  const auto& cardInfo = f.State().FwInfoTables[0];
  // Card Info keeps the header line in its memo.
  EXPECT_EQ(Text(f.MM_CardInfo->toPlainText()),
            AsMemo(core::HexDumpView(cardInfo.data(), cardInfo.size())));
  ClickPage(2);
  EXPECT_TRUE(f.CHKB_RawData->isChecked());
  EXPECT_FALSE(f.MM_SmartInfo->isHidden());
  EXPECT_TRUE(smart->isHidden());

  // Pages without a raw view uncheck and disable the box.
  ClickPage(10);
  EXPECT_FALSE(f.CHKB_RawData->isChecked());
  EXPECT_FALSE(f.CHKB_RawData->isEnabled());
  EXPECT_EQ(f.State().RawViewFlags[2], 1);
}

TEST_F(MainWindow, InformationPagesReadTheirRecords) {
  AddDrive(1, Drive("SIME0002"));
  TMainForm& f = Start();

  ClickPage(1);
  EXPECT_EQ(Status(), "Read configuration table successful");
  auto identify = Rows(f.LV_IdentifyTable);
  ASSERT_FALSE(identify.empty());
  EXPECT_EQ(identify[0][0], "WORD 0: Configuration");
  // A click on a row shows its description in the status bar's hint panel.
  f.LV_IdentifyTable->setCurrentItem(f.LV_IdentifyTable->topLevelItem(0));
  f.LV_IdentifyTableClick();
  EXPECT_EQ(Text(f.StatusBar1->HintPanel()->text()), identify[0][1]);

  ClickPage(4);
  EXPECT_EQ(Status(), "Read erase count successful");
  auto counts = Rows(f.LV_EraseCount);
  ASSERT_FALSE(counts.empty());
  // The list starts at the first F-block of the flash parameter table.
  const uint8_t* param = f.State().FlashIdTables[0].data() + 336 + 0x30;
  EXPECT_EQ(counts[0][0], core::format("0x%04X", param[0] | (param[1] << 8)));
  EXPECT_FALSE(f.LV_EraseCount->isHidden());
  EXPECT_TRUE(f.MM_EraseCount->isHidden());
  EXPECT_TRUE(f.CHKB_RawData->isEnabled());

  ClickPage(5);
  EXPECT_EQ(Status(), "Retrieve CID info successful");
  const int cidRows = f.LV_CidOption->topLevelItemCount();
  EXPECT_EQ(f.MM_CidOption->toPlainText().count('\n') + 1, 1 + 128 / 16);
  // A second visit reads again and shows the same rows once, not twice.
  ClickPage(3);
  ClickPage(5);
  EXPECT_EQ(f.LV_CidOption->topLevelItemCount(), cidRows);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(MainWindow, ErrorLogPageOfADriveWithoutMagic) {
  // The Error Log page is hidden for a drive with the parameter magic; read it directly.
  AddDrive(1, Drive("SIME0003"));
  TMainForm& f = Start();
  f.ReadTab(13);
  EXPECT_EQ(Status(), "Read error log successful");
  auto rows = Rows(f.LV_ReadErrorLog);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Read Error Count");
  EXPECT_EQ(f.MM_ReadErrorLog->toPlainText().count('\n') + 1, 1 + 512 / 16);
}

TEST_F(MainWindow, FailedSmartReadKeepsThePreviousViews) {
  sim::SimDrive& drive = AddDrive(1, Drive("SIMF0001"));
  TMainForm& f = Start();
  ClickPage(2);
  ASSERT_EQ(Status(), "Read SMART data successful");
  const auto before = Rows(f.LV_SmartInfo);
  const QString memoBefore = f.MM_SmartInfo->toPlainText();
  ASSERT_FALSE(before.empty());

  // The package is gone from the folder and from controller memory: nothing can be sent.
  fs::remove(folder / "QN5870_FW100" / "DgISP_VendorCmd.bin");
  std::vector<uint8_t> zeros(3072, 0);
  drive.PokeMemory(0xF400, zeros.data(), zeros.size());
  f.Ui().shownMessages.clear();
  ClickPage(3);
  ClickPage(2);
  EXPECT_EQ(Status(), "Read SMART data fail(-123)");
  EXPECT_TRUE(f.TM_StatusBarClear->isActive());
  EXPECT_EQ(Rows(f.LV_SmartInfo), before);
  EXPECT_EQ(f.MM_SmartInfo->toPlainText(), memoBefore);
  ASSERT_FALSE(f.Ui().shownMessages.empty());
  EXPECT_EQ(f.Ui().shownMessages[0].caption, "Error");
}

TEST_F(MainWindow, PagesWithoutAReaderSaySo) {
  AddDrive(1, Drive("SIMF0002"));
  TMainForm& f = Start();
  ClickPage(11);  // L2P Mapping: its own button does the work
  EXPECT_EQ(Status(), "Function no supported");
  EXPECT_TRUE(f.TM_StatusBarClear->isActive());
  ClickPage(7);  // Flash RW: the first visit changes the option text, which reads
  EXPECT_EQ(Status(), "Read flash successful");
  ClickPage(3);
  ClickPage(7);  // later visits leave the text as it was: prepared, not read
  EXPECT_EQ(Status(), "Read card info successful");
  EXPECT_FALSE(f.ProcessBar()->isHidden());
  EXPECT_FALSE(f.CHKB_RawData->isEnabled());
}

// A serial whose simulated mark-bad table holds at least one "TLC Read ECC Fail" entry among
// others, so filtering visibly removes some rows and keeps others.
std::string SerialWithTlcReadEccFail() {
  for (int i = 0; i < 200; ++i) {
    sim::DriveProfile p = Drive(core::format("SIMG%04d", i));
    std::vector<uint8_t> table = sim::BuildBadBlockInfo(p);
    const int n = table[8] | (table[9] << 8);
    int tlc = 0;
    for (int e = 1; e < n; ++e) tlc += table[e * 16 + 7] == 0xFE;
    if (tlc > 0 && tlc < n - 1) return p.serial;
  }
  return {};
}

TEST_F(MainWindow, MarkBadPageTintsAndFiltersTlcReadEccFailRows) {
  const std::string serial = SerialWithTlcReadEccFail();
  ASSERT_FALSE(serial.empty());
  AddDrive(1, Drive(serial));
  TMainForm& f = Start();
  ClickPage(10);
  EXPECT_EQ(Status(), "Parsing mark bad info successful");
  QTreeWidget* list = Find<QTreeWidget>("LV_MarkBadInfo");
  const auto all = Rows(list);
  ASSERT_FALSE(all.empty());
  int tlc = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    const bool isTlc = Text(item->text(2)) == "TLC Read ECC Fail";
    tlc += isTlc;
    EXPECT_EQ(item->background(0).color() == QColor(0xDF, 0xFF, 0xDF), isTlc) << i;
    EXPECT_EQ(item->background(0).style() != Qt::NoBrush, isTlc) << i;
  }
  ASSERT_GT(tlc, 0);
  const QString total = f.EDT_TtlMarkBadCount->text();
  EXPECT_FALSE(total.isEmpty());

  // Wrong answers leave the bypass box hidden; the trimmed right one shows it.
  QCheckBox* bypass = Find<QCheckBox>("CHK_MarkBad_BypassTLCECCFail");
  EXPECT_TRUE(bypass->isHidden());
  f.Ui().inputAnswers = {"kwv", "KWVX", " KWV "};
  f.Ui().inputCancels = 1;
  f.Label30DblClick();  // cancelled
  EXPECT_TRUE(bypass->isHidden());
  f.Label30DblClick();
  EXPECT_TRUE(bypass->isHidden());
  f.Label30DblClick();
  EXPECT_TRUE(bypass->isHidden());
  f.Label30DblClick();
  EXPECT_FALSE(bypass->isHidden());
  ASSERT_EQ(f.Ui().shownPrompts.size(), 4u);
  EXPECT_EQ(f.Ui().shownPrompts[0].caption, "PWD....");
  EXPECT_EQ(f.Ui().shownPrompts[0].text, "Please input your password for advance mode:");
  // The password is never shown as it is typed.
  ASSERT_EQ(f.Ui().shownEchoModes.size(), 4u);
  for (QLineEdit::EchoMode echo : f.Ui().shownEchoModes) EXPECT_EQ(echo, QLineEdit::Password);

  // Checking the box re-reads the page without the TLC rows; the total stays.
  bypass->click();
  const auto filtered = Rows(list);
  EXPECT_EQ(filtered.size(), all.size() - tlc);
  for (const auto& row : filtered) EXPECT_NE(row[2], "TLC Read ECC Fail");
  EXPECT_EQ(f.EDT_TtlMarkBadCount->text(), total);

  // Leaving and entering the page locks it again.
  ClickPage(3);
  ClickPage(10);
  EXPECT_TRUE(bypass->isHidden());
  EXPECT_FALSE(bypass->isChecked());
  EXPECT_EQ(Rows(list).size(), all.size());
}

TEST_F(MainWindow, MarkBadPasswordComesFromTheSettingsFile) {
  AddDrive(1, Drive("SIMG9001"));
  WriteFile("TalvoTools.ini", "[Settings]\r\nAdvanceModePassword=Lab42\r\n");
  TMainForm& f = Start();
  ClickPage(10);
  f.Ui().inputAnswers = {"KWV", "Lab42"};
  f.Label30DblClick();
  EXPECT_TRUE(f.CHK_MarkBad_BypassTLCECCFail->isHidden());
  f.Label30DblClick();
  EXPECT_FALSE(f.CHK_MarkBad_BypassTLCECCFail->isHidden());
}

TEST_F(MainWindow, MarkBadOutsideIspReadsTheNewestCopyFromFlash) {
  // Outside ISP code the table comes straight from the Bad Info Block: the newest copy there is
  // the table the firmware itself serves.
  const sim::DriveProfile drive = Drive("SIMG9002", 1);
  AddDrive(1, drive);
  TMainForm& f = Start();
  ClickPage(10);
  EXPECT_EQ(Status(), "Parsing mark bad info successful");
  core::RowList expected;
  const auto table = sim::BuildBadBlockInfo(drive);
  const core::MarkBadSummary summary = core::DecodeMarkBadInfo(table, false, expected);
  ASSERT_FALSE(expected.rows.empty());
  EXPECT_EQ(Rows(f.LV_MarkBadInfo), expected.rows);
  EXPECT_EQ(Text(f.EDT_TtlMarkBadCount->text()), summary.totalText);
}

TEST_F(MainWindow, LongOperationDisablesTheStripAndCancelStopsIt) {
  AddDrive(1, Drive("SIMH0001"));
  TMainForm& f = Start();
  core::Ui& ui = f.Ui();
  EXPECT_TRUE(f.BTN_Cancel->isHidden());
  ui.BeginLongOperation();
  EXPECT_FALSE(ui.StopRequested());
  for (QWidget* w : std::initializer_list<QWidget*>{f.PC_Main, f.CMBB_DeviceList, f.BTN_ScanDevice,
                                                     f.BTN_ResetCPU, f.BTN_SaveInfo,
                                                     f.ChB_EnableATAPassThru, f.ChB_EnableLockDev}) {
    EXPECT_FALSE(w->isEnabled()) << Text(w->objectName());
  }
  EXPECT_FALSE(f.MenuExit->isEnabled());
  EXPECT_FALSE(f.BTN_Cancel->isHidden());
  EXPECT_EQ(f.BTN_Cancel->parentWidget(), f.CHKB_RawData->parentWidget());  // beside "Raw Data"

  f.BTN_Cancel->click();
  EXPECT_TRUE(ui.StopRequested());
  ui.SetProgress(40);
  EXPECT_EQ(f.ProcessBar()->value(), 40);

  ui.EndLongOperation();
  EXPECT_TRUE(f.PC_Main->isEnabled());
  EXPECT_TRUE(f.BTN_ScanDevice->isEnabled());
  EXPECT_TRUE(f.MenuExit->isEnabled());
  EXPECT_TRUE(f.BTN_Cancel->isHidden());
  EXPECT_EQ(f.ProcessBar()->value(), 0);
  // Reset CPU and Save Info come back.
  EXPECT_TRUE(f.BTN_ResetCPU->isEnabled());
  EXPECT_TRUE(f.BTN_SaveInfo->isEnabled());
}

TEST_F(MainWindow, ControlsWithTheirFeatureAreEnabledWithoutANotYetTooltip) {
  AddDrive(1, Drive("SIMK0001", core::kCodeModeRom));
  TMainForm& f = Start();
  // Save Info and the boot buttons work: enabled for this drive in ROM code, with no such tooltip.
  for (QPushButton* b : {f.BTN_SaveInfo, f.BTN_ResetCPU, f.BTN_ROMDEBUG, f.BTN_DLMPISP}) {
    EXPECT_TRUE(b->isEnabled()) << Text(b->objectName());
    EXPECT_FALSE(b->isHidden()) << Text(b->objectName());
    EXPECT_EQ(Text(b->toolTip()).find("not available yet"), std::string::npos)
        << Text(b->objectName());
  }
}

TEST_F(MainWindow, ExitClosesAndAboutNamesVersionAndBuild) {
  AddDrive(1, Drive("SIMK0002"));
  TMainForm& f = Start();
  f.show();
  f.Ui().shownMessages.clear();
  f.MenuAbout->trigger();
  ASSERT_EQ(f.Ui().shownMessages.size(), 1u);
  const std::string about = f.Ui().shownMessages[0].text;
  for (const std::string& part :
       {std::string("Talvo Tools"), std::string("Version ") + TALVO_VERSION_FOR_TESTS,
        std::string("Build: ") + TALVO_INTERNAL_NAME_FOR_TESTS}) {
    EXPECT_NE(about.find(part), std::string::npos) << part << " in " << about;
  }
  ASSERT_TRUE(f.isVisible());
  f.MenuExit->trigger();
  EXPECT_FALSE(f.isVisible());
}

// "Waitting......" is painted before a blocking read: a single pump always lets the window work,
// however soon after the previous one it comes.
TEST_F(MainWindow, EveryPumpBeforeABlockingCallRuns) {
  TMainForm& f = Start();
  int ran = 0;
  for (int i = 1; i <= 3; ++i) {
    QTimer::singleShot(0, &f, [&ran] { ++ran; });
    f.Ui().PumpEvents();  // back to back, well within the loop pumps' interval
    EXPECT_EQ(ran, i);
  }
}

TEST_F(MainWindow, CtrlTabMovesBetweenShownPagesOnly) {
  WriteFile("TabSheet.ini", "\"Read Flash ID\"\r\n\"Card Info\"\r\n\"RS232\"\r\n");
  AddDrive(1, Drive("SIMK0003"));
  TMainForm& f = Start();
  ASSERT_EQ(VisiblePages(), (std::set<int>{0, 3, 16}));
  auto press = [&](bool back) {
    QKeyEvent key(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                  back ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
    QApplication::sendEvent(f.PC_Main, &key);
    return f.ActivePageIndex();
  };
  EXPECT_EQ(press(false), 3);
  EXPECT_EQ(Status(), "Read card info successful");  // a page reached by keyboard is read
  EXPECT_EQ(press(false), 16);
  EXPECT_EQ(press(false), 0);  // round to the first shown page
  EXPECT_EQ(press(true), 16);
  EXPECT_EQ(press(true), 3);
  EXPECT_EQ(f.PC_Main->currentIndex(), 3);
  EXPECT_TRUE(f.IsPageVisible(f.PC_Main->currentIndex()));
}

TEST_F(MainWindow, DriveBytesShowAsLatin1AndTheListTellsModelAndSerial) {
  sim::DriveProfile p = Drive("SIMK0004");
  p.model = "TALVO \xC9 SSD";  // a byte that is not UTF-8
  p.systemOperationFlag = 0x13;
  AddDrive(1, p);
  TMainForm& f = Start();
  // The start-up read of Read Flash ID has already rewritten the panel from its own text.
  const QString panel = f.MM_DeviceInfo->toPlainText();
  EXPECT_TRUE(panel.contains(QString("Model Name: TALVO ") + QChar(0xC9) + " SSD")) << Text(panel);
  EXPECT_FALSE(panel.contains(QChar(0xFFFD)));
  const QString tip = f.CMBB_DeviceList->itemData(0, Qt::ToolTipRole).toString();
  for (const QString& part :
       {QString("Model Name: TALVO ") + QChar(0xC9) + " SSD", QString("Capacity: "),
        QString("Serial Number: SIMK0004"), QString("ISP Code Mode")}) {
    EXPECT_TRUE(tip.contains(part)) << Text(part) << " in " << Text(tip);
  }
}

TEST_F(MainWindow, ReadFlashIdRewritesTheFlagLine) {
  sim::DriveProfile p = Drive("SIMI0001");
  p.systemOperationFlag = 0x13;
  AddDrive(1, p);
  TMainForm& f = Start();
  // The start-up read of page 0 already rewrote the panel's line, without the space.
  const std::string panel = Text(f.MM_DeviceInfo->toPlainText());
  EXPECT_NE(panel.find("System Operation Flag: 0x13 (@CheckDummyRead@CheckDummyWrite)\n"),
            std::string::npos)
      << panel;
}

class SetupDialog : public MainWindow {
 protected:
  TSetupForm& Dialog() {
    AddDrive(1, Drive("SIMJ0001"));
    Start();
    return *form->SetupForm();
  }
  static void Show(TSetupForm& d) {
    d.ClearConfirmed();
    d.show();  // LoadSettings runs when it is shown
  }
};

TEST_F(SetupDialog, ShowsTheStoredValues) {
  TSetupForm& d = Dialog();
  EXPECT_EQ(Text(d.windowTitle()), "Setting");
  form->State().FlashChCe = 0x0213;
  Show(d);
  EXPECT_EQ(Text(d.CMBB_ChannelSelectin->currentText()), "3");
  EXPECT_EQ(Text(d.CMBB_IntlvOddA->currentText()), "1");
  EXPECT_EQ(Text(d.CMBB_PlaneSwitch->currentText()), "2");
  EXPECT_EQ(d.CMBB_PlaneSwitch->count(), 4);
  EXPECT_EQ(d.RadioItem(2), 0);  // 0xB5: Force one plane
  EXPECT_TRUE(d.radioGroups[6]->isHidden());
  d.BTN_Canel->click();
  // Shown again, the list is refilled, not appended to.
  Show(d);
  EXPECT_EQ(d.CMBB_PlaneSwitch->count(), 4);
  d.BTN_Canel->click();
}

TEST_F(SetupDialog, OkStoresAndConfirms) {
  TSetupForm& d = Dialog();
  Show(d);
  d.BTN_Ok->click();
  EXPECT_TRUE(d.Confirmed());
  EXPECT_EQ(form->State().FlashOption, 0xB5);
  EXPECT_EQ(form->State().FlashChCe, 0);

  Show(d);
  d.SetRadioItem(2, 1);  // M plane operation
  d.CMBB_IntlvOddA->setCurrentIndex(d.CMBB_IntlvOddA->findText("A"));
  d.CMBB_ChannelSelectin->setCurrentIndex(2);
  d.BTN_Ok->click();
  EXPECT_EQ(form->State().FlashOption, 0xB1);
  EXPECT_EQ(form->State().FlashChCe, 0x00A2);

  Show(d);
  d.SetRadioItem(2, 0);  // Force one plane
  d.BTN_Ok->click();
  EXPECT_EQ(form->State().FlashOption, 0xB5);
}

TEST_F(SetupDialog, CancelChangesNothing) {
  TSetupForm& d = Dialog();
  form->State().FlashChCe = 0x0213;
  Show(d);
  d.SetRadioItem(0, 0);
  d.SetRadioItem(7, 0);
  d.CMBB_PlaneSwitch->setCurrentIndex(0);
  d.BTN_Canel->click();
  EXPECT_FALSE(d.Confirmed());
  EXPECT_EQ(form->State().FlashOption, 0xB5);
  EXPECT_EQ(form->State().FlashChCe, 0x0213);
  Show(d);
  EXPECT_EQ(d.RadioItem(0), 1);
  EXPECT_EQ(d.RadioItem(7), 1);
  EXPECT_EQ(Text(d.CMBB_PlaneSwitch->currentText()), "2");
  d.BTN_Canel->click();
}

}  // namespace
}  // namespace talvo::gui
