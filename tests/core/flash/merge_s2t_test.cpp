// Merge SLC to TLC: the class lists of the SLC cache, and the fold of three SLC blocks into a TLC
// block on the simulated drive, whose data then reads back from the TLC block.
#include "core/flash/merge_s2t.h"

#include <gtest/gtest.h>

#include "core/flash/l2p_mapping.h"
#include "core/util/format.h"
#include "flash_rig.h"

namespace talvo::core {
namespace {

using testing::Bytes;
using testing::FlashRig;

using Lists = std::array<std::vector<std::string>, 3>;

std::vector<std::string> Blocks(uint32_t first, uint32_t end) {
  std::vector<std::string> out;
  for (uint32_t b = first; b < end; ++b) out.push_back(format("%02X", b));
  return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SlcClassLists, ClassesSortTheBlocksIntoThreeLists) {
  struct Case {
    const char* name;
    uint16_t firstF, firstTlc;
    std::vector<std::pair<int, uint32_t>> words;  // word index, value
    Lists expected;
  };
  const Case cases[] = {
      // Word 1 = 0x1B: blocks 16, 17 (classes 3, 2), 18 (class 1), 19..31 (class 0).
      {"Word0x1B", 0x10, 0x20, {{1, 0x1B}}, Lists{{Blocks(0x13, 0x20), {"12"}, {"10", "11"}}}},
      {"NoSlcBlocks", 0x10, 0x10, {{1, 0x1B}}, Lists{}},
      // Only blocks from the first F-block count, whatever the map says below it.
      {"BelowFirstFblockIgnored", 0x12, 0x14, {{1, 0xFFFFFFFF}}, Lists{{{}, {}, {"12", "13"}}}},
      // The map covers blocks 0..4095: a first TLC block past it stops the lists at 0xFFF.
      {"MapEndsAtBlock4095", 0xFFE, 0x1010, {{255, 0xFFFFFFFF}}, Lists{{{}, {}, {"FFE", "FFF"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> map(1024, 0);
    for (const auto& [k, v] : c.words) {
      for (int i = 0; i < 4; ++i) map[k * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    EXPECT_EQ(SlcClassLists(c.firstF, c.firstTlc, map.data(), map.size()), c.expected);
  }
}

TEST(MergeVerdict, OnlyTheLowNibbleCounts) {
  struct Case {
    uint8_t byte;
    const char* text;
  };
  for (const Case c : {Case{0x00, "Success"}, Case{0x01, "TLC block is unavailable"},
                       Case{0x21, "TLC block is unavailable"}, Case{0x02, "TLC program fail"},
                       Case{0xF0, "Success"}, Case{0x03, "FAIL"}, Case{0x0F, "FAIL"}}) {
    EXPECT_EQ(MergeVerdictText(c.byte), c.text) << int(c.byte);
  }
}

// The default drive: a few thousand blocks. From the first F-block 0x10: sixteen system-area
// blocks (0x10 to 0x1F, CardInfo 0xB8), then an SLC cache of 48 blocks (0x20 to 0x4F), then TLC
// from 0x50 (the parameter table's first TLC block).
struct MergeRig : FlashRig {
  MergeRig() : FlashRig(Profile()) {}
  static sim::DriveProfile Profile() {
    sim::DriveProfile p;
    p.programFailBlocks = {0x200};
    return p;
  }
  MergeOutcome Merge(const std::string& tlc, std::array<std::string, 3> slc = {"20", "21", "22"}) {
    MergeFields f;
    f.slc = slc;
    f.tlc = tlc;
    f.tlcStart = tlcStart;
    return MergeToTlc(*state, f, /*confirm=*/false);
  }
  int MergeCommands() {
    int n = 0;
    for (const auto& t : rec.Transfers()) {
      n += t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x0D;
    }
    return n;
  }
  std::string tlcStart = "0x50";
};

TEST(MergeS2T, SearchListsTheCacheAndMergeFoldsItIntoTheTlcBlock) {
  MergeRig rig;
  // Host data opens SLC block 0x20; raw pages make 0x21 and 0x22 written blocks with nothing
  // current in them.
  const auto host = Bytes(3, 512);
  ASSERT_EQ(rig.state->DeviceTable[0].WriteLba(500, 1, host.data()), kResultOk);
  const auto raw21 = Bytes(21, 16384), raw22 = Bytes(22, 16384);
  ASSERT_TRUE(rig.Nand().Write(0x21, 0, 0x000, 0xB5, 32, raw21.data()));
  ASSERT_TRUE(rig.Nand().Write(0x22, 5, 0x101, 0xB5, 32, raw22.data()));

  // The host data's block is the lower-page block of its word lines (class 0); blocks written
  // otherwise have no class (3), like the blank ones and the system area's.
  SlcSearch found = SearchSlc(*rig.state);
  EXPECT_EQ(found.tlcStart, "0x50");
  EXPECT_EQ(found.seedOffset, "0x40060000");
  EXPECT_EQ(found.lists[0], std::vector<std::string>{"20"});
  EXPECT_TRUE(found.lists[1].empty());
  EXPECT_EQ(found.lists[2], Concat(Blocks(0x10, 0x20), Blocks(0x21, 0x50)));

  const MergeOutcome done = rig.Merge("12A");
  EXPECT_EQ(done.result, "Success");
  EXPECT_EQ(done.colour, kMergeGreen);
  EXPECT_EQ(rig.MergeCommands(), 1);

  // Word line p of the TLC block takes page p of source j as its page j (TLC page 3p + j); the
  // sources are erased.
  std::vector<uint8_t> page(33 * 512);
  ASSERT_TRUE(rig.Nand().Read(0x12A, 1, 0x000, 0x00, 33, page.data()));
  EXPECT_TRUE(std::equal(raw21.begin(), raw21.end(), page.begin()));
  ASSERT_TRUE(rig.Nand().Read(0x12A, 3 * 5 + 2, 0x101, 0x00, 33, page.data()));
  EXPECT_TRUE(std::equal(raw22.begin(), raw22.end(), page.begin()));
  ASSERT_TRUE(rig.Nand().Read(0x21, 0, 0x000, 0xB5, 33, page.data()));
  EXPECT_EQ(page[0], 0xFF);

  // The host sector followed: the map names the TLC block, LBA to Phy writes it as "12A", and the
  // drive still returns the data.
  FlashRwFields f;
  const auto read = LbaToPhy(*rig.state, "500", f);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(f.block, "12A");
  std::vector<uint8_t> back(512);
  ASSERT_EQ(rig.state->DeviceTable[0].ReadLba(500, 1, back.data()), kResultOk);
  EXPECT_EQ(back, host);

  found = SearchSlc(*rig.state);
  EXPECT_EQ(found.lists[2], Blocks(0x10, 0x50));  // all three blank again

  // The TLC block now holds data: a second merge into it is refused by the firmware, and a worn
  // TLC block fails to program. New host data opens the next cache block, 0x21.
  ASSERT_EQ(rig.state->DeviceTable[0].WriteLba(501, 1, host.data()), kResultOk);
  ASSERT_TRUE(rig.Nand().Write(0x22, 0, 0x000, 0xB5, 32, raw21.data()));
  ASSERT_TRUE(rig.Nand().Write(0x23, 0, 0x000, 0xB5, 32, raw21.data()));
  EXPECT_EQ(rig.Merge("12A", {"21", "22", "23"}).result, "TLC block is unavailable");
  EXPECT_EQ(rig.Merge("200", {"21", "22", "23"}).result, "TLC program fail");
  // Nothing moved: the SLC blocks still hold their data.
  ASSERT_TRUE(rig.Nand().Read(0x22, 0, 0x000, 0xB5, 33, page.data()));
  EXPECT_TRUE(std::equal(raw21.begin(), raw21.end(), page.begin()));
  rig.state->DeviceTable[0].ReadLba(501, 1, back.data());
  EXPECT_EQ(back, host);
}

TEST(MergeS2T, FieldsAreCheckedBeforeAnythingIsSent) {
  MergeRig rig;
  struct Case {
    const char* name;
    std::string tlc;
    std::array<std::string, 3> slc;
    std::string tlcStart;
    const char* result;
    const char* message;  // the conversion error shown, if any
  };
  const Case cases[] = {
      {"EmptyTlc", "", {"20", "21", "22"}, "0x50", "Parameter Error", nullptr},
      {"EmptySlc", "51", {"20", "", "22"}, "0x50", "Parameter Error", nullptr},
      {"BelowTlcStart", "4F", {"20", "21", "22"}, "0x50", "TLC Block Error", nullptr},
      {"BeforeAnySearch", "51", {"20", "21", "22"}, "", "", "'' is not a valid integer value"},
      {"NotHex", "4G", {"20", "21", "22"}, "0x50", "", "'0x4G' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.ui.calls.clear();
    rig.tlcStart = c.tlcStart;
    const MergeOutcome r = rig.Merge(c.tlc, c.slc);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.colour, kMergeRed);
    EXPECT_FALSE(r.sent);
    const auto messages = rig.ui.Messages();
    if (c.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
  EXPECT_EQ(rig.MergeCommands(), 0);
  // The TLC start itself is accepted.
  rig.tlcStart = "0x50";
  EXPECT_EQ(rig.Merge("50", {"20", "21", "22"}).result, "FAIL");  // blank sources: verdict 3
  EXPECT_EQ(rig.MergeCommands(), 1);
}

TEST(MergeS2T, ConfirmationNamesDriveAndBlocksAndNoSendsNothing) {
  MergeRig rig;
  rig.ui.messageAnswers = {MsgAnswer::No};
  MergeFields f;
  f.slc = {"20", "21", "22"};
  f.tlc = "51";
  f.tlcStart = "0x50";
  const MergeOutcome r = MergeToTlc(*rig.state, f, /*confirm=*/true);
  EXPECT_FALSE(r.sent);
  EXPECT_EQ(rig.MergeCommands(), 0);
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find(rig.state->DeviceTable[0].GetDeviceName()), std::string::npos);
  EXPECT_NE(messages[0].text.find("0x20, 0x21, 0x22 into TLC block 0x51"), std::string::npos);
}

}  // namespace
}  // namespace talvo::core
