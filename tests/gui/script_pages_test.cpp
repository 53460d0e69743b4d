// The FA CMD, WPRO Info and SSD Diagnosis pages with their real widgets, on simulated drives.
#include <QApplication>
#include <QKeyEvent>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gui/dbs_dps_page.h"
#include "gui/fa_cmd_page.h"
#include "gui/ssd_diagnosis_page.h"
#include "gui/window_fixture.h"
#include "gui/wpro_info_page.h"
#include "sim/firmware/scripted_commands.h"

namespace talvo::gui::testing {
namespace {

namespace fs = std::filesystem;

// The diagnosis test derives its failing drive from this profile by changing only the TLC erase
// count, so any difference in verdict between its two drives comes from that one field.
sim::DriveProfile Healthy() {
  sim::DriveProfile p;
  p.capacitySectors = 196608u * 10;
  p.systemOperationFlag = 0x10;
  return p;
}

// Shared helpers for the page tests, which drive the pages through their real widgets and the
// fixture's scripted answers rather than through page internals.
class ScriptPages : public WindowTest {
 protected:
  // Copies the FA and WPRO script folders from the source tree into the test folder, recursively;
  // a test that skips this call sees the pages with disabled lists and a missing-file message.
  void CopyScripts() {
    for (const char* f : {"FA", "WPRO"}) {
      fs::copy(fs::path(TALVO_SOURCE_DIR) / "data" / f, folder / f, fs::copy_options::recursive);
    }
  }
  // Delivers only a key press, with no release, synchronously through sendEvent, and always
  // carries the text "a" whatever key code is given.
  void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, "a");
    QApplication::sendEvent(w, &press);
  }
  // Keeps the items in index order so a comparison also checks the order the page filled them in.
  QStringList Items(QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
  }
  // Emits activated by hand because setCurrentIndex alone never emits it; the pages react to that
  // signal. The ASSERT_GE returns from this helper only, not from the calling test.
  void Pick(QComboBox* c, const QString& text) {
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
    emit c->activated(i);
  }
};

TEST_F(ScriptPages, FaPageListsSendsAndDecodes) {
  CopyScripts();
  AddDrive(1, Healthy());
  TMainForm& f = Start();
  ClickPage(20);
  TFaCmdPage* p = f.FaCmdPage;
  // The eight entries come from the copied FA script, so this count follows the script data.
  ASSERT_EQ(p->CMBB_FACmdTypeList->count(), 8);
  EXPECT_TRUE(p->CMBB_FACmdTypeList->isEnabled());
  EXPECT_EQ(p->LB_FAShowSetting->text(), "Setting:");
  EXPECT_TRUE(f.CHKB_RawData->isChecked());
  EXPECT_FALSE(f.CHKB_RawData->isEnabled());

  // Typing in the command list changes nothing.
  p->CMBB_FACmdTypeList->setCurrentIndex(-1);
  // With the current index at -1, the key press must leave the list unselected.
  Key(p->CMBB_FACmdTypeList, Qt::Key_R);
  EXPECT_EQ(p->CMBB_FACmdTypeList->currentIndex(), -1);

  // Changing the index this way is enough to refresh both the setting label and the parameter
  // list.
  p->CMBB_FACmdTypeList->setCurrentIndex(p->CMBB_FACmdTypeList->findText("Read Firmware Info"));
  EXPECT_EQ(p->LB_FAShowSetting->text(), "Setting: (F0/B0)");
  ASSERT_EQ(p->LV_FAParSetting->topLevelItemCount(), 1);
  EXPECT_EQ(p->LV_FAParSetting->topLevelItem(0)->text(0), "Data Length (Unit:Sec)");
  p->BTN_FACmd_Run->click();
  EXPECT_EQ(Status(), "Command Successful");
  EXPECT_TRUE(p->LV_ShowFAData->isVisibleTo(p));
  EXPECT_FALSE(p->MM_ShowFAData->isVisibleTo(p));
  EXPECT_TRUE(f.CHKB_RawData->isEnabled());
  EXPECT_FALSE(f.CHKB_RawData->isChecked());
  ASSERT_GT(p->LV_ShowFAData->topLevelItemCount(), 0);
  EXPECT_EQ(p->LV_ShowFAData->topLevelItem(0)->text(1), "QN5870_FW100");
  f.CHKB_RawData->setChecked(true);  // the raw view shows the reply's hex dump
  EXPECT_TRUE(p->MM_ShowFAData->isVisibleTo(p));
  EXPECT_TRUE(p->MM_ShowFAData->toPlainText().startsWith("         00 01 02"));

  // The parameter editor: a key press and a double click on the selected row.
  p->CMBB_FACmdTypeList->setCurrentIndex(p->CMBB_FACmdTypeList->findText("Read Thermal Sensor"));
  p->LV_FAParSetting->setCurrentItem(p->LV_FAParSetting->topLevelItem(0));
  // The queued answers are used in order: "0x2" by the key press on the row, then "7" by the
  // double click.
  f.Ui().inputAnswers = {"0x2", "7"};
  Key(p->LV_FAParSetting, Qt::Key_A);
  EXPECT_EQ(p->LV_FAParSetting->topLevelItem(0)->text(1), "0x2");
  emit p->LV_FAParSetting->itemDoubleClicked(p->LV_FAParSetting->topLevelItem(0), 1);
  EXPECT_EQ(p->LV_FAParSetting->topLevelItem(0)->text(1), "7");
  // Each edit shows one prompt, so two prompts appear, in the order the edits happened.
  ASSERT_EQ(f.Ui().shownPrompts.size(), 2u);
  EXPECT_EQ(f.Ui().shownPrompts[0].text, "Please change value...(Max:255 or 0xFF)");
  EXPECT_EQ(f.Ui().shownPrompts[1].text, "Max:255 or 0xFF");
}

