// The Flash RW operations end to end against the simulated drive: what reaches the NAND, what
// comes back, and what the tab is told to show.
#include "core/flash/flash_rw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/decode/hex_dump_view.h"
#include "core/util/format.h"
#include "flash_rig.h"

namespace talvo::core {
namespace {

using testing::Bytes;
using testing::FlashRig;

// Builds the fields as the tab holds them. Block and page become four-digit uppercase hex text, so
// At(0x20, 5, 4) gives "0020" and "0005". chce "0000" selects plane 0, CE 0, channel 0, and the
// option defaults to "B5", the strong-page mode of the multi-page cases below.
FlashRwFields At(uint16_t block, uint16_t page, int sectorItem, const char* option = "B5") {
  FlashRwFields f;
  f.block = format("%04X", block);
  f.page = format("%04X", page);
  f.option = option;
  f.chce = "0000";
  f.sectorItem = sectorItem;
  return f;
}

// Copies the first `bytes` bytes of the shared FlashPageBuffer, where reads leave their data, so a
// comparison ignores whatever lies after them; `bytes` must not exceed the buffer.
std::vector<uint8_t> PageData(FlashRig& rig, size_t bytes) {
  return {rig.state->FlashPageBuffer.begin(), rig.state->FlashPageBuffer.begin() + bytes};
}

TEST(FlashRw, ReadAfterWriteReturnsThePageAndEraseLeavesItErased) {
  FlashRig rig;
  const auto data = Bytes(1, 16384);
  std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
  FlashRwFields f = At(0x20, 5, 4);  // "16 K": one whole plane page
  f.chce = "0112";                   // plane 1, CE 1, channel 2
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0020 Page: 0x0005");

  // Zeroing the buffer first makes the check below prove that the read brought the page back,
  // rather than finding the bytes the write left in place.
  std::fill(rig.state->FlashPageBuffer.begin(), rig.state->FlashPageBuffer.end(), 0);
  FlashRwResult r = FlashRwRead(*rig.state, f);
  EXPECT_EQ(r.status, "Read flash successful");
  EXPECT_EQ(PageData(rig, 16384), data);
  // raw and spare are optionals that a successful read fills; asserting first keeps the
  // dereferences below off an empty result.
  ASSERT_TRUE(r.raw && r.spare);
  // The raw view is the hex dump of the 16384 data bytes with its header line removed. The spare
  // view is the 512-byte spare sector after them, which this write left unprogrammed, so it dumps
  // as 0xFF.
  EXPECT_EQ(*r.raw, std::string(WithoutHeaderLine(HexDumpView(data.data(), data.size()))));
  const std::vector<uint8_t> erased(512, 0xFF);
  EXPECT_EQ(*r.spare, std::string(WithoutHeaderLine(HexDumpView(erased.data(), 512))));

  // Another position of the same block stays erased.
  FlashRwFields other = f;
  // Same channel 2 and CE 1 but plane 0: the write must have touched only plane 1, so both data
  // and spare here read as erased.
  other.chce = "0012";
  FlashRwRead(*rig.state, other);
  EXPECT_TRUE(std::all_of(rig.state->FlashPageBuffer.begin(),
                          rig.state->FlashPageBuffer.begin() + 16384 + 512,
                          [](uint8_t b) { return b == 0xFF; }));

  // Erase takes only the block; its status claims every channel, CE and plane, and the read after
  // it checks the position written above.
  EXPECT_EQ(FlashRwErase(*rig.state, f).status,
            "Erase flash successful--Block: 0x0020, every CH, CE and plane");
  FlashRwRead(*rig.state, f);
  EXPECT_TRUE(std::all_of(rig.state->FlashPageBuffer.begin(),
                          rig.state->FlashPageBuffer.begin() + 16384 + 512,
                          [](uint8_t b) { return b == 0xFF; }));
  // Programming twice without an erase is refused by the flash.
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0020 Page: 0x0005");
  // A second program of page 5 without an erase fails with -7, and the failure status names only
  // the page, not the block.
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Write flash fail(-7)--Page: 0x0005");
}

// The item index chooses the read length. Item 0 reads 3 sectors, item 3 reads 17 and item 5 reads
// 65, each counting one spare sector at the end.
TEST(FlashRw, SectorItemsSetTheTransferLength) {
  struct Case {
    int item;
    uint32_t sectors;  // sectors of the read's data phase
  };
  for (const Case c : {Case{0, 3}, Case{3, 17}, Case{5, 65}}) {
    // Labels any failure with the item's display text.
    SCOPED_TRACE(kFlashRwSectorItems[c.item]);
    FlashRig rig;
    FlashRwResult r = FlashRwRead(*rig.state, At(0, 0, c.item));
    ASSERT_EQ(r.status, "Read flash successful");
    // The data phase is the read that follows the ReadFlash command block.
    const auto transfers = rig.rec.Transfers();
    uint32_t dataPhase = 0;
    // The i + 1 bound keeps transfers[i + 1] in range. A later matching command overwrites an
    // earlier one, and if none matches, dataPhase stays 0 so the check fails.
    for (size_t i = 0; i + 1 < transfers.size(); ++i) {
      const auto& t = transfers[i];
      if (t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x0A) {
        dataPhase = transfers[i + 1].count;
      }
    }
    EXPECT_EQ(dataPhase, c.sectors);
    // Data rows of the raw view, one spare sector in the spare view (80 characters a row).
    EXPECT_EQ(r.raw->size(), (c.sectors - 1) * 512 / 16 * 80);
    EXPECT_EQ(r.spare->size(), 512 / 16 * 80);
  }
}

TEST(FlashRw, MultiPageLimitDependsOnStrongPage) {
  // The drive has 384 pages a block: 192 is the limit with Strong Page, 384 without. The
  // flash itself only takes pages below 128 in strong-page mode, so a start the tool lets
  // through there is refused by the drive.
  struct Case {
    const char* option;
    bool multiPage;
    uint16_t page;
    const char* count;
    std::string status;
  };
  // 0xBF is page 191, inside the 192-page limit but at or above 128, so the drive answers -7. 0xC0
  // is page 192 and the tool stops it, and 193 pages from 0 pass the limit. Under A5, 0xC0 is
  // fine, but 0x17F plus one more page passes page 383. With multiPage off the count is ignored
  // and page 0xC0 reaches the drive, which refuses it.
  const Case cases[] = {
      {"B5", true, 0x10, "3", "Write flash successful--Block: 0x0021 Pages: 0x0010-0x0012 (3)"},
      {"B5", true, 0xBF, "1", "Write flash fail(-7)--Page: 0x00BF"},
      {"B5", true, 0xC0, "1", "Multi-page setting fail"},
      {"B5", true, 0x00, "193", "Multi-page setting fail"},
      {"A5", true, 0xC0, "1", "Write flash successful--Block: 0x0021 Page: 0x00C0"},
      {"A5", true, 0x17F, "2", "Multi-page setting fail"},
      {"B5", false, 0xC0, "999", "Write flash fail(-7)--Page: 0x00C0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%s page %04X count %s", c.option, c.page, c.count));
    FlashRig rig;
    FlashRwFields f = At(0x21, c.page, 4, c.option);
    f.multiPage = c.multiPage;
    f.multiPageCount = c.count;
    const auto data = Bytes(c.page, 16384);
    std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
    EXPECT_EQ(FlashRwWrite(*rig.state, f).status, c.status);
  }
  // Every page of a run receives the buffer.
  FlashRig rig;
  const auto data = Bytes(9, 16384);
  std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
  FlashRwFields f = At(0x22, 0x10, 4);
  f.multiPage = true;
  // A leading space in the count still parses as 3, as the expected status shows.
  f.multiPageCount = " 3";
  ASSERT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0022 Pages: 0x0010-0x0012 (3)");
  // Page 0x13 is one past the run and must not hold the buffer, so exactly three pages were
  // programmed.
  for (uint16_t page : {0x10, 0x11, 0x12, 0x13}) {
    FlashRwRead(*rig.state, At(0x22, page, 4));
    EXPECT_EQ(PageData(rig, 16384) == data, page != 0x13) << page;
  }
}

TEST(FlashRw, FileMappingTakesEachPageFromItsOffsetInTheImage) {
  FlashRig rig;
  // KBytesPerPlane is 16 on this drive: page p comes from byte p x 16 KiB of the file.
  const auto image = Bytes(3, 16384 * 4 + 1000);
  const std::string path = rig.home.Path() + "/block.bin";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before Open File reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  FlashRwFields f = At(0x23, 2, 4);
  f.fileMap = true;
  // With fileMap on and no file chosen yet, the write stops with this status.
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Please \"Open File\" first!");

