/*
 * Checks the system-block dump: RunSystemDump writes a new folder under the rig's home holding one
 * .bin and one .txt file per system block, and the tests compare both with what FromNand reads
 * straight from the simulated NAND. FromNand reads every page together with its spare sector and
 * applies the acceptance rule the dump files are expected to follow, so the data and the number of
 * log lines can be predicted. Other tests cover stopping on a poll, per-day sequence numbers for
 * folder names, refusal once all 5000 names of a day are taken, and failure paths that end in the
 * fail box.
 */
#include "core/flash/system_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/file_io.h"
#include "core/util/format.h"
#include "flash_rig.h"
#include "support/file_size_limit.h"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;
using core::SystemDumpKind;

// 32 sectors of 512 bytes make 16384 data bytes per page, which is the "ReadSize:16K" printed on
// each log line.
constexpr uint32_t kS = 32;  // sectors per plane page of the simulated drives
constexpr size_t kPage = kS * 512;

// Reads a dump file back whole, capped at 64 MiB; ReadWholeFile returns an empty string on
// success, so any error text fails the test and names the path.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(core::ReadWholeFile(path, 64u << 20, bytes), "") << path;
  return bytes;
}

// Splits a log on CR LF. After the loop `from` sits just past the last terminator, so it equals
// the text size only when the file ends in CR LF with no unterminated tail.
std::vector<std::string> Lines(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "every line ends in CR LF: " << path;
  return lines;
}

// What the drive holds at a system block, read straight from its NAND: the data of the pages a
// dump accepts, in order, and the spare byte 0 of each page it reads.
struct Expected {
  // Address the card entry translates to; its plane, CE and channel also build the chce word
  // passed to Read.
  sim::NandAddress at;
  std::vector<uint8_t> data;
  // blockIds holds spare byte 0 and uecc holds spare byte 0x20. Both get an entry for every page
  // read, including the first rejected page, so they hold one more entry than data has pages
  // unless the whole block is accepted.
  std::vector<uint8_t> blockIds, uecc;
};

// Card bytes 0x20 + entry are translated by the simulated NAND; callers pass entries 0 to 3 for
// Info Blocks and 4 to 7 for ISP Blocks.
Expected FromNand(FlashRig& rig, int entry, SystemDumpKind kind) {
  Expected e;
  EXPECT_TRUE(rig.Nand().SystemBlockAddress(rig.Card()[0x20 + entry], e.at));
  // The extra 512-byte sector after the 32 data sectors carries the spare bytes holding the marker
  // and the UECC value.
  std::vector<uint8_t> page((kS + 1) * 512);
  // Plane goes in the high byte, CE in bits 4-7 and channel in bits 0-3, so plane 0, CE 1, channel
  // 2 gives 0x0012.
  const uint16_t chce = static_cast<uint16_t>(e.at.plane * 256 + e.at.ce * 16 + e.at.channel);
  for (uint16_t p = 0; p < rig.Nand().PagesPerBlock(); ++p) {
    EXPECT_TRUE(rig.Nand().Read(e.at.block, p, chce, 0x35, kS + 1, page.data()));
    const uint8_t id = page[kPage];
    // The marker is recorded before the acceptance check, so the first rejected page still gets a
    // log line, like the BKID:FF line in the ISP test below.
    e.blockIds.push_back(id);
    e.uecc.push_back(page[kPage + 0x20]);
    // An ISP page counts only when marked 0xE4. An Info page counts when marked 0xE1, and pages 0
    // and 1 count whatever their marker, so an erased Info Block still yields two pages.
    const bool accepted = kind == SystemDumpKind::Isp ? id == 0xE4 : (id == 0xE1 || p < 2);
    // The first rejected page ends the block, and no later page is read or stored.
    if (!accepted) break;
    e.data.insert(e.data.end(), page.begin(), page.begin() + kPage);
  }
  return e;
}

