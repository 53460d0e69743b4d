// talvo-cli with faults on demand: each fault put on one drive of the shipped default farm takes
// that drive out of the scan and leaves the others; a malformed fault stops the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using FaultCli = testing::CliTest;

const fs::path kDefaultFarm = fs::path(TALVO_SOURCE_DIR) / "data" / "sim" / "default.json";

TEST_F(FaultCli, AFaultedDriveDropsOutOfTheScanAndTheOthersStay) {
  // The farm file's own text: disk number and serial of each drive with the vendor firmware.
  std::vector<std::pair<int, std::string>> drives;
  const auto doc = nlohmann::json::parse(testing::SlurpFile(kDefaultFarm));
  for (const auto& d : doc["drives"]) {
    if (d.value("vendorFirmware", true)) drives.emplace_back(d["disk"], d["serial"]);
  }
  ASSERT_GE(drives.size(), 2u);
  const auto [disk, serial] = drives.front();
  const std::string at = "@" + std::to_string(disk);
  // Every request from the first on fails; the drive's key sector cannot be read; it hangs; it
  // is gone; it answers as a plain disk.
  for (const char* fault :
       {"fail-transfer=0,1000", "unreadable=0xAA00", "hang", "vanish", "no-key"}) {
    const auto r =
        Cli({"--sim-farm", kDefaultFarm.string(), "--sim-fault", std::string(fault) + at, "scan"});
    ASSERT_EQ(r.exit, 0) << fault << "\n" << r.err;
    EXPECT_EQ(r.out.find(serial), std::string::npos) << fault << "\n" << r.out;
    for (size_t i = 1; i < drives.size(); ++i) {
      EXPECT_NE(r.out.find(drives[i].second), std::string::npos)
          << fault << ": " << drives[i].second;
    }
  }
  // Without the fault the drive is there.
  const auto clean = Cli({"--sim", "scan"});
  EXPECT_NE(clean.out.find(serial), std::string::npos) << clean.out;
}

TEST_F(FaultCli, MalformedFaultsAreUsageErrorsNamingThem) {
  for (const char* fault : {"bogus", "fail-transfer=x", "vanish@40", "vanish@9"}) {
    const auto r = Cli({"--sim", "--sim-fault", fault, "scan"});
    EXPECT_EQ(r.exit, 2) << fault;
    EXPECT_NE(r.err.find("--sim-fault"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + std::string(fault) + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << fault;
  }
}

}  // namespace
}  // namespace talvo
