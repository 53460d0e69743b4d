// The Orphan Info page and the DumpISP / DumpInfo buttons of Flash RW in the main window, on
// simulated drives, offscreen. Controls are found by their names.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/main_form.h"
#include "gui/qt_ui.h"
#include "gui/window_fixture.h"
#include "sim/sim_platform.h"

namespace talvo::gui {
namespace {

namespace fs = std::filesystem;

// Page indexes as ClickPage and IsPageVisible take them: the tests use 7 to reach the Flash RW
// buttons and 17 for the Orphan Info button and memo.
constexpr int kFlashRwPage = 7;
constexpr int kOrphanInfoPage = 17;

// Walks the memo's document one text block at a time, so each paragraph becomes one string with no
// line ending, and the list can be compared line by line with an expected vector.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  std::vector<std::string> lines;
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
    lines.push_back(b.text().toStdString());
  }
  return lines;
}

// The dated dump folders the window made in its program folder.
std::vector<fs::path> DumpFolders(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    // rfind(prefix, 0) only tries position 0, so this is a starts-with test; plain files whose
    // names start with the prefix are skipped by the is_directory check.
    if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0) {
      found.push_back(e.path());
    }
  }
  return found;
}

long FileCount(const fs::path& folder) {
  // Counts every entry directly inside the folder, subfolders included, by the distance from the
  // first entry to the end iterator; it does not recurse.
  return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

class OrphanDumpPages : public testing::WindowTest {
 protected:
  TMainForm& Start(const sim::DriveProfile& profile) {
    // The drive is added at index 1 before the window starts, so it is already present when the
    // window starts.
    AddDrive(1, profile);
    return WindowTest::Start();
  }
  static sim::DriveProfile SmallDrive() {
    sim::DriveProfile p;
    // 196608 × 10 = 1966080 sectors.
    p.capacitySectors = 196608u * 10;
    return p;
  }
};

// The memo shows one line per channel and interleave for the type 1 remap: 4 channels × 2
// interleaves = 8 lines. ReMapBlock counts up from the replacement, so CH 2, Intlv 1 gives 0x30 +
// 2×2 + 1 = 0x35.
TEST_F(OrphanDumpPages, ShowOrphanInfoListsTheRemapsInTheMemo) {
  sim::DriveProfile p = SmallDrive();
  sim::RemapSetup remap;
  remap.block = 0x11;
  remap.type = 1;
  remap.replacement = 0x30;
  // This type 3 entry for block 0x12 never reaches the memo: every expected line names block
  // 0x0011.
  sim::RemapSetup ignored;
  ignored.block = 0x12;
  ignored.type = 3;
  p.remaps = std::vector<sim::RemapSetup>{remap, ignored};
  Start(p);
  ClickPage(kOrphanInfoPage);
  auto* button = Find<QPushButton>("BTN_ReadOrphanInfo");
  auto* memo = Find<QPlainTextEdit>("MM_ShowOrphanInfo");
  EXPECT_EQ(button->text(), "Show Orphan Info");
  EXPECT_TRUE(memo->isReadOnly());
  // The click runs the read to the end before returning, which is why the memo, the status and the
  // button can be checked right after it.
  button->click();
  EXPECT_EQ(
      MemoLines(memo),
      (std::vector<std::string>{
          "=================================  Remap Table Info  =================================",
          "Block: 0x0011,   ReMapBlock: 0x0030,   CH: 0,   Intlv: 0,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0031,   CH: 0,   Intlv: 1,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0032,   CH: 1,   Intlv: 0,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0033,   CH: 1,   Intlv: 1,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0034,   CH: 2,   Intlv: 0,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0035,   CH: 2,   Intlv: 1,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0036,   CH: 3,   Intlv: 0,   Type: 1 ***",
          "Block: 0x0011,   ReMapBlock: 0x0037,   CH: 3,   Intlv: 1,   Type: 1 ***",
          "======================================================================================",
      }));
  EXPECT_EQ(Status(), "Finished....");
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(OrphanDumpPages, TheShippedPageSetOffersOrphanInfo) {
  // Overwrites any TabSheet.ini already in the window's folder, so page visibility comes from the
  // file shipped in data/.
  fs::copy_file(fs::path(TALVO_SOURCE_DIR) / "data" / "TabSheet.ini", folder / "TabSheet.ini",
                fs::copy_options::overwrite_existing);
  Start(SmallDrive());
  EXPECT_TRUE(form->IsPageVisible(kOrphanInfoPage));
}

TEST_F(OrphanDumpPages, DumpButtonsMakeADatedFolderAndSayTheyFinished) {
  Start(SmallDrive());
  ClickPage(kFlashRwPage);
  struct Case {
    const char* button;
    const char* caption;
    const char* prefix;
    const char* finish;
    const char* status;
  };
  for (const Case& c :
       {Case{"BTN_Dump_ISP", "DumpISP", "DumpISP_", "Dump ISP finish!", "Dump ISP successful"},
        Case{"BTN_Dump_Info", "DumpInfo", "DumpInfo_", "Dump Info finish!",
             "Dump Info successful"}}) {
    auto* button = Find<QPushButton>(c.button);
    EXPECT_EQ(button->text(), c.caption);
    // Cleared on each pass, so the size check counts only the messages from this button's click.
    form->Ui().shownMessages.clear();
    button->click();
    // ASSERT rather than EXPECT stops the pass before shownMessages[0] is read when no message was
    // shown.
    ASSERT_EQ(form->Ui().shownMessages.size(), 1u) << c.button;
    EXPECT_EQ(form->Ui().shownMessages[0].text, c.finish);
    EXPECT_EQ(form->Ui().shownMessages[0].caption, "Message");
    EXPECT_EQ(Status(), c.status);
    // Each button has its own folder prefix, so the DumpISP_ folder from the first pass is not
    // counted in the DumpInfo pass.
    const auto folders = DumpFolders(folder, c.prefix);
    ASSERT_EQ(folders.size(), 1u) << c.button;
    EXPECT_EQ(FileCount(folders[0]), 8) << c.button;  // a binary and a text file per block
    // After the dump the page control is enabled again and Cancel is hidden, the same idle state
    // the next pass starts from.
    EXPECT_TRUE(form->PC_Main->isEnabled());
    EXPECT_TRUE(form->BTN_Cancel->isHidden());
  }
}

TEST_F(OrphanDumpPages, CancelStopsTheDumpAfterTheCurrentBlocksPageAndStillFinishes) {
  Start(SmallDrive());
  ClickPage(kFlashRwPage);
  // Cancel is pressed while the dump runs: when the first block is done (the bar shows a
  // quarter), which is when the window lets the click through.
  QObject::connect(form->ProcessBar(), &QProgressBar::valueChanged, form.get(), [this](int v) {
    // With four blocks per dump (8 files at two per block), 25 is the bar after the first block.
    // The isHidden check keeps the click to when Cancel is shown.
    if (v == 25 && !form->BTN_Cancel->isHidden()) form->BTN_Cancel->click();
  });
  Find<QPushButton>("BTN_Dump_Info")->click();
  const auto folders = DumpFolders(folder, "DumpInfo_");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(FileCount(folders[0]), 2);  // only the first Info Block was dumped
  // A cancelled dump still ends with the same single finish message as a full one.
  ASSERT_EQ(form->Ui().shownMessages.size(), 1u);
  EXPECT_EQ(form->Ui().shownMessages[0].text, "Dump Info finish!");
  EXPECT_TRUE(form->PC_Main->isEnabled());
}

}  // namespace
}  // namespace talvo::gui