// Returns the path without an extension; block, channel and CE print as two hex digits, so block
// 0, channel 2, CE 1 gives DumpISP_Block00_CH02_CE01.
std::string FileBase(const std::string& folder, SystemDumpKind kind, const sim::NandAddress& a) {
  return core::format("%s/Dump%s_Block%02X_CH%02X_CE%02X", folder.c_str(),
                      kind == SystemDumpKind::Isp ? "ISP" : "Info", a.block, a.channel, a.ce);
}

TEST(SystemDump, EachBlockFileHoldsExactlyTheAcceptedPagesAndALinePerPageRead) {
  for (const SystemDumpKind kind : {SystemDumpKind::Isp, SystemDumpKind::Info}) {
    FlashRig rig;
    const std::string folder = core::RunSystemDump(*rig.state, kind);
    ASSERT_FALSE(folder.empty());
    const char* name = kind == SystemDumpKind::Isp ? "ISP" : "Info";
    // The dump folder is created directly under the rig's home folder.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(rig.home.Path()));
    EXPECT_EQ(rig.ui.status, core::format("Dump %s successful", name));
    const auto messages = rig.ui.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, core::format("Dump %s finish!", name));
    EXPECT_EQ(messages[0].caption, "Message");
    int files = 0;
    for (int i = 0; i < 4; ++i) {
      const Expected e = FromNand(rig, (kind == SystemDumpKind::Isp ? 4 : 0) + i, kind);
      const std::string base = FileBase(folder, kind, e.at);
      EXPECT_EQ(ReadFile(base + ".bin"), e.data) << base;
      const std::vector<std::string> lines = Lines(base + ".txt");
      ASSERT_EQ(lines.size(), e.blockIds.size()) << base;
      for (size_t p = 0; p < lines.size(); ++p) {
        // Every page read, accepted or not, gets one line: PG is the page number and PN the plane.
        EXPECT_EQ(lines[p],
                  core::format("BK:%04X   CH:%02X   CE:%02X   PG:%02X   PN:%02X   BKID:%02X   "
                               "UECC:%02X   ReadSize:16K",
                               e.at.block, e.at.channel, e.at.ce, unsigned(p), e.at.plane,
                               e.blockIds[p], e.uecc[p]))
            << base;
      }
      files += 2;
    }
    // Two files per block make eight in all, and any extra entry in the folder breaks the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), files);
  }
}

TEST(SystemDump, FirstLinesOfTheFirstIspBlockAsWritten) {
  FlashRig rig;  // ISP block 1 is index 6: block 0, plane 0, CE 1, channel 2; four marked pages
  const std::string folder = core::RunSystemDump(*rig.state, SystemDumpKind::Isp);
  ASSERT_FALSE(folder.empty());
  const auto lines = Lines(folder + "/DumpISP_Block00_CH02_CE01.txt");
  // Pages 0 to 3 are marked E4 and accepted. Page 4 reads erased (marker and UECC FF) and ends the
  // block, but still gets its own line, so five lines cover four pages of data.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "BK:0000   CH:02   CE:01   PG:00   PN:00   BKID:E4   UECC:00   ReadSize:16K",
                       "BK:0000   CH:02   CE:01   PG:01   PN:00   BKID:E4   UECC:00   ReadSize:16K",
                       "BK:0000   CH:02   CE:01   PG:02   PN:00   BKID:E4   UECC:00   ReadSize:16K",
                       "BK:0000   CH:02   CE:01   PG:03   PN:00   BKID:E4   UECC:00   ReadSize:16K",
                       "BK:0000   CH:02   CE:01   PG:04   PN:00   BKID:FF   UECC:FF   ReadSize:16K",
                   }));
  // 4 × 16384 bytes: the rejected page's data is logged but not written.
  EXPECT_EQ(ReadFile(folder + "/DumpISP_Block00_CH02_CE01.bin").size(), 4 * kPage);
}

