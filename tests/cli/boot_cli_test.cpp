// reset-cpu, mpisp and rom-debug of talvo-cli on the simulated farm (entry 0: ISP drive, entry 2:
// a drive in ROM code), with the recovery files the build laid out beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_runner.h"

namespace talvo {
namespace {

using BootCli = testing::CliTest;

const std::string kBin = TALVO_BIN_DIR;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(BootCli, RomDebugRecoversADriveInRomCode) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"auto load", {"--sim", "rom-debug", "--device", "2", "--mp-folder", kBin + "/SimMPTool"}},
      {"chosen image",
       {"--sim", "rom-debug", "--device", "2", "--image",
        kBin + "/Firmware/5870/MPISP5870_ROMDEBUG.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = CliHere(c.args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\nROM Debug Code Mode\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "Message: Load ROM debug finish!")) << r.err;
    // The cache information: 2 pages of 8 positions (1 CE, 4 channels, 2 planes) of 16 KiB.
    EXPECT_EQ(std::filesystem::file_size(dir_ / "TempCacheInfo.bin"), 2u * 8 * 16384);
  }
}

TEST_F(BootCli, RomDebugWithoutAnImageFails) {
  const auto r = CliHere({"--sim", "rom-debug", "--device", "2"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "Error: It can't open ROMDebug file")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Message: Load ROM debug fail!")) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nROM Code Mode\n")) << r.out;
}

TEST_F(BootCli, ResetCpuAndMpIspChangeTheCodeThePanelShows) {
  auto r = Cli({"--sim", "reset-cpu", "--force"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Force ROM code mode?")) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nROM Code Mode\n")) << r.out;

  r = Cli({"--sim", "reset-cpu"});  // the question answered No: a plain reset
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nISP Code Mode\n")) << r.out;

  r = Cli({"--sim", "mpisp", "--device", "2", kBin + "/Firmware/5870/MPISP5870.bin"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Message: Load MPISP finish!")) << r.err;
  EXPECT_TRUE(Contains(r.out, "\nMPISP Code Mode\n")) << r.out;

  // A file that is no loader image: the ROM refuses to start it.
  r = Cli({"--sim", "mpisp", "--device", "2", File("junk.bin", std::string(4096, '\0'))});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "Jump MPISP Fail!")) << r.err;
}

TEST_F(BootCli, BadArgumentsAreUsageErrors) {
  EXPECT_EQ(Cli({"--sim", "mpisp", (dir_ / "missing.bin").string()}).exit, 2);
  EXPECT_EQ(Cli({"--sim", "rom-debug", "--mp-folder", (dir_ / "none").string()}).exit, 2);
  EXPECT_EQ(Cli({"--sim", "reset-cpu", "--device", "x"}).exit, 2);
}

}  // namespace
}  // namespace talvo
