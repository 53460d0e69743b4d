// Save Info on simulated drives in each code mode: which files its folder holds, their sizes and
// bytes against the drive's own records and the single-page saves, the dated folder, Cancel and a
// full disk.
#include "core/report/save_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../flash/flash_rig.h"
#include "core/report/page_json.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware_records.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

namespace fs = std::filesystem;
using testing::FlashRig;
using testing::SmallDrive;

// Reads the whole file as raw bytes, so binary saves compare byte for byte; a file that cannot be
// opened reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps n bytes of v, starting at from, as a std::string for comparison with Slurp's result; the
// caller must keep from + n within v.size(), since nothing here checks it. For example, Bytes(cid,
// 32, 128) takes bytes 32 to 159.
std::string Bytes(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + from, n);
}

// Collects only the names directly inside folder, not paths or nested contents, so the result
// compares with an expected set whatever order the directory lists them in; directory_iterator
// throws if the folder does not exist.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Builds a fixed local time at 10:00. month is 1-based and stored 0-based, so Date(12, 13) gives
// tm_mon 11 and tm_mday 13, which appear in folder names as 1213. tm_year counts years since 1900,
// as std::tm defines it.
std::tm Date(int month, int day) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 10;
  return t;
}

// A drive with the program's data files (TabSheet.ini, String.ini, the record layouts) in its
// program folder, and a folder for the reports.
struct SaveInfoRig : FlashRig {
  // The profile copy is kept so tests can rebuild the drive's records with the sim builders and
  // compare them with the saved files.
  explicit SaveInfoRig(const sim::DriveProfile& profile) : FlashRig(profile), profile(profile) {
    // Only regular files are copied, not subfolders; copy_file with default options throws if a
    // name already exists in the home folder.
    for (const auto& e : fs::directory_iterator(fs::path(TALVO_SOURCE_DIR) / "data")) {
      if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(home.Path()) / e.path().filename());
    }
    // The parent folder must exist before any save, and the tests that list Reports() need it even
    // when nothing is saved.
    fs::create_directories(Reports());
    // The output folder is the home folder, where the data files were just copied.
    state->outputFolder = home.Path();
  }
  std::string Reports() const { return home.Path() + "/reports"; }
  // With no mask given, the pages the program itself would show for this state are used; the mode
  // cases without allPagesVisible rely on that.
  SaveInfoRequest Request(std::optional<std::array<bool, kTabPageCount>> visible = {}) {
    SaveInfoRequest r;
    r.parent = Reports();
    r.visible = visible ? *visible : VisiblePagesOf(*state);
    // These two lines are exactly what AP_DetailInfo.txt must hold, each ending in CRLF, and the
    // first is report.json's panel[0].
    r.deviceInfo = {"Model Name: TALVO SIM SSD 256GB", "System Operation Flag: 0x00"};
    r.toolVersion = "1.0.0";
    // A fixed date keeps folder names predictable: the first save into an empty reports folder is
    // LogInfoRB_1213_0000.
    r.date = Date(12, 13);
    return r;
  }
  sim::DriveProfile profile;
};

// Every mode case expects all nine of these bad-block files, merged with its own page files
// through With.
const std::set<std::string> kDiagnosisFiles = {
    "BadBlk_Orig.txt",        "BadBlk_Runtime.txt",
    "BadBlk_Total.txt",       "BadBlk_TotalAndRunTime.txt",
    "BadBlk_Erase.txt",       "BadBlk_Prom.txt",
    "BadBlk_OrgParsing.txt",  "BadBlk_TotalParsing.txt",
    "BadBlk_EraseParsing.txt"};

// Marks every tab page visible, including pages the drive's state would hide, such as the HW
// register and FFU pages.
std::array<bool, kTabPageCount> AllPages() {
  std::array<bool, kTabPageCount> all{};
  all.fill(true);
  return all;
}

