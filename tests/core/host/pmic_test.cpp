// PMIC voltages: the code scale both ways, and read / setup against the simulated drive.
#include "core/host/pmic.h"

#include <gtest/gtest.h>

#include "core/flash/flash_rig.h"

namespace talvo::core {
namespace {

using testing::FlashRig;

// The cases fix the scales. NAND Core and NAND IO use 0.05 V per code from 1.10 V, so 28 gives
// 2.50 and 14 gives 1.80. SoC Core uses 0.005 V per code from 0.70 V, so 80 gives 1.10 and 100
// gives 1.20.
TEST(PmicCodes, VoltsToCodesAndBack) {
  struct Case {
    PmicRail rail;
    double volts;
    uint8_t code;
  };
  for (const Case c : {Case{PmicRail::NandCore, 2.50, 28}, Case{PmicRail::NandCore, 3.60, 50},
                       Case{PmicRail::NandIo, 1.80, 14}, Case{PmicRail::NandIo, 1.70, 12},
                       Case{PmicRail::SocCore, 1.10, 80}, Case{PmicRail::SocCore, 1.20, 100}}) {
    EXPECT_EQ(PmicCode(c.rail, c.volts), c.code) << c.volts;
    EXPECT_NEAR(PmicVolts(c.rail, c.code), c.volts, 1e-9) << c.volts;
  }
  EXPECT_NEAR(PmicVolts(PmicRail::NandCore, 28), 2.50, 1e-9);
  // Read-back codes are signed bytes.
  EXPECT_NEAR(PmicVolts(PmicRail::NandCore, 0xFE), 1.0, 1e-9);
  // 0x80 is -128, which puts the SoC Core value below zero volts, as the expected value shows.
  EXPECT_NEAR(PmicVolts(PmicRail::SocCore, 0x80), 0.7 - 128 * 0.005, 1e-9);
}

// Entry 0 of each list is the "Not Setting" placeholder. Every other entry is parsed with stod and
// must survive a trip through its code unchanged.
TEST(PmicCodes, EveryItemOfTheBoxesRoundTrips) {
  for (const PmicRail rail : {PmicRail::NandCore, PmicRail::NandIo, PmicRail::SocCore}) {
    const auto& items = PmicItems(rail);
    EXPECT_EQ(items[0], "Not Setting");
    for (size_t i = 1; i < items.size(); ++i) {
      const double volts = std::stod(items[i]);
      EXPECT_NEAR(PmicVolts(rail, PmicCode(rail, volts)), volts, 1e-9) << items[i];
    }
  }
}

// Builds the expected table rows in rail order: NAND Core, NAND IO, SoC Core.
std::vector<std::vector<std::string>> Rows(const char* core, const char* io, const char* soc) {
  return {{"NAND Core", core}, {"NAND IO", io}, {"SoC Core", soc}};
}

TEST(Pmic, ReadShowsTheFactoryVoltages) {
  FlashRig rig;
  const PmicResult r = PmicRead(*rig.state);
  EXPECT_EQ(r.status, "Read PMIC Successful");
  EXPECT_EQ(r.rows, Rows("3.30", "1.80", "1.10"));
  EXPECT_TRUE(r.clearRawData);
  // On the scales above: 0x2C = 44 gives 1.10 + 2.20 = 3.30, 0x0E = 14 gives 1.80, and 0x50 = 80
  // gives 0.70 + 0.40 = 1.10.
  EXPECT_EQ(r.memo.substr(80, 16), "00000000 2C 0E 5");  // codes 44, 14, 80
}

TEST(Pmic, SetupSendsTheCodesAndTheReadShowsThem) {
  FlashRig rig;
  PmicFields f;
  // The trailing space in "1.10 " is accepted. NAND IO is left at "Not Setting", so the read
  // afterwards still shows its factory 1.80.
  f.voltage = {"2.50", "Not Setting", "1.10 "};
  f.confirm = true;
  rig.ui.messageAnswers = {MsgAnswer::Yes};
  const PmicResult r = PmicSetup(*rig.state, f);
  EXPECT_EQ(r.rows, Rows("2.50", "1.80", "1.10"));
  EXPECT_EQ(r.status,
            "Setup PMIC Successful: NAND Core 2.50 V (code 28), NAND IO not set, SoC Core 1.10 V "
            "(code 80)");
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  EXPECT_EQ(rig.ui.Messages()[0].text,
            "Set the PMIC voltages of PHYSICALDRIVE0 (0, 0): NAND Core 2.50 V (code 28), NAND IO "
            "not set, SoC Core 1.10 V (code 80)?");
  // What the drive received: the tag and the three codes, 0 for the rail left alone.
  bool found = false;
  for (const auto& w : rig.rec.Writes()) {
    if (w.data.size() == 512 && std::string(w.data.begin(), w.data.begin() + 4) == "PMIC") {
      found = true;
      // Bytes 16 to 18 of the tagged 512-byte write hold the three codes in rail order.
      EXPECT_EQ(w.data[16], 28);
      EXPECT_EQ(w.data[17], 0);
      EXPECT_EQ(w.data[18], 80);
    }
  }
  EXPECT_TRUE(found);
}

TEST(Pmic, AllRailsNotSettingSendZeroCodesWithTheTag) {
  FlashRig rig;
  // Default fields leave every rail at Not Setting with no confirmation. Exactly one tagged write
  // is still sent, with zero codes, and the factory voltages read back unchanged.
  const PmicResult r = PmicSetup(*rig.state, PmicFields{});
  EXPECT_EQ(r.rows, Rows("3.30", "1.80", "1.10"));
  int tagged = 0;
  for (const auto& w : rig.rec.Writes()) {
    if (w.data.size() == 512 && std::string(w.data.begin(), w.data.begin() + 4) == "PMIC") {
      ++tagged;
      EXPECT_EQ(std::vector<uint8_t>(w.data.begin() + 16, w.data.begin() + 19),
                std::vector<uint8_t>(3, 0));
    }
  }
  EXPECT_EQ(tagged, 1);
}

TEST(Pmic, ReplyWithoutTheTag) {
  sim::DriveProfile p = testing::SmallDrive();
  // The drive's reply then lacks the PMIC tag. No rows are produced, but the raw reply still
  // appears in the memo and the raw data is not cleared.
  p.pmicTag = false;
  FlashRig rig(p);
  const PmicResult r = PmicRead(*rig.state);
  EXPECT_EQ(r.status, "Read PMIC Fail(Invalid String)");
  EXPECT_TRUE(r.rows.empty());
  EXPECT_FALSE(r.memo.empty());
  EXPECT_FALSE(r.clearRawData);
}

TEST(Pmic, WithoutThePackageNothingIsSent) {
  // Without the package, both setup and read fail with the same status. No write starts with bytes
  // F1 C0 or carries the PMIC tag.
  FlashRig rig(testing::SmallDrive(), /*packages=*/false);
  PmicFields f;
  f.voltage = {"3.00", "1.90 ", "1.00 "};
  const PmicResult r = PmicSetup(*rig.state, f);
  EXPECT_EQ(r.status, "Load DgISP file Fail");
  EXPECT_FALSE(r.sent);
  for (const auto& w : rig.rec.Writes()) {
    ASSERT_FALSE(w.data.size() >= 2 && w.data[0] == 0xF1 && w.data[1] == 0xC0);
    ASSERT_NE(std::string(w.data.begin(), w.data.begin() + 4), "PMIC");
  }
  EXPECT_EQ(PmicRead(*rig.state).status, "Load DgISP file Fail");
}

TEST(Pmic, DeclinedSetupSendsNothing) {
  FlashRig rig;
  PmicFields f;
  f.voltage = {"3.00", "1.90 ", "1.00 "};
  f.confirm = true;
  rig.ui.messageAnswers = {MsgAnswer::No};
  EXPECT_TRUE(PmicSetup(*rig.state, f).cancelled);
  // Declining the confirmation means no request at all reaches the drive.
  EXPECT_TRUE(rig.rec.requests.empty());
}

}  // namespace
}  // namespace talvo::core
