// The page set: TabSheet.ini matching and the narrowing by the selected drive.
#include "core/shell/tab_sheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

namespace talvo::core {
namespace {

std::set<int> Visible(const std::array<bool, kTabPageCount>& visible) {
  std::set<int> out;
  for (int i = 0; i < kTabPageCount; ++i) {
    if (visible[i]) out.insert(i);
  }
  return out;
}

std::set<int> Enabled(const std::array<int32_t, kTabEnabledSlots>& enabled) {
  std::set<int> out;
  for (int i = 0; i < kTabEnabledSlots; ++i) {
    if (enabled[i] != 0) out.insert(i);
  }
  return out;
}

struct TabSheetCase {
  const char* name;
  std::string file;
  std::set<int> visible;
  int activePage;
};

class TabSheetFile : public ::testing::TestWithParam<TabSheetCase> {};

TEST_P(TabSheetFile, EnablesExactlyTheNamedPages) {
  const TabSheetCase& c = GetParam();
  std::array<int32_t, kTabEnabledSlots> enabled;
  enabled.fill(1);  // stale flags from before must not survive
  std::istringstream in(c.file);
  TabSheetResult result = ApplyTabSheet(&in, enabled);
  EXPECT_TRUE(result.fileOpened);
  EXPECT_EQ(Visible(result.visible), c.visible);
  EXPECT_EQ(Enabled(enabled), c.visible);  // always-hidden pages lose their flag too
  EXPECT_EQ(result.activePage, c.activePage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabSheetFile,
    ::testing::Values(
        TabSheetCase{"OnlyHiddenPage", "\"HW Register\"\r\n", {}, 18},
        // The first enabled page is remembered before the never-shown pages are hidden again.
        TabSheetCase{"OnlyChunkEccShowsNothingButIsActive", "\"Chunk ECC\"\n", {}, 6},
        TabSheetCase{"EmptyThirdLineEndsTheFile",
                     "\"Read Flash ID\"\r\n\"Card Info\"\r\n\r\n\"Error Log\"\r\n", {0, 3}, 0},
        TabSheetCase{"CaptionsAreNotNames", "\"Smart Info\"\n\"L2P mapping\"\n", {}, -1},
        TabSheetCase{"InternalNames", "\"Smart Data\"\n\"L2P Mapping\"\n", {2, 11}, 2},
        TabSheetCase{"CaseSensitive", "\"read flash id\"\n\"Card Info\"\n", {3}, 3},
        TabSheetCase{"NameMustStartAtTheFirstCharacter", " \"Card Info\"\n\"Error Log\"\n", {13},
                     13},
        TabSheetCase{"TextAfterTheClosingQuoteIgnored", "\"Card Info\" ; shipped\n", {3}, 3},
        TabSheetCase{"LineWithoutSecondQuoteEndsTheFile", "\"Card Info\n\"Error Log\"\n", {},
                     -1},
        TabSheetCase{"ActivePageIsTheLowestIndex", "\"Error Log\"\n\"Identify Table\"\n", {1, 13},
                     1},
        TabSheetCase{"AlwaysHiddenPagesStayHidden",
                     "\"HW Register\"\n\"Read FFU Info\"\n\"PMIC Setting\"\n"
                     "\"Merge S2T\"\n\"RS232\"\n",
                     {16}, 16},
        TabSheetCase{"LastLineWithoutLineEnd", "\"Card Info\"\n\"Mark Bad Info\"", {3, 10}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TabSheet, LongLineIsReadInPiecesOf99Characters) {
  // The first piece has no closing quote within 99 characters: reading stops there, so the
  // page named on the next line is never reached.
  std::string longName = "\"" + std::string(120, 'x') + "\"\n\"Card Info\"\n";
  std::array<int32_t, kTabEnabledSlots> enabled{};
  std::istringstream in(longName);
  TabSheetResult result = ApplyTabSheet(&in, enabled);
  EXPECT_EQ(Visible(result.visible), std::set<int>{});

  // A name followed by a long tail: the name is matched in the first piece, and the tail's
  // pieces (no quotes) end the file.
  std::string padded = "\"Card Info\"" + std::string(200, ' ') + "\n";
  std::istringstream in2(padded + "\"Error Log\"\n");
  result = ApplyTabSheet(&in2, enabled);
  // The continuation pieces of the padded line hold no quote: the file ends after "Card Info".
  EXPECT_EQ(Visible(result.visible), std::set<int>{3});
}

TEST(TabSheet, CrLfLineOf98CharactersFitsOnePiece) {
  // 98 characters and CR LF: read as text the line end is one character, so the line is one
  // piece and the pages on the next lines are still read.
  const std::string line98 = "\"Card Info\"" + std::string(98 - 11, ' ') + "\r\n";
  ASSERT_EQ(line98.size(), 100u);
  std::istringstream in(line98 + "\"Error Log\"\r\n\"RS232\"\r\n");
  std::array<int32_t, kTabEnabledSlots> enabled{};
  TabSheetResult result = ApplyTabSheet(&in, enabled);
  EXPECT_EQ(Visible(result.visible), (std::set<int>{3, 13, 16}));
}

TEST(TabSheet, MissingFileHidesEveryPage) {
  std::array<int32_t, kTabEnabledSlots> enabled;
  enabled.fill(1);
  TabSheetResult result = LoadTabSheet("/nonexistent/TabSheet.ini", enabled);
  EXPECT_FALSE(result.fileOpened);
  EXPECT_EQ(Visible(result.visible), std::set<int>{});
  EXPECT_EQ(Enabled(enabled), std::set<int>{});
  EXPECT_EQ(result.activePage, -1);
}

TEST(TabSheet, PumpRunsWhileReading) {
  std::istringstream in("\"Card Info\"\n\"Error Log\"\n");
  std::array<int32_t, kTabEnabledSlots> enabled{};
  int pumps = 0;
  ApplyTabSheet(&in, enabled, [&] { ++pumps; });
  // Before each of the three reads (two lines and the end) and before each page.
  EXPECT_EQ(pumps, 3 + kTabPageCount);
}

class PageVisibility : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kTabPageCount; ++i) all[i] = IsPageAlwaysHidden(i) ? 0 : 1;
    std::memcpy(withMagic.data() + 336, "QN5870PARA", 10);
  }
  std::array<int32_t, kTabEnabledSlots> all{};
  std::array<uint8_t, 2048> withMagic{};
  std::array<uint8_t, 2048> withoutMagic{};
};

TEST_F(PageVisibility, BootCodeModesShowTheirSubset) {
  const std::set<int> expected = {0, 3, 4, 7, 8, 9, 10, 15, 16, 17, 20, 22, 24};
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 1, withMagic.data())), expected);
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 3, withoutMagic.data())), expected);
}

