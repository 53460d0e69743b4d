// Farm files: what a hand-written file builds, and bad files refused naming the field at fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sim_farm.h"

namespace talvo::sim {
namespace {

// Parses one hand-written file that names every drive field and checks each value lands in its
// FarmDisk or DriveProfile. It then builds a SimPlatform from the Farm and checks that the disks,
// volume letters and profiles show up there. Number fields take either JSON numbers or "0x" hex
// strings, as commandLba, ceMask and the block lists show.
TEST(FarmFile, FieldsReachTheDriveProfilesVolumesAndPorts) {
  // Field values mix forms on purpose: decimal and hex-string numbers, mixed-case volume letters
  // "Fg", and mixed-case hex "5a00Ff".
  const std::string text = R"({
    "description": "two drives",
    "drives": [
      {"disk": 3, "volumes": "Fg", "label": "bench a", "transport": "bridge", "codeMode": 0,
       "commandLba": "0x789", "capacitySectors": 250069680, "model": "M1", "serial": "S1",
       "firmwareRevision": "QN5870_FW201", "ceMask": "0x0F", "channelMask": 3,
       "flashMaker": "0xEC", "diesPerCe": 2, "systemOperationFlag": "0x13",
       "badBlocks": {"original": 7, "runTime": 2}, "programFailBlocks": [300, "0x12D"],
       "runMode": 1, "tlcEraseCount": 701, "ffuPage": false, "wproKeys": [1, 2],
       "failedBlocks": [9, "0x20"], "bitErrorBlocks": ["0x0C"], "replyXor": "5a00Ff",
       "unreadablePages": [{"block": "0x40", "page": 3, "plane": 1, "ce": 2, "channel": 3},
                           {"block": 7, "page": 0}]},
      {"disk": 0, "vendorFirmware": false, "transport": "usb"}
    ],
    "nvmePorts": [4, 6]
  })";
  Farm farm;
  // ParseFarm returns an empty string on success and an error message otherwise. ASSERT stops the
  // test here, so the lines below never index an empty disks vector.
  ASSERT_EQ("", ParseFarm(text, farm));
  ASSERT_EQ(2u, farm.disks.size());
  // farm.disks keeps file order: the first entry is disk 3, though ListDisks below reports disk 0
  // first.
  const FarmDisk& a = farm.disks[0];
  EXPECT_EQ(3, a.number);
  // Volume letters are stored lowercase, so "Fg" is kept as "fg".
  EXPECT_EQ("fg", a.volumes);
  const DriveProfile& p = a.profile;
  EXPECT_EQ("bench a", p.label);
  EXPECT_EQ(Transport::Bridge, p.transport);
  EXPECT_EQ(0, p.codeMode);
  EXPECT_EQ(0x789u, p.commandLba);
  EXPECT_EQ(250069680u, p.capacitySectors);
  EXPECT_EQ("M1", p.model);
  EXPECT_EQ("S1", p.serial);
  EXPECT_EQ("QN5870_FW201", p.firmwareRevision);
  EXPECT_EQ(0x0F, p.ceMask);
  EXPECT_EQ(0x03, p.channelMask);
  EXPECT_EQ(0xEC, p.flashMaker);
  EXPECT_EQ(2, p.diesPerCe);
  EXPECT_EQ(0x13, p.systemOperationFlag);
  EXPECT_EQ(7, p.badBlocks.original);
  EXPECT_EQ(-1, p.badBlocks.pretest);  // not named: the drive's own handful
  EXPECT_EQ(2, p.badBlocks.runTime);
  // Decimal 300 and the hex string "0x12D" (301) end up in one uint16_t list as {300, 301}.
  EXPECT_EQ((std::vector<uint16_t>{300, 301}), p.programFailBlocks);
  ASSERT_TRUE(p.runMode.has_value());
  EXPECT_EQ(1, *p.runMode);
  ASSERT_TRUE(p.tlcEraseCount.has_value());
  EXPECT_EQ(701u, *p.tlcEraseCount);
  // slcEraseCount is absent from the file, so it stays an empty optional, unlike the named
  // tlcEraseCount.
  EXPECT_FALSE(p.slcEraseCount.has_value());
  EXPECT_FALSE(p.ffuPage);
  // rdtRecord is not in the file, so this true comes from the DriveProfile default.
  EXPECT_TRUE(p.rdtRecord);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), p.wproKeys);
  EXPECT_EQ((std::vector<uint16_t>{9, 0x20}), p.failedBlocks);
  EXPECT_EQ((std::vector<uint16_t>{0x0C}), p.bitErrorBlocks);
  // replyXor is read as two hex digits per byte, in either case: "5a", "00", "Ff" give 0x5A, 0x00,
  // 0xFF.
  EXPECT_EQ((std::vector<uint8_t>{0x5A, 0x00, 0xFF}), p.faults.replyXor);
  ASSERT_EQ(2u, p.unreadablePages.size());
  const SimPageAt& u = p.unreadablePages[0];
  EXPECT_EQ(0x40, u.block);
  EXPECT_EQ(3, u.page);
  EXPECT_EQ(1, u.plane);
  EXPECT_EQ(2, u.ce);
  EXPECT_EQ(3, u.channel);
  EXPECT_EQ(7, p.unreadablePages[1].block);
  // The second unreadable page names only block and page, so its channel reads 0.
  EXPECT_EQ(0, p.unreadablePages[1].channel);

  const DriveProfile& b = farm.disks[1].profile;
  EXPECT_FALSE(b.vendorFirmware);
  EXPECT_EQ(Transport::Usb, b.transport);
  EXPECT_EQ("SIM0000001", b.serial);  // unnamed fields keep the profile's defaults
  // nvmePorts belong to the Farm as a whole, not to any one drive.
  EXPECT_EQ((std::vector<int>{4, 6}), farm.nvmePorts);

  SimPlatform os;
  // BuildFarm adds each FarmDisk to os under its disk number, with its profile and volume letters.
  BuildFarm(os, farm);
  std::vector<int> disks;
  ASSERT_TRUE(os.ListDisks(disks));
  // The file lists disk 3 before disk 0, yet ListDisks returns {0, 3}.
  EXPECT_EQ((std::vector<int>{0, 3}), disks);
  // Each volume letter sets bit (letter - 'a'): f is bit 5 and g is bit 6, so the mask is 0x60.
  EXPECT_EQ((1u << ('f' - 'a')) | (1u << ('g' - 'a')), os.LogicalDriveMask());
  ASSERT_NE(nullptr, os.Disk(3));
  EXPECT_EQ("bench a", os.Disk(3)->Profile().label);
}

