// Reset CPU, MP ISP and ROM Debug in the window: the buttons a drive's code mode offers, the
// recovery run from a click, and what the window shows afterwards.
#include "gui/boot_buttons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "gui/main_form.h"
#include "gui/window_fixture.h"
#include "sim/firmware/boot_area.h"

namespace talvo::gui {
namespace {

namespace fs = std::filesystem;

class BootButtons : public testing::WindowTest {
 protected:
  // Writes the boot files for one drive with the given code mode into the fixture folder. Then it
  // copies libSWPtest.so from the bin folder both beside them and into the MP tool's Dll folder,
  // and adds the drive. In these tests mode 0 shows "ROM Code Mode", 1 shows "MPISP Code Mode" and
  // 3 shows "ROM Debug Code Mode".
  sim::SimDrive& AddBootDrive(uint8_t codeMode) {
    sim::DriveProfile p;
    p.codeMode = codeMode;
    sim::WriteBootFiles(folder.string(), {p});
    fs::copy_file(fs::path(TALVO_BIN_DIR) / "libSWPtest.so", folder / "libSWPtest.so");
    fs::copy_file(fs::path(TALVO_BIN_DIR) / "libSWPtest.so",
                  folder / sim::kSimMpToolFolder / "Dll" / "libSWPtest.so");
    return AddDrive(1, p);
  }
  std::string Panel() const { return form->MM_DeviceInfo->toPlainText().toStdString(); }
  // Matches exactly against the messages the fake UI recorded, in any position.
  bool Shown(const std::string& text) const {
    for (const auto& m : form->Ui().shownMessages) {
      if (m.text == text) return true;
    }
    return false;
  }
  // Every control the busy state takes away is back.
  void ExpectIdle() {
    for (QWidget* w : std::initializer_list<QWidget*>{form->PC_Main, form->CMBB_DeviceList,
                                                      form->BTN_ScanDevice, form->BTN_ResetCPU}) {
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    EXPECT_TRUE(form->MenuExit->isEnabled());
    EXPECT_FALSE(form->BTN_Cancel->isVisible());
  }
};

// isVisibleTo(form) checks visibility relative to the window, so it works whether or not the
// window is on screen.
TEST_F(BootButtons, RomDebugWithAutoLoadRecoversADriveInRomCode) {
  sim::SimDrive& drive = AddBootDrive(0);
  Start();
  auto* romDebug = Find<QPushButton>("BTN_ROMDEBUG");
  auto* autoLoad = Find<QCheckBox>("ChB_LoadRomDgInfoFromMP");
  ASSERT_TRUE(romDebug->isVisibleTo(form.get()) && romDebug->isEnabled());
  ASSERT_TRUE(autoLoad->isVisibleTo(form.get()));
  EXPECT_TRUE(Find<QPushButton>("BTN_DLMPISP")->isVisibleTo(form.get()));
  EXPECT_NE(Panel().find("ROM Code Mode"), std::string::npos);

  autoLoad->setChecked(true);
  // With Auto Load checked, the queued folder answer points at the MP tool folder. The image is
  // then found there, and no parameter-file prompt appears.
  form->Ui().folderAnswers.push_back((folder / sim::kSimMpToolFolder).string());
  form->Ui().shownMessages.clear();
  romDebug->click();

  EXPECT_EQ(drive.CodeMode(), 3);
  EXPECT_NE(Panel().find("ROM Debug Code Mode"), std::string::npos) << Panel();
  EXPECT_TRUE(Shown("Load ROM debug finish!"));
  EXPECT_FALSE(Shown("Start to select Parameter file!"));
  // ROM-debug code runs only some tools: Identify Table goes, Card Info stays; page 0 is current.
  EXPECT_FALSE(form->IsPageVisible(1));
  EXPECT_TRUE(form->IsPageVisible(3));
  EXPECT_EQ(form->ActivePageIndex(), 0);
  // Out of ROM code: the recovery buttons go away.
  EXPECT_FALSE(romDebug->isVisibleTo(form.get()));
  EXPECT_FALSE(autoLoad->isVisibleTo(form.get()));
  // The recovery leaves TempCacheInfo.bin in the folder and makes that folder the current
  // directory.
  EXPECT_TRUE(fs::exists(folder / "TempCacheInfo.bin"));
  EXPECT_EQ(QDir::currentPath().toStdString(), folder.string());
  ExpectIdle();
}

// No folder or file answer is queued, so the image dialog comes back empty. Exactly these three
// messages must open the list, in this order, and the drive stays in mode 0.
TEST_F(BootButtons, RomDebugThatCannotFindItsImageSaysSo) {
  sim::SimDrive& drive = AddBootDrive(0);
  Start();
  form->Ui().shownMessages.clear();
  Find<QPushButton>("BTN_ROMDEBUG")->click();  // no Auto Load, and the image dialog cancelled
  EXPECT_EQ(drive.CodeMode(), 0);
  ASSERT_GE(form->Ui().shownMessages.size(), 3u);
  EXPECT_EQ(form->Ui().shownMessages[0].text, "Start to select ROMDebug file!");
  EXPECT_EQ(form->Ui().shownMessages[1].text, "It can't open ROMDebug file");
  EXPECT_EQ(form->Ui().shownMessages[2].text, "Load ROM debug fail!");
  ExpectIdle();
}

TEST_F(BootButtons, MpIspStartsTheChosenLoader) {
  sim::SimDrive& drive = AddBootDrive(0);
  Start();
  // The queued open-file answer picks the loader image; the drive ends in mode 1 and the MP ISP
  // button hides.
  form->Ui().openFileAnswers.push_back((folder / "Firmware/5870/MPISP5870.bin").string());
  Find<QPushButton>("BTN_DLMPISP")->click();
  EXPECT_EQ(drive.CodeMode(), 1);
  EXPECT_TRUE(Shown("Load MPISP finish!"));
  EXPECT_NE(Panel().find("MPISP Code Mode"), std::string::npos) << Panel();
  EXPECT_FALSE(Find<QPushButton>("BTN_DLMPISP")->isVisibleTo(form.get()));
  ExpectIdle();
}

// From mode 2, ROM Debug is hidden and Reset CPU is enabled with no tooltip. The queued Yes
// answers "Force ROM code mode?", the drive drops to mode 0, and the recovery button appears.
TEST_F(BootButtons, ResetCpuForcedFromIspOffersTheRecovery) {
  sim::SimDrive& drive = AddBootDrive(2);
  Start();
  EXPECT_FALSE(Find<QPushButton>("BTN_ROMDEBUG")->isVisibleTo(form.get()));
  auto* reset = Find<QPushButton>("BTN_ResetCPU");
  ASSERT_TRUE(reset->isEnabled());
  EXPECT_TRUE(reset->toolTip().isEmpty());
  form->Ui().shownMessages.clear();
  form->Ui().messageAnswers.push_back(core::MsgAnswer::Yes);
  reset->click();
  EXPECT_EQ(drive.CodeMode(), 0);
  ASSERT_FALSE(form->Ui().shownMessages.empty());
  EXPECT_EQ(form->Ui().shownMessages[0].text, "Force ROM code mode?");
  EXPECT_EQ(form->Ui().shownMessages[0].caption, "Check....");
  EXPECT_TRUE(Shown("ROM Code Mode Device!"));
  EXPECT_NE(Panel().find("ROM Code Mode"), std::string::npos) << Panel();
  EXPECT_TRUE(Find<QPushButton>("BTN_ROMDEBUG")->isVisibleTo(form.get()));
  EXPECT_NE(Status(), "Force ROM Mode Fail...");
  ExpectIdle();
}

}  // namespace
}  // namespace talvo::gui
