// talvo-cli with faults on demand: each fault put on one drive of the shipped default farm takes
// that drive out of the scan and leaves the others; bit errors fail one block's reads; the UART
// hangs up; a malformed fault stops the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/uart/sim_uart.h"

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

TEST_F(FaultCli, BitErrorsOnABlockFailTheReadsOfItsPagesOnly) {
  // Block 0x0C of disk 1 (the default farm's first vendor drive) holds factory records.
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* status;
  } cases[] = {
      {{"read-page", "--block", "0C", "--page", "0"}, 1, "Read flash fail"},
      {{"read-page", "--block", "0C", "--page", "1", "--chce", "0101"}, 1, "Read flash fail"},
      {{"read-page", "--block", "0D", "--page", "0"}, 0, "Read flash successful"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "--sim-fault", "bit-errors=0x0C@1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Cli(args);
    EXPECT_EQ(r.exit, c.exit) << c.args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.status), std::string::npos) << r.err;
  }
  // Without the fault the block reads.
  EXPECT_EQ(Cli({"--sim", "read-page", "--block", "0C", "--page", "0"}).exit, 0);
}

// The simulated UART's line hangs up after the bytes the fault names: the capture says so, ends
// early and keeps exactly what the line sent up to that point.
TEST_F(FaultCli, AUartThatHangsUpEndsTheCaptureWithWhatItSent) {
  constexpr size_t kHangUpAt = 30000;
  const auto r = CliHere({"--sim", "--sim-fault", "uart-hangup=" + std::to_string(kHangUpAt),
                          "capture", "--seconds", "600", "--sim-rate", "200000"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find(" hung up: nothing more arrives"), std::string::npos) << r.err;
  std::string raw;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("UartDataBuff_", 0) == 0) raw = testing::SlurpFile(e);
  }
  ASSERT_FALSE(raw.empty());
  ASSERT_LE(raw.size(), kHangUpAt);
  // What the line held before the port opened was purged: the capture is the stream's bytes
  // from some point up to the hang-up (seed 1, the capture's default).
  const auto sent = sim::GenerateUartStream(1, kHangUpAt);
  EXPECT_EQ(raw, std::string(sent.begin() + static_cast<long>(kHangUpAt - raw.size()),
                             sent.begin() + static_cast<long>(kHangUpAt)));
}

}  // namespace
}  // namespace talvo
