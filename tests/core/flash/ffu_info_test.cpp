// Read FFU Info: the record texts and colours on hand-made records, and the two searches against
// the simulated drive's WPRO block and FFU log pages.
#include "core/flash/ffu_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/flash/sys_block.h"
#include "core/util/format.h"
#include "flash_rig.h"
#include "sim/firmware/ffu_rdt.h"
#include "sim/firmware_records.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SmallDrive;

// The reason texts as the firmware's log defines them.
const std::map<uint8_t, std::string> kReasons = {{0x00, "Pass"},
                                                 {0x10, "NotSupportDmaMode"},
                                                 {0x20, "NotBlockCntZero"},
                                                 {0x30, "BinSizeMismatch"},
                                                 {0x40, "LengthWrong"},
                                                 {0x50, "BinOverSize"},
                                                 {0x60, "VerMismatch"},
                                                 {0x70, "SataErr"},
                                                 {0x80, "ChksumErr"},
                                                 {0x90, "NotSupportMode"}};

TEST(FfuInfo, ReasonTexts) {
  for (int code = 0; code < 256; ++code) {
    auto it = kReasons.find(static_cast<uint8_t>(code));
    EXPECT_EQ(FfuFailReasonText(static_cast<uint8_t>(code)),
              it == kReasons.end() ? std::string("Unknow") : it->second)
        << code;
  }
}

TEST(FfuInfo, VersionBytesAreSwappedBackPerWord) {
  struct Case {
    const char* stored;  // 8 bytes in storage order
    const char* shown;
  };
  for (const Case& c : {Case{"1A2B3C4D", "A1B2C3D4"}, Case{"ISFM1W00", "SIMFW100"},
                        Case{"2VX\0"
                             "ABCD",
                             "V2"}}) {
    EXPECT_EQ(FfuVersionText(reinterpret_cast<const uint8_t*>(c.stored)), c.shown) << c.shown;
  }
}

// A record page by hand: count, then 32-byte records from byte 16.
std::vector<uint8_t> Page(uint32_t count, size_t bytes) {
  std::vector<uint8_t> p(bytes, 0);
  p[0] = count & 0xFF;
  p[1] = (count >> 8) & 0xFF;
  p[2] = (count >> 16) & 0xFF;
  p[3] = count >> 24;
  return p;
}

TEST(FfuInfo, RecordRows) {
  std::vector<uint8_t> page = Page(2, 512);
  uint8_t* r0 = page.data() + 16;
  std::memcpy(r0, "1A2B3C4D", 8);
  std::memcpy(r0 + 8, "ISFM0W09", 8);
  r0[16] = 0x39;  // 12345 hours
  r0[17] = 0x30;
  r0[20] = 7;
  r0[24] = 0x0E;
  r0[25] = 1;
  uint8_t* r1 = page.data() + 48;
  std::memcpy(r1, "1A2B3C4D", 8);  // a failed attempt shows no versions
  r1[16] = 0xFF;                   // -1 as a signed 32-bit value
  r1[17] = r1[18] = r1[19] = 0xFF;
  r1[24] = 0x07;
  r1[25] = 0;
  r1[26] = 0x70;
  RowList rows;
  ListFfuRecords(page.data(), page.size(), FfuPageAt{0x0E, 8, 1, 3}, rows);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0], (TextRow{"0x000E", "08", "01", "03", "PASS", "0E", "12345", "7",
                                   "A1B2C3D4", "SIMFW090", ""}));
  EXPECT_EQ(rows.rows[1],
            (TextRow{"-", "-", "-", "-", "FAIL", "07", "-1", "0", "", "", "SataErr"}));
}

TEST(FfuInfo, CountIsBoundByThePage) {
  struct Case {
    uint32_t count;
    size_t bytes;
    size_t rows;
  };
  // 16 + 32 x 15 = 496: fifteen records fit in 512 bytes, a sixteenth would cross the end.
  for (const Case& c : {Case{0, 512, 0}, Case{3, 512, 3}, Case{15, 512, 15}, Case{16, 512, 15},
                        Case{0xFFFFFFFF, 512, 15}, Case{5, 10, 0}}) {
    std::vector<uint8_t> page = Page(c.count, std::max<size_t>(c.bytes, 4));
    RowList rows;
    ListFfuRecords(page.data(), c.bytes, FfuPageAt{}, rows);
    EXPECT_EQ(rows.rows.size(), c.rows) << c.count << " in " << c.bytes;
  }
}

