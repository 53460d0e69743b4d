// ReadTab in the core, without a window: what each page fetches from the simulated drive, what it
// shows, and what it reports, including failures.
#include "core/shell/read_tab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/decode/hex_dump_view.h"
#include "core/shell/scan_devices.h"
#include "core/util/format.h"
#include "sim/dgisp_packages.h"
#include "sim/firmware_records.h"
#include "sim/sim_platform.h"
#include "support/scripted_ui.h"

namespace talvo::core {
namespace {

namespace fs = std::filesystem;

// A page view that keeps what it was given.
class RecordingView : public ReadTabView {
 public:
  // Every method keys by page, so one view can hold the results of several pages at once.
  void ClearMemo(int page) override { memo[page].clear(); }
  void SetMemo(int page, const std::string& text) override { memo[page] = text; }
  void ClearList(int page) override { rows[page].clear(); }
  void AddRows(int page, const std::vector<TextRow>& added) override {
    // Appends instead of replacing, so rows only stay unchanged across two reads if ReadTab
    // cleared the list in between.
    rows[page].insert(rows[page].end(), added.begin(), added.end());
  }
  // Keeps a record of every call, so an empty vector proves the page never asked for both views.
  void ShowMemoAndList(int page) override { shownBoth.push_back(page); }
  void SetMarkBadTotal(const std::string& text) override { total = text; }
  bool MarkBadBypassChecked() override { return bypass; }
  std::string DeviceInfoText() override { return panel; }
  void SetDeviceInfoText(const std::string& text) override { panel = text; }

  std::map<int, std::string> memo;
  std::map<int, std::vector<TextRow>> rows;
  std::vector<int> shownBoth;
  std::string total;
  bool bypass = false;
  std::string panel;
};

class ReadTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds the process id and the test name, and any leftover folder is removed first,
    // so repeated or parallel runs do not see each other's files.
    folder = fs::temp_directory_path() /
             ("talvo_readtab_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* name : {"String.ini", "CIDTable.ini", "HWReg.ini"}) {
      fs::path from = fs::path(TALVO_SOURCE_DIR) / "data" / name;
      // Copies only the ini files that exist in data/, so a missing one does not fail SetUp.
      if (fs::exists(from)) fs::copy_file(from, folder / name);
    }
  }
  void TearDown() override {
    // The AppState is destroyed before its folder is removed.
    state.reset();
    fs::remove_all(folder);
  }
  sim::SimDrive& AddDrive(const std::string& serial, uint8_t codeMode = 2) {
    profile.serial = serial;
    profile.codeMode = codeMode;
    // Writes the DgISP package files into a subfolder named by the firmware revision. The tests
    // remove single files from there to simulate a missing package.
    sim::WriteDgIspPackages(folder.string(), profile.firmwareRevision);
    // The profile is a fixture member, so the sim::Build* helpers later rebuild exactly what this
    // drive returns.
    return platform.AddDisk(1, profile);
  }
  AppState& Scan(int expectedSelection = 0) {
    state = std::make_unique<AppState>(platform, ui, folder.string());
    RescanDevices(*state);
    // An empty farm gives -1, as NoDeviceDoesNothingExceptOnReadFlashId expects.
    EXPECT_EQ(state->SelectedDeviceIndex, expectedSelection);
    // Drops the scan's own calls, so LastStatus and the message checks see only what ReadTab did.
    ui.calls.clear();
    return *state;
  }
  // The last status text and whether the clear timer was armed after it.
  std::pair<std::string, bool> LastStatus() const {
    std::string text;
    bool timer = false;
    // A Status resets the flag and a later ClearTimer sets it. For example, Status A, ClearTimer,
    // Status B gives {B, false}, and Status A, ClearTimer gives {A, true}.
    for (const auto& c : ui.calls) {
      if (c.kind == testing::UiCall::Status) {
        text = c.text;
        timer = false;
      } else if (c.kind == testing::UiCall::ClearTimer) {
        timer = true;
      }
    }
    return {text, timer};
  }
  static std::string Dump(const uint8_t* bytes, size_t n, bool header) {
    std::string_view text = HexDumpView(bytes, n);
    // With header set to false, the hex dump's header line is left out.
    return std::string(header ? text : WithoutHeaderLine(text));
  }

  fs::path folder;
  sim::SimPlatform platform;
  sim::DriveProfile profile;
  testing::ScriptedUi ui;
  RecordingView view;
  std::unique_ptr<AppState> state;
};