TEST_F(ScriptPages, FaDataOutTakesItsFileFromTheDialogAndConfirms) {
  CopyScripts();
  sim::SimDrive& drive = AddDrive(1, Healthy());
  TMainForm& f = Start();
  ClickPage(20);
  TFaCmdPage* p = f.FaCmdPage;
  p->CMBB_FACmdTypeList->setCurrentIndex(p->CMBB_FACmdTypeList->findText("Write Scratch Buffer"));
  const std::string file = (folder / "data.bin").string();
  // Writes 512 bytes of 'Q' (0x51), which later appear as "51 51 51 51" in the memo.
  std::ofstream(file, std::ios::binary) << std::string(512, 'Q');
  f.Ui().openFileAnswers = {file};
  // Yes answers the confirmation, whose text must name the command being run.
  f.Ui().messageAnswers = {core::MsgAnswer::Yes};
  p->BTN_FACmd_Run->click();
  EXPECT_EQ(Status(), "Command Successful");
  ASSERT_EQ(f.Ui().shownMessages.size(), 1u);
  EXPECT_NE(f.Ui().shownMessages[0].text.find("Write Scratch Buffer"), std::string::npos);
  std::vector<uint8_t> stored(512);
  // Reads back from the simulated drive's scratch address to prove the file's bytes reached the
  // drive.
  drive.PeekMemory(sim::kFaScratchAddress, stored.data(), 512);
  EXPECT_EQ(stored, std::vector<uint8_t>(512, 'Q'));
  // The memo shows the bytes that were sent.
  EXPECT_TRUE(p->MM_ShowFAData->toPlainText().contains("51 51 51 51"));

  f.Ui().openFileAnswers.clear();  // the dialog is cancelled
  p->BTN_FACmd_Run->click();
  EXPECT_EQ(Status(), "Load File Fail....");
}

// No CopyScripts call here, so both pages must find their script file missing.
TEST_F(ScriptPages, MissingScriptsDisableTheirLists) {
  AddDrive(1, Healthy());
  TMainForm& f = Start();
  ClickPage(20);
  EXPECT_FALSE(f.FaCmdPage->CMBB_FACmdTypeList->isEnabled());
  ASSERT_FALSE(f.Ui().shownMessages.empty());
  EXPECT_EQ(f.Ui().shownMessages.back().text, "Can't find out <FA_Tool.ini> file?");
  // Each page shows its own message when opened, so back() checks the most recent one.
  ClickPage(24);
  EXPECT_FALSE(f.WproInfoPage->CMBB_WPROInfo_TypeList->isEnabled());
  EXPECT_EQ(f.Ui().shownMessages.back().text, "Can't find out <WPRO_Tool.ini> file?");
}