// Each bad file must be refused with a message that contains the expected text. The message names
// the path of the faulty field, such as drives[1].disk or unreadablePages: entry 0: ce.
TEST(FarmFile, BadFilesAreRefusedNamingTheField) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not valid JSON"},
      {R"({"drives": [{"disk": 1,}]})", "not valid JSON"},
      {"[]", "expected an object"},
      {"{}", "drives: missing"},
      {R"({"drives": {}})", "drives: expected a list"},
      {R"({"drive": []})", "drive: unknown field"},
      {R"({"drives": [{"label": "x"}]})", "drives[0].disk: missing"},
      {R"({"drives": [{"disk": 32}]})", "drives[0].disk: expected a number from 0 to 31"},
      {R"({"drives": [{"disk": -1}]})", "drives[0].disk: expected a number from 0 to 31"},
      {R"({"drives": [{"disk": 1}, {"disk": 1}]})", "drives[1].disk: disk 1 is listed twice"},
      {R"({"drives": [{"disk": 1, "volumes": "e"}, {"disk": 2, "volumes": "E"}]})",
       "drives[1].volumes: letter e is listed twice"},
      {R"({"drives": [{"disk": 1, "volumes": "e:"}]})", "drives[0].volumes: expected a string"},
      {R"({"drives": [{"disk": 1, "codemode": 2}]})", "drives[0].codemode: unknown field"},
      {R"({"drives": [{"disk": 1, "codeMode": 4}]})", "drives[0].codeMode: expected a number"},
      {R"({"drives": [{"disk": 1, "codeMode": "2x"}]})", "drives[0].codeMode: expected a number"},
      {R"({"drives": [{"disk": 1, "codeMode": 1.5}]})", "drives[0].codeMode: expected a number"},
      {R"({"drives": [{"disk": 1, "transport": "sata"}]})", "drives[0].transport: expected one of"},
      {R"({"drives": [{"disk": 1, "commandLba": 1}]})", "drives[0].commandLba: expected"},
      {R"({"drives": [{"disk": 1, "capacitySectors": 4294967296}]})",
       "drives[0].capacitySectors: expected a number from 65536 to 4294967295"},
      {R"({"drives": [{"disk": 1, "ceMask": 0}]})", "drives[0].ceMask: expected a number"},
      {R"({"drives": [{"disk": 1, "channelMask": "0x10"}]})",
       "drives[0].channelMask: expected a number from 1 to 15"},
      {R"({"drives": [{"disk": 1, "serial": "123456789012345678901"}]})",
       "drives[0].serial: longer than 20 characters"},
      {R"({"drives": [{"disk": 1, "model": "A\nB"}]})", "drives[0].model: only printable"},
      {R"({"drives": [{"disk": 1, "ffuPage": 1}]})", "drives[0].ffuPage: expected true or false"},
      {R"({"drives": [{"disk": 1, "badBlocks": {"orig": 1}}]})",
       "drives[0].badBlocks: orig: unknown field"},
      {R"({"drives": [{"disk": 1, "programFailBlocks": [1, 70000]}]})",
       "drives[0].programFailBlocks: entry 1: expected a number"},
      {R"({"drives": [], "nvmePorts": [16]})", "nvmePorts[0]: expected a number from 0 to 15"},
      {R"({"drives": [{"disk": 1, "failedBlocks": [65536]}]})",
       "drives[0].failedBlocks: entry 0: expected a number"},
      {R"({"drives": [{"disk": 1, "bitErrorBlocks": "12"}]})",
       "drives[0].bitErrorBlocks: expected a list"},
      {R"({"drives": [{"disk": 1, "unreadablePages": [{"block": 1}]}]})",
       "drives[0].unreadablePages: entry 0: block and page are needed"},
      {R"({"drives": [{"disk": 1, "unreadablePages": [{"block": 1, "page": 2, "ce": 16}]}]})",
       "drives[0].unreadablePages: entry 0: ce: expected a number from 0 to 15"},
      {R"({"drives": [{"disk": 1, "unreadablePages": [{"block": 1, "page": 2, "die": 0}]}]})",
       "drives[0].unreadablePages: entry 0: die: unknown field"},
      {R"({"drives": [{"disk": 1, "replyXor": "5A0"}]})", "drives[0].replyXor: expected a string"},
      {R"({"drives": [{"disk": 1, "replyXor": "5G"}]})", "drives[0].replyXor: expected a string"},
  };
  for (const auto& c : cases) {
    Farm farm;
    // Port 9 is a marker. A refused parse must leave the Farm untouched, so no partial result from
    // a half-read file reaches the caller.
    farm.nvmePorts = {9};
    const std::string error = ParseFarm(c.text, farm);
    // find, not equality: the message only has to contain the expected text. On a mismatch, the
    // input and the full message are printed.
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << "\n-> " << error;
    // This is checked for every case, including ones refused while parsing later fields such as
    // nvmePorts or a second drive.
    EXPECT_EQ((std::vector<int>{9}), farm.nvmePorts) << "a refused file changes nothing";
  }
}

