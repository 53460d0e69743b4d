// The fixed-column text tables and the single-page saves, on hand-made rows.
#include "core/report/page_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../flash/flash_rig.h"
#include "core/report/page_json.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

using testing::FlashFolder;
using testing::ScriptedUi;

// Binary mode keeps the \r\n line ends the tables are compared with.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageText, SmartRowsUnderTheirHeader) {
  const std::string text = SmartDataText(
      {{"0x09 Power-On Hours", "100", "100", "0x0000000004D2"}, {"0xC2 Temperature", "64"}});
  // Current and Worst are 12 wide. Raw data pads to 18 in rows but to 10 in the header, and
  // missing trailing cells become blanks: after 64 come 10 + 12 + 18 = 40 spaces.
  EXPECT_EQ(text,
            "ID Item                                                Current     Worst       "
            "Raw data  \r\n"
            "0x09 Power-On Hours                                    100         100         "
            "0x0000000004D2    \r\n"
            "0xC2 Temperature                                       64                      "
            "                  \r\n");
}

TEST(PageText, IdentifyRowWithoutCaptionIsIndentedByEight) {
  const std::string text = IdentifyTableText({{"Model Number", "TALVO SIM"}, {"", "continued"}});
  const std::string value80 = std::string("TALVO SIM") + std::string(71, ' ');
  // The caption pads to 70 (12 + 58), then two spaces, then the value pads to 80. A row without a
  // caption is only indented by 8, with no caption column.
  EXPECT_EQ(text, "Model Number" + std::string(58, ' ') + "  " + value80 + "\r\n" + "        " +
                      "continued" + std::string(71, ' ') + "\r\n");
}

TEST(PageText, MarkBadCountHeaderAndRows) {
  const std::string text =
      MarkBadInfoText({{"0x0123", "0x0045", "Program Fail", "2", "1", "0", "17", "2/0", "45C"}});
  // Columns are 13, 12, 18, 23, 11, 11, 15, 25 and 14 wide; the header's last title has no
  // padding. With an empty list the count reads 0 in the same 27-character line.
  EXPECT_EQ(
      text,
      "Total MarkBad Count:1    \r\n"
      "Block        Page        Fail Reason       Intlv ref.CE(Log)      Channel    Plane      "
      "Erase Count    Intlv ref.CE(Phy)/Die    Temperature\r\n"
      "0x0123       0x0045      Program Fail      2                      1          0          "
      "17             2/0                      45C           \r\n");
  EXPECT_EQ(MarkBadInfoText({}).substr(0, 27), "Total MarkBad Count:0    \r\n");
}

TEST(PageText, HwRegisterRowsWithAndWithoutCaption) {
  const std::string text = HwRegisterText({{"CPU Clock", "0x0A"}, {"", "bit 3 set"}});
  // Caption pads to 50 and value to 80. A captionless row is indented 52, 50 + 2, so its value
  // stays under the value column.
  EXPECT_EQ(text, "CPU Clock" + std::string(41, ' ') + "  " + "0x0A" + std::string(76, ' ') +
                      "\r\n" + std::string(52, ' ') + "bit 3 set" + std::string(71, ' ') + "\r\n");
}

TEST(PageText, FfuTableIsFramedByDashLines) {
  const std::string dashes = std::string(124, '-') + "\r\n";
  const std::string text = FfuInfoText(
      {{"0x0010", "03", "00", "01", "Pass", "Normal", "120", "35", "FW200", "FW100", "None"}});
  // Each row is framed by lines of 124 dashes; the last cell, None, pads to 20.
  EXPECT_EQ(text,
            "Block    Page    Intlv    Plane    Result    Mode    PwrOnHour    PwrOnCnt    "
            "NewVersion    OldVersion    Fail Reason\r\n" +
                dashes +
                "0x0010   03      00       01       Pass      Normal  120          35          "
                "FW200         FW100         None                \r\n" +
                dashes);
}

