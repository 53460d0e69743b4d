// The Flash RW and DBS / DPS pages in the main window, on simulated drives, offscreen. Controls
// are found by their names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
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
#include "gui/window_fixture.h"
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

// Types into an edit key by key, as a person does: the edit's validator sees every keystroke.
void Type(QLineEdit* edit, const QString& text) {
  // Focus comes first so the key events below reach this edit. Selecting all and deleting empties
  // it, so the validator judges each typed text from an empty field and not appended to what was
  // there.
  edit->setFocus();
  edit->selectAll();
  edit->del();
  for (const QChar c : text) {
    // A key code of 0 with the character as the event's text lets QLineEdit insert that text,
    // after its validator has approved it. Each character goes in its own event, so a refused
    // character is dropped alone and the rest are still tried: "O1A" loses the O and keeps "1A".
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

// Every test calls Start before ClickPage, since the drive must be added before the window starts.
class FlashPages : public testing::WindowTest {
 protected:
  // A small drive (about 50 blocks) so whole-drive dumps stay quick.
  TMainForm& Start(uint8_t codeMode = 2) {
    sim::DriveProfile p;
    p.codeMode = codeMode;
    p.capacitySectors = 196608u * 10;
    // Kept so a test can reach the simulated drive directly; it stays null until Start runs.
    drive = &AddDrive(1, p);
    return WindowTest::Start();
  }

  sim::SimDrive* drive = nullptr;
};

// Entering the page alone, with no button pressed, shows the defaults and performs a read; the
// status line proves the read ran.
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
  // Lines returns 0 for an empty memo because a QTextDocument always has at least one block;
  // without that check an empty memo would count as one line.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW_Spare")), 32);
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

TEST_F(FlashPages, FillWriteAndReadBackThroughTheButtons) {
  Start();
  ClickPage(kFlashRwPage);
  Find<QLineEdit>("EDT_FlashRWFillData")->setText("5A");
  Find<QPushButton>("BTN_FlashRW_FillData")->click();
  // Fill puts the whole buffer into the data memo, 64 data rows plus 32 spare rows, so the spare
  // memo is left empty.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW")), 96);  // data and spare sector
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW_Spare")), 0);

  Find<QLineEdit>("EDT_FlashRWBlock")->setText("0020");
  Find<QLineEdit>("EDT_FlashRWPage")->setText("0003");
  // Queued answers stand in for the user, in order, on each message box the write shows.
  form->Ui().messageAnswers = {core::MsgAnswer::Yes, core::MsgAnswer::Yes};
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  EXPECT_EQ(Status(), "Write flash successful--Block: 0x0020 Page: 0x0003");
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  EXPECT_EQ(Status(), "Read flash successful");
  const std::string raw = Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText());
  // rfind with a start position of 0 can only match at the front, so this checks that the text
  // begins with the given row.
  EXPECT_EQ(raw.rfind("00000000 5A 5A 5A", 0), 0u) << raw.substr(0, 80);
  // Row 0x3F0 is the last 16-byte row of a 1 K read: 64 rows × 16 = 0x400 bytes, whose rows start
  // at 0x000 through 0x3F0.
  EXPECT_NE(raw.find("000003F0 5A"), std::string::npos);
  const std::string spare = Text(Find<QPlainTextEdit>("MM_FlashRW_Spare")->toPlainText());
  EXPECT_EQ(spare.rfind("00000000 FF FF", 0), 0u);

  Find<QPushButton>("BTN_FlashRW_Erase")->click();
  EXPECT_EQ(Status(), "Erase flash successful--Block: 0x0020, every CH, CE and plane");
  // The page read before the erase is not shown as if it were still there.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW")), 0);
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_FlashRW_Spare")), 0);
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  // After the erase, the fresh read starts with FF bytes instead of the 5A that was written.
  EXPECT_EQ(Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText()).rfind("00000000 FF FF", 0), 0u);
}

TEST_F(FlashPages, StepButtonsSaturateAndRead) {
  Start();
  ClickPage(kFlashRwPage);
  auto* ch = Find<TUpDown>("UDwn_FlashRWCH");
  // Five clicks from channel 00 stop at 03, so the stepper clamps instead of wrapping. The same
  // channel lands in the low nibble of the chce field and in the form's FlashChCe state.
  for (int i = 0; i < 5; ++i) ch->up->click();
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCH")->text()), "03");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0003");
  EXPECT_EQ(form->State().FlashChCe, 0x0003);
  // Stepping CE down from 00 also clamps, staying at 00.
  Find<TUpDown>("UDwn_FlashRWIntlv")->down->click();
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCE")->text()), "00");
  auto* page = Find<QLineEdit>("EDT_FlashRWPage");
  // FFFF is the top of the four-digit page field; stepping up keeps FFFF, and every step also
  // starts a read.
  page->setText("FFFF");
  Find<TUpDown>("UDwn_FlashRWPage")->up->click();
  EXPECT_EQ(Text(page->text()), "FFFF");
  // Page 0xFFFF is outside the drive: the read after the step fails and says so.
  EXPECT_EQ(Status(), "Read flash fail(-7)");
}