// LoadFarmFile names the path in its error, both for a file it cannot open and for one past
// kMaxFarmFileSize.
TEST(FarmFile, MissingAndOversizedFilesAreNamed) {
  Farm farm;
  // The parent directory does not exist, so opening this file fails.
  const std::string missing = "/nonexistent/farm.json";
  const std::string e = LoadFarmFile(missing, farm);
  EXPECT_NE(std::string::npos, e.find(missing)) << e;

  // A file past the size limit is refused before it is parsed, however valid it would be.
  const auto big = std::filesystem::temp_directory_path() /
                   ("talvo_farm_" + std::to_string(::getpid()) + ".json");
  {
    // The file name includes the process id, so test runs in parallel do not share one temp file.
    std::ofstream out(big, std::ios::binary);
    // The description string alone is kMaxFarmFileSize bytes, so the whole file is over the limit
    // by the length of the JSON around it, yet it is still valid JSON.
    out << R"({"drives": [], "description": ")" << std::string(kMaxFarmFileSize, 'x') << "\"}";
  }
  // The ofstream went out of scope in the block above, so the file is closed and flushed before it
  // is loaded.
  const std::string tooBig = LoadFarmFile(big.string(), farm);
  // The temp file is removed right after loading, before any expectation is checked.
  std::filesystem::remove(big);
  EXPECT_NE(std::string::npos, tooBig.find(big.string() + " is larger than")) << tooBig;
  // Neither the missing file nor the oversized one changed farm, which stays as
  // default-constructed.
  EXPECT_TRUE(farm.disks.empty() && farm.nvmePorts.empty());
}

}  // namespace
}  // namespace talvo::sim
