// The Flash RW and DBS / DPS pages in the main window, on simulated drives, offscreen. Controls
// are found by their names.
#include <gtest/gtest.h>

#include "gui/window_fixture.h"
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/flash/spare_dump.h"
#include "core/flash/sys_block.h"
#include "core/shell/tab_sheet.h"
#include "gui/dbs_dps_page.h"
#include "gui/flash_rw_page.h"
#include "gui/main_form.h"
#include "gui/setup_form.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace talvo::gui {
namespace {

namespace fs = std::filesystem;

constexpr int kFlashRwPage = 7;
constexpr int kDbsDpsPage = 9;

std::string Text(const QString& s) { return s.toStdString(); }

int Lines(const QPlainTextEdit* memo) {
  return memo->toPlainText().isEmpty() ? 0 : memo->document()->blockCount();
}

class FlashPages : public testing::WindowTest {
 protected:
  // A small drive (about 50 blocks) so whole-drive dumps stay quick.
  TMainForm& Start(uint8_t codeMode = 2) {
    sim::DriveProfile p;
    p.codeMode = codeMode;
    p.capacitySectors = 196608u * 10;
    drive = &AddDrive(1, p);
    return WindowTest::Start();
  }

  sim::SimDrive* drive = nullptr;
};

TEST_F(FlashPages, FirstVisitShowsTheSettingsAndReads) {
  Start();
  ClickPage(kFlashRwPage);
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWOption0")->text()), "B5");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0000");
  for (const char* name : {"STIC_FlashRWCH", "STIC_FlashRWCE", "STIC_FlashRWPlane"}) {
    EXPECT_EQ(Text(Find<QLabel>(name)->text()), "00") << name;
  }
  EXPECT_EQ(Status(), "Read flash successful");
  // "1 K": 64 rows of data, 32 rows of spare, no header line in either memo.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW")), 64);
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW_Spare")), 32);
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

TEST_F(FlashPages, FillWriteAndReadBackThroughTheButtons) {
  Start();
  ClickPage(kFlashRwPage);
  Find<QLineEdit>("EDT_FlashRWFillData")->setText("5A");
  Find<QPushButton>("BTN_FlashRW_FillData")->click();
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW")), 96);  // data and spare sector
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW_Spare")), 0);

  Find<QLineEdit>("EDT_FlashRWBlock")->setText("0020");
  Find<QLineEdit>("EDT_FlashRWPage")->setText("0003");
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  EXPECT_EQ(Status(), "Write flash successful");
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  EXPECT_EQ(Status(), "Read flash successful");
  const std::string raw = Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText());
  EXPECT_EQ(raw.rfind("00000000 5A 5A 5A", 0), 0u) << raw.substr(0, 80);
  EXPECT_NE(raw.find("000003F0 5A"), std::string::npos);
  const std::string spare = Text(Find<QPlainTextEdit>("MM_FlashRW_Spare")->toPlainText());
  EXPECT_EQ(spare.rfind("00000000 FF FF", 0), 0u);

  Find<QPushButton>("BTN_FlashRW_Erase")->click();
  EXPECT_EQ(Status(), "Erase flash successful");
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  EXPECT_EQ(Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText()).rfind("00000000 FF FF", 0), 0u);
}

TEST_F(FlashPages, StepButtonsSaturateAndRead) {
  Start();
  ClickPage(kFlashRwPage);
  auto* ch = Find<TUpDown>("UDwn_FlashRWCH");
  for (int i = 0; i < 5; ++i) ch->up->click();
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCH")->text()), "03");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0003");
  EXPECT_EQ(form->State().FlashChCe, 0x0003);
  Find<TUpDown>("UDwn_FlashRWIntlv")->down->click();
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCE")->text()), "00");
  auto* page = Find<QLineEdit>("EDT_FlashRWPage");
  page->setText("FFFF");
  Find<TUpDown>("UDwn_FlashRWPage")->up->click();
  EXPECT_EQ(Text(page->text()), "FFFF");
  // Page 0xFFFF is outside the drive: the read after the step fails and says so.
  EXPECT_EQ(Status(), "Read flash fail(-7)");
}

