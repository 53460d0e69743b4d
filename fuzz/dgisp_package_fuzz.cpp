// Diagnostic code packages and OEMMapping.ini from the program folder, loaded for a simulated ISP
// drive: the input carries OEMMapping.ini, then "\n--\n", then the package bytes (its version
// field is what the loader compares with the drive's revision).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dgisp/dg_isp_package.h"
#include "core/shell/app_state.h"
#include "core/shell/ui.h"
#include "fuzz/fuzz_support.h"
#include "sim/sim_platform.h"

namespace sim = talvo::sim;
namespace core = talvo::core;

namespace {

constexpr char kRevision[] = "QN5870_FW100";

struct Rig {
  Rig() {
    home = talvo::fuzz::ScratchPath("home");
    std::filesystem::create_directories(home + "/" + kRevision);
    sim::DriveProfile p;
    p.firmwareRevision = kRevision;
    platform.AddDisk(0, p);
    state = std::make_unique<core::AppState>(platform, ui, home);
    state->aspi.EnumerateDevices();
    state->DeviceTable[0].Identify(state->aspi.GetDevice(0));
    state->DeviceCount = 1;
    state->SelectedDeviceIndex = 0;
  }
  sim::SimPlatform platform;
  core::NullUi ui;
  std::string home;
  std::unique_ptr<core::AppState> state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  const auto write = [&](const std::string& path, const void* bytes, size_t length) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      if (length) std::fwrite(bytes, 1, length, f);
      std::fclose(f);
    }
  };
  write(rig.home + "/OEMMapping.ini", parts.text.data(), parts.text.size());
  write(rig.home + "/" + kRevision + "/DgISP_FlashCmd.bin", parts.bytes.data(), parts.bytes.size());
  core::LoadDgIspPackage(*rig.state, "DgISP_FlashCmd.bin", 0);
  std::vector<uint8_t> buffer(64 * 1024);
  uint32_t loadAddress = 0;
  core::LoadDgIspImage(*rig.state, "DgISP_FlashCmd.bin", buffer.data(), buffer.size(), loadAddress);
  return 0;
}