// Returns the union of both sets; a is taken by value, so the caller's set is untouched.
std::set<std::string> With(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// One parameterised run. codeMode goes to SmallDrive, allPagesVisible picks AllPages() over the
// state's own mask, files is the exact set the folder must hold, and failedPages lists the page
// indexes SaveAllInfo must report, in order.
struct ModeCase {
  const char* name;
  uint8_t codeMode;
  bool allPagesVisible;
  std::set<std::string> files;
  // MPISP code keeps no run-time mark-bad table the diagnosis can use: that part of the page
  // fails, its files keep the three bitmaps.
  std::vector<int> failedPages = {};
};

// Code modes 2, 1 and 3 are the ISP, boot (MPISP) and ROM-debug cases; ROM-debug expects the same
// files as MPISP but no failed page.
const ModeCase kModeCases[] = {
    // TabSheet.ini's pages for a drive in ISP code: 0-5, 7-12, 14-17, 20, 22, 24, 25 (the HW
    // register and FFU pages are always hidden, the error log hidden by the parameter magic).
    {"Isp", 2, false,
     With(
         kDiagnosisFiles,
         {"FlashId.bin", "IdentifyTable.bin", "IdentifyTable.txt", "SmartData.bin", "SmartData.txt",
          "CardInfo.txt", "EraseCnt.bin", "EraseCnt.txt", "CID.bin", "CID.txt", "MarkBadInfo.bin",
          "MarkBadInfo.txt", "OrphanInfo.txt", "DumpRDT_Setting_Result.bin", "DumpRDT_LoopInfo.bin",
          "DumpRDT_BadInfo.bin", "DumpRDT_Parsing.txt", "AP_DetailInfo.txt", "report.json"})},
    // Every page shown: the HW register and FFU pages join; pages 20 to 24 are still not saved.
    {"IspAllPages", 2, true,
     With(kDiagnosisFiles, {"FlashId.bin",
                            "IdentifyTable.bin",
                            "IdentifyTable.txt",
                            "SmartData.bin",
                            "SmartData.txt",
                            "CardInfo.txt",
                            "EraseCnt.bin",
                            "EraseCnt.txt",
                            "CID.bin",
                            "CID.txt",
                            "MarkBadInfo.bin",
                            "MarkBadInfo.txt",
                            "OrphanInfo.txt",
                            "HW_Register_Info.bin",
                            "HW_Register_Info.txt",
                            "DumpFFUInfo.txt",
                            "DumpRDT_Setting_Result.bin",
                            "DumpRDT_LoopInfo.bin",
                            "DumpRDT_BadInfo.bin",
                            "DumpRDT_Parsing.txt",
                            "AP_DetailInfo.txt",
                            "report.json"})},
    // Boot code shows pages 0, 3, 4, 7, 8, 9, 10, 15, 16, 17, 20, 22, 24.
    {"MpIsp",
     1,
     false,
     With(kDiagnosisFiles,
          {"FlashId.bin", "CardInfo.txt", "EraseCnt.bin", "EraseCnt.txt", "MarkBadInfo.bin",
           "MarkBadInfo.txt", "OrphanInfo.txt", "AP_DetailInfo.txt", "report.json"}),
     {8}},
    {"RomDebug", 3, false,
     With(kDiagnosisFiles,
          {"FlashId.bin", "CardInfo.txt", "EraseCnt.bin", "EraseCnt.txt", "MarkBadInfo.bin",
           "MarkBadInfo.txt", "OrphanInfo.txt", "AP_DetailInfo.txt", "report.json"})},
};

class SaveInfoModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SaveInfoModes, FolderHoldsThePagesFilesAtTheirSizes) {
  const ModeCase& c = GetParam();
  SaveInfoRig rig(SmallDrive(c.codeMode));
  // The parsing files are written for non-empty lists only: this drive's factory lists all hold
  // blocks.
  ASSERT_FALSE(sim::FactoryBadBlocks(rig.profile, sim::FactoryBadKind::Original).empty());
  ASSERT_FALSE(sim::FactoryBadBlocks(rig.profile, sim::FactoryBadKind::Erase).empty());
  // Stays empty unless the case shows every page, so Request falls back to VisiblePagesOf.
  std::optional<std::array<bool, kTabPageCount>> visible;
  if (c.allPagesVisible) visible = AllPages();
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request(visible));
  // Every later check reads files inside r.folder, so the test stops here if no folder was made.
  ASSERT_TRUE(r.folderMade) << r.error;
  EXPECT_EQ(r.folder, rig.Reports() + "/LogInfoRB_1213_0000");
  // The status texts are joined only to be printed if failedPages differs.
  std::string statuses;
  for (const std::string& s : rig.ui.StatusTexts()) statuses += s + "\n";
  EXPECT_EQ(r.failedPages, c.failedPages) << statuses;
  // No file write may fail in any mode; MPISP's failure is a page failure, not a file failure.
  EXPECT_TRUE(r.failedFiles.empty());
  EXPECT_EQ(FilesIn(r.folder), c.files);

  // Expected byte sizes. For example, EraseCnt.bin is 0x4200 = 16896 bytes and DumpRDT_BadInfo.bin
  // is 0x20000 = 131072 bytes.
  const std::map<std::string, size_t> sizes = {{"FlashId.bin", 2048},
                                               {"IdentifyTable.bin", 512},
                                               {"SmartData.bin", 512},
                                               {"EraseCnt.bin", 0x4200},
                                               {"CID.bin", 128},
                                               {"MarkBadInfo.bin", 8192},
                                               {"HW_Register_Info.bin", 4096},
                                               {"DumpRDT_Setting_Result.bin", 0x4000},
                                               {"DumpRDT_LoopInfo.bin", 0x4000},
                                               {"DumpRDT_BadInfo.bin", 0x20000}};
  for (const auto& [name, size] : sizes) {
    // Only files this mode writes are sized, so ISP-only files such as IdentifyTable.bin are
    // skipped in the MPISP and ROM-debug cases.
    if (c.files.count(name)) {
      EXPECT_EQ(fs::file_size(r.folder + "/" + name), size) << name;
    }
  }
  // The drive's own records. Boot code answers the flash ID with its first sector only.
  const size_t flashIdBytes = c.codeMode == 2 ? 2048 : 432;
  EXPECT_TRUE(Slurp(r.folder + "/FlashId.bin").substr(0, flashIdBytes) ==
              Bytes(sim::BuildFlashIdBlock(rig.profile), 0, flashIdBytes));
  // Only the first 2 * 8 = 16 bytes of the erase counts are compared with the drive's record.
  EXPECT_EQ(Slurp(r.folder + "/EraseCnt.bin").substr(0, 2 * 8),
            Bytes(sim::BuildEraseCounts(rig.profile), 0, 2 * 8));
  // Identify, SMART and CID files exist only in ISP code, so their contents are checked only
  // there.
  if (c.codeMode == 2) {
    EXPECT_TRUE(Slurp(r.folder + "/IdentifyTable.bin") ==
                Bytes(sim::BuildIdentify(rig.profile), 0, 512));
    EXPECT_TRUE(Slurp(r.folder + "/SmartData.bin") ==
                Bytes(sim::BuildSmartData(rig.profile), 0, 512));
    // CID.bin must be the 128 bytes starting at offset 32 of the CID option record.
    EXPECT_TRUE(Slurp(r.folder + "/CID.bin") == Bytes(sim::BuildCidOption(rig.profile), 32, 128));
  }
  // HW_Register_Info.bin is written only when every page is visible, so its 4096 bytes are checked
  // only in that case.
  if (c.allPagesVisible) {
    EXPECT_TRUE(Slurp(r.folder + "/HW_Register_Info.bin") ==
                Bytes(sim::BuildRegisterWindow(rig.profile), 0, 4096));
  }
  // The panel as Read Flash ID left it, line by line.
  EXPECT_EQ(Slurp(r.folder + "/AP_DetailInfo.txt"),
            "Model Name: TALVO SIM SSD 256GB\r\nSystem Operation Flag: 0x00\r\n");

  const auto boxes = rig.ui.Messages();
  // The outcome is read from the last message box, so at least one must exist.
  ASSERT_FALSE(boxes.empty());
  // A clean run ends with the success status and the finish box; a run with a failed page ends
  // "incomplete", and its last box names Flash Diagnosis.
  if (c.failedPages.empty()) {
    EXPECT_EQ(rig.ui.status, "Save Log successful");
    EXPECT_EQ(boxes.back().text, "Save Log finish!");
    EXPECT_EQ(boxes.back().caption, "Message");
  } else {
    EXPECT_EQ(rig.ui.status, "Save Log incomplete");
    EXPECT_NE(boxes.back().text.find("Flash Diagnosis"), std::string::npos);
  }
}

