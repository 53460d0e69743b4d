// The records the simulated firmware returns must agree with the profile and with each other,
// since the device panel, the card info page and every flash tool read their geometry from them.
#include "sim/firmware_records.h"

#include <gtest/gtest.h>

#include <bit>

#include "raw_io.h"

namespace talvo::sim {
namespace {

using namespace testing;

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16);
}

TEST(FirmwareRecords, CardInfoAndFlashIdBlockFollowTheProfile) {
  struct Case {
    uint8_t ceMask, channelMask, maker;
    bool magic;
    uint8_t flag;
    uint64_t capacity;
  };
  const Case cases[] = {
      {0x03, 0x0F, 0x98, true, 0x00, 500118192},
      {0x13, 0x05, 0xEC, true, 0x13, 250069680},
      {0xFF, 0x0F, 0xAD, false, 0x01, 2000409264},
      {0x01, 0x01, 0x2C, true, 0x08, 62533296},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.ceMask));
    DriveProfile p;
    p.ceMask = c.ceMask;
    p.channelMask = c.channelMask;
    p.flashMaker = c.maker;
    p.parameterMagic = c.magic;
    p.systemOperationFlag = c.flag;
    p.capacitySectors = c.capacity;
    p.firmwareRevision = "QN5870_FWABCDEFGHIJ";  // longer than the 16-byte field
    const auto card = BuildCardInfo(p);
    const auto fib = BuildFlashIdBlock(p);
    ASSERT_EQ(1024u, card.size());
    ASSERT_EQ(2048u, fib.size());

    EXPECT_EQ(std::popcount(unsigned(c.channelMask)), card[0x14]);
    EXPECT_EQ(std::popcount(unsigned(c.ceMask)), card[0x15]);
    EXPECT_EQ(card[0x14] * card[0x15], card[0x16]);
    EXPECT_EQ("QN5870_FWABCDEFG", std::string(card.begin() + 512, card.begin() + 528));
    EXPECT_EQ(std::string(4, '\0'), std::string(card.begin() + 416, card.begin() + 420));
    DriveProfile oem = p;
    oem.cardOemTag = "SNDK";
    const auto oemCard = BuildCardInfo(oem);
    EXPECT_EQ("SNDK", std::string(oemCard.begin() + 416, oemCard.begin() + 420));
    // The user capacity fits in the H-blocks, which fit in the F-blocks after the first.
    const uint64_t hblockSectors = U32(card, 0x4C);
    EXPECT_EQ(hblockSectors, uint64_t{card[0x43]} * card[0x13] * U16(card, 0x44) * card[0x14] *
                                 card[0x15] * card[0x17]);
    EXPECT_GE(U16(card, 0x34) * hblockSectors, c.capacity);
    EXPECT_GT(U16(card, 0x32), U16(card, 0x34) + U16(card, 0x30));
    // Twelve distinct system block indexes.
    std::vector<uint8_t> sys(card.begin() + 0x20, card.begin() + 0x2C);
    std::sort(sys.begin(), sys.end());
    EXPECT_EQ(sys.end(), std::adjacent_find(sys.begin(), sys.end()));

    EXPECT_EQ(c.flag, fib[18]);
    EXPECT_EQ(c.maker, fib[346]);
    EXPECT_EQ(c.magic, std::string(fib.begin() + 336, fib.begin() + 346) == "QN5870PARA");
    // The parameter table copy holds CardInfo's fields at 336 + offset (first F-block at 384).
    EXPECT_EQ(U16(card, 0x30), U16(fib, 384));
    const std::vector<uint8_t> ref(fib.begin() + 48, fib.begin() + 56);
    EXPECT_EQ(c.maker, ref[0]);
    for (int ce = 0; ce < 8; ++ce) {
      for (int ch = 0; ch < 4; ++ch) {
        const std::vector<uint8_t> entry(fib.begin() + 48 + 32 * ce + 8 * ch,
                                         fib.begin() + 56 + 32 * ce + 8 * ch);
        const bool present = (c.ceMask >> ce & 1) && (c.channelMask >> ch & 1);
        EXPECT_EQ(present, entry == ref) << "ce " << ce << " ch " << ch;
      }
    }
  }
}

TEST(FirmwareRecords, InformationTablesAreWellFormed) {
  DriveProfile p;
  const auto card = BuildCardInfo(p);

  const auto smart = BuildSmartData(p);
  uint8_t sum = 0;
  for (uint8_t b : smart) sum += b;
  EXPECT_EQ(0, sum);
  int attributes = 0;
  for (int i = 0; i < 30; ++i) attributes += smart[2 + 12 * i] != 0;
  EXPECT_GE(attributes, 12);

  const auto erase = BuildEraseCounts(p);
  ASSERT_EQ(33u * 512, erase.size());
  EXPECT_EQ(U16(card, 0x32), U16(erase, 16384));  // one entry per F-block

  // SMART's average erase count agrees with the table's data blocks.
  uint64_t total = 0, blocks = 0;
  for (uint16_t b = U16(card, 0x30); b < U16(erase, 16384); ++b) {
    const uint16_t e = U16(erase, b * 2u);
    if (e == 0xFFFF) continue;
    total += e & 0x7FFF;
    ++blocks;
  }
  ASSERT_GT(blocks, 0u);
  uint32_t smartAverage = 0;
  for (int i = 0; i < 30; ++i) {
    if (smart[2 + 12 * i] == 0xAD) smartAverage = U32(smart, 2 + 12 * i + 5);
  }
  EXPECT_NEAR(double(total) / blocks, smartAverage, 2.0);

  const auto bad = BuildBadBlockInfo(p);
  const uint16_t entries = U16(bad, 8);
  ASSERT_GE(entries, 1);
  EXPECT_EQ(entries - 1, U16(bad, 0));
  for (int i = 1; i < entries; ++i) {
    const uint16_t block = U16(bad, i * 16);
    EXPECT_GE(block, U16(card, 0x30));
    EXPECT_LT(block, U16(card, 0x32));
    EXPECT_LT(bad[i * 16 + 12], card[0x14]);  // physical channel
    EXPECT_LT(bad[i * 16 + 13], card[0x15]);  // physical chip enable
  }

  const auto vars = BuildVariableTable(p);
  EXPECT_EQ("Variable", std::string(vars.begin() + 1016, vars.end()));
  EXPECT_EQ(kBlockStateMapAddress, U32(vars, 24));

  // Each drive has its own history, and the same drive always reports the same one.
  DriveProfile other = p;
  other.serial = "SIM0000099";
  EXPECT_NE(BuildErrorLog(p), BuildErrorLog(other));
  EXPECT_EQ(BuildErrorLog(p), BuildErrorLog(p));
}

}  // namespace
}  // namespace talvo::sim
