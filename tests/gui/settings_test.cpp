// The settings dialog's mapping of FlashChCe and FlashOption onto its lists and radio groups,
// and the program settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/settings/app_settings.h"
#include "core/settings/flash_settings.h"

namespace talvo::core {
namespace {

// Each nibble of 0x0213 picks one list: the low nibble 3 sets the channel, the next nibble 1 sets
// the CE and the nibble 2 sets the plane.
TEST(FlashSettings, LoadSelectsTheItemsOfEachNibble) {
  SetupSelection s = LoadSetupSelection(0x0213, 0xB5);
  EXPECT_STREQ(kChannelItems[s.channelItem], "3");
  EXPECT_STREQ(kCeItems[s.ceItem], "1");
  EXPECT_STREQ(kPlaneItems[s.planeItem], "2");

  // CE nibble F is the last CE item; a channel or plane nibble no item matches selects item 0.
  s = LoadSetupSelection(0x09F5, 0xB5);
  EXPECT_STREQ(kCeItems[s.ceItem], "F");
  EXPECT_EQ(s.channelItem, 0);
  EXPECT_EQ(s.planeItem, 0);
}

// 0xB5 has bits 0, 2, 4, 5 and 7 set. Groups 1 to 3 are inverted, since for them item 0 sets the
// bit; group 6 item 0 clears its bit. So bit 1 is clear and gives item 1, bit 2 is set and gives
// item 0, and so on.
TEST(FlashSettings, InitialOptionShowsAsDocumented) {
  // 0xB5: Randomizer Enable, ECC Enable, Force one plane, Read Spare Enable, Strong Page Enable,
  // Read Retry Enable, Sandisk Dummy Disable, Max ECC Enable.
  SetupSelection s = LoadSetupSelection(0, 0xB5);
  const std::array<int, kOptionGroupCount> expected = {1, 1, 0, 1, 1, 1, 0, 1};
  EXPECT_EQ(s.optionItems, expected);
}

// Round-trips all 256 option bytes with four CHCE values. The outputs are pre-filled with
// differing values so that a field the store skipped would fail.
TEST(FlashSettings, EveryOptionByteSurvivesShowAndOk) {
  for (int option = 0; option < 256; ++option) {
    for (uint16_t chce : {0x0000, 0x0213, 0x03F3, 0x0070}) {
      SetupSelection s = LoadSetupSelection(chce, static_cast<uint8_t>(option));
      uint16_t outChCe = 0xFFFF;
      // Every bit of the pre-filled value differs from the expected one.
      uint8_t outOption = static_cast<uint8_t>(~option);
      ASSERT_TRUE(StoreSetupSelection(kChannelItems[s.channelItem], kCeItems[s.ceItem],
                                      kPlaneItems[s.planeItem], s.optionItems, outChCe,
                                      outOption));
      EXPECT_EQ(outOption, option);
      EXPECT_EQ(outChCe, chce);
    }
  }
}

// One radio choice: the group index, which is also its bit number, the item chosen, and whether
// that item should leave the bit set.
struct OptionCase {
  const char* name;
  int group;
  int item;
  bool bitSet;
};

class OptionGroupBit : public ::testing::TestWithParam<OptionCase> {};

// Starting from 0x00, 0xFF and 0xB5, only the group's own bit may change; all other bits must stay
// as the start byte had them.
TEST_P(OptionGroupBit, ItemSetsOrClearsOnlyItsBit) {
  const OptionCase& c = GetParam();
  for (uint8_t start : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xB5}}) {
    SetupSelection s = LoadSetupSelection(0, start);
    s.optionItems[c.group] = c.item;
    uint16_t chce = 0;
    uint8_t option = start;
    ASSERT_TRUE(StoreSetupSelection("0", "0", "0", s.optionItems, chce, option));
    const uint8_t bit = static_cast<uint8_t>(1u << c.group);
    EXPECT_EQ((option & bit) != 0, c.bitSet);
    EXPECT_EQ(option & ~bit, start & ~bit);
  }
}