// Names each instance after its case, for example Modes/SaveInfoModes.MpIsp.
INSTANTIATE_TEST_SUITE_P(Modes, SaveInfoModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A person who saves each single page to the path the test names.
TEST(SaveInfo, EachFileEqualsThePagesOwnSave) {
  // An ISP drive with every page visible, so every file named in the table below exists in the
  // Save Info folder.
  SaveInfoRig rig(SmallDrive(2));
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request(AllPages()));
  ASSERT_TRUE(r.Succeeded());

  // page is the tab index, and binFile and txtFile are the names Save Info gave that page's saves;
  // a null name skips that comparison.
  struct Single {
    int page;
    const char* binFile;  // Save Info's name, or null
    const char* txtFile;
  };
  const Single singles[] = {{1, "IdentifyTable.bin", "IdentifyTable.txt"},
                            {2, "SmartData.bin", "SmartData.txt"},
                            {3, nullptr, "CardInfo.txt"},
                            {4, "EraseCnt.bin", nullptr},
                            {5, "CID.bin", "CID.txt"},
                            {10, nullptr, "MarkBadInfo.txt"},
                            {18, "HW_Register_Info.bin", "HW_Register_Info.txt"}};
  for (const Single& s : singles) {
    CapturedPage page;
    // Each page is read afresh and its rows are handed to the single-page savers as if shown on
    // screen.
    ReadTab(*rig.state, s.page, page);
    PageShown shown;
    shown.rows = page.rows;
    // Single saves go into the home folder, outside the report folder, as single_<page>.bin and
    // single_<page>.txt.
    const std::string out = rig.home.Path() + "/single_" + std::to_string(s.page);
    if (s.binFile) {
      // The save dialog is scripted to answer with this path.
      rig.ui.saveFileAnswers = {out + ".bin"};
      // Exactly one returned entry is required, and the test stops before comparing against a file
      // that was not written.
      ASSERT_EQ(SaveTabToBinFile(*rig.state, s.page, shown).size(), 1u) << s.page;
      EXPECT_TRUE(Slurp(out + ".bin") == Slurp(r.folder + "/" + s.binFile)) << s.page;
    }
    if (s.txtFile) {
      rig.ui.saveFileAnswers = {out + ".txt"};
      ASSERT_EQ(SaveTabToTxtFile(*rig.state, s.page, shown).size(), 1u) << s.page;
      EXPECT_EQ(Slurp(out + ".txt"), Slurp(r.folder + "/" + s.txtFile)) << s.page;
    }
  }
  // Flash ID: the menu's save and Save Info's hold the drive's flash ID block.
  rig.ui.saveFileAnswers = {rig.home.Path() + "/single_0.bin"};
  // Page 0 is saved with an empty PageShown, and its returned list is not checked.
  SaveTabToBinFile(*rig.state, 0, {});
  EXPECT_TRUE(Slurp(rig.home.Path() + "/single_0.bin") == Slurp(r.folder + "/FlashId.bin"));
}