TEST(FfuInfo, RowColours) {
  TextRow pass(11), fail(11);
  pass[4] = "PASS";
  fail[4] = "FAIL";
  struct Case {
    const TextRow* row;
    bool last;
    uint32_t text;
    std::optional<uint32_t> background;
  };
  for (const Case& c :
       {Case{&pass, false, 0x0000FF, std::nullopt}, Case{&pass, true, 0x0000FF, 0xDFFFDF},
        Case{&fail, false, 0xFF0000, std::nullopt}, Case{&fail, true, 0xFF0000, std::nullopt}}) {
    const FfuItemColours got = DrawFfuItem(*c.row, c.last);
    EXPECT_EQ(got.text, c.text) << (*c.row)[4] << c.last;
    EXPECT_EQ(got.background, c.background) << (*c.row)[4] << c.last;
  }
}

// A Ui whose Cancel button is pressed once `when` holds.
class CancellingUi : public testing::ScriptedUi {
 public:
  std::function<bool()> when = [] { return false; };
  bool StopRequested() override {
    testing::ScriptedUi::StopRequested();
    return when();
  }
};

struct FfuRig : FlashRig {
  explicit FfuRig(const sim::DriveProfile& p = SmallDrive(), bool packages = true)
      : FlashRig(p, packages) {}
  uint16_t FfuBlock() {
    uint16_t b = 0;
    EXPECT_TRUE(sim::FfuBlock(drive->Profile(), b));
    return b;
  }
  size_t DataBytes() { return size_t{Card()[0x43]} * 512; }
};

TEST(FfuInfo, ListsTheNewestPageOfTheTopWproBlock) {
  FfuRig rig;
  RowList rows;
  const FfuInfoResult r = ReadFfuInfo(*rig.state, rows);
  EXPECT_TRUE(r.Succeeded());
  const auto& records = rig.drive->Profile().ffuRecords;
  ASSERT_EQ(rows.rows.size(), records.size());
  // The first row names where the page lies: the last CE of the newest page, the last plane.
  const uint8_t lastCe = static_cast<uint8_t>(sim::GeometryOf(rig.drive->Profile()).ces - 1);
  EXPECT_EQ(rows.rows[0][0], format("0x%04X", rig.FfuBlock()));
  EXPECT_EQ(rows.rows[0][1], format("%02d", sim::kSimFfuPage));
  EXPECT_EQ(rows.rows[0][2], format("%02d", lastCe));
  EXPECT_EQ(rows.rows[0][3], format("%02d", rig.Card()[0x13] - 1));
  for (size_t k = 0; k < records.size(); ++k) {
    const sim::SimFfuRecord& s = records[k];
    const TextRow& row = rows.rows[k];
    if (k > 0) {
      EXPECT_EQ(TextRow(row.begin(), row.begin() + 4), TextRow(4, "-")) << k;
    }
    EXPECT_EQ(row[4], s.result == 1 ? "PASS" : "FAIL") << k;
    EXPECT_EQ(row[5], format("%02X", s.mode)) << k;
    EXPECT_EQ(row[6], std::to_string(s.powerOnHours)) << k;
    EXPECT_EQ(row[7], std::to_string(s.powerOnCount)) << k;
    EXPECT_EQ(row[8], s.result == 1 ? s.newVersion : "") << k;
    EXPECT_EQ(row[9], s.result == 1 ? s.oldVersion : "") << k;
    const auto reason = kReasons.find(s.reason);
    EXPECT_EQ(row[10], s.result == 1              ? ""
                       : reason == kReasons.end() ? "Unknow"
                                                  : reason->second)
        << k;
  }
  // The page is kept whole in ResultBuffer, spare sector included.
  const auto page = sim::BuildFfuPage(records, rig.DataBytes());
  EXPECT_TRUE(std::equal(page.begin(), page.end(), rig.state->ResultBuffer.begin()));
  EXPECT_EQ(rig.state->ResultBuffer[rig.DataBytes()], sim::kSpareFfuPage);
  EXPECT_EQ(rig.ui.status, "Dump FFU Info successful");
  EXPECT_TRUE(rig.ui.Messages().empty());
  // Both searches told where they were.
  const auto texts = rig.ui.StatusTexts();
  const int start = CardU16(rig.Card(), kCardSystemAreaLastFblock);
  EXPECT_NE(std::find(texts.begin(), texts.end(), format("Find Wpro Block:%d/%d", start, start)),
            texts.end());
  const int last = CardU16(rig.Card(), kCardPagesPerBlock) / 3 - 1;
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), format("Find FFU Page:%d/%d", sim::kSimFfuPage, last)),
      texts.end());
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::BeginLong).size(), 1u);
  EXPECT_EQ(rig.ui.Calls(testing::UiCall::EndLong).size(), 1u);
}