TEST(PageText, BadBlockGridAndList) {
  DiagnosisCells cells{};
  // The cells are indexed [row][column] with index 1 as CE0 and CH0, so cells[8][4] lands under
  // CH3 in the CE7 row.
  for (int c = 1; c <= 8; ++c) cells[1][c] = std::to_string(c);
  cells[8][4] = "12345";
  const std::string grid = BadBlockGridText(cells);
  // Header is 6 spaces, then eight 8-wide columns with the last CH7 unpadded: 6 + 56 + 3 + 2 = 67
  // characters.
  EXPECT_EQ(grid.substr(0, 67),
            "      CH0     CH1     CH2     CH3     CH4     CH5     CH6     CH7\r\n");
  EXPECT_NE(grid.find("CE0    1       2       3       4       5       6       7       8      \r\n"),
            std::string::npos);
  EXPECT_NE(grid.find("CE7                            12345                                  \r\n"),
            std::string::npos);
  EXPECT_EQ(BadBlockListText({{"1", "0x0021", "0", "1", "0", "0"}}),
            "NO      FBlock        CH     CE    Plane    Die\r\n"
            "1       0x0021         0      1        0      0      \r\n");
}

TEST(PageText, WproRowsAndMemoLines) {
  // The key pads to 50; each later cell gets a leading space and pads to 50 behind it.
  EXPECT_EQ(WproDataText({{"Key", "A", "B"}}), "Key" + std::string(47, ' ') + " A" +
                                                   std::string(49, ' ') + " B" +
                                                   std::string(49, ' ') + "\r\n");
  // Empty memo lines are kept as blank lines.
  EXPECT_EQ(MemoText({"one", "", "three"}), "one\r\n\r\nthree\r\n");
}

// Empty memos, a page without a text save, and pages 20 and 24 with a hidden list all give no
// part. The DBS/DPS text is the index lines, then the memo lines.
TEST(PageText, PagesThatSaveOnlyWhatTheyShow) {
  PageShown empty;
  EXPECT_FALSE(PageTextPart(6, empty));   // Chunk ECC with an empty memo
  EXPECT_FALSE(PageTextPart(9, empty));   // DBS/DPS with an empty memo
  EXPECT_FALSE(PageTextPart(22, empty));  // SSD Diagnosis with an empty memo
  EXPECT_FALSE(PageTextPart(0, empty));   // Read Flash ID has no text save
  PageShown hidden;
  hidden.listVisible = false;
  hidden.scriptName = "Read";
  EXPECT_FALSE(PageTextPart(20, hidden));
  EXPECT_FALSE(PageTextPart(24, hidden));
  PageShown dps;
  dps.dpsIndex = {"Index"};
  dps.memo = {"Dump"};
  EXPECT_EQ(PageTextPart(9, dps)->text, "Index\r\nDump\r\n");
  EXPECT_EQ(PageTextPart(9, dps)->name, "DBSDPS");
}

// Names are reduced to a single file name: separators and control characters become _, and a
// leading dot becomes _. A bare "." or ".." becomes "_", as does an empty name, while spaces stay.
TEST(SafeFileName, StaysAPlainNameInItsFolder) {
  const struct {
    std::string in, out;
  } cases[] = {{"../x", "__x"},
               {"a/b", "a_b"},
               {"a\\b", "a_b"},
               {"..", "_"},
               {".", "_"},
               {"", "_"},
               {".hidden", "_hidden"},
               {"bad\x01name", "bad_name"},
               {"FA Cmd 1", "FA Cmd 1"}};
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
}

// A person who accepts the proposed name in a folder of their choice.
class AcceptInFolder : public ScriptedUi {
 public:
  explicit AcceptInFolder(std::string folder) : folder_(std::move(folder)) {}
  bool SaveFileDialog(const std::string& filter, std::string& path) override {
    proposed.push_back(path);
    filters.push_back(filter);
    path = folder_ + "/" + path;
    return true;
  }
  std::vector<std::string> proposed, filters;

 private:
  std::string folder_;
};

struct SaveRig {
  // home is declared before ui, so its path exists when ui is built from it. The chosen folder is
  // created before AppState.
  SaveRig() : ui(home.Path() + "/chosen") {
    std::filesystem::create_directories(home.Path() + "/chosen");
    state = std::make_unique<AppState>(platform, ui, home.Path());
  }
  FlashFolder home;
  sim::SimPlatform platform;
  AcceptInFolder ui;
  std::unique_ptr<AppState> state;
};