// The report mirrors the request: version from toolVersion, date from Date(12, 13) at 10:00, and
// folder as the bare folder name, not a path.
TEST(SaveInfo, ReportJsonHoldsThePanelAndEveryPagesRows) {
  SaveInfoRig rig(SmallDrive(2));
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request());
  ASSERT_TRUE(r.Succeeded());
  const nlohmann::json report = nlohmann::json::parse(Slurp(r.folder + "/report.json"));
  EXPECT_EQ(report["version"], "1.0.0");
  EXPECT_EQ(report["date"], "2026-12-13T10:00:00");
  EXPECT_EQ(report["folder"], "LogInfoRB_1213_0000");
  EXPECT_EQ(report["panel"][0], "Model Name: TALVO SIM SSD 256GB");
  std::vector<int> pages;
  for (const auto& p : report["pages"]) pages.push_back(p["index"]);
  // Pages appear in Save Info's saving order, not sorted by index (page 10 precedes page 8), and
  // only the pages visible for this state appear.
  EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 3, 4, 5, 10, 8, 17, 25}));
  // The SMART rows are the page's own rows, each with the record bytes it came from.
  CapturedPage smart;
  ReadTab(*rig.state, 2, smart);
  ASSERT_FALSE(smart.rows.empty());
  // report["pages"][2] is the third entry, page 2 (SMART); its rows must equal RowsJson of a fresh
  // read of that page.
  EXPECT_EQ(report["pages"][2]["rows"], RowsJson(smart.rows, smart.rowBytes.rows));
  // The first row's first byte range starts at offset 2 of the record.
  EXPECT_EQ(report["pages"][2]["rows"][0]["ranges"][0]["offset"], 2);  // the first entry's ID
}