TEST(FfuInfo, DriveLogs) {
  struct Case {
    const char* name;
    std::function<void(sim::DriveProfile&)> setup;
    std::vector<TextRow> rows;  // the Result, Fail Reason and New Version columns
    const char* message;        // "" = none
    bool success;
  };
  const std::vector<Case> cases = {
      {"NoFfuPage",
       [](sim::DriveProfile& p) { p.ffuPage = false; },
       {},
       "Can't find out FFU info!",
       false},
      {"NoWproBlock",
       [](sim::DriveProfile& p) { p.wproKeys.clear(); },
       {},
       "Can't find out FFU info!",
       false},
      {"CountZero", [](sim::DriveProfile& p) { p.ffuRecords.clear(); }, {}, "", true},
      {"SwappedVersionAndSataError",
       [](sim::DriveProfile& p) {
         p.ffuRecords = {{"A1B2C3D4", "SIMFW100", 1, 1, 0x0E, 1, 0},
                         {"SIMFW101", "A1B2C3D4", 2, 2, 0x07, 0, 0x70}};
       },
       {{"PASS", "", "A1B2C3D4"}, {"FAIL", "SataErr", ""}},
       "",
       true},
  };
  for (const Case& c : cases) {
    sim::DriveProfile p = SmallDrive();
    c.setup(p);
    FfuRig rig(p);
    RowList rows;
    const FfuInfoResult r = ReadFfuInfo(*rig.state, rows);
    std::vector<TextRow> got;
    for (const TextRow& row : rows.rows) got.push_back({row[4], row[10], row[8]});
    EXPECT_EQ(got, c.rows) << c.name;
    EXPECT_EQ(r.Succeeded(), c.success) << c.name;
    const auto messages = rig.ui.Messages();
    if (*c.message) {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0].text, c.message);
      EXPECT_EQ(messages[0].caption, "Message");
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
    }
    // Nothing found is never called a successful dump.
    EXPECT_EQ(rig.ui.status, c.success ? "Dump FFU Info successful" : "") << c.name;
  }
}

// The package missing from the program's folder: every read counts as failed and none is sent.
void RemoveFlashPackage(FlashRig& rig) {
  std::filesystem::remove(rig.home.Path() + "/" + rig.drive->Profile().firmwareRevision +
                          "/DgISP_FlashCmd.bin");
}

TEST(FfuInfo, WithoutThePackageEveryReadFailsAndNothingIsSent) {
  FfuRig rig;
  RemoveFlashPackage(rig);
  const uint64_t before = rig.Nand().ReadCount();
  RowList rows;
  const FfuInfoResult r = ReadFfuInfo(*rig.state, rows);
  EXPECT_TRUE(r.lastReadFailed);
  EXPECT_EQ(r.lastRead, kResultDgIspNotLoaded);
  EXPECT_FALSE(r.wproFound);
  EXPECT_EQ(rig.Nand().ReadCount(), before);
  EXPECT_TRUE(rows.rows.empty());
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text.rfind("It can't open ", 0), 0u);
  EXPECT_EQ(messages[1].text, "Dump FFU Info Fail!");
  EXPECT_EQ(messages[1].caption, "Error");
  EXPECT_EQ(messages[1].icon, MsgIcon::Error);
  EXPECT_EQ(rig.ui.status, "");
}

