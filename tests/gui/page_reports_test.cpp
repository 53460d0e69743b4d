// The save pop-up menus of the pages and the Save Info button, with the real widgets on a
// simulated drive.
#include "gui/page_reports.h"

#include <QMenu>
#include <QMetaObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "gui/window_fixture.h"

namespace talvo::gui::testing {
namespace {

namespace fs = std::filesystem;

sim::DriveProfile Small() {
  sim::DriveProfile p;
  // 196608 × 10 = 1966080 sectors, the same size the other window tests use.
  p.capacitySectors = 196608u * 10;
  return p;
}

std::string Slurp(const fs::path& p) {
  // Binary mode keeps the \r\n endings as written, which the line comparisons below depend on.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> SaveInfoFolders(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Only directories whose names start with LogInfoRB_ count, tested with rfind at position 0.
    if (e.is_directory() && e.path().filename().string().rfind("LogInfoRB_", 0) == 0) {
      out.push_back(e.path());
    }
  }
  return out;
}

class PageReports : public WindowTest {
 protected:
  QAction* MenuItem(const char* view, bool binary) {
    // Returns nullptr if the view, its pop-up menu or the menu's action is missing, so the callers
    // can ASSERT_NE with the view's name instead of dereferencing null. The binary flag picks both
    // the menu name and the action name.
    auto* widget = Find<QWidget>(view);
    if (!widget) return nullptr;
    auto* menu = widget->findChild<QMenu*>(binary ? "PM_SaveBinTile" : "PM_SaveTxtFile");
    if (!menu) return nullptr;
    return menu->findChild<QAction*>(binary ? "MI_SaveToBinFile" : "MI_SaveToTxtFile");
  }
  // Clicks Cancel from within the running operation, at the first pump where `when` holds.
  void CancelWhen(std::function<bool()> when) {
    // Each run checks `when` once and, while it is false, posts itself again as a queued call. The
    // check therefore runs on each pass of the event loop that the running operation pumps. It has
    // to be armed before the click that starts the operation.
    watch_ = [this, when] {
      // Set after the one click, so a queued copy that still runs does nothing.
      if (watchDone_) return;
      if (when()) {
        // Records whether Cancel was visible and Save Info disabled at the moment of the click,
        // which shows the operation was still running when it was cancelled.
        cancelSawBusy_ = !form->BTN_Cancel->isHidden() && !form->BTN_SaveInfo->isEnabled();
        form->BTN_Cancel->click();
        watchDone_ = true;
        return;
      }
      QMetaObject::invokeMethod(form.get(), watch_, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(form.get(), watch_, Qt::QueuedConnection);
  }
  // Captured through `this`, so the re-posted calls use this member; the fixture must outlive
  // them.
  std::function<void()> watch_;
  bool watchDone_ = false;
  bool cancelSawBusy_ = false;
};

TEST_F(PageReports, EveryRawViewListAndMemoHasItsMenu) {
  AddDrive(1, Small());
  Start();
  const struct {
    const char* view;
    bool binary;
  } views[] = {
      {"MM_ReadFlashID", true},       {"MM_IdentifyTable", true},   {"MM_SmartInfo", true},
      {"MM_CardInfo", true},          {"MM_EraseCount", true},      {"MM_CidOption", true},
      {"MM_FlashRW", true},           {"MM_LBARW", true},           {"MM_DramRW", true},
      {"MM_HWRegOption", true},       {"MM_ShowFAData", true},      {"MM_ShowWPROInfo_Data", true},
      {"LV_IdentifyTable", false},    {"LV_SmartInfo", false},      {"LV_CardInfo", false},
      {"LV_CidOption", false},        {"MM_ChunkECC", false},       {"MM_DbsDps", false},
      {"LV_MarkBadInfo", false},      {"MM_ShowOrphanInfo", false}, {"LV_HWRegOption", false},
      {"LV_ReadFFUInfo", false},      {"LV_ShowFAData", false},     {"MM_ShowSSDDiagInfo", false},
      {"LV_ShowWPROInfo_Data", false}};
  // Each view must own its save menu: binary entries need the BIN menu, the others the TXT menu,
  // whose caption carries a '&' mnemonic.
  for (const auto& v : views) {
    QAction* item = MenuItem(v.view, v.binary);
    ASSERT_NE(item, nullptr) << v.view;
    EXPECT_EQ(item->text().toStdString(), v.binary ? "Save To BIN File" : "&Save To TXT File")
        << v.view;
  }
}

TEST_F(PageReports, SmartListSavesItsTableUnderTheDefaultName) {
  CopyDataFiles();
  AddDrive(1, Small());
  Start();
  // Showing page 2 fills LV_SmartInfo, which the next ASSERT needs before anything can be saved.
  ClickPage(2);
  auto* list = Find<QTreeWidget>("LV_SmartInfo");
  ASSERT_GT(list->topLevelItemCount(), 0);
  const fs::path out = folder / "smart.txt";
  // The scripted answer for the next save dialog. proposedSaveNames records the default name the
  // window offered in that dialog.
  form->Ui().saveFileAnswers = {out.string()};
  MenuItem("LV_SmartInfo", false)->trigger();
  ASSERT_EQ(form->Ui().proposedSaveNames, std::vector<std::string>{"SmartData"});
  const std::string text = Slurp(out);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "ID Item                                                Current     Worst       "
            "Raw data  \r\n");
  // One line per row of the list, after the header.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), list->topLevelItemCount() + 1);
  const std::string first = list->topLevelItem(0)->text(0).toStdString();
  // The second line of the file starts with column 0 of the first row.
  EXPECT_EQ(text.substr(text.find('\n') + 1, first.size()), first);

  // The raw view's menu saves the 512 bytes of the SMART record.
  form->Ui().saveFileAnswers = {(folder / "smart.bin").string()};
  MenuItem("MM_SmartInfo", true)->trigger();
  EXPECT_EQ(fs::file_size(folder / "smart.bin"), 512u);
  // A cancelled dialog writes nothing.
  form->Ui().saveFileAnswers.clear();
  MenuItem("MM_SmartInfo", true)->trigger();
  // An empty answer list acts as a cancelled dialog. The check looks for the default name with
  // .bin, the file a fallback write would have made.
  EXPECT_FALSE(fs::exists(folder / "SmartData.bin"));
}

TEST_F(PageReports, SaveInfoWritesTheFolderAndSaysSo) {
  CopyDataFiles();
  AddDrive(1, Small());
  Start();
  ASSERT_TRUE(form->BTN_SaveInfo->isEnabled());
  form->Ui().shownMessages.clear();
  form->BTN_SaveInfo->click();
  const auto folders = SaveInfoFolders(folder);
  ASSERT_EQ(folders.size(), 1u);
  // The folder name from index 15 on must be "0000"; the 10-character LogInfoRB_ prefix and 5 more
  // characters come before it.
  EXPECT_EQ(folders[0].filename().string().substr(15), "0000");
  for (const char* name :
       {"FlashId.bin", "SmartData.txt", "MarkBadInfo.txt", "BadBlk_Orig.txt", "OrphanInfo.txt",
        "DumpRDT_Parsing.txt", "AP_DetailInfo.txt", "report.json"}) {
    EXPECT_TRUE(fs::exists(folders[0] / name)) << name;
  }
  // The panel the window shows, line by line.
  const std::string panel = form->MM_DeviceInfo->toPlainText().toStdString();
  std::string expected;
  std::istringstream lines(panel);
  // getline drops the panel's own line breaks, and each line gets \r\n back, so the file must use
  // CRLF endings, including after its last line.
  for (std::string line; std::getline(lines, line);) expected += line + "\r\n";
  EXPECT_EQ(Slurp(folders[0] / "AP_DetailInfo.txt"), expected);

  EXPECT_EQ(form->LB_StatusBar->text().toStdString(), "Save Log successful");
  ASSERT_FALSE(form->Ui().shownMessages.empty());
  EXPECT_EQ(form->Ui().shownMessages.back().text, "Save Log finish!");
  EXPECT_EQ(form->Ui().shownMessages.back().caption, "Message");
  EXPECT_TRUE(form->BTN_SaveInfo->isEnabled());
  // The bar counted pages in percent; the diagnosis read's own row count did not take it over.
  EXPECT_EQ(form->ProcessBar()->maximum(), 100);
  // The pages read show what was read.
  EXPECT_GT(Find<QTreeWidget>("LV_SmartInfo")->topLevelItemCount(), 0);
  EXPECT_GT(Find<QTreeWidget>("LV_RDTInfo")->topLevelItemCount(), 0);
  EXPECT_FALSE(Find<QPlainTextEdit>("MM_ShowOrphanInfo")->toPlainText().isEmpty());
}

TEST_F(PageReports, CancelStopsSaveInfoBetweenPages) {
  CopyDataFiles();
  AddDrive(1, Small());
  Start();
  // Cancel is clicked at the first pump where the status names the Card Info page.
  CancelWhen([this] { return form->LB_StatusBar->text().startsWith("Save Info: Card Info"); });
  form->BTN_SaveInfo->click();
  // Proves the click landed while Save Info was still running, not after it had ended.
  EXPECT_TRUE(cancelSawBusy_);
  const auto folders = SaveInfoFolders(folder);
  ASSERT_EQ(folders.size(), 1u);
  // What was written before Cancel stays; nothing after the page on which it was pressed.
  EXPECT_TRUE(fs::exists(folders[0] / "SmartData.bin"));
  EXPECT_FALSE(fs::exists(folders[0] / "MarkBadInfo.bin"));
  // report.json is still written after a cancel, next to the files saved before it.
  EXPECT_TRUE(fs::exists(folders[0] / "report.json"));
  EXPECT_EQ(form->LB_StatusBar->text().toStdString(), "Save Log cancelled");
  EXPECT_TRUE(form->BTN_SaveInfo->isEnabled());
}

}  // namespace
}  // namespace talvo::gui::testing