TEST(SaveInfo, NoDriveMakesNoFolder) {
  SaveInfoRig rig(SmallDrive(2));
  // Index -1 selects no drive, so Save Info must stop before making a folder.
  rig.state->SelectedDeviceIndex = -1;
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request());
  EXPECT_FALSE(r.folderMade);
  // The reports folder exists from the rig and must stay empty.
  EXPECT_TRUE(FilesIn(rig.Reports()).empty());
  EXPECT_EQ(rig.ui.status, "No device!");
}

// The second save of the same day finds counter 0000 taken and takes 0001.
TEST(SaveInfo, TwoSavesOfADayTakeTheNextNumber) {
  SaveInfoRig rig(SmallDrive(2));
  // With only page 0 visible, each save writes FlashId.bin plus AP_DetailInfo.txt and report.json,
  // which every save writes.
  std::array<bool, kTabPageCount> flashIdOnly{};
  flashIdOnly[0] = true;
  EXPECT_EQ(SaveAllInfo(*rig.state, rig.Request(flashIdOnly)).folder,
            rig.Reports() + "/LogInfoRB_1213_0000");
  EXPECT_EQ(SaveAllInfo(*rig.state, rig.Request(flashIdOnly)).folder,
            rig.Reports() + "/LogInfoRB_1213_0001");
  // The first folder is left as it was by the second save.
  EXPECT_EQ(FilesIn(rig.Reports() + "/LogInfoRB_1213_0000"),
            (std::set<std::string>{"FlashId.bin", "AP_DetailInfo.txt", "report.json"}));
}

// Counters run from 0000 to 0999, so once all 1000 names of a day are taken, Save Info must refuse
// rather than reuse or overwrite one.
TEST(SaveInfo, TheThousandthFolderOfADayIsRefused) {
  SaveInfoRig rig(SmallDrive(2));
  for (int n = 0; n < 1000; ++n) {
    char name[32];
    // %04d gives LogInfoRB_0307_0000 through LogInfoRB_0307_0999.
    std::snprintf(name, sizeof name, "LogInfoRB_0307_%04d", n);
    fs::create_directory(rig.Reports() + "/" + name);
  }
  // A file in the last folder shows whether anything gets written into an existing folder.
  const std::string last = rig.Reports() + "/LogInfoRB_0307_0999/EraseCnt.txt";
  std::ofstream(last) << "an earlier report";
  SaveInfoRequest request = rig.Request();
  // Date(3, 7) matches the 0307 prefix of the pre-made folders.
  request.date = Date(3, 7);
  const SaveInfoResult r = SaveAllInfo(*rig.state, request);
  EXPECT_FALSE(r.folderMade);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(Slurp(last), "an earlier report");
  EXPECT_EQ(FilesIn(rig.Reports() + "/LogInfoRB_0307_0999"), std::set<std::string>{"EraseCnt.txt"});
  const auto boxes = rig.ui.Messages();
  // Exactly one box: an error that names the limit of 1000.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_NE(boxes[0].text.find("1000"), std::string::npos);
  EXPECT_NE(rig.ui.status, "Save Log successful");
  // The day before still has room.
  std::string error;
  // CreateSaveInfoFolder returns the bare name, and another month and day start again at 0000.
  EXPECT_EQ(CreateSaveInfoFolder(rig.Reports(), 3, 6, error), "LogInfoRB_0306_0000");
}