TEST(FfuInfo, CancelEndsBothSearchesWithWhatWasFound) {
  struct Case {
    const char* name;
    // Cancel is pressed once this holds (the rig, the status shown so far).
    std::function<bool(FfuRig&, const std::string&)> when;
    bool listed;
    bool pageRead;           // the FFU page search got as far as the newest page
    const char* neverShown;  // a status the search would have shown next without the Cancel
  };
  const std::vector<Case> cases = {
      {"DuringTheWproSearch",
       [](FfuRig& rig, const std::string& status) {
         return status == format("Find Wpro Block:%d/%d",
                                 CardU16(rig.Card(), kCardSystemAreaLastFblock) - 1,
                                 CardU16(rig.Card(), kCardSystemAreaLastFblock));
       },
       false, false, "Find FFU Page:"},
      {"DuringThePageSearch",
       [](FfuRig&, const std::string& status) { return status.rfind("Find FFU Page:60/", 0) == 0; },
       false, false, "Find FFU Page:59/"},
      // Right after the newest page was found on the first plane: the other plane is not read.
      {"AfterTheFind",
       [](FfuRig& rig, const std::string&) {
         return rig.state->ResultBuffer[rig.DataBytes()] == sim::kSpareFfuPage;
       },
       true, true, "Find FFU Page:7/"},
  };
  for (const Case& c : cases) {
    FfuRig rig;
    CancellingUi ui;
    rig.state->ui = &ui;
    ui.when = [&] { return c.when(rig, ui.status); };
    RowList rows;
    const FfuInfoResult r = ReadFfuInfo(*rig.state, rows);
    EXPECT_EQ(!rows.rows.empty(), c.listed) << c.name;
    EXPECT_EQ(r.ffuFound, c.pageRead) << c.name;
    if (c.listed) {
      ASSERT_EQ(rows.rows.size(), rig.drive->Profile().ffuRecords.size()) << c.name;
      EXPECT_EQ(rows.rows[0][3], "00") << "the first plane's copy: " << c.name;
      EXPECT_EQ(ui.status, "Dump FFU Info successful") << c.name;
    } else {
      ASSERT_EQ(ui.Messages().size(), 1u) << c.name;
      EXPECT_EQ(ui.Messages()[0].text, "Can't find out FFU info!") << c.name;
    }
    // The search stopped where it was.
    const auto texts = ui.StatusTexts();
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.rfind(c.neverShown, 0) == 0;
    })) << c.name;
  }
}

TEST(FfuInfo, UnreadablePages) {
  struct Case {
    const char* name;
    int block;  // -1: the FFU block; else relative to the search's start block
    uint16_t page;
    int plane;  // -1: the last plane
    bool failed;
    size_t rows;  // -1 = all of the drive's records
  };
  const size_t all = static_cast<size_t>(-1);
  const std::vector<Case> cases = {
      // A block whose page 0 cannot be read is passed over; the search goes on down.
      {"WproSearchGoesOn", 0, 0, 0, false, all},
      // A failed read ends the page search: nothing found, the dump failed.
      {"PageSearchEnds", -1, 20, 0, true, 0},
      // Found on the first plane, then the other plane fails: what was found is listed and the
      // dump still reports the failed read.
      {"AfterTheFind", -1, sim::kSimFfuPage, -1, true, all},
  };
  for (const Case& c : cases) {
    sim::DriveProfile p = SmallDrive();
    FfuRig probe(p);
    const uint16_t start = CardU16(probe.Card(), kCardSystemAreaLastFblock);
    const uint8_t lastCe = static_cast<uint8_t>(sim::GeometryOf(p).ces - 1);
    const uint8_t lastPlane = static_cast<uint8_t>(probe.Card()[kCardPlaneCount] - 1);
    sim::SimPageAt at;
    at.block = c.block < 0 ? probe.FfuBlock() : static_cast<uint16_t>(start - c.block);
    at.page = c.page;
    at.ce = c.block < 0 ? lastCe : 0;
    at.plane = c.plane < 0 ? lastPlane : static_cast<uint8_t>(c.plane);
    p.unreadablePages = {at};
    FfuRig rig(p);
    RowList rows;
    const FfuInfoResult r = ReadFfuInfo(*rig.state, rows);
    EXPECT_EQ(r.lastReadFailed, c.failed) << c.name;
    EXPECT_EQ(rows.rows.size(), c.rows == all ? p.ffuRecords.size() : c.rows) << c.name;
    const auto messages = rig.ui.Messages();
    if (c.failed) {
      EXPECT_EQ(r.lastRead, kResultDataPhaseFailed) << c.name;
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0].text, "Dump FFU Info Fail!") << c.name;
      EXPECT_EQ(rig.ui.status, "") << c.name;
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
      EXPECT_EQ(rig.ui.status, "Dump FFU Info successful") << c.name;
    }
  }
}

}  // namespace
}  // namespace talvo::core
