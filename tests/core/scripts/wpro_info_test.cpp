// WPRO information on the simulated drive: the block search, its folder and index, the type
// search with record stepping, and the folder reset that must never follow a link out.
#include "core/scripts/wpro_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/decode/hex_dump_view.h"
#include "core/scripts/scripts_rig.h"
#include "core/util/file_io.h"
#include "core/util/format.h"
#include "sim/firmware/wpro_records.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Records every call the WPRO code makes on its view so tests can compare captions, blocks,
// records, texts and hex afterwards. RawChecked hands back whatever SetRaw stored last. The
// defaults (rawEnabled true, both selections -1) differ from what the code sets, so a test can
// tell whether a call happened at all.
class CapturedWproView : public core::WproView {
 public:
  void SetSearchCaption(const std::string& text) override { captions.push_back(text); }
  void ShowIndexSection(bool visible) override { sectionVisible = visible; }
  void SetIndexSectionCaption(const std::string& text) override { sectionCaption = text; }
  void ClearBlocks() override { blocks.clear(); }
  void AddBlock(const std::string& text) override { blocks.push_back(text); }
  void SelectBlock(int index) override { selectedBlock = index; }
  void SetRecords(const std::vector<std::string>& items, int selected) override {
    records = items;
    selectedRecord = selected;
  }
  void SetRecordText(const std::string& text) override { recordText = text; }
  void SetResultText(const std::string& text) override { resultText = text; }
  bool RawChecked() override { return rawChecked; }
  void SetRaw(bool enabled, bool checked) override {
    rawEnabled = enabled;
    rawChecked = checked;
  }
  void SetHexView(const std::string& text) override { hex = text; }
  void SetListColumns(const std::vector<std::string>& c) override { columns = c; }
  void ClearList() override { rows.clear(); }
  // Appends rather than replaces: rows from several AddRows calls pile up until ClearList empties
  // them.
  void AddRows(const std::vector<core::TextRow>& more) override {
    rows.insert(rows.end(), more.begin(), more.end());
  }

  std::vector<std::string> captions, blocks, records, columns;
  std::vector<core::TextRow> rows;
  std::string sectionCaption, recordText, resultText, hex;
  bool sectionVisible = false, rawEnabled = true, rawChecked = false;
  int selectedBlock = -1, selectedRecord = -1;
};