TEST_F(ReadTabTest, PagesFromTheScanTablesSendNothing) {
  sim::SimDrive& drive = AddDrive("SIMK0001");
  AppState& s = Scan();
  drive.ClearLog();

  ReadTab(s, kPageCardInfo, view);
  ReadTab(s, kPageCardInfo, view);
  ReadTab(s, kPageIdentifyTable, view);
  // An empty log after three reads shows these pages use the tables kept by the scan; the second
  // Card Info read also proves repeated reads send nothing.
  EXPECT_TRUE(drive.Log().empty());
  EXPECT_EQ(view.memo[kPageCardInfo], Dump(s.FwInfoTables[0].data(), 1024, true));
  // At least 27 rows are decoded from the 1024-byte firmware info table.
  EXPECT_GE(view.rows[kPageCardInfo].size(), 27u);
  EXPECT_EQ(view.memo[kPageIdentifyTable], Dump(s.IdentifyTables[0].data(), 512, false));
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read configuration table successful", true}));

  // Unplugged without a rescan: the Identify Table still shows the data of the last scan.
  drive.MutableFaults().vanished = true;
  const auto before = view.rows[kPageIdentifyTable];
  ReadTab(s, kPageIdentifyTable, view);
  // The rows are unchanged and are not the "Invalid data or no data found." placeholder, because
  // no command reaches the drive.
  EXPECT_EQ(view.rows[kPageIdentifyTable], before);
  EXPECT_NE(before[0][0], "Invalid data or no data found.");
}

TEST_F(ReadTabTest, NoDeviceDoesNothingExceptOnReadFlashId) {
  AppState& s = Scan(-1);  // an empty farm
  // With no device, these pages neither touch the view nor set a status.
  for (int page : {1, 2, 3, 4, 5, 10, 13, 18}) {
    ReadTab(s, page, view);
    EXPECT_TRUE(view.memo.empty() && view.rows.empty()) << page;
  }
  EXPECT_TRUE(ui.StatusTexts().empty());
  view.memo[kPageReadFlashId] = "old";
  // Read Flash ID is the one page that still acts: the memo is emptied and the status says there
  // is no device.
  ReadTab(s, kPageReadFlashId, view);
  EXPECT_EQ(view.memo[kPageReadFlashId], "");
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"No device!", true}));
  // Page 11 is not served and reports "Function no supported" with the clear timer.
  ReadTab(s, 11, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Function no supported", true}));
}

TEST_F(ReadTabTest, ReadFlashIdRefreshesTheTablesOfMpispDrivesFromTheReplyHalves) {
  AddDrive("SIMK0002", 1);
  AppState& s = Scan();
  // Scramble the kept blocks: the read must put the drive's records back.
  s.FwInfoTables[0].fill(0xAA);
  s.FlashIdTables[0].fill(0xAA);
  ReadTab(s, kPageReadFlashId, view);
  // Set again before the Build* calls, so the expected records match a drive added with code mode
  // 1.
  profile.codeMode = 1;
  const std::vector<uint8_t> cardInfo = sim::BuildCardInfo(profile);
  const std::vector<uint8_t> flashId = sim::BuildFlashIdBlock(profile);
  EXPECT_EQ(s.CodeModes[0], 1);
  EXPECT_TRUE(std::equal(cardInfo.begin(), cardInfo.begin() + 512, s.FwInfoTables[0].begin()));
  EXPECT_TRUE(std::equal(flashId.begin(), flashId.begin() + 512, s.FlashIdTables[0].begin()));
  // MPISP answers with the record in the second half of a double-size reply: the table takes
  // that half, and the rest of the table keeps what it held.
  EXPECT_TRUE(std::equal(s.FlashIdTables[0].begin() + 512, s.FlashIdTables[0].end(),
                         std::vector<uint8_t>(1536, 0xAA).begin()));
  // The memo shows all 2048 bytes of the table, including the 0xAA tail.
  EXPECT_EQ(view.memo[kPageReadFlashId], Dump(s.FlashIdTables[0].data(), 2048, false));
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read Flash ID successful", true}));
}

