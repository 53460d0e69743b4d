// The ffu and rdt commands of talvo-cli on the simulated farm, run as a real process and checked
// against the farm drives' own records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/sim_platform.h"

namespace talvo {
namespace {

using FfuRdtCli = testing::CliTest;
using testing::SplitLines;

// Returns the profile of the given disk in a freshly built default farm. The farm is dropped on
// return.
sim::DriveProfile FarmDisk(int disk) {
  sim::SimPlatform farm;
  sim::BuildDefaultFarm(farm);
  return farm.Disk(disk)->Profile();
}

// Splits on every tab and keeps empty cells. For example, "a\t\tb" gives {"a","","b"} and "" gives
// {""}, because the last substr runs to the end when no tab is found.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

TEST_F(FfuRdtCli, FfuListsTheDriveLogNewestLast) {
  const sim::DriveProfile p = FarmDisk(1);
  const auto r = Cli({"--sim", "ffu"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = SplitLines(r.out);
  // The output has a header line plus one row per FFU record in the profile.
  ASSERT_EQ(lines.size(), p.ffuRecords.size() + 1);
  EXPECT_EQ(lines[0],
            "Block\tPage\tIntlv\tPlane\tResult\tMode\tPwrOn Hour\tPwrOn Count\tNew Version\tOld "
            "Version\tFail Reason");
  // The newest record is the profile's last one and the output's last line.
  const auto& newest = p.ffuRecords.back();
  const auto last = Cells(lines.back());
  ASSERT_EQ(last.size(), 11u);
  // A result of 1 shows PASS, and any other value shows FAIL.
  EXPECT_EQ(last[4], newest.result == 1 ? "PASS" : "FAIL");
  EXPECT_EQ(last[6], std::to_string(newest.powerOnHours));
  EXPECT_EQ(last[8], newest.newVersion);
  EXPECT_EQ(last[9], newest.oldVersion);
  // The status ends the run; the search's own progress stays out of the terminal.
  EXPECT_NE(r.err.find("Dump FFU Info successful"), std::string::npos) << r.err;
  // Progress lines from the page search must not reach stderr. Only the final status does.
  EXPECT_EQ(r.err.find("Find FFU Page:"), std::string::npos) << r.err;

  const auto j = Cli({"--sim", "ffu", "--json"});
  ASSERT_EQ(j.exit, 0) << j.err;
  const auto rows = nlohmann::json::parse(j.out);
  ASSERT_EQ(rows.size(), p.ffuRecords.size());
  // The JSON drops the header line, so row 0 is the first record.
  EXPECT_EQ(rows[0][4], "PASS");
}

TEST_F(FfuRdtCli, RdtShowsResultSettingsAndFailures) {
  const sim::DriveProfile p = FarmDisk(1);
  const auto r = Cli({"--sim", "rdt"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_GT(lines.size(), p.rdtFailures.size() + 2);
  EXPECT_EQ(lines[0], "[RDT result]");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[RDT setting]"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "      CH0   CH1   CH2   CH3"), lines.end());
  // The failures close the output, one row per entry after the column header.
  const size_t header = lines.size() - p.rdtFailures.size() - 1;
  EXPECT_EQ(Cells(lines[header])[0], "Fail Type");
  for (size_t k = 0; k < p.rdtFailures.size(); ++k) {
    const auto cells = Cells(lines[header + 1 + k]);
    ASSERT_EQ(cells.size(), 13u);
    // Cell 1 is the row number, counted from 1.
    EXPECT_EQ(cells[1], std::to_string(k + 1));
    EXPECT_EQ(cells[7], std::to_string(p.rdtFailures[k].channel));
    EXPECT_EQ(cells[8], std::to_string(p.rdtFailures[k].ce));
  }
  EXPECT_NE(r.err.find("Parsing RDT finished!"), std::string::npos);

  const auto j = Cli({"--sim", "rdt", "--json"});
  ASSERT_EQ(j.exit, 0) << j.err;
  const auto out = nlohmann::json::parse(j.out);
  EXPECT_EQ(out["result"][0], "[RDT result]");
  EXPECT_EQ(out["setting"][0], "[RDT setting]");
  EXPECT_EQ(out["columns"].size(), 13u);
  EXPECT_EQ(out["rows"].size(), p.rdtFailures.size());
}

TEST_F(FfuRdtCli, ADriveWithoutRecordsFails) {
  // The farm's USB drive (the fifth supported entry) was never updated in the field nor burnt in.
  ASSERT_FALSE(FarmDisk(5).ffuPage);
  ASSERT_FALSE(FarmDisk(5).rdtRecord);
  // This drive is picked with --device 4, while its profile above is read as disk 5.
  const auto f = Cli({"--sim", "ffu", "--device", "4"});
  EXPECT_EQ(f.exit, 1);
  EXPECT_NE(f.err.find("Can't find out FFU info!"), std::string::npos) << f.err;
  // A failed run must print no "successful" status at all.
  EXPECT_EQ(f.err.find("successful"), std::string::npos) << f.err;
  const auto r = Cli({"--sim", "rdt", "--device", "4"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Don't have RDT result...."), std::string::npos) << r.err;
  // The missing RDT record leaves stdout empty. The message goes only to stderr.
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace talvo