  // The scripted UI answers the open-file dialog with the image's path, and FlashRwOpenFile stores
  // it in f.fileMapName.
  rig.ui.openFileAnswers = {path};
  FlashRwResult opened = FlashRwOpenFile(*rig.state, f);
  EXPECT_EQ(f.fileMapName, path);
  // Opening a file sets the spare view to empty text instead of leaving it unset.
  EXPECT_EQ(opened.spare, std::string());
  // Open File loads the start of the file, spare sector included.
  EXPECT_TRUE(
      std::equal(image.begin(), image.begin() + 16384 + 512, rig.state->FlashPageBuffer.begin()));

  f.multiPage = true;
  f.multiPageCount = "3";  // pages 2, 3 and 4; page 4 lies past the image: zeros after 1000 bytes
  ASSERT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0023 Pages: 0x0002-0x0004 (3)");
  for (uint16_t page : {2, 3, 4}) {
    FlashRwRead(*rig.state, At(0x23, page, 4));
    std::vector<uint8_t> expect(16384, 0);
    // Page p maps to byte p x 16384 of the file. Page 2 starts at 32768 and page 4 at 65536, where
    // only 1000 bytes remain, so std::min clamps the copy and the rest of the expected page stays
    // zero.
    const size_t from = page * 16384u;
    std::copy(image.begin() + from, image.begin() + std::min(image.size(), from + 16384),
              expect.begin());
    EXPECT_EQ(PageData(rig, 16384), expect) << page;
  }