TEST_F(FlashPages, SystemBlockSelectorFillsTheAddressAndReads) {
  // Code mode 1 instead of the default 2.
  Start(1);
  ClickPage(kFlashRwPage);
  auto* check = Find<QCheckBox>("CHK_ReadSysBlock");
  auto* combo = Find<QComboBox>("CMBB_SystemBlk");
  EXPECT_FALSE(combo->isEnabled());
  check->click();
  EXPECT_TRUE(combo->isEnabled());
  Find<QComboBox>("CMBB_FlashRW_Sector")->setCurrentIndex(4);  // "16 K": a whole plane page
  Find<QLineEdit>("EDT_FlashRWPage")->setText("0002");
  // setCurrentIndex never emits activated, which Qt raises only for a user's choice, so the test
  // emits it to run the page's handler as a user pick would.
  combo->setCurrentIndex(core::kSystemBlockBadInfo);
  emit combo->activated(core::kSystemBlockBadInfo);
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWBlock")->text()), "0000");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCH")->text()), "03");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWCE")->text()), "00");
  EXPECT_EQ(Text(Find<QLabel>("STIC_FlashRWPlane")->text()), "01");
  // The chce value packs plane 01 in the high byte, then CE 0 in the high nibble and CH 3 in the
  // low nibble of the low byte: 0x0103. The page number typed earlier is left as it was.
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWchce")->text()), "0103");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWPage")->text()), "0002");
  EXPECT_EQ(Status(), "Read flash successful");
  // The Bad Info Block marker (6 at spare byte 0x10) in the second row of the spare view.
  const std::string spare = Text(Find<QPlainTextEdit>("MM_FlashRW_Spare")->toPlainText());
  EXPECT_NE(spare.find("00000010 06 00"), std::string::npos) << spare.substr(0, 200);

  // Unchecking disables the selector again and clears its choice to index -1.
  check->click();
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(combo->currentIndex(), -1);
}