TEST_F(PageVisibility, NormalCodeWithMagicHidesOnlyErrorLog) {
  std::set<int> expected;
  for (int i = 0; i < kTabPageCount; ++i) {
    if (all[i] && i != 13) expected.insert(i);
  }
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 2, withMagic.data())), expected);
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 0, withMagic.data())), expected);
}

TEST_F(PageVisibility, MissingMagicLeavesReadFlashIdAndRs232) {
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 2, withoutMagic.data())), (std::set<int>{0, 16}));
  EXPECT_EQ(Visible(PageVisibilityForDevice(all, 2, nullptr)), (std::set<int>{0, 16}));
}

TEST_F(PageVisibility, OnlyEnabledPagesAreShown) {
  std::array<int32_t, kTabEnabledSlots> some{};
  some[3] = some[13] = some[14] = 1;
  EXPECT_EQ(Visible(PageVisibilityForDevice(some, 1, withMagic.data())), std::set<int>{3});
  EXPECT_EQ(Visible(PageVisibilityForDevice(some, 2, withMagic.data())), (std::set<int>{3, 14}));
  // RS232 does not depend on the drive, but only an enabled RS232 page is shown.
  EXPECT_EQ(Visible(PageVisibilityForDevice(some, 2, withoutMagic.data())), std::set<int>{});
}

}  // namespace
}  // namespace talvo::core