TEST_F(ScriptPages, WproPageSearchesChoosesAndSteps) {
  CopyScripts();
  AddDrive(1, Healthy());
  TMainForm& f = Start();
  ClickPage(24);
  TWproInfoPage* p = f.WproInfoPage;
  EXPECT_EQ(p->CMBB_WPROInfo_TypeList->count(), 3);
  EXPECT_FALSE(p->GB_WPROInfo_WPROIndexSection->isVisibleTo(p));
  p->BTN_WPROInfo_SearchDBS->click();
  EXPECT_TRUE(p->GB_WPROInfo_WPROIndexSection->isVisibleTo(p));
  EXPECT_EQ(p->GB_WPROInfo_WPROIndexSection->title(), "WPRO Block (0x000E):");
  // The list keeps the order the search produced; index 2, 0x000E, matches the block in the group
  // title.
  EXPECT_EQ(Items(p->CMBB_WPROInfo_BLKList), (QStringList{"0x000D", "0x000C", "0x000E"}));
  EXPECT_EQ(p->CMBB_WPROInfo_BLKList->currentIndex(), 2);
  EXPECT_EQ(p->BTN_WPROInfo_SearchDBS->text(), "Search WPRO Block");
  EXPECT_EQ(Status(), "Dump DPS Sucess");
  // The dumps ran on the DBS / DPS page with the fields the search set.
  EXPECT_EQ(f.DbsDpsPage->EDT_DbsDpsBlock->text(), "000E");
  EXPECT_TRUE(f.DbsDpsPage->CHK_DbsDpsReadAllCE->isChecked());
  EXPECT_EQ(f.DbsDpsPage->EDT_DbsDpsOption0->text(), "35");
  EXPECT_FALSE(f.DbsDpsPage->MM_DbsDps->toPlainText().isEmpty());

  // Pick emits activated, which makes the page load the records of the chosen type.
  Pick(p->CMBB_WPROInfo_TypeList, "System Log");
  EXPECT_EQ(p->STIC_WPROInfo_Record->text(), "3/3");
  EXPECT_TRUE(p->STIC_WPROResult->text().startsWith("BK:0x000E \nCH:0x00"));
  // The raw view was on when the search started, so the hex view shows; the list is a click away.
  EXPECT_TRUE(f.CHKB_RawData->isEnabled());
  EXPECT_TRUE(p->MM_ShowWPROInfo_Data->isVisibleTo(p));
  EXPECT_TRUE(p->MM_ShowWPROInfo_Data->toPlainText().contains("53 59 53 4C 4F 47"));  // SYSLOG
  f.CHKB_RawData->setChecked(false);
  EXPECT_TRUE(p->LV_ShowWPROInfo_Data->isVisibleTo(p));
  EXPECT_EQ(p->LV_ShowWPROInfo_Data->topLevelItem(0)->text(1), "SYSLOG");
  // Up goes from 3/3 to 2/3; the first Down returns to 3/3 and the second stays there, because the
  // index stops at the last record.
  p->UDwn_WPROInfo_RecordIdx_Up->click();
  EXPECT_EQ(p->STIC_WPROInfo_Record->text(), "2/3");
  p->UDwn_WPROInfo_RecordIdx_Down->click();
  p->UDwn_WPROInfo_RecordIdx_Down->click();
  EXPECT_EQ(p->STIC_WPROInfo_Record->text(), "3/3");

  // Choosing another block re-reads it, which changes both the group title and the result's BK
  // field.
  Pick(p->CMBB_WPROInfo_BLKList, "0x000C");
  EXPECT_EQ(p->GB_WPROInfo_WPROIndexSection->title(), "WPRO Block (0x000C):");
  EXPECT_TRUE(p->STIC_WPROResult->text().startsWith("BK:0x000C"));
}

TEST_F(ScriptPages, DiagnosisPanelShowsTheVerdictInItsColour) {
  CopyScripts();
  sim::DriveProfile bad = Healthy();
  bad.tlcEraseCount = 701;
  AddDrive(1, Healthy());
  AddDrive(2, bad);
  TMainForm& f = Start();
  ClickPage(22);
  TSsdDiagnosisPage* p = f.SsdDiagnosisPage;
  EXPECT_EQ(p->ChB_SSDDiagFailStop->text(), "Stop Flow(Fail)");
  p->BTN_StartToSSDDiag->click();
  // After the flow ends, the start button is enabled again for the next run.
  EXPECT_TRUE(p->BTN_StartToSSDDiag->isEnabled());
  EXPECT_EQ(p->PN_SSDDiag_Result->text(), "PASS");
  EXPECT_EQ(p->PN_SSDDiag_Result->palette().color(QPalette::Window), QColor(0, 255, 0));
  EXPECT_TRUE(
      p->MM_ShowSSDDiagInfo->toPlainText().contains("Total Process finished,the result is Pass"));
  EXPECT_EQ(f.DbsDpsPage->EDT_DbsDpsBlock->text(), "000E");  // left as the flow set it

  // After setting the index, the test calls the change handler itself, then reopens the page for
  // the second drive.
  f.CMBB_DeviceList->setCurrentIndex(1);
  f.CMBB_DeviceListChange();
  ClickPage(22);
  p->BTN_StartToSSDDiag->click();
  EXPECT_EQ(p->PN_SSDDiag_Result->text(), "Critical_For_NAMD");
  EXPECT_EQ(p->PN_SSDDiag_Result->palette().color(QPalette::Window), QColor(255, 0, 0));
  EXPECT_TRUE(p->MM_ShowSSDDiagInfo->toPlainText().contains(" => TLC Erase Cnt: 701"));
}

// With no drive selected, the result must be a yellow warning and never a pass.
TEST_F(ScriptPages, DiagnosisWithoutADriveNeverSaysPass) {
  TMainForm& f = Start();  // an empty farm
  ASSERT_LT(f.State().SelectedDeviceIndex, 0);
  f.SsdDiagnosisPage->BTN_StartToSSDDiagClick();
  EXPECT_EQ(f.SsdDiagnosisPage->PN_SSDDiag_Result->text(), "No drive checked");
  EXPECT_EQ(f.SsdDiagnosisPage->PN_SSDDiag_Result->palette().color(QPalette::Window),
            QColor(255, 255, 0));
}

}  // namespace
}  // namespace talvo::gui::testing