// The case name becomes the test name suffix, so a failure names the option.
INSTANTIATE_TEST_SUITE_P(
    Groups, OptionGroupBit,
    ::testing::Values(OptionCase{"RandomizerEnable", 0, 1, true},
                      OptionCase{"RandomizerDisable", 0, 0, false},
                      OptionCase{"EccDisableSetsBit", 1, 0, true},
                      OptionCase{"EccEnableClearsBit", 1, 1, false},
                      OptionCase{"ForceOnePlaneSetsBit", 2, 0, true},
                      OptionCase{"MPlaneClearsBit", 2, 1, false},
                      OptionCase{"ReadSpareDisableSetsBit", 3, 0, true},
                      OptionCase{"ReadSpareEnableClearsBit", 3, 1, false},
                      OptionCase{"StrongPageEnable", 4, 1, true},
                      OptionCase{"ReadRetryEnable", 5, 1, true},
                      OptionCase{"SandiskDummyDisable", 6, 0, false},
                      OptionCase{"MaxEccEnable", 7, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "3","F","3" give 0x03F3: the plane sits in bits 8 to 11, the CE in bits 4 to 7 and the channel
// in bits 0 to 3. Lowercase hex is accepted, as "a","c","1" giving 0x01CA shows.
TEST(FlashSettings, StoreKeepsTheFieldWidths) {
  std::array<int, kOptionGroupCount> items{};
  uint16_t chce = 0;
  uint8_t option = 0;
  ASSERT_TRUE(StoreSetupSelection("3", "F", "3", items, chce, option));
  EXPECT_EQ(chce, 0x03F3);
  ASSERT_TRUE(StoreSetupSelection("a", "c", "1", items, chce, option));
  EXPECT_EQ(chce, 0x01CA);
}

// Text that is not hex in any of the three fields makes the store return false and leaves both
// outputs untouched, including for empty text and a bare "0x".
TEST(FlashSettings, TextThatIsNotHexChangesNothing) {
  std::array<int, kOptionGroupCount> items = {1, 1, 1, 1, 1, 1, 1, 1};
  for (const char* bad : {"G", "", " ", "-", "0x"}) {
    uint16_t chce = 0x0213;
    uint8_t option = 0xB5;
    EXPECT_FALSE(StoreSetupSelection(bad, "1", "2", items, chce, option)) << bad;
    EXPECT_FALSE(StoreSetupSelection("3", bad, "2", items, chce, option)) << bad;
    EXPECT_FALSE(StoreSetupSelection("3", "1", bad, items, chce, option)) << bad;
    EXPECT_EQ(chce, 0x0213);
    EXPECT_EQ(option, 0xB5);
  }
}

// The folder name includes the process id and the test name, so runs of different tests and
// processes each get their own folder.
class AppSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("talvo_settings_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& text) {
    // Writes the text in binary mode, so the CRLF line ends reach the file unchanged.
    std::ofstream(dir / kAppSettingsFile, std::ios::binary) << text;
  }
  std::filesystem::path dir;
};

// The default holds when there is no file, when the key is in another section, and when its value
// is empty.
TEST_F(AppSettingsFile, PasswordDefaultsWithoutFileOrKey) {
  EXPECT_EQ(LoadAppSettings(dir.string()).advanceModePassword, "KWV");
  Write("[Other]\r\nAdvanceModePassword=zzz\r\n");
  EXPECT_EQ(LoadAppSettings(dir.string()).advanceModePassword, "KWV");
  Write("[Settings]\r\nAdvanceModePassword=\r\n");
  EXPECT_EQ(LoadAppSettings(dir.string()).advanceModePassword, "KWV");
}

TEST_F(AppSettingsFile, PasswordFromFile) {
  // The section and key match regardless of case, and spaces around the value are trimmed.
  Write("[settings]\r\nadvancemodepassword = Lab42 \r\n");
  EXPECT_EQ(LoadAppSettings(dir.string()).advanceModePassword, "Lab42");
}

}  // namespace
}  // namespace talvo::core