// Builds a ScriptsRig for the given profile and loads the WPRO script in the constructor, so
// session.types is filled before any test step. A failed load is only a non-fatal expectation, so
// the test still runs.
struct WproRig {
  explicit WproRig(const sim::DriveProfile& p = testing::HealthyDrive()) : rig(p) {
    EXPECT_TRUE(core::LoadWproScript(*rig.state, session));
  }
  void Search() {
    // A fresh PlainDumpTab over the rig state is built for each search and lives only for that
    // call.
    core::PlainDumpTab tab(*rig.state);
    core::SearchWproBlocks(*rig.state, session, tab, view);
  }
  // Index of the first type with that exact name, or -1 when none matches; callers assert it is
  // not negative before using it.
  int Type(const std::string& name) const {
    for (size_t i = 0; i < session.types.size(); ++i) {
      if (session.types[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  // The WPROBuff folder under the rig's home, where the block search writes WPROInfo.ini and one
  // DPS copy per block.
  std::string Buff() const { return rig.home.Path() + "/WPROBuff"; }

  testing::ScriptsRig rig;
  core::WproSession session;
  CapturedWproView view;
};

TEST(WproSearch, BlocksListedInKeyOrderAndTheLastSelected) {
  struct Case {
    std::vector<uint32_t> keys;  // of blocks 0x0C, 0x0D, 0x0E
    std::vector<std::string> listed;
    std::vector<std::string> sn;
  } cases[] = {
      {{5, 2, 9}, {"0x000D", "0x000C", "0x000E"}, {"0x0002", "0x0005", "0x0009"}},
      // Equal keys may change places: 5 (A), 5 (B), 3 are listed 3, B, A.
      {{5, 5, 3}, {"0x000E", "0x000D", "0x000C"}, {"0x0003", "0x0005", "0x0005"}},
  };
  // Each case gives blocks 0x0C, 0x0D and 0x0E the listed keys and expects them listed by
  // ascending key. The second case shows equal keys need not keep their order: both 5s come out as
  // 0x0D before 0x0C. The last listed block (index 2) is selected, and currentBlock is its hex
  // name parsed, e.g. "0x000E" gives 14.
  for (const Case& c : cases) {
    sim::DriveProfile p = testing::HealthyDrive();
    p.wproKeys = c.keys;
    WproRig w(p);
    w.Search();
    EXPECT_EQ(w.view.blocks, c.listed);
    EXPECT_EQ(w.view.selectedBlock, 2);
    EXPECT_TRUE(w.session.BlocksFound);
    EXPECT_EQ(w.session.currentBlock, std::stoi(c.listed.back(), nullptr, 16));
    EXPECT_TRUE(w.view.sectionVisible);
    EXPECT_EQ(w.view.sectionCaption, "WPRO Block (" + c.listed.back() + "):");
    EXPECT_EQ(w.rig.ui.status, "Dump DPS Sucess");
    EXPECT_EQ(w.view.captions.back(), "Search WPRO Block");
    // The first caption shows progress on the first of three blocks; the last one restores the
    // plain caption.
    EXPECT_EQ(w.view.captions[0], "Search WPRO Block(1/3)");

    // The [Setting] section holds the count and the Block_i names in listed order. Each Block_i
    // section holds SN (the key as four hex digits) and the path of that block's copy, named from
    // the list index and the block's hex name.
    const auto info = core::IniFile::Load(w.Buff() + "/WPROInfo.ini");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->ReadString("Setting", "WPROCnt"), "3");
    for (int i = 0; i < 3; ++i) {
      const std::string key = "Block_" + std::to_string(i);
      EXPECT_EQ(info->ReadString("Setting", key), c.listed[i]);
      EXPECT_EQ(info->ReadString(key, "SN"), c.sn[i]);
      const std::string copy = info->ReadString(key, "DPSFilePath");
      EXPECT_EQ(copy, w.Buff() + "/TempDPS_ID" + std::to_string(i) + "_BK" + c.listed[i] + ".bin");
      // Each copy holds the DPS records of its own block only.
      std::vector<uint8_t> bytes;
      ASSERT_EQ(core::ReadWholeFile(copy, 1 << 26, bytes), "");
      ASSERT_GT(bytes.size(), 0u);
      // Walks the copy one 64-byte record at a time; bytes 2 and 3, little-endian, must give the
      // block number, e.g. block 0x000D needs byte 2 = 0x0D and byte 3 = 0x00.
      for (size_t at = 0; at < bytes.size(); at += 64) {
        ASSERT_EQ(bytes[at + 2] | bytes[at + 3] << 8, std::stoi(c.listed[i], nullptr, 16));
      }
    }
    // After the search the session points at the copy of the last listed block, the selected one.
    EXPECT_EQ(w.session.currentDpsFile, info->ReadString("Block_2", "DPSFilePath"));
  }
}

TEST(WproSearch, TypeSearchShowsTheLastPageAndStepsThroughRecords) {
  WproRig w;
  w.Search();
  const int log = w.Type("System Log");
  ASSERT_GE(log, 0);
  // The script gives this type a data length of 0 before any search.
  EXPECT_EQ(w.session.types[log].dataLengthSec, 0);
  core::SearchWproInfo(*w.rig.state, w.session, w.view, log, false);
  ASSERT_EQ(w.session.records.size(), 3u);  // three copies of the log in the newest block
  EXPECT_EQ(w.view.selectedRecord, 2);
  EXPECT_EQ(w.view.recordText, "3/3");
  const auto& p = w.rig.drive->Profile();
  // The expected address comes from the simulator's own helper, using the profile and the NAND's
  // CE and plane counts.
  const sim::NandAddress newest =
      sim::NewestSystemLog(p, w.rig.Nand().Ces(), w.rig.Nand().Planes());
  EXPECT_EQ(w.view.resultText,
            core::format("BK:0x%04X \nCH:0x00 \nCE:0x%02X \nPN:0x%02X \nPG:0x%02X", newest.block,
                         newest.ce, newest.plane, newest.page));
  EXPECT_EQ(w.rig.ui.status, "Read Information PASS");
  // Card byte 0x43 gives the sectors per plane page. Once the type has been searched, its length
  // of 0 has been replaced by this value.
  const int planeSectors = w.rig.Card()[0x43];
  EXPECT_EQ(w.session.types[log].dataLengthSec, planeSectors);  // 0 became the page size
  // The hex view is the page as the drive holds it, data and spare.
  std::vector<uint8_t> page((planeSectors + 1) * 512);
  ASSERT_TRUE(w.rig.Nand().Read(newest.block, newest.page,
                                static_cast<uint16_t>(newest.plane << 8 | newest.ce << 4), 0x35,
                                planeSectors + 1, page.data()));
  EXPECT_EQ(w.view.hex, core::HexDumpText(page));
  EXPECT_EQ(w.view.columns, (std::vector<std::string>{"Item", "Description"}));
  ASSERT_FALSE(w.view.rows.empty());
  EXPECT_EQ(w.view.rows[0], (core::TextRow{"Signature", "SYSLOG"}));
  EXPECT_TRUE(w.view.rawEnabled);

  // Up shows the copy before; up at the first stays there; down at the last stays there.
  struct Step {
    bool up;
    int selected;
  } steps[] = {{true, 1}, {true, 0}, {true, 0}, {false, 1}, {false, 2}, {false, 2}};
  for (const Step& s : steps) {
    core::StepWproRecord(*w.rig.state, w.session, w.view, log, s.up);
    EXPECT_EQ(w.session.selectedRecord, s.selected);
    EXPECT_EQ(w.view.recordText, std::to_string(s.selected + 1) + "/3");
  }
  // The first copy lies on the first CE and plane.
  core::StepWproRecord(*w.rig.state, w.session, w.view, log, true);
  core::StepWproRecord(*w.rig.state, w.session, w.view, log, true);
  EXPECT_EQ(w.view.resultText, core::format("BK:0x%04X \nCH:0x00 \nCE:0x00 \nPN:0x00 \nPG:0x%02X",
                                            newest.block, sim::kWproFirstLogPage));

  // SMART pages are decoded as SMART data into four columns.
  core::SearchWproInfo(*w.rig.state, w.session, w.view, w.Type("SMART Table"), false);
  EXPECT_EQ(w.view.columns.size(), 4u);
  EXPECT_FALSE(w.view.rows.empty());
}

// Without a prior block search, the info search disables the raw box, checks it, and sends no
// command to the drive.
TEST(WproSearch, NothingWithoutASearchAndUnknownTypes) {
  WproRig w;
  core::SearchWproInfo(*w.rig.state, w.session, w.view, 0, false);
  EXPECT_FALSE(w.view.rawEnabled);
  EXPECT_TRUE(w.view.rawChecked);
  EXPECT_EQ(w.rig.CommandWrites(), 0);

  w.Search();
  // Adds a type whose ID the drive holds no record of; the search then reports N/A, the not-found
  // status and a 0/0 record count.
  w.session.types.push_back({"Nothing", 0x77, 1, "Unknow", 0});
  core::SearchWproInfo(*w.rig.state, w.session, w.view,
                       static_cast<int>(w.session.types.size()) - 1, false);
  EXPECT_EQ(w.view.resultText, "N/A");
  EXPECT_EQ(w.rig.ui.status, "Can't find out this type ID");
  EXPECT_EQ(w.view.recordText, "0/0");
}

// The block search clears WPROBuff first. Links inside it are removed as links, the stale
// subfolder goes, and the files the links point to stay untouched.
TEST(WproBuff, APlantedLinkIsRemovedWithoutTouchingItsTarget) {
  WproRig w;
  // Outside the folder: a file and a folder with a file, each reached by a link inside it.
  const fs::path outside = fs::path(w.rig.home.Path()) / "outside";
  fs::create_directories(outside / "dir");
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(outside / "dir" / "inner.txt") << "inner";
  fs::create_directories(w.Buff() + "/old");
  std::ofstream(w.Buff() + "/old/stale.bin") << "stale";
  fs::create_symlink(outside / "keep.txt", w.Buff() + "/link_to_file");
  fs::create_directory_symlink(outside / "dir", w.Buff() + "/link_to_dir");

  w.Search();
  EXPECT_TRUE(w.session.BlocksFound);
  // symlink_status inspects the link itself, so these checks pass only if the link entries are
  // gone, whatever their targets hold.
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.Buff() + "/link_to_file")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.Buff() + "/link_to_dir")));
  EXPECT_FALSE(fs::exists(w.Buff() + "/old"));
  std::string text;
  EXPECT_EQ(core::ReadWholeFile((outside / "keep.txt").string(), 100, text), "");
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(core::ReadWholeFile((outside / "dir" / "inner.txt").string(), 100, text), "");
  EXPECT_EQ(text, "inner");

  // A link at the folder's own name is replaced by a folder; its target keeps its content.
  fs::remove_all(w.Buff());
  fs::create_directory_symlink(outside / "dir", w.Buff());
  ASSERT_TRUE(core::ResetWproBuff(w.Buff()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(w.Buff())));
  EXPECT_TRUE(fs::exists(outside / "dir" / "inner.txt"));
}

