// The LBA RW, Memory RW, Microcode and PMIC Setting pages in the main window, on a simulated
// drive, offscreen. Controls are found by their names; what reached the drive is read from the
// simulated drive itself.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimer>
#include <QTreeWidget>
#include <QValidator>
#include <algorithm>
#include <fstream>

#include "gui/host_rw_page.h"
#include "gui/main_form.h"
#include "gui/microcode_page.h"
#include "gui/pmic_page.h"
#include "gui/window_fixture.h"
#include "sim/firmware/host_area.h"

namespace talvo::gui {
namespace {

constexpr int kMicrocodePage = 12;
constexpr int kLbaRwPage = 14;
constexpr int kMemRwPage = 15;
constexpr int kPmicPage = 23;

std::string Text(const QString& s) { return s.toStdString(); }

int Lines(const QPlainTextEdit* memo) {
  return memo->toPlainText().isEmpty() ? 0 : memo->document()->blockCount();
}

// Asks the validator about the whole string at once. Intermediate counts as taken and only Invalid
// is refused; an edit without a validator takes nothing here.
bool Takes(QLineEdit* edit, const char* typed) {
  QString text = typed;
  int pos = 0;
  return edit->validator() && edit->validator()->validate(text, pos) != QValidator::Invalid;
}

class HostPages : public testing::WindowTest {
 protected:
  TMainForm& Start() {
    sim::DriveProfile p;
    // A known starting revision, so the rescan after a microcode download can show the new one.
    p.ataFirmwareRevision = "SIMFW100";
    drive = &AddDrive(1, p);
    return WindowTest::Start();
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& m : form->Ui().shownMessages) out.push_back(m.text);
    return out;
  }
  sim::SimDrive* drive = nullptr;
};

TEST_F(HostPages, ShippedPageSetShowsTheHostPagesButNeverPmic) {
  // The shipped page set is copied in before Start so that the window reads it when it starts.
  std::filesystem::copy_file(std::filesystem::path(TALVO_SOURCE_DIR) / "data" / "TabSheet.ini",
                             folder / "TabSheet.ini",
                             std::filesystem::copy_options::overwrite_existing);
  Start();
  for (int page : {kMicrocodePage, kLbaRwPage, kMemRwPage}) EXPECT_TRUE(form->IsPageVisible(page));
  EXPECT_FALSE(form->IsPageVisible(kPmicPage));
}

TEST_F(HostPages, LbaFillWriteConfirmedAndReadBack) {
  Start();
  ClickPage(kLbaRwPage);
  auto* fill = Find<QLineEdit>("EDT_LBARW_FillData");
  EXPECT_FALSE(Takes(fill, "G"));
  EXPECT_FALSE(Takes(fill, "ABC"));
  EXPECT_TRUE(Takes(fill, "a"));
  // The LBA address takes decimal only, so "1F" is refused; the count takes no sign.
  EXPECT_FALSE(Takes(Find<QLineEdit>("EDT_LBARW_LBA_Addr"), "1F"));
  EXPECT_FALSE(Takes(Find<QLineEdit>("EDT_LBARW_LBA_Cnt"), "-1"));

  Find<QLineEdit>("EDT_LBARW_LBA_Addr")->setText("300");
  Find<QLineEdit>("EDT_LBARW_LBA_Cnt")->setText("260");
  fill->setText("A5");
  Find<QPushButton>("BTN_LBARW_FillData")->click();
  // One header line plus 32 rows of 16 bytes per 512-byte sector: 1 + 260 × 32 = 8321 lines.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_LBARW")), 1 + 260 * 32);

  form->Ui().messageAnswers = {core::MsgAnswer::Yes};
  // The log is cleared so that it holds only what this write sends.
  drive->ClearLog();
  Find<QPushButton>("BTN_LBARW_Write")->click();
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  // The range ends at 300 + 260 − 1 = 559.
  EXPECT_EQ(Shown()[0],
            "Write LBA 300 to 559 (260 sectors) of PHYSICALDRIVE1 (0, 0) from the buffer?");
  EXPECT_EQ(Status(), "Write LBA successful: LBA 300 to 559 (260 sectors)");
  uint8_t sector[512];
  // The last sector of the range holds A5, so the write reached its end.
  drive->PeekSector(559, sector);
  EXPECT_TRUE(std::all_of(sector, sector + 512, [](uint8_t b) { return b == 0xA5; }));

  Find<QPushButton>("BTN_LBARW_Read")->click();
  EXPECT_EQ(Status(), "Read LBA successful");
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_LBARW")), 1 + 260 * 32);
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

TEST_F(HostPages, DeclinedWriteAndEmptyFieldsSendNothing) {
  Start();
  ClickPage(kLbaRwPage);
  drive->ClearLog();
  form->Ui().messageAnswers = {core::MsgAnswer::No};
  Find<QPushButton>("BTN_LBARW_Write")->click();
  Find<QLineEdit>("EDT_LBARW_LBA_Cnt")->setText("");
  Find<QPushButton>("BTN_LBARW_Read")->click();
  // Neither the declined write nor the read with an empty count sent anything to the drive. The
  // second message is the count's conversion error.
  EXPECT_TRUE(drive->Log().empty());
  ASSERT_EQ(form->Ui().shownMessages.size(), 2u);
  EXPECT_EQ(form->Ui().shownMessages[1].text, "'' is not a valid integer value");
}

TEST_F(HostPages, FileMappingSwapsTheControls) {
  Start();
  ClickPage(kMemRwPage);
  auto* map = Find<QCheckBox>("CHKB_DramRW_FileMap");
  auto* open = Find<QPushButton>("BTN_DramRW_OpenFile");
  auto* name = Find<QLineEdit>("EDT_DramRWFileMappingName");
  auto* fillButton = Find<QPushButton>("BTN_DramRW_FillData");
  EXPECT_FALSE(open->isEnabled());
  EXPECT_FALSE(name->isEnabled());
  map->click();
  EXPECT_TRUE(open->isEnabled());
  EXPECT_TRUE(name->isEnabled());
  EXPECT_FALSE(fillButton->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("EDT_DramRW_FillData")->isEnabled());
  name->setText("/tmp/x.bin");
  map->click();
  // Turning mapping off clears the chosen file name and restores the fill controls.
  EXPECT_TRUE(name->text().isEmpty());
  EXPECT_TRUE(fillButton->isEnabled());
  // With mapping on and no file chosen, nothing is written.
  map->click();
  drive->ClearLog();
  Find<QPushButton>("BTN_DramRW_Write")->click();
  EXPECT_EQ(Status(), "Please \"Open File\" first!");
}

TEST_F(HostPages, MemoryReadOfTheRegisterWindow) {
  Start();
  ClickPage(kMemRwPage);
  auto* address = Find<QLineEdit>("EDT_DramRW_Dram_Addr");
  // The address takes at most eight hex digits.
  EXPECT_FALSE(Takes(address, "123456789"));
  EXPECT_FALSE(Takes(address, "5000G000"));
  address->setText("5000A000");
  Find<QLineEdit>("EDT_DramRW_Sector")->setText("8");
  Find<QPushButton>("BTN_DramRW_Read")->click();
  EXPECT_EQ(Status(), "Read Memory successful");
  // Eight sectors give 1 + 8 × 32 = 257 lines.
  EXPECT_EQ(Lines(Find<QPlainTextEdit>("MM_DramRW")), 1 + 8 * 32);
}

TEST_F(HostPages, MicrocodeDownloadRunsOnceAndTheRescanShowsTheNewRevision) {
  Start();
  ClickPage(kMicrocodePage);
  const auto image = sim::BuildMicrocodeImage("SIMFW200", 300);
  const auto path = folder / "fw.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
  Find<QLineEdit>("EDT_Microcode_FilePath")->setText(QString::fromStdString(path.string()));
  auto* download = Find<QPushButton>("BTN_Microcode_Download");
  // A second click arrives while the first download lets window messages through; were it to
  // start, the second "Yes" would send the image again.
  form->Ui().messageAnswers = {core::MsgAnswer::Yes, core::MsgAnswer::Yes};
  QTimer::singleShot(0, download, [download] { download->click(); });
  download->click();
  EXPECT_EQ(drive->MicrocodeLog().size(), 3u);
  // Afterwards the page is idle and the button is usable again.
  EXPECT_FALSE(form->MicrocodePage->Running());
  EXPECT_TRUE(download->isEnabled());
  ASSERT_FALSE(form->Ui().shownMessages.empty());
  EXPECT_NE(Shown()[0].find(path.string()), std::string::npos);
  EXPECT_EQ(Shown().back(), "Complete: fw.bin (300 blocks) downloaded to PHYSICALDRIVE1 (0, 0)");
  EXPECT_TRUE(form->PC_Main->isEnabled());

  // The rescan reads the drive again, so the device info shows the revision inside the image.
  form->BTN_ScanDeviceClick();
  EXPECT_NE(form->MM_DeviceInfo->toPlainText().toStdString().find("Firmware Rev: SIMFW200"),
            std::string::npos);
}

TEST_F(HostPages, MicrocodeImageOfAPartialBlockIsRefused) {
  Start();
  ClickPage(kMicrocodePage);
  const auto path = folder / "odd.bin";
  // 1000 bytes make a partial block, so the image is refused before anything is sent.
  std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
  Find<QLineEdit>("EDT_Microcode_FilePath")->setText(QString::fromStdString(path.string()));
  Find<QPushButton>("BTN_Microcode_Download")->click();
  EXPECT_TRUE(drive->MicrocodeLog().empty());
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  EXPECT_EQ(form->Ui().shownMessages[0].caption, "Error");
}

TEST_F(HostPages, PmicSetupShowsTheNewValuesAndThePageResetsTheBoxes) {
  Start();
  TPmicPage* page = form->PmicPage;
  ASSERT_NE(page, nullptr);
  // The page is entered by setting it active and calling the change handler directly.
  form->SetActivePage(kPmicPage);
  form->PC_MainChange();
  form->CHKB_RawData->setChecked(true);
  EXPECT_TRUE(page->MM_ShowPMIC_Info->isVisibleTo(page));
  page->CMBB_PMICSetting_NANDCore->setCurrentText("2.50");
  // The trailing space is not kept; the list shows "1.10".
  page->CMBB_PMICSetting_SoC_Core->setCurrentText("1.10 ");
  form->Ui().messageAnswers = {core::MsgAnswer::Yes};
  page->BTN_PMICSetting_SetupClick();
  ASSERT_EQ(page->LV_ShowPMIC_Info->topLevelItemCount(), 3);
  EXPECT_EQ(Text(page->LV_ShowPMIC_Info->topLevelItem(0)->text(1)), "2.50");
  // NAND IO was not set, so its row still reads 1.80.
  EXPECT_EQ(Text(page->LV_ShowPMIC_Info->topLevelItem(1)->text(1)), "1.80");
  EXPECT_EQ(Text(page->LV_ShowPMIC_Info->topLevelItem(2)->text(1)), "1.10");
  EXPECT_EQ(Status(),
            "Setup PMIC Successful: NAND Core 2.50 V (code 28), NAND IO not set, SoC "
            "Core 1.10 V (code 80)");
  // A good read unchecks the raw-data box: the list is on show.
  EXPECT_FALSE(form->CHKB_RawData->isChecked());
  EXPECT_TRUE(page->LV_ShowPMIC_Info->isVisibleTo(page));
  EXPECT_FALSE(page->MM_ShowPMIC_Info->isVisibleTo(page));

  // Running the page change again resets both voltage boxes to their first item and leaves the
  // NAND IO box not editable.
  form->PC_MainChange();
  EXPECT_EQ(page->CMBB_PMICSetting_NANDCore->currentIndex(), 0);
  EXPECT_EQ(page->CMBB_PMICSetting_SoC_Core->currentIndex(), 0);
  EXPECT_FALSE(page->CMBB_PMICSetting_NAND_IO->isEditable());
}

}  // namespace
}  // namespace talvo::gui
