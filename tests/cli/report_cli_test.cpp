// talvo-cli save-info and info --save-bin / --save-txt on the simulated farm, run as a real
// process: the folder's report.json against what the page commands print with --json, and the
// single-page files against the files of a Save Info.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using ReportCli = testing::CliTest;
using testing::SlurpFile;
using testing::SplitLines;

// The command that prints one page's rows with --json.
std::vector<std::string> JsonCommand(int page, const std::string& device) {
  switch (page) {
    case 8:
      return {"--sim", "--json", "badblocks", "--device", device};
    case 17:
      return {"--sim", "--json", "orphan", "--device", device};
    case 19:
      return {"--sim", "--json", "ffu", "--device", device};
    case 25:
      return {"--sim", "--json", "rdt", "--device", device};
    default:
      return {"--sim", "--json", "info", "--page", std::to_string(page), "--device", device};
  }
}

TEST_F(ReportCli, SaveInfoRowsEqualThePageCommandsJson) {
  const auto r = CliHere({"--sim", "save-info", "--out", dir_.string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const fs::path folder = lines[0];
  EXPECT_EQ(folder.parent_path(), fs::absolute(dir_).lexically_normal());
  EXPECT_EQ(folder.filename().string().rfind("LogInfoRB_", 0), 0u);
  const nlohmann::json report = nlohmann::json::parse(SlurpFile(folder / "report.json"));
  ASSERT_FALSE(report["pages"].empty());
  std::set<int> pages;
  for (const auto& page : report["pages"]) {
    const int index = page["index"];
    pages.insert(index);
    EXPECT_EQ(page["read"], "done") << index;
    const auto printed = CliHere(JsonCommand(index, "0"));
    ASSERT_EQ(printed.exit, 0) << index << printed.err;
    EXPECT_EQ(page["rows"], nlohmann::json::parse(printed.out)) << index;
  }
  // The ISP drive's pages with a reader, as TabSheet.ini shows them.
  EXPECT_EQ(pages, (std::set<int>{0, 1, 2, 3, 4, 5, 8, 10, 17, 25}));
}

TEST_F(ReportCli, SinglePageSavesEqualSaveInfosFiles) {
  const auto r = CliHere({"--sim", "save-info", "--out", dir_.string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  const fs::path folder = SplitLines(r.out).at(0);
  const struct {
    std::string page, option, file;
  } cases[] = {{"1", "--save-bin", "IdentifyTable.bin"}, {"1", "--save-txt", "IdentifyTable.txt"},
               {"2", "--save-bin", "SmartData.bin"},     {"2", "--save-txt", "SmartData.txt"},
               {"3", "--save-txt", "CardInfo.txt"},      {"4", "--save-bin", "EraseCnt.bin"},
               {"4", "--save-txt", "EraseCnt.txt"},      {"5", "--save-txt", "CID.txt"},
               {"10", "--save-bin", "MarkBadInfo.bin"},  {"10", "--save-txt", "MarkBadInfo.txt"},
               {"0", "--save-bin", "FlashId.bin"}};
  for (const auto& c : cases) {
    const std::string out = (dir_ / ("single_" + c.file)).string();
    const auto saved = Cli({"--sim", "info", "--page", c.page, c.option, out});
    ASSERT_EQ(saved.exit, 0) << c.file << saved.err;
    EXPECT_TRUE(SlurpFile(out) == SlurpFile(folder / c.file)) << c.file;
  }
}

TEST_F(ReportCli, SaveOptionsRefusePagesWithoutSuchAFile) {
  const struct {
    std::string page, option;
  } cases[] = {{"0", "--save-txt"}, {"13", "--save-bin"}, {"13", "--save-txt"}};
  for (const auto& c : cases) {
    const auto r = Cli({"--sim", "info", "--page", c.page, c.option, (dir_ / "x").string()});
    EXPECT_EQ(r.exit, 2) << c.page << c.option;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x"));
  }
  const auto both = Cli({"--sim", "info", "--page", "2", "--save-bin", "a", "--save-txt", "b"});
  EXPECT_EQ(both.exit, 2);
}

TEST_F(ReportCli, FailedPageReadsAreListedWithExit1) {
  // The MPISP drive keeps no run-time mark-bad table for the diagnosis to use.
  const auto r = CliHere({"--sim", "save-info", "--device", "1", "--out", dir_.string()});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Read failed: page 8 (Flash Diagnosis)"), std::string::npos) << r.err;
  // The folder is still made and keeps what was read.
  const fs::path folder = SplitLines(r.out).at(0);
  EXPECT_TRUE(fs::exists(folder / "FlashId.bin"));
  EXPECT_TRUE(fs::exists(folder / "BadBlk_Orig.txt"));
}

TEST_F(ReportCli, SaveInfoNeedsAnExistingFolder) {
  const auto r = Cli({"--sim", "save-info", "--out", (dir_ / "missing").string()});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace talvo