  // A path that does not exist fails the mapping; moving to page 0x10 shows that the status names
  // the page being written.
  f.fileMapName = rig.home.Path() + "/missing.bin";
  f.page = "0010";
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Mapping file fail--Page: 0x0010");
}

TEST(FlashRw, FillDataShowsTheSpareSectorInTheRawView) {
  FlashRig rig;
  FlashRwFields f;
  // The fill text is read as hex in either case, so "a7" fills with 0xA7.
  f.fillData = "a7";
  FlashRwResult r = FlashRwFillData(*rig.state, f);
  // 1536 bytes are filled, data and spare together. The raw view shows all of them, while the
  // spare view is emptied.
  const std::vector<uint8_t> filled(1536, 0xA7);
  EXPECT_EQ(*r.raw, std::string(WithoutHeaderLine(HexDumpView(filled.data(), filled.size()))));
  EXPECT_EQ(r.spare, std::string());
  // The byte right after the fill keeps the fresh buffer's zero.
  EXPECT_EQ(rig.state->FlashPageBuffer[1536], 0);  // nothing past data and spare
}

TEST(FlashRw, StepButtonsSaturate) {
  struct Case {
    FlashRwStep which;
    bool up;
    const char* before;
    const char* after;
  };
  // Each case steps once from `before`. Page stops at FFFF and block at 0000, and "00fe" comes
  // back as uppercase "00FF". Chunk goes past FF to "100". Channel tops out at 03, CE at 0F and
  // plane at 03.
  const Case cases[] = {
      {FlashRwStep::Page, true, "FFFF", "FFFF"},   {FlashRwStep::Page, true, "00fe", "00FF"},
      {FlashRwStep::Block, false, "0000", "0000"}, {FlashRwStep::Chunk, true, "FF", "100"},
      {FlashRwStep::Channel, true, "03", "03"},    {FlashRwStep::Channel, true, "01", "02"},
      {FlashRwStep::Ce, false, "00", "00"},        {FlashRwStep::Ce, true, "0E", "0F"},
      {FlashRwStep::Ce, true, "0F", "0F"},         {FlashRwStep::Plane, true, "03", "03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%d %d %s", static_cast<int>(c.which), c.up, c.before));
    FlashRig rig;
    // The starting selector is plane 1, CE 2, channel 3, so the channel case at 03 is already at
    // its top.
    rig.state->FlashChCe = 0x0123;
    FlashRwFields f;
    // Points at the text field that the stepped part reads and rewrites.
    std::string* field = c.which == FlashRwStep::Block     ? &f.block
                         : c.which == FlashRwStep::Page    ? &f.page
                         : c.which == FlashRwStep::Chunk   ? &f.chunk
                         : c.which == FlashRwStep::Channel ? &f.ch
                         : c.which == FlashRwStep::Ce      ? &f.ce
                                                           : &f.plane;
    *field = c.before;
    ASSERT_TRUE(FlashRwStepField(*rig.state, f, c.which, c.up));
    EXPECT_EQ(*field, c.after);
    // The selector follows the three static texts, which in turn show it.
    const int after = VrqSsdHba::ParseHex(c.after, 2);
    // FlashChCe packs the channel in bits 0-3, the CE in bits 4-7 and the plane from bit 8 up.
    const int ch = rig.state->FlashChCe & 0x0F, ce = (rig.state->FlashChCe >> 4) & 0x0F,
              plane = rig.state->FlashChCe >> 8;
    if (c.which == FlashRwStep::Channel) {
      EXPECT_EQ(ch, after);
    } else if (c.which == FlashRwStep::Ce) {
      EXPECT_EQ(ce, after);
    } else if (c.which == FlashRwStep::Plane) {
      EXPECT_EQ(plane, after);
    }
    // Relies on Channel, Ce and Plane following Block, Page and Chunk in FlashRwStep. Only
    // selector steps rewrite chce and the three part texts from FlashChCe.
    if (c.which >= FlashRwStep::Channel) {
      EXPECT_EQ(f.chce, format("%04X", rig.state->FlashChCe));
      EXPECT_EQ(f.ch, format("%02X", ch));
      EXPECT_EQ(f.ce, format("%02X", ce));
      EXPECT_EQ(f.plane, format("%02X", plane));
    }
  }
  // Text that is not hexadecimal changes nothing and says so.
  FlashRig rig;
  FlashRwFields f;
  // "12G" is not hex, so the step returns false, leaves the text unchanged and ends with a message
  // box.
  f.block = "12G";
  EXPECT_FALSE(FlashRwStepField(*rig.state, f, FlashRwStep::Block, true));
  EXPECT_EQ(f.block, "12G");
  ASSERT_FALSE(rig.ui.calls.empty());
  EXPECT_EQ(rig.ui.calls.back().kind, testing::UiCall::Message);
}

