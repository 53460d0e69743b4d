// The files of the recovery flows, as the person picks them: the parameter table, the seed table
// and the loader image of the ROM-debug chain, and an MP ISP image, loaded into a simulated drive
// in ROM code. The input's first four bytes give the parameter and seed files' lengths (16 bits
// each, little-endian); the rest after them is the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dgisp/boot_flows.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "core/shell/ui.h"
#include "fuzz/fuzz_support.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo;
  if (size < 5) return 0;
  const size_t paramBytes = std::min<size_t>(data[0] | data[1] << 8, size - 5);
  const size_t seedBytes = std::min<size_t>(data[2] | data[3] << 8, size - 5 - paramBytes);
  const bool mpIsp = data[4] & 1;
  const uint8_t* rest = data + 5;
  core::RomDebugSource source;
  source.parameterFile = fuzz::FileWith("param", rest, paramBytes);
  source.seedFile = fuzz::FileWith("seed", rest + paramBytes, seedBytes);
  source.imageFile =
      fuzz::FileWith("image", rest + paramBytes + seedBytes, size - 5 - paramBytes - seedBytes);
  static const std::string folder = [] {
    const std::string path = fuzz::ScratchPath("home");
    sim::WriteDgIspPackages(path, "QN5870_FW100");
    return path;
  }();

  sim::DriveProfile profile;
  profile.codeMode = core::kCodeModeRom;
  sim::SimPlatform platform;
  platform.AddDisk(0, profile);
  core::NullUi ui;
  core::AppState state(platform, ui, folder);
  state.outputFolder = folder;
  core::ScanDevices(state);
  if (state.DeviceCount < 1) return 0;
  state.SelectedDeviceIndex = 0;
  const bool loaded =
      mpIsp ? core::LoadMpIsp(state, source.imageFile) : core::LoadRomDebug(state, source);
  // TALVO_FUZZ_TRACE=1 shows what each input reached (for looking at a corpus by hand).
  if (std::getenv("TALVO_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%s: %s, code mode %d\n", mpIsp ? "mpisp" : "rom debug",
                 loaded ? "loaded" : "refused", state.CodeModes[0]);
  }
  return 0;
}