TEST(SaveInfo, CancelStopsBetweenPagesAndKeepsWhatWasWritten) {
  SaveInfoRig rig(SmallDrive(2));
  // Pages 0 (flash ID) and 1 (identify) are saved before this poll stops the loop.
  rig.ui.stopAtPoll = 2;  // asked before the third page (SMART)
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request());
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.Succeeded());
  // What was written stays: the two finished pages' files, plus AP_DetailInfo.txt and report.json,
  // which are written even when the save is cancelled.
  EXPECT_EQ(FilesIn(r.folder),
            (std::set<std::string>{"FlashId.bin", "IdentifyTable.bin", "IdentifyTable.txt",
                                   "AP_DetailInfo.txt", "report.json"}));
  EXPECT_EQ(rig.ui.status, "Save Log cancelled");
  // No box may announce success after a cancel.
  for (const auto& box : rig.ui.Messages()) EXPECT_NE(box.text, "Save Log finish!");
  // One long operation, whatever the reads inside it do.
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::BeginLong).size(), 1u);
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::EndLong).size(), 1u);
}

TEST(SaveInfo, FullDiskIsAFailureNotSuccess) {
  SaveInfoRig rig(SmallDrive(2));
  SaveInfoResult r;
  {
    // Any write past 1000 bytes fails while the limit is in scope; the block ends before the
    // assertions, so they run without it.
    test::ScopedFileSizeLimit limit(1000);
    r = SaveAllInfo(*rig.state, rig.Request());
  }
  EXPECT_FALSE(r.Succeeded());
  EXPECT_FALSE(r.failedFiles.empty());
  // 0x4200 bytes cannot fit under the limit.
  bool eraseCountFailed = false;
  // rfind(name, 0) == 0 is a prefix test: an entry counts when it starts with EraseCnt.bin,
  // whatever text follows.
  for (const auto& f : r.failedFiles) eraseCountFailed |= f.rfind("EraseCnt.bin", 0) == 0;
  EXPECT_TRUE(eraseCountFailed);
  EXPECT_NE(rig.ui.status, "Save Log successful");
  const auto boxes = rig.ui.Messages();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().text, "Save Log finish!");
  // The last box must name the file that failed.
  EXPECT_NE(boxes.back().text.find("EraseCnt.bin"), std::string::npos);
}

TEST(SaveInfo, AFailedReadWritesNoStaleFiles) {
  // The profile is kept so its firmwareRevision names the package folder to delete from.
  sim::DriveProfile p = SmallDrive(2);
  SaveInfoRig rig(p);
  // Without its package the SMART read sends nothing and fails: ResultBuffer still holds the
  // previous page's bytes, which must not be saved as SMART data.
  fs::remove(rig.home.Path() + "/" + p.firmwareRevision + "/DgISP_VendorCmd.bin");
  // Only pages 0 and 2 are saved; page 0 leaves its bytes in ResultBuffer ahead of the failing
  // SMART read.
  std::array<bool, kTabPageCount> pages{};
  pages[2] = true;
  pages[0] = true;
  const SaveInfoResult r = SaveAllInfo(*rig.state, rig.Request(pages));
  // Only page 2 fails; page 0 still saves.
  EXPECT_EQ(r.failedPages, std::vector<int>{2});
  // Neither SmartData.bin nor SmartData.txt appears, so the leftover bytes were not saved.
  EXPECT_EQ(FilesIn(r.folder),
            (std::set<std::string>{"FlashId.bin", "AP_DetailInfo.txt", "report.json"}));
  // The last box names the failed page's part, Smart Info.
  EXPECT_NE(rig.ui.Messages().back().text.find("Smart Info"), std::string::npos);
}

}  // namespace
}  // namespace talvo::core
