// talvo-cli on farms described in files: every shipped farm loads and scans with the drives its
// own text lists, the diagnosis farms give their verdicts, and bad farm files stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using FarmCli = testing::CliTest;

// The shipped farm files live under data/sim in the source tree.
fs::path ShippedFarms() { return fs::path(TALVO_SOURCE_DIR) / "data" / "sim"; }

std::vector<fs::path> ShippedFarmFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(ShippedFarms())) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // The directory_iterator order is unspecified. Sorting keeps the test order and the failure
  // messages the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(FarmCli, EveryShippedFarmScansWithTheDrivesItsFileLists) {
  const auto files = ShippedFarmFiles();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    // What the file says: the serial numbers of the drives that carry the vendor firmware.
    const auto doc = nlohmann::json::parse(testing::SlurpFile(file));
    std::vector<std::string> serials;
    for (const auto& d : doc["drives"]) {
      // A drive counts unless its file sets vendorFirmware to false. When the serial key is
      // absent, the test takes "SIM0000001".
      if (d.value("vendorFirmware", true)) serials.push_back(d.value("serial", "SIM0000001"));
    }
    const auto r = Cli({"--sim-farm", file.string(), "--json", "scan"});
    ASSERT_EQ(r.exit, 0) << file << "\n" << r.err;
    const auto scan = nlohmann::json::parse(r.out);
    // The scan has exactly one entry per vendor-firmware drive, and each listed serial must appear
    // somewhere in the output.
    ASSERT_EQ(scan.size(), serials.size()) << file;
    for (const std::string& serial : serials) {
      EXPECT_NE(r.out.find(serial), std::string::npos) << file << ": " << serial;
    }
  }
}

TEST_F(FarmCli, TheShippedDefaultFarmIsTheBuiltInOne) {
  for (const char* command : {"devices", "scan"}) {
    const auto builtIn = Cli({"--sim", command});
    ASSERT_EQ(builtIn.exit, 0) << builtIn.err;
    // Here the farm option comes after the command word. The output must be byte-identical to the
    // built-in farm's.
    const auto file = Cli({command, "--sim-farm", (ShippedFarms() / "default.json").string()});
    ASSERT_EQ(file.exit, 0) << file.err;
    EXPECT_EQ(file.out, builtIn.out) << command;
  }
}

TEST_F(FarmCli, EachDiagnosisFarmGivesItsVerdict) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"diag_healthy.json", {"Total Process finished,the result is Pass", "PASS"}},
      {"diag_run_mode.json", {"Check Run Mode(ISP)..............Fail", "Critical_For_FW"}},
      {"diag_system_flag.json", {"Check System Flag................Fail", "Critical_For_FW"}},
      {"diag_runtime_bad.json", {"Check Run Time Bad Count.........Fail", "Critical_For_FW"}},
      {"diag_flash_id.json", {"Check 8 bytes flash ID...........Fail", "Critical_For_HW"}},
      {"diag_sata_errors.json", {"Check Sata error log.............Fail", "Warning_For_HW"}},
      {"diag_volt_drop.json", {"Check Volt Drop..................Fail", "Warning_For_HW"}},
      {"diag_tlc_wear.json", {" => TLC Erase Cnt: 701", "Critical_For_NAMD"}},
      {"diag_slc_wear.json", {" => SLC Erase Cnt: 30000", "Critical_For_NAMD"}},
  };
  // Every diagnosis farm shipped has its case here.
  for (const fs::path& file : ShippedFarmFiles()) {
    const std::string name = file.filename().string();
    // rfind with position 0 is a starts-with test on the file name.
    if (name.rfind("diag_", 0) == 0) {
      // A newly shipped diag_ farm without an entry in expected fails here.
      EXPECT_TRUE(expected.count(name)) << name;
    }
  }
  for (const auto& [name, lines] : expected) {
    const auto r = Cli({"--sim-farm", (ShippedFarms() / name).string(), "diagnose"});
    // The last expected string is the verdict. PASS exits 0, and every other verdict exits 1.
    const bool pass = lines.back() == "PASS";
    EXPECT_EQ(r.exit, pass ? 0 : 1) << name << "\n" << r.out << r.err;
    // The report's lines end as the window's memo has them, in CR LF.
    auto out = testing::SplitLines(r.out);
    for (auto& line : out) {
      // A trailing CR is stripped from each line, so the CR LF report compares equal to the plain
      // expected strings.
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    ASSERT_FALSE(out.empty()) << name << "\n" << r.err;
    // The verdict must be the final line, but the check line may appear anywhere in the report.
    EXPECT_EQ(out.back(), lines.back()) << name;
    EXPECT_NE(std::find(out.begin(), out.end(), lines.front()), out.end())
        << name << ": " << lines.front() << "\n"
        << r.out;
  }
}

TEST_F(FarmCli, BadFarmFilesAreUsageErrorsNamingTheOptionAndTheField) {
  const struct {
    const char* bytes;  // nullptr: the file does not exist
    const char* said;
  } cases[] = {
      {nullptr, "farm.json"},
      {"{\"drives\": [", "not valid JSON"},
      {R"({"drives": [{"disk": 1, "codeMode": 9}]})", "drives[0].codeMode"},
      {R"({"drives": [{"disk": 1, "capacity": 100}]})", "drives[0].capacity: unknown field"},
  };
  for (const auto& c : cases) {
    // For a case with bytes, File writes them into dir_ and returns the path. For the nullptr case
    // the path is only built, and any leftover file is removed so that it is absent.
    const std::string path = c.bytes ? File("farm.json", c.bytes) : (dir_ / "farm.json").string();
    if (!c.bytes) fs::remove(path);
    const auto r = Cli({"--sim-farm", path, "scan"});
    EXPECT_EQ(r.exit, 2) << c.said;
    EXPECT_NE(r.err.find("--sim-farm"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Empty stdout shows that the bad farm file stopped the run before any command executed.
    EXPECT_EQ(r.out, "") << "nothing ran";
  }
}

}  // namespace
}  // namespace talvo
