// Chunk ECC: the command per block and page, the memo layout, and the simulated flash's bit-error
// model behind the replies.
#include "core/flash/chunk_ecc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "core/util/format.h"
#include "flash_rig.h"
#include "sim/dgisp_packages.h"

namespace talvo::core {
namespace {

using testing::Bytes;
using testing::FlashRig;

std::vector<std::vector<uint8_t>> ChunkEccCommands(const FlashRig& rig) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& t : rig.rec.Transfers()) {
    if (t.write && t.data.size() == 512 && t.data[0] == 0xF0 && t.data[1] == 0x46) {
      out.push_back(t.data);
    }
  }
  return out;
}

TEST(ChunkEcc, ReplyIsLaidOutAsTheMemoLines) {
  std::vector<uint8_t> reply(kChunkEccGeometry.ReplyBytes());
  std::iota(reply.begin(), reply.end(), 0);  // byte i = i (mod 256)
  LineList memo;
  ChunkEccLines(0x0003, 0x1A3, reply.data(), memo);
  ASSERT_EQ(memo.lines.size(), 2u + 8u);
  EXPECT_EQ(memo.lines[0], "Block:0003, Page:1A3");
  const std::string columns = "  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F";
  EXPECT_EQ(memo.lines[1], "Chunk : " + columns + "  Spr0" + columns + "  Spr1");
  // Row 0: group 0 takes bytes 0..15 and spare byte 16, group 1 bytes 17..32 and spare 33.
  EXPECT_EQ(memo.lines[2],
            " RR 0 :   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F    10"
            " 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20    21");
  EXPECT_EQ(memo.lines[9].substr(0, 11), " RR 7 :  EE");  // row 7 starts at byte 7 x 34
}

// A drive with six CEs, so CE 5 exists.
sim::DriveProfile SixCes() {
  sim::DriveProfile p = testing::SmallDrive();
  p.ceMask = 0x3F;
  return p;
}

TEST(ChunkEcc, OneCommandPerBlockAndPageWithTheCeChannelAndFlagBytes) {
  FlashRig rig(SixCes());
  ChunkEccFields f;
  f.startBlock = "5";
  f.endBlock = "6";
  f.startPage = "FF";
  f.endPage = "100";
  f.ce = "5";
  f.ch = "2";
  f.disableOrphan = true;
  LineList memo;
  RunChunkEcc(*rig.state, f, memo);
  EXPECT_EQ(rig.ui.status, "Read chunk successful");
  const auto commands = ChunkEccCommands(rig);
  ASSERT_EQ(commands.size(), 4u);
  const uint16_t expected[4][2] = {{5, 0xFF}, {5, 0x100}, {6, 0xFF}, {6, 0x100}};
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto& c = commands[i];
    EXPECT_EQ((c[2] << 8) | c[3], expected[i][0]);
    EXPECT_EQ(c[4], 0x52);
    EXPECT_EQ(c[5], expected[i][1] & 0xFF);  // a page above 0xFF is sent as its low 8 bits
    EXPECT_EQ(c[8], 0x02);
    EXPECT_EQ(c[10], 0x02);
    EXPECT_EQ(c[12], 0x00);
  }
  ASSERT_EQ(memo.lines.size(), 4u * 10u);
  EXPECT_EQ(memo.lines[10], "Block:0005, Page:100");  // the heading shows the full page number
  // In ISP mode the image went to its load address before the first command.
  std::vector<uint8_t> loaded(sim::kDgIspImageSize);
  rig.drive->PeekMemory(0xE400, loaded.data(), sim::kDgIspImageSize);
  EXPECT_EQ(loaded, sim::DgIspPackageImage(kReadChunkEccImage, "QN5870_FW100"));

  rig.rec.Clear();
  f.disableOrphan = false;
  RunChunkEcc(*rig.state, f, memo);
  EXPECT_EQ(ChunkEccCommands(rig)[0][8], 0x00);
}

TEST(ChunkEcc, EmptyRangeSendsNothingAndSucceeds) {
  FlashRig rig;
  ChunkEccFields f;
  f.startBlock = "7";
  f.endBlock = "6";
  LineList memo;
  memo.lines = {"old"};
  RunChunkEcc(*rig.state, f, memo);
  EXPECT_TRUE(ChunkEccCommands(rig).empty());
  EXPECT_TRUE(memo.lines.empty());
  EXPECT_EQ(rig.ui.status, "Read chunk successful");
}