// TotalUnitItemNum declares two items while only Item_0 exists. The missing one is still returned,
// with "Unknow" as its name and decode file. ItemTypeIndexID "0x2" is read as hex and gives 2.
TEST(WproScript, ReadsTypesAndAsksWhenMissing) {
  const auto types = core::ParseWproScript(core::IniFile::Parse(
      "[Setting]\nTotalUnitItemNum=2\n[Item_0]\nItemDesc=Log\nItemTypeIndexID=0x2\n"
      "ItemDataLengthSec=3\nItemRawDataParsingFile=L.ini\nItemDataParsingType=1\n"));
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, "Log");
  EXPECT_EQ(types[0].typeId, 2);
  EXPECT_EQ(types[0].dataLengthSec, 3);
  EXPECT_EQ(types[0].decodeFile, "L.ini");
  EXPECT_EQ(types[0].parsingType, 1);
  EXPECT_EQ(types[1].name, "Unknow");
  EXPECT_EQ(types[1].decodeFile, "Unknow");

  // A FlashRig home has no WPRO_Tool.ini. Loading fails with exactly one message, whose caption is
  // the full path it looked for.
  testing::FlashRig rig;
  core::WproSession session;
  EXPECT_FALSE(core::LoadWproScript(*rig.state, session));
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  EXPECT_EQ(rig.ui.Messages()[0].text, "Can't find out <WPRO_Tool.ini> file?");
  EXPECT_EQ(rig.ui.Messages()[0].caption, rig.home.Path() + "/WPRO/WPRO_Tool.ini");
}

}  // namespace
}  // namespace talvo