TEST(SaveTab, ScriptNamedCommandSavesInsideTheChosenFolder) {
  SaveRig rig;
  // Two sectors mean the first 1024 bytes are saved, filled as i * 7 modulo 256.
  for (size_t i = 0; i < 1024; ++i) rig.state->FlashPageBuffer[i] = static_cast<uint8_t>(i * 7);
  PageShown fa;
  fa.scriptName = "../x";
  fa.sectors = 2;
  const auto written = SaveTabToBinFile(*rig.state, 20, fa);
  // The unsafe "../x" is offered as "__x" and gets .bin added, so nothing lands in home/x or
  // above.
  ASSERT_EQ(rig.ui.proposed, std::vector<std::string>{"__x"});
  EXPECT_EQ(rig.ui.filters, std::vector<std::string>{"bin|*.bin"});
  const std::string inside = rig.home.Path() + "/chosen/__x.bin";
  ASSERT_EQ(written, std::vector<std::string>{inside});
  EXPECT_EQ(Slurp(inside),
            std::string(reinterpret_cast<const char*>(rig.state->FlashPageBuffer.data()), 1024));
  EXPECT_FALSE(std::filesystem::exists(rig.home.Path() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(rig.home.Path() + "/x.bin"));

  // The text save of the same command keeps to the folder as well.
  fa.rows = {{"Status", "0x00"}};
  SaveTabToTxtFile(*rig.state, 20, fa);
  // The row uses the 50/80 caption and value layout with two spaces between.
  EXPECT_EQ(Slurp(rig.home.Path() + "/chosen/__x.txt"),
            "Status" + std::string(44, ' ') + "  0x00" + std::string(76, ' ') + "\r\n");
}

TEST(SaveTab, NothingToSaveShowsNoDialog) {
  SaveRig rig;
  PageShown fa;
  fa.scriptName = "Read";
  // Page 20 with zero sectors, page 24 without a WPRO type, and page 13, which has no binary save,
  // never open a dialog.
  fa.sectors = 0;  // "Data Length (Unit:Sec)" of 0: no dialog
  EXPECT_TRUE(SaveTabToBinFile(*rig.state, 20, fa).empty());
  PageShown wpro;  // no WPRO type selected
  wpro.sectors = 4;
  EXPECT_TRUE(SaveTabToBinFile(*rig.state, 24, wpro).empty());
  EXPECT_TRUE(SaveTabToBinFile(*rig.state, 13, {}).empty());  // a page without a binary save
  EXPECT_TRUE(rig.ui.proposed.empty());
}

TEST(SaveTab, FlashPageAsksForDataThenSpare) {
  SaveRig rig;
  // Each 512-byte sector holds its own index, so the spare file's all-0x04 content shows it comes
  // from the fifth sector, right after the four data sectors.
  for (size_t i = 0; i < 5 * 512; ++i)
    rig.state->FlashPageBuffer[i] = static_cast<uint8_t>(i / 512);
  PageShown flash;
  flash.sectors = 4;
  const auto written = SaveTabToBinFile(*rig.state, 7, flash);
  EXPECT_EQ(rig.ui.proposed, (std::vector<std::string>{"FlashData", "FlashDataSpare"}));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(Slurp(written[0]).size(), 4u * 512);
  EXPECT_EQ(Slurp(written[1]), std::string(512, '\x04'));
}

TEST(SaveTab, FullDiskIsReportedNotSaved) {
  SaveRig rig;
  PageShown shown;
  std::vector<std::string> written;
  {
    // The limit caps written files at 100 bytes for this scope only, so the 4096-byte save fails.
    test::ScopedFileSizeLimit limit(100);
    written = SaveTabToBinFile(*rig.state, 18, shown);  // 4096 bytes
  }
  // A failed write yields no path, a single Error box, and no status text claiming Saved.
  EXPECT_TRUE(written.empty());
  const auto boxes = rig.ui.Messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error");
  for (const std::string& s : rig.ui.StatusTexts()) EXPECT_EQ(s.find("Saved"), std::string::npos);
}

TEST(PageJson, ListsAsRowsMemosAsLines) {
  PageShown list;
  list.rows = {{"a", "b"}, {"c"}};
  // List rows become arrays, and ragged rows keep their own length. Memo lines become strings, and
  // TextLinesJson splits on \r\n without a trailing empty entry.
  EXPECT_EQ(PageJson(2, list), nlohmann::json::parse(R"([["a","b"],["c"]])"));
  PageShown memo;
  memo.memo = {"line 1", "line 2"};
  EXPECT_EQ(PageJson(0, memo), nlohmann::json::parse(R"(["line 1","line 2"])"));
  EXPECT_EQ(TextLinesJson("x\r\ny\r\n"), nlohmann::json::parse(R"(["x","y"])"));
}

}  // namespace
}  // namespace talvo::core