TEST_F(ReadTabTest, ReadFlashIdWithoutItsPackageShowsTheKeptBlocks) {
  sim::SimDrive& drive = AddDrive("SIMK0003");
  AppState& s = Scan();
  // Removing the package file and zeroing 3072 bytes of drive memory at 0xF400 makes the read
  // fail, and an Error message is shown. The status still reports success, and the memo shows the
  // kept table.
  fs::remove(folder / profile.firmwareRevision / "DgISP_VendorCmd.bin");
  std::vector<uint8_t> zeros(3072, 0);
  drive.PokeMemory(0xF400, zeros.data(), zeros.size());
  // Byte 18 of the kept Flash ID table is the flag written into the panel: 0x02 becomes "0x02
  // (@CheckDummyWrite)".
  s.FlashIdTables[0][18] = 0x02;
  view.panel = "PHYSICALDRIVE1\nSystem Operation Flag: 0x00\nrest";
  ReadTab(s, kPageReadFlashId, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read Flash ID successful", true}));
  EXPECT_EQ(view.memo[kPageReadFlashId], Dump(s.FlashIdTables[0].data(), 2048, false));
  EXPECT_EQ(view.panel, "PHYSICALDRIVE1\nSystem Operation Flag: 0x02 (@CheckDummyWrite)\nrest");
  ASSERT_FALSE(ui.Messages().empty());
  EXPECT_EQ(ui.Messages()[0].caption, "Error");
}

TEST_F(ReadTabTest, EraseCountListStartsAtTheFirstFblock) {
  AddDrive("SIMK0004");
  AppState& s = Scan();
  ReadTab(s, kPageEraseCount, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read erase count successful", true}));
  const std::vector<uint8_t> counts = sim::BuildEraseCounts(profile);
  // The rows are what EraseCountRows gives for the drive's record with 0x0010 as the first block,
  // so the list starts there.
  EXPECT_EQ(view.rows[kPageEraseCount], EraseCountRows(counts.data(), counts.size(), 0x0010));
  ASSERT_FALSE(view.rows[kPageEraseCount].empty());
  EXPECT_EQ(view.rows[kPageEraseCount][0][0], "0x0010");
  // 16896 bytes: the whole 33 × 512 record is dumped, count word included.
  EXPECT_EQ(view.memo[kPageEraseCount], Dump(counts.data(), 16896, false));
}

TEST_F(ReadTabTest, EraseCountSecondReadingFailingLeavesTheListEmpty) {
  sim::SimDrive& drive = AddDrive("SIMK0005");
  AppState& s = Scan();
  view.rows[kPageEraseCount] = {{"stale", "row"}};
  // The first reading succeeds; fail a transfer of the second one (each exchange: a dummy read,
  // five key reads, the command, the data phase, the read-back).
  drive.ClearLog();
  ReadTab(s, kPageEraseCount, view);
  // Half the transfers of one page read is taken as one reading, which assumes both readings make
  // the same number of transfers.
  const size_t perReading = drive.Log().size() / 2;
  ASSERT_GT(perReading, 0u);
  // Seven transfers past the first reading falls inside the second reading's first exchange, which
  // the comment above puts at nine transfers.
  drive.ArmTransferFault(static_cast<int>(perReading) + 7);
  ReadTab(s, kPageEraseCount, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read erase count successful", true}));
  // The status still reports success and the memo is filled, but the stale row is cleared and no
  // row replaces it.
  EXPECT_TRUE(view.rows[kPageEraseCount].empty());
  EXPECT_FALSE(view.memo[kPageEraseCount].empty());
}

TEST_F(ReadTabTest, FailedReadsKeepThePreviousViewsAndReportTheCode) {
  sim::SimDrive& drive = AddDrive("SIMK0006");
  AppState& s = Scan();
  ReadTab(s, kPageSmartData, view);
  ReadTab(s, kPageEraseCount, view);
  const auto smartRows = view.rows[kPageSmartData];
  const auto smartMemo = view.memo[kPageSmartData];
  const auto eraseRows = view.rows[kPageEraseCount];
  ASSERT_FALSE(smartRows.empty());

  drive.MutableFaults().vanished = true;
  ReadTab(s, kPageSmartData, view);
  auto [text, timer] = LastStatus();
  EXPECT_EQ(text.rfind("Read SMART data fail(", 0), 0u) << text;
  // The code in parentheses is the failure's own code, never 0.
  EXPECT_NE(text, "Read SMART data fail(0)");
  EXPECT_TRUE(timer);
  EXPECT_EQ(view.rows[kPageSmartData], smartRows);
  EXPECT_EQ(view.memo[kPageSmartData], smartMemo);

  ReadTab(s, kPageEraseCount, view);
  EXPECT_EQ(LastStatus().first.rfind("Read erase count fail(", 0), 0u);
  EXPECT_EQ(view.rows[kPageEraseCount], eraseRows);

  // Pages that open the device first say so and clear nothing.
  view.rows[kPageCidOption] = {{"kept"}};
  ReadTab(s, kPageCidOption, view);
  // Pages that must open the device report "Access device fail" and leave the rows and the
  // shownBoth list untouched.
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Access device fail", true}));
  EXPECT_EQ(view.rows[kPageCidOption], (std::vector<TextRow>{{"kept"}}));
  ReadTab(s, kPageHwRegister, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Access device fail", true}));
  EXPECT_TRUE(view.shownBoth.empty());
  // No device handle is left open after the failed opens.
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(ReadTabTest, CidOptionShowsTheDecodedPartOfTheReply) {
  AddDrive("SIMK0007");
  AppState& s = Scan();
  ReadTab(s, kPageCidOption, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Retrieve CID info successful", true}));
  const std::vector<uint8_t> reply = sim::BuildCidOption(profile);
  // The memo shows 128 bytes of the reply, starting at offset 32.
  EXPECT_EQ(view.memo[kPageCidOption], Dump(reply.data() + 32, 128, true));
  const auto rows = view.rows[kPageCidOption];
  ReadTab(s, kPageCidOption, view);
  // A second read gives the same rows, not twice as many, so the list is cleared before rows are
  // added.
  EXPECT_EQ(view.rows[kPageCidOption], rows);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(ReadTabTest, HwRegisterWindow) {
  AddDrive("SIMK0008");
  AppState& s = Scan();
  ReadTab(s, kPageHwRegister, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read HW register info successful", true}));
  const std::vector<uint8_t> window = sim::BuildRegisterWindow(profile);
  EXPECT_EQ(view.memo[kPageHwRegister], Dump(window.data(), 4096, true));
  // The HW register page asks for the memo and the list to be shown together, once per read.
  EXPECT_EQ(view.shownBoth, std::vector<int>{kPageHwRegister});
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(ReadTabTest, MarkBadTotalAndBypass) {
  AddDrive("SIMK0009");
  AppState& s = Scan();
  view.rows[kPageMarkBadInfo] = {{"stale"}};
  ReadTab(s, kPageMarkBadInfo, view);
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Parsing mark bad info successful", true}));
  const std::vector<uint8_t> table = sim::BuildBadBlockInfo(profile);
  // The total is the little-endian word in bytes 0 and 1 of the table.
  EXPECT_EQ(view.total, format("%d", table[0] | (table[1] << 8)));
  // The word in bytes 8 and 9, minus one, is the entry count. Entries are 16-byte records from
  // offset 16, and tlc counts those whose byte 7 is 0xFE.
  const int entries = (table[8] | (table[9] << 8)) - 1;
  int tlc = 0;
  for (int e = 1; e <= entries; ++e) tlc += table[e * 16 + 7] == 0xFE;
  EXPECT_EQ(view.rows[kPageMarkBadInfo].size(), static_cast<size_t>(entries));
  view.bypass = true;
  ReadTab(s, kPageMarkBadInfo, view);
  // With bypass checked, the 0xFE entries are left out of the list.
  EXPECT_EQ(view.rows[kPageMarkBadInfo].size(), static_cast<size_t>(entries - tlc));
}

TEST_F(ReadTabTest, MarkBadWithoutPackageFailsWithMinus123AndKeepsTheMessage) {
  sim::SimDrive& drive = AddDrive("SIMK0010");
  AppState& s = Scan();
  fs::remove(folder / profile.firmwareRevision / "DgISP_ReadBadInfo.bin");
  std::vector<uint8_t> zeros(3072, 0);
  drive.PokeMemory(0xF400, zeros.data(), zeros.size());
  view.rows[kPageMarkBadInfo] = {{"stale"}};
  ReadTab(s, kPageMarkBadInfo, view);
  // A missing package fails with -123, and no clear timer follows this status.
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read mark bad info fail(-123)", false}));
  // The stale row is cleared even though the read failed.
  EXPECT_TRUE(view.rows[kPageMarkBadInfo].empty());
}

TEST_F(ReadTabTest, ErrorLogIsShownWhateverTheResult) {
  sim::SimDrive& drive = AddDrive("SIMK0011");
  AppState& s = Scan();
  ReadTab(s, kPageErrorLog, view);
  const std::vector<uint8_t> log = sim::BuildErrorLog(profile);
  EXPECT_EQ(view.memo[kPageErrorLog], Dump(log.data(), 512, true));
  // A good reply fills the memo with a 512-byte dump and the list with 6 rows.
  ASSERT_EQ(view.rows[kPageErrorLog].size(), 6u);

  drive.MutableFaults().vanished = true;
  ReadTab(s, kPageErrorLog, view);
  // Reading the error log reports success even when the drive has vanished.
  EXPECT_EQ(LastStatus(), (std::pair<std::string, bool>{"Read error log successful", true}));
  // A failed read shows zero counters rather than leftovers of an earlier reply.
  std::vector<uint8_t> zeros(512, 0);
  EXPECT_EQ(view.memo[kPageErrorLog], Dump(zeros.data(), 512, true));
}

}  // namespace
}  // namespace talvo::core