TEST_F(FlashPages, SetWritesTheDialogsValuesAndAChangedOptionReads) {
  TMainForm& f = Start();
  ClickPage(kFlashRwPage);
  // Clearing the status first means the later "Read flash successful" can only come from a read
  // started by Set.
  f.SetStatusText("");
  TSetupForm* setup = f.SetupForm();
  // The timer fires once the Set click has shown the setup dialog, so the lambda acts as the user
  // inside it. The click returns after BTN_Ok closes the dialog.
  QTimer::singleShot(0, setup, [setup] {
    setup->CMBB_IntlvOddA->setCurrentIndex(1);
    setup->CMBB_PlaneSwitch->setCurrentIndex(1);
    // Setting one minus the current choice flips the strong-page option whatever it was, so option
    // 0 changes from B5 to A5 and the changed option starts a read.
    setup->SetRadioItem(static_cast<int>(core::OptionGroup::StrongPage),
                        1 - setup->RadioItem(static_cast<int>(core::OptionGroup::StrongPage)));
    setup->BTN_Ok->click();
  });
  Find<QPushButton>("BTN_FlashRWSet")->click();
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWOption0")->text()), "A5");
  // CE 1 and plane 1 pack as plane 01 in the high byte and CE 1 in the high nibble with CH 0 in
  // the low nibble: 0x0110.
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
  // One progress bar, in the platform's style: the page's gauge, not the strip's bar as well.
  EXPECT_FALSE(f.ProcessBar()->isVisibleTo(&f));
  EXPECT_TRUE(Find<QProgressBar>("CG_ProgressBar")->isVisibleTo(&f));
  EXPECT_TRUE(Find<QProgressBar>("CG_ProgressBar")->styleSheet().isEmpty());
  Find<QCheckBox>("CHK_DbsDpsReadAllCH")->setChecked(true);
  Find<QCheckBox>("CHK_DbsDpsReadAllCE")->setChecked(true);
  // The global completion counter is reset so that exactly one finished DBS run is counted.
  core::DbsCompleted = 0;
  Find<QPushButton>("BTN_DBS")->click();
  const int blocks = core::CardU16(f.State().FwInfoTables[0].data(), core::kCardTotalFblock);
  auto* records = Find<QPlainTextEdit>("MM_DbsDps");
  auto* index = Find<QPlainTextEdit>("MM_DPSIndex");
  // The record count grows with the drive's total block count from card info table 0. For
  // instance, 50 blocks would give 50 × 4 × 2 × 2 = 800 lines.
  EXPECT_EQ(Lines(records), blocks * 4 * 2 * 2);
  EXPECT_EQ(Text(index->toPlainText()).rfind(" Block", 0), 0u);
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(core::DbsCompleted, 1);
  EXPECT_TRUE(fs::exists(folder / "TempDBS.bin"));
  // TempDBS.bin holds 16 × 64 bytes per block; 50 blocks would make 51200 bytes.
  EXPECT_EQ(fs::file_size(folder / "TempDBS.bin"), size_t(blocks) * 16 * 64);
  EXPECT_TRUE(f.PC_Main->isEnabled());  // the long operation is over

  // Scroll bars get a range only after the window is shown and laid out, so processEvents runs
  // before the range is checked. The ASSERT ensures there is something to scroll.
  f.resize(500, 600);
  f.show();
  QApplication::processEvents();
  ASSERT_GT(records->horizontalScrollBar()->maximum(), 0);
  // Moving only the records' bar must move the index memo's bar to the same value.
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
  // Channel index 2 and CE index 1 chosen in the dialog come back as chce 0x0012: CE 1 in the high
  // nibble, CH 2 in the low one.
  Find<QPushButton>("BTN_DbsDpsSet")->click();
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_DbsDpschce")->text()), "0012");
  Find<QLineEdit>("EDT_DbsDpsBlock")->setText("000C");
  Find<QPushButton>("BTN_DPS")->click();
  // Strong page (option B5): a third of 384 pages, both planes of channel 2, CE 1.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_DbsDps")), 128 * 2);
  // TempDPS.bin keeps 64 bytes per record: 128 × 2 × 64 = 16384.
  EXPECT_EQ(fs::file_size(folder / "TempDPS.bin"), size_t(128) * 2 * 64);
  const std::string first =
      Text(Find<QPlainTextEdit>("MM_DbsDps")->document()->firstBlock().text());
  // The first record line shows page 0x0000, then channel 02 and CE 01, the pair chosen in the
  // dialog.
  EXPECT_EQ(first.rfind("0x0000  02  01  00", 0), 0u) << first;
}

TEST_F(FlashPages, FieldsTakeOnlyWhatTheirConversionReads) {
  Start();
  ClickPage(kFlashRwPage);
  struct Case {
    const char* edit;
    const char* typed;
    const char* kept;
  } cases[] = {
      {"EDT_FlashRWBlock", "O1A", "1A"},  // the letter O never becomes block 0
      {"EDT_FlashRWBlock", "10000", "1000"},
      {"EDT_FlashRWPage", "ZZZZ", ""},
      {"EDT_FlashRWChunk", "x7", "7"},
      {"EDT_FlashRWFillData", "GQ", ""},
      {"EDT_FlashRWFillData", "5a", "5A"},
      {"EDT_FlashRWMutiPageWrite", "abc", ""},
      {"EDT_FlashRWMutiPageWrite", "12345", "1234"},
      {"EDT_DbsDpsBlock", "1G2", "12"},
      {"EDT_DbsDpsPage", "-1", "1"},
  };
  // Each case types key by key into an empty field. The kept text shows what the validator let
  // through: a fifth hex digit is refused, and lower-case hex is kept in upper case.
  for (const Case& c : cases) {
    QLineEdit* edit = Find<QLineEdit>(c.edit);
    Type(edit, c.typed);
    EXPECT_EQ(Text(edit->text()), c.kept) << c.edit << " typed " << c.typed;
  }
}

