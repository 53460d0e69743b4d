// talvo-cli devices and scan on the simulated farm: the process prints exactly what the core finds
// on the same farm, in the CLI's row format.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "core/device/aspi_lib.h"
#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"
#include "core/shell/scan_devices.h"
#include "core/util/format.h"
#include "sim/sim_platform.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::SplitLines;

using DeviceCli = testing::CliTest;

// Builds the same default farm in this process and enumerates it with the core library. The
// expected row count and every row therefore come from the core itself, while the CLI process
// builds its own farm from --sim.
TEST_F(DeviceCli, DevicesListsEveryEnumeratedSlotAsTabSeparatedRows) {
  sim::SimPlatform farm;
  sim::BuildDefaultFarm(farm);
  core::AspiLib lib(farm);
  lib.EnumerateDevices();
  ASSERT_GT(lib.GetDeviceCount(), 0);

  auto run = Cli({"--sim", "devices"});
  ASSERT_EQ(run.exit, 0) << run.err;
  auto lines = SplitLines(run.out);
  // There is one output line per enumerated device, in enumeration order. A missing or extra row
  // fails here, before the loop below could index past the end of lines.
  ASSERT_EQ(static_cast<int>(lines.size()), lib.GetDeviceCount());
  for (int i = 0; i < lib.GetDeviceCount(); ++i) {
    core::StorageDevice& d = lib.GetDevice(i);
    // Each row holds the short name, then the flags as eight uppercase hex digits after 0x, then
    // port/target/lun. For example, flags 0x1F print as 0x0000001F.
    EXPECT_EQ(lines[i], core::format("%s\t0x%08X\t%d/%d/%d", d.GetShortName().c_str(),
                                     d.GetFlags(), d.GetPort(), d.GetTarget(), d.GetLun()));
  }

  // The JSON form is an array of row arrays. Only its length and the first cell of row 0, the
  // short name, are checked.
  auto json = Cli({"--sim", "--json", "devices"});
  ASSERT_EQ(json.exit, 0) << json.err;
  auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(static_cast<int>(rows.size()), lib.GetDeviceCount());
  EXPECT_EQ(rows[0][0].get<std::string>(), lib.GetDevice(0).GetShortName());
}

TEST_F(DeviceCli, ScanPrintsEachDrivesItemThenItsPanel) {
  sim::SimPlatform farm;
  sim::BuildDefaultFarm(farm);
  core::NullUi ui;
  core::AppState state(farm, ui, TALVO_BIN_DIR);
  core::RescanResult scan = core::RescanDevices(state);
  ASSERT_GT(scan.items.size(), 1u);

  std::vector<std::string> expected;
  // Drives are separated by one empty line, with none before the first. Each drive contributes its
  // item line, followed by its panel lines.
  for (size_t i = 0; i < scan.items.size(); ++i) {
    if (i > 0) expected.push_back("");
    expected.push_back(scan.items[i]);
    // The selection is set to i before each panel is built, so the state points at the same drive
    // whose panel lines are read.
    state.SelectedDeviceIndex = static_cast<int>(i);
    for (const auto& line : core::DeviceInfoLines(state, static_cast<int>(i)).lines) {
      expected.push_back(line);
    }
  }

  auto run = Cli({"--sim", "scan"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(SplitLines(run.out), expected);
  // The completion status goes to stderr. That keeps stdout limited to exactly the lines compared
  // above.
  EXPECT_NE(run.err.find("Scan device complete"), std::string::npos);
  // The farm's ISP drive of 500,118,192 sectors, as its panel shows it.
  EXPECT_NE(run.out.find("Capacity: 244198 MB\n"), std::string::npos);

  auto json = Cli({"--sim", "--json", "scan"});
  ASSERT_EQ(json.exit, 0) << json.err;
  auto drives = nlohmann::json::parse(json.out);
  // The JSON holds one object per drive, with an "item" string and a "lines" array of that drive's
  // panel.
  ASSERT_EQ(drives.size(), scan.items.size());
  EXPECT_EQ(drives[0]["item"].get<std::string>(), scan.items[0]);
  EXPECT_EQ(drives[1]["lines"].get<std::vector<std::string>>(),
            core::DeviceInfoLines(state, 1).lines);
}

// Exit code 2 marks a usage error, with its message on stderr. It differs from the exit code 1
// that other tests get when a command runs and fails.
TEST_F(DeviceCli, UnknownCommandIsAUsageError) {
  auto run = Cli({"--sim", "no-such-command"});
  EXPECT_EQ(run.exit, 2);
  EXPECT_FALSE(run.err.empty());
}

}  // namespace
}  // namespace talvo