TEST(ChunkEcc, AFailedReadEmptiesTheMemoAndStops) {
  FlashRig rig;  // about 50 blocks
  const uint16_t blocks = rig.Nand().Blocks();
  ChunkEccFields f;
  f.startBlock = format("%X", blocks - 2);
  f.endBlock = format("%X", blocks + 3);
  LineList memo;
  RunChunkEcc(*rig.state, f, memo);
  EXPECT_EQ(rig.ui.status, "Read chunk fail");
  EXPECT_TRUE(memo.lines.empty());
  EXPECT_EQ(ChunkEccCommands(rig).size(), 3u);  // two good blocks, then the failing one
}

TEST(ChunkEcc, MissingImageBesideTheProgramSendsNothing) {
  FlashRig rig;
  std::filesystem::remove(rig.home.Path() + "/" + kReadChunkEccImage);
  LineList memo;
  RunChunkEcc(*rig.state, ChunkEccFields{}, memo);
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "It can't open DgISP_ReadChunkEcc.bin file");
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_TRUE(rig.rec.Transfers().empty());
}

TEST(ChunkEcc, CancelStopsTheRange) {
  FlashRig rig;
  rig.ui.stopAtPoll = 2;
  ChunkEccFields f;
  f.endBlock = "20";
  f.endPage = "FF";
  LineList memo;
  RunChunkEcc(*rig.state, f, memo);
  EXPECT_EQ(ChunkEccCommands(rig).size(), 3u);
  EXPECT_EQ(rig.ui.status, "Read chunk stopped");
  EXPECT_EQ(memo.lines.size(), 30u);  // what was read stays
}

// The corrected-bit counts of every chunk of one page, row by row.
std::vector<std::vector<uint8_t>> Counts(FlashRig& rig, uint16_t block, bool disableOrphan) {
  std::vector<uint8_t> reply(512);
  constexpr ChunkEccGeometry g = kChunkEccGeometry;
  EXPECT_EQ(rig.state->DeviceTable[0].ReadChunkEcc(block, 0x00, 0, disableOrphan ? 2 : 0,
                                                   disableOrphan ? 2 : 0, 1, reply.data()),
            kResultOk);
  std::vector<std::vector<uint8_t>> rows(g.retryRows);
  for (uint32_t r = 0; r < g.retryRows; ++r) {
    const size_t row = r * g.groups * (g.chunksPerGroup + 1);
    rows[r].assign(reply.begin() + row, reply.begin() + row + g.groups * (g.chunksPerGroup + 1));
  }
  return rows;
}

int Sum(const std::vector<uint8_t>& row) { return std::accumulate(row.begin(), row.end(), 0); }

TEST(ChunkEcc, ErrorsGrowWithWearAndShrinkWithTheRetryLevel) {
  FlashRig rig(testing::SmallDrive(/*codeMode=*/1));  // the loader serves it without a package
  // Block 0x25 (TLC) is worn by 3000 erases; block 0x26 is not. Both get page 0 programmed on
  // both planes of CE 0, channel 0.
  for (int i = 0; i < 3000; ++i) rig.Nand().Erase(0x25);
  const auto data = Bytes(1, 16384);
  for (uint16_t block : {0x25, 0x26}) {
    for (uint16_t chce : {0x000, 0x100}) {
      ASSERT_TRUE(rig.Nand().Write(block, 0, chce, 0x00, 32, data.data()));
    }
  }
  const auto worn = Counts(rig, 0x25, true), fresh = Counts(rig, 0x26, true);
  EXPECT_GT(Sum(worn[0]), 2 * Sum(fresh[0]));
  for (const auto* rows : {&worn, &fresh}) {
    for (size_t r = 1; r < rows->size(); ++r) {
      for (size_t i = 0; i < (*rows)[r].size(); ++i) {
        if ((*rows)[r - 1][i] != 0xFF) {
          EXPECT_LE((*rows)[r][i], (*rows)[r - 1][i]);
        }
      }
    }
    EXPECT_LT(Sum(rows->back()), Sum(rows->front()));
  }
  // The orphan table's tuned read levels help; an erased page has nothing to correct.
  EXPECT_LT(Sum(Counts(rig, 0x25, false)[0]), Sum(worn[0]));
  EXPECT_EQ(Sum(Counts(rig, 0x27, true)[0]), 0);
}

}  // namespace
}  // namespace talvo::core