TEST_F(FlashPages, AnEmptyFieldStopsTheCommandAndSaysWhich) {
  Start();
  ClickPage(kFlashRwPage);
  // Page 3 of block 0 holds 5A.
  Find<QLineEdit>("EDT_FlashRWFillData")->setText("5A");
  Find<QPushButton>("BTN_FlashRW_FillData")->click();
  Find<QLineEdit>("EDT_FlashRWPage")->setText("0003");
  // With confirmation off, no queued answers are needed for the write.
  Find<QCheckBox>("CHK_FlashRW_Confirm")->setChecked(false);
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  // ASSERT because the final read relies on block 0 holding 5A.
  ASSERT_EQ(Status(), "Write flash successful--Block: 0x0000 Page: 0x0003");

  struct Case {
    const char* edit;
    const char* button;
    const char* status;
  } cases[] = {
      {"EDT_FlashRWBlock", "BTN_FlashRW_Erase", "Block: 1 to 4 hex digits"},
      {"EDT_FlashRWBlock", "BTN_FlashRW_Write", "Block: 1 to 4 hex digits"},
      {"EDT_FlashRWPage", "BTN_FlashRW_Read", "Page: 1 to 4 hex digits"},
      {"EDT_FlashRWFillData", "BTN_FlashRW_FillData", "Fill Data: 1 to 2 hex digits"},
      {"EDT_DbsDpsPage", "BTN_DBS", "Page: 1 to 4 hex digits"},
  };
  // Each case empties one field, then expects the status to name that field and focus to move to
  // it. A field on the DBS / DPS page is not visible from here, hence the isVisible escape. The
  // text is restored, so only one field is ever empty.
  for (const Case& c : cases) {
    QLineEdit* edit = Find<QLineEdit>(c.edit);
    const QString before = edit->text();
    edit->clear();
    Find<QPushButton>(c.button)->click();
    EXPECT_EQ(Status(), c.status) << c.button;
    EXPECT_TRUE(edit->hasFocus() || !edit->isVisible()) << c.edit;
    edit->setText(before);
  }
  // The multi-page count is checked only while multi-page programming is on.
  Find<QCheckBox>("CHKB_FlashRW_MPProg")->setChecked(true);
  Find<QLineEdit>("EDT_FlashRWMutiPageWrite")->clear();
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  EXPECT_EQ(Status(), "Multi-Page Write: 1 to 4 decimal digits");

  // Block 0 was neither erased nor written again.
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  EXPECT_EQ(Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText()).rfind("00000000 5A 5A", 0), 0u);
}

TEST_F(FlashPages, EraseAndWriteAskFirstUnlessTurnedOffForTheSession) {
  Start();
  ClickPage(kFlashRwPage);
  Find<QLineEdit>("EDT_FlashRWBlock")->setText("0021");
  Find<QLineEdit>("EDT_FlashRWFillData")->setText("3C");
  Find<QPushButton>("BTN_FlashRW_FillData")->click();
  auto& shown = form->Ui().shownMessages;
  // Cleared so the size checks count only the messages shown from here on.
  shown.clear();

  // No: nothing is written; the question names drive, block, page and what would be written.
  form->Ui().messageAnswers = {core::MsgAnswer::No};
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  EXPECT_EQ(Status(), "Write cancelled");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Confirm");
  // The confirmation must name the drive as the device list shows it.
  const std::string drive = Text(form->CMBB_DeviceList->itemText(0));
  for (const std::string& part :
       {drive, std::string("TALVO SIM SSD 256GB"), std::string("Block 0x0021"),
        std::string("Page: 0x0000"), std::string("1024 bytes")}) {
    EXPECT_NE(shown[0].text.find(part), std::string::npos) << part << " in " << shown[0].text;
  }
  Find<QPushButton>("BTN_FlashRW_Read")->click();
  // A read starting FF shows that the declined write left block 0x0021 untouched.
  EXPECT_EQ(Text(Find<QPlainTextEdit>("MM_FlashRW")->toPlainText()).rfind("00000000 FF", 0), 0u);

  // Erase says that it reaches every channel, CE and plane, whatever the selectors show.
  shown.clear();
  form->Ui().messageAnswers = {core::MsgAnswer::No};
  Find<QPushButton>("BTN_FlashRW_Erase")->click();
  EXPECT_EQ(Status(), "Erase cancelled");
  ASSERT_EQ(shown.size(), 1u);
  for (const std::string& part :
       {drive, std::string("Erase block 0x0021"), std::string("every channel, CE and plane")}) {
    EXPECT_NE(shown[0].text.find(part), std::string::npos) << part << " in " << shown[0].text;
  }

  // Turned off, the commands run without asking.
  shown.clear();
  // The checkbox turns confirmation off; both commands then run and no message is recorded.
  Find<QCheckBox>("CHK_FlashRW_Confirm")->setChecked(false);
  Find<QPushButton>("BTN_FlashRW_FillData")->click();
  Find<QPushButton>("BTN_FlashRW_Write")->click();
  EXPECT_EQ(Status(), "Write flash successful--Block: 0x0021 Page: 0x0000");
  Find<QPushButton>("BTN_FlashRW_Erase")->click();
  EXPECT_EQ(Status(), "Erase flash successful--Block: 0x0021, every CH, CE and plane");
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace talvo::gui