TEST_F(FlashPages, SystemBlockSelectorFillsTheAddressAndReads) {
  Start(1);
  ClickPage(kFlashRwPage);
  auto* check = Find<QCheckBox>("CHK_ReadSysBlock");
  auto* combo = Find<QComboBox>("CMBB_SystemBlk");
  EXPECT_FALSE(combo->isEnabled());
  check->click();
  EXPECT_TRUE(combo->isEnabled());
  Find<QComboBox>("CMBB_FlashRW_Sector")->setCurrentIndex(4);  // "16 K": a whole plane page
  Find<QLineEdit>("EDT_FlashRWPage")->setText("0002");
  combo->setCurrentIndex(core::kSystemBlockBadInfo);
  emit combo->activated(core::kSystemBlockBadInfo);
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWBlock")->text()), "0000");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCH")->text()), "03");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCE")->text()), "00");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWPlane")->text()), "01");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0103");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWPage")->text()), "0002");
  EXPECT_EQ(Status(), "Read flash successful");
  // The Bad Info Block marker (6 at spare byte 0x10) in the second row of the spare view.
  const std::string spare = Text(Find<QPlainTextEdit>("MM_FlashRW_Spare")->toPlainText());
  EXPECT_NE(spare.find("00000010 06 00"), std::string::npos) << spare.substr(0, 200);

  check->click();
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(combo->currentIndex(), -1);
}

TEST_F(FlashPages, SetWritesTheDialogsValuesAndAChangedOptionReads) {
  TMainForm& f = Start();
  ClickPage(kFlashRwPage);
  f.SetStatusText("");
  TSetupForm* setup = f.SetupForm();
  QTimer::singleShot(0, setup, [setup] {
    setup->CMBB_IntlvOddA->setCurrentIndex(1);
    setup->CMBB_PlaneSwitch->setCurrentIndex(1);
    setup->SetRadioItem(static_cast<int>(core::OptionGroup::StrongPage),
                        1 - setup->RadioItem(static_cast<int>(core::OptionGroup::StrongPage)));
    setup->BTN_Ok->click();
  });
  Find<QPushButton>("BTN_FlashRWSet")->click();
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWOption0")->text()), "A5");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0110");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCE")->text()), "01");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWPlane")->text()), "01");
  EXPECT_EQ(Status(), "Read flash successful");
}

TEST_F(FlashPages, DbsFillsBothMemosAndTheyScrollTogether) {
  TMainForm& f = Start();
  ClickPage(kDbsDpsPage);
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_DbsDpsOption0")->text()), "B5");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_DbsDpschce")->text()), "0000");
  EXPECT_TRUE(f.ProcessBar()->isVisibleTo(&f));
  Find<QCheckBox>("CHK_DbsDpsReadAllCH")->setChecked(true);
  Find<QCheckBox>("CHK_DbsDpsReadAllCE")->setChecked(true);
  core::DbsCompleted = 0;
  Find<QPushButton>("BTN_DBS")->click();
  const int blocks = core::CardU16(f.State().FwInfoTables[0].data(), core::kCardTotalFblock);
  auto* records = Find<QPlainTextEdit>("MM_DbsDps");
  auto* index = Find<QPlainTextEdit>("MM_DPSIndex");
  EXPECT_EQ(Lines(records), blocks * 4 * 2 * 2);
  EXPECT_EQ(Text(index->toPlainText()).rfind(" Block", 0), 0u);
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(core::DbsCompleted, 1);
  EXPECT_TRUE(fs::exists(folder / "TempDBS.bin"));
  EXPECT_EQ(fs::file_size(folder / "TempDBS.bin"), size_t(blocks) * 16 * 64);
  EXPECT_TRUE(f.PC_Main->isEnabled());  // the long operation is over

  f.resize(500, 600);
  f.show();
  QApplication::processEvents();
  ASSERT_GT(records->horizontalScrollBar()->maximum(), 0);
  records->horizontalScrollBar()->setValue(120);
  EXPECT_EQ(index->horizontalScrollBar()->value(), records->horizontalScrollBar()->value());
}

TEST_F(FlashPages, DpsAndTheSetButtonUseTheDialogsSelector) {
  TMainForm& f = Start();
  ClickPage(kDbsDpsPage);
  TSetupForm* setup = f.SetupForm();
  QTimer::singleShot(0, setup, [setup] {
    setup->CMBB_ChannelSelectin->setCurrentIndex(2);
    setup->CMBB_IntlvOddA->setCurrentIndex(1);
    setup->BTN_Ok->click();
  });
  Find<QPushButton>("BTN_DbsDpsSet")->click();
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_DbsDpschce")->text()), "0012");
  Find<QLineEdit>("EDT_DbsDpsBlock")->setText("000C");
  Find<QPushButton>("BTN_DPS")->click();
  // Strong page (option B5): a third of 384 pages, both planes of channel 2, CE 1.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_DbsDps")), 128 * 2);
  EXPECT_EQ(fs::file_size(folder / "TempDPS.bin"), size_t(128) * 2 * 64);
  const std::string first =
      Text(Find<QPlainTextEdit>("MM_DbsDps")->document()->firstBlock().text());
  EXPECT_EQ(first.rfind("0x0000  02  01  00", 0), 0u) << first;
}

}  // namespace
}  // namespace talvo::gui
