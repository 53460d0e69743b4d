// talvo-cli info reads a page as the window's Read Data does: the process prints the rows (or the
// hex view) that ReadTab produces for the same drive of the same farm.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "core/decode/string_table.h"
#include "core/shell/read_tab.h"
#include "core/shell/scan_devices.h"
#include "sim/sim_platform.h"

namespace talvo {
namespace {

using InfoCli = testing::CliTest;

using Shown = core::CapturedPage;

// What the first drive of the default farm shows on `page`.
Shown ReadInProcess(int page) {
  sim::SimPlatform farm;
  sim::BuildDefaultFarm(farm);
  core::NullUi ui;
  core::AppState state(farm, ui, TALVO_BIN_DIR);
  state.StringTable = core::LoadStringTable(std::string(TALVO_BIN_DIR) + "/String.ini");
  core::ScanDevices(state);
  state.SelectedDeviceIndex = 0;
  Shown shown;
  core::ReadTab(state, page, shown);
  return shown;
}

std::string Tabbed(const std::vector<core::TextRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "\t" : "") + row[i];
    out += "\n";
  }
  return out;
}

TEST_F(InfoCli, PrintsThePagesRowsOrItsHexView) {
  const Shown smart = ReadInProcess(core::kPageSmartData);
  ASSERT_FALSE(smart.rows.empty());
  ASSERT_NE(smart.rows[0][0].find("Raw Read Error Rate"), std::string::npos);  // names loaded

  auto byIndex = Cli({"--sim", "info", "--page", "2"});
  ASSERT_EQ(byIndex.exit, 0) << byIndex.err;
  EXPECT_EQ(byIndex.out, Tabbed(smart.rows));
  EXPECT_NE(byIndex.err.find("Read SMART data successful"), std::string::npos);

  auto byName = Cli({"--sim", "--json", "info", "--page", "Smart Data"});
  ASSERT_EQ(byName.exit, 0) << byName.err;
  std::vector<core::TextRow> columns;
  for (const auto& row : nlohmann::json::parse(byName.out)) columns.push_back(row["columns"]);
  EXPECT_EQ(columns, smart.rows);

  auto raw = Cli({"--sim", "info", "--page", "2", "--raw"});
  ASSERT_EQ(raw.exit, 0) << raw.err;
  EXPECT_EQ(raw.out, smart.memo);

  // The mark-bad page prints its total first.
  const Shown markBad = ReadInProcess(core::kPageMarkBadInfo);
  auto mb = Cli({"--sim", "info", "--page", "10"});
  ASSERT_EQ(mb.exit, 0) << mb.err;
  EXPECT_EQ(mb.out, "Total: " + markBad.markBadTotal + "\n" + Tabbed(markBad.rows));
}

// The record bytes of a row, from the records' layouts: the serial number is IDENTIFY words 10-19
// (the simulated drive pads it with spaces to all 20 bytes), the runtime bad-block count the
// flash ID block's bytes 0x10-0x11.
TEST_F(InfoCli, JsonRowsNameTheirBytes) {
  struct Case {
    const char* page;
    const char* rowStart;
    nlohmann::json ranges;
  } cases[] = {
      {"1", "WORD 10-19: Serial Number", {{{"offset", 20}, {"length", 20}}}},
      {"3", "Runtime Bad Block Count: ", {{{"offset", 16}, {"length", 2}, {"record", 1}}}},
      {"13", "Vdt27 Fail Count", {{{"offset", 16}, {"length", 4}}}},
  };
  for (const Case& c : cases) {
    auto run = Cli({"--sim", "--json", "info", "--page", c.page});
    ASSERT_EQ(run.exit, 0) << run.err;
    bool found = false;
    for (const auto& row : nlohmann::json::parse(run.out)) {
      if (row["columns"][0].get<std::string>().rfind(c.rowStart, 0) != 0) continue;
      found = true;
      EXPECT_EQ(row["ranges"], c.ranges) << c.rowStart;
    }
    EXPECT_TRUE(found) << c.rowStart;
  }
}

TEST_F(InfoCli, PagesWithoutAReaderAndMissingDrivesAreRefused) {
  auto noReader = Cli({"--sim", "info", "--page", "Flash RW"});
  EXPECT_EQ(noReader.exit, 2);
  EXPECT_NE(noReader.err.find("Smart Data"), std::string::npos);  // lists the readable pages
  EXPECT_EQ(Cli({"--sim", "info", "--page", "26"}).exit, 2);
  auto noDrive = Cli({"--sim", "info", "--page", "2", "--device", "7"});
  EXPECT_EQ(noDrive.exit, 1);
  EXPECT_NE(noDrive.err.find("No drive 7"), std::string::npos);
}

}  // namespace
}  // namespace talvo