TEST(SystemDump, UnmarkedPagesEndTheDump) {
  // With the system blocks erased no page carries a marker: an Info Block still takes pages 0
  // and 1, an ISP Block none, and both dumps succeed.
  struct Case {
    SystemDumpKind kind;
    size_t pages, lines;
  };
  // Info accepts unmarked pages 0 and 1 and stops at the third read, giving 2 pages and 3 lines.
  // ISP rejects page 0 at once, giving 0 pages and 1 line.
  for (const Case& c : {Case{SystemDumpKind::Info, 2, 3}, Case{SystemDumpKind::Isp, 0, 1}}) {
    FlashRig rig;
    ASSERT_TRUE(rig.Nand().Erase(0));
    const std::string folder = core::RunSystemDump(*rig.state, c.kind);
    ASSERT_FALSE(folder.empty());
    for (int i = 0; i < 4; ++i) {
      const Expected e = FromNand(rig, (c.kind == SystemDumpKind::Isp ? 4 : 0) + i, c.kind);
      const std::string base = FileBase(folder, c.kind, e.at);
      // Erased pages read back as 0xFF, so each accepted page adds 16384 bytes of 0xFF.
      EXPECT_EQ(ReadFile(base + ".bin"), std::vector<uint8_t>(c.pages * kPage, 0xFF)) << base;
      EXPECT_EQ(Lines(base + ".txt").size(), c.lines) << base;
    }
  }
}