TEST(FlashRw, OnlyTheFirstTwoChunkCharactersAreSent) {
  FlashRig rig;
  FlashRwFields f = At(0, 0, 0);
  // Only "1A" of "1A3" is sent; it lands as 0x1A at byte 6 of the ReadFlash command block.
  f.chunk = "1A3";
  FlashRwRead(*rig.state, f);
  bool seen = false;
  for (const auto& t : rig.rec.Transfers()) {
    if (t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x0A) {
      EXPECT_EQ(t.data[6], 0x1A);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(FlashRw, WithoutThePackageEveryCommandFailsWithMinus123) {
  // Without the flash command package, each operation fails with -123, and the write status still
  // names the page.
  FlashRig rig(testing::SmallDrive(), /*packages=*/false);
  const FlashRwFields f = At(1, 0, 0);
  FlashRwResult read = FlashRwRead(*rig.state, f);
  EXPECT_EQ(read.status, "Read flash fail(-123)");
  EXPECT_FALSE(read.raw.has_value());  // the memos keep what they showed
  EXPECT_EQ(FlashRwErase(*rig.state, f).status, "Erase flash fail(-123)");
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Write flash fail(-123)--Page: 0x0000");
}

TEST(FlashRw, WithoutADeviceNothingIsSentOrShown) {
  FlashRig rig;
  // Index -1 selects no drive. The three drive operations return an empty status, send nothing and
  // make no UI call. Fill Data works only on the buffer, so it still fills the raw view.
  rig.state->SelectedDeviceIndex = -1;
  const FlashRwFields f = At(1, 0, 0);
  EXPECT_EQ(FlashRwRead(*rig.state, f).status, "");
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "");
  EXPECT_EQ(FlashRwErase(*rig.state, f).status, "");
  EXPECT_TRUE(rig.rec.Transfers().empty());
  EXPECT_TRUE(rig.ui.calls.empty());
  EXPECT_TRUE(FlashRwFillData(*rig.state, f).raw.has_value());
}

}  // namespace
}  // namespace talvo::core

namespace talvo::core {
namespace {

TEST(FlashRw, WritesLastForTheLifeOfTheDrive) {
  testing::FlashRig rig;
  const auto data = testing::Bytes(5, 16384);
  std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
  FlashRwFields f;
  f.block = "0030";
  f.page = "0007";
  f.option = "B5";
  // Plane 1, CE 0, channel 1.
  f.chce = "0101";
  f.sectorItem = 4;
  ASSERT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0030 Page: 0x0007");
  // A second program session on the same drive: a fresh scan, fresh controller objects.
  testing::ScriptedUi ui;
  // The second AppState shares the rig's recorder and home path but has its own UI, so the read
  // goes through newly built objects to the same simulated NAND.
  AppState again(rig.rec, ui, rig.home.Path());
  ScanDevices(again);
  again.SelectedDeviceIndex = 0;
  ASSERT_EQ(FlashRwRead(again, f).status, "Read flash successful");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), again.FlashPageBuffer.begin()));
  // The page written above is the only one the NAND stores; untouched pages take no space.
  EXPECT_EQ(rig.Nand().StoredPageCount(), 1u);  // only written pages are kept
}

}  // namespace
}  // namespace talvo::core

namespace talvo::core {
namespace {

// Asked first, a No sends nothing to the drive; the question names drive, block and pages.
TEST(FlashRwConfirm, QuestionsNameTheTargetAndANoSendsNothing) {
  testing::FlashRig rig;
  const auto data = testing::Bytes(7, 1024);
  std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
  FlashRwFields f;
  f.block = "0020";
  f.page = "0003";
  f.option = "B5";
  // Channel 2, CE 1, plane 1 and a two-page run from page 3 give the "CH 2, CE 1, plane 1" and
  // "Pages: 0x0003-0x0004" parts of the question.
  f.chce = "0112";
  f.confirm = true;
  f.multiPage = true;
  f.multiPageCount = "2";

  // One scripted No gives "Write cancelled" after exactly one question, and the recorder holds no
  // writes.
  rig.ui.messageAnswers = {MsgAnswer::No};
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Write cancelled");
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  const testing::UiCall asked = rig.ui.Messages()[0];
  EXPECT_EQ(asked.caption, "Confirm");
  EXPECT_EQ(asked.buttons, MsgButtons::YesNo);
  for (const char* part :
       {"Write 2 page(s)", "PHYSICALDRIVE", "TALVO SIM SSD 256GB", "SIM0000001", "Block 0x0020",
        "Pages: 0x0003-0x0004", "CH 2, CE 1, plane 1", "1024 bytes"}) {
    EXPECT_NE(asked.text.find(part), std::string::npos) << part << " in " << asked.text;
  }
  EXPECT_TRUE(rig.rec.Writes().empty());

  // Answered Yes, the same fields write both pages; the read below compares only the first 1024
  // bytes of page 3.
  rig.ui.messageAnswers = {MsgAnswer::Yes};
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status,
            "Write flash successful--Block: 0x0020 Pages: 0x0003-0x0004 (2)");
  FlashRwFields read = f;
  FlashRwRead(*rig.state, read);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.state->FlashPageBuffer.begin()));

  // Clearing the recorder and the UI calls makes the erase question the only message and leaves
  // only erase traffic to inspect.
  rig.rec.Clear();
  rig.ui.calls.clear();
  rig.ui.messageAnswers = {MsgAnswer::No};
  EXPECT_EQ(FlashRwErase(*rig.state, f).status, "Erase cancelled");
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  const std::string erase = rig.ui.Messages()[0].text;
  for (const char* part :
       {"Erase block 0x0020", "TALVO SIM SSD 256GB", "every channel, CE and plane"}) {
    EXPECT_NE(erase.find(part), std::string::npos) << part << " in " << erase;
  }
  EXPECT_TRUE(rig.rec.Writes().empty());
  // After the No, page 3 still holds the data.
  FlashRwRead(*rig.state, read);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.state->FlashPageBuffer.begin()));

  rig.ui.messageAnswers = {MsgAnswer::Yes};
  EXPECT_EQ(FlashRwErase(*rig.state, f).status,
            "Erase flash successful--Block: 0x0020, every CH, CE and plane");
  FlashRwRead(*rig.state, read);
  // After the Yes, the erase leaves page 3 reading 0xFF.
  EXPECT_EQ(rig.state->FlashPageBuffer[0], 0xFF);
}

// A multi-page count of 0 would write nothing and report success: it is refused.
TEST(FlashRwConfirm, ZeroPageCountIsRefused) {
  testing::FlashRig rig;
  FlashRwFields f;
  f.block = "0020";
  f.multiPage = true;
  // A count of zero is refused before any write reaches the drive.
  f.multiPageCount = "0";
  EXPECT_EQ(FlashRwWrite(*rig.state, f).status, "Multi-page setting fail");
  EXPECT_TRUE(rig.rec.Writes().empty());
}

}  // namespace
}  // namespace talvo::core