TEST(SystemDump, CancelKeepsThePagesWrittenSoFarAndDumpsNoLaterBlock) {
  FlashRig rig;
  // Stop is asked after each accepted page and after each block: the first ISP Block takes five
  // polls (four pages, then the block), the second block's second page is the seventh.
  rig.ui.stopAtPoll = 6;
  const std::string folder = core::RunSystemDump(*rig.state, SystemDumpKind::Isp);
  ASSERT_FALSE(folder.empty());
  // A stopped dump still reports success and keeps its folder.
  EXPECT_EQ(rig.ui.status, "Dump ISP successful");
  const Expected first = FromNand(rig, 4, SystemDumpKind::Isp);
  const Expected second = FromNand(rig, 5, SystemDumpKind::Isp);
  EXPECT_EQ(ReadFile(FileBase(folder, SystemDumpKind::Isp, first.at) + ".bin"), first.data);
  const std::string base = FileBase(folder, SystemDumpKind::Isp, second.at);
  // Only the second block's first two pages are kept; its later pages are never read.
  EXPECT_EQ(ReadFile(base + ".bin"),
            std::vector<uint8_t>(second.data.begin(), second.data.begin() + 2 * kPage));
  // Two lines for two pages: the stop lands after the second page's line and before any further
  // read.
  EXPECT_EQ(Lines(base + ".txt").size(), 2u);
  // Only the files of the first two ISP Blocks exist; blocks three and four are never opened.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

TEST(SystemDump, SecondDumpOfTheDayTakesTheNextSequence) {
  FlashRig rig;
  const std::string a = core::RunSystemDump(*rig.state, SystemDumpKind::Info);
  const std::string b = core::RunSystemDump(*rig.state, SystemDumpKind::Info);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Folder names end in a four-digit sequence. A second run on the same day takes the next free
  // number under the same prefix.
  EXPECT_EQ(a.substr(a.size() - 5), "_0000");
  EXPECT_EQ(b.substr(b.size() - 5), "_0001");
  EXPECT_EQ(a.substr(0, a.size() - 5), b.substr(0, b.size() - 5));
}

TEST(SystemDumpFolder, FirstFreeSequenceAndRefusalWhenTheDayIsFull) {
  FlashFolder parent;
  std::string error;
  // The two numbers before the sequence print as two digits each and the sequence prints as four,
  // so 3, 7, 12 gives 0307_0012.
  EXPECT_EQ(core::DumpFolderName(SystemDumpKind::Isp, 3, 7, 12), "DumpISP_0307_0012");
  EXPECT_EQ(core::DumpFolderName(SystemDumpKind::Info, 12, 31, 4999), "DumpInfo_1231_4999");
  // Any entry takes a name; plain files keep the set-up and clean-up of 4999 names quick.
  for (int n = 0; n < 4999; ++n) {
    // Takes sequences 0 to 4998, leaving only 4999 free.
    ASSERT_EQ(core::WriteWholeFile(
                  parent.Path() + "/" + core::DumpFolderName(SystemDumpKind::Isp, 3, 7, n), ""),
              "");
  }
  // The search skips every taken name and returns the one free name, the last of the day.
  EXPECT_EQ(core::CreateDumpFolder(parent.Path(), SystemDumpKind::Isp, 3, 7, error),
            parent.Path() + "/DumpISP_0307_4999");
  // Every name of the day is taken now: no folder is reused.
  EXPECT_EQ(core::CreateDumpFolder(parent.Path(), SystemDumpKind::Isp, 3, 7, error), "");
  // Sequences 0000 to 4999 make 5000 names, and the error gives that count and the last name.
  EXPECT_THAT(error, ::testing::HasSubstr("All 5000 dump folders"));
  EXPECT_THAT(error, ::testing::HasSubstr("DumpISP_0307_4999"));
  // Another day, or the other kind, starts again at 0000.
  EXPECT_EQ(core::CreateDumpFolder(parent.Path(), SystemDumpKind::Isp, 3, 8, error),
            parent.Path() + "/DumpISP_0308_0000");
  // Sequences are kept per kind and per day, so the taken ISP names do not block an Info folder.
  EXPECT_EQ(core::CreateDumpFolder(parent.Path(), SystemDumpKind::Info, 3, 7, error),
            parent.Path() + "/DumpInfo_0307_0000");
}

TEST(SystemDump, FailuresShowTheFailBoxAndStopAtTheFailingBlock) {
  struct Case {
    const char* name;
    bool packages;
    bool breakGeometry;
    size_t fullDiskAt;  // 0: no limit
    std::vector<std::string> messages;
  };
  // Each case breaks one step and lists, in order, the prefixes of the messages expected; the last
  // is the fail box.
  const std::vector<Case> cases = {
      {"no package", false, false, 0, {"It can't open", "Dump Info Fail!"}},
      {"no translation",
       true,
       true,
       0,
       {"Fail in tranSysBlkAddr()", "Transger System Block Addr Fail...", "Dump Info Fail!"}},
      {"full disk", true, false, kPage + 1000, {"Cannot write", "Dump Info Fail!"}},
  };
  for (const Case& c : cases) {
    FlashRig rig(SmallDrive(), c.packages);
    // Zeroing card byte 0x16 makes address translation fail, as the case's first two messages
    // show.
    if (c.breakGeometry) rig.state->FwInfoTables[0][0x16] = 0;
    std::string folder;
    {
      // The limit lives only inside this block, so it is lifted before the files are checked.
      // kPage + 1000 bytes lets one 16384-byte page into a file but not two.
      std::optional<talvo::test::ScopedFileSizeLimit> full;
      if (c.fullDiskAt) full.emplace(c.fullDiskAt);
      folder = core::RunSystemDump(*rig.state, SystemDumpKind::Info);
    }
    EXPECT_EQ(folder, "") << c.name;
    const auto messages = rig.ui.Messages();
    ASSERT_EQ(messages.size(), c.messages.size()) << c.name << ": " << messages[0].text;
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_THAT(messages[i].text, ::testing::StartsWith(c.messages[i])) << c.name;
    }
    // Every failure ends in a box captioned Error and leaves the status empty.
    EXPECT_EQ(messages.back().caption, "Error") << c.name;
    EXPECT_EQ(rig.ui.status, "") << c.name;
    // Each BeginLong is matched by an EndLong, so a failure leaves no long operation open.
    EXPECT_EQ(rig.ui.Calls(UiCall::BeginLong).size(), rig.ui.Calls(UiCall::EndLong).size());
    // Only the failing (first) block's files exist, with what was written before the failure.
    for (const auto& dir : fs::directory_iterator(rig.home.Path())) {
      // rfind at position 0 tests for the DumpInfo_ prefix; other entries in home are skipped.
      if (!dir.is_directory() || dir.path().filename().string().rfind("DumpInfo_", 0) != 0) {
        continue;
      }
      // At most the .bin and .txt of the failing first block exist, since the dump stops there.
      EXPECT_LE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << c.name;
    }
  }
}

}  // namespace
}  // namespace talvo::testing
