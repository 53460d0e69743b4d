// A scanned simulated drive in an AppState of its own, with the DgISP packages in a temporary
// program folder: what the flash tools need to run end to end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "sim/dgisp_packages.h"
#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"
#include "support/recording_os_device.h"
#include "support/scripted_ui.h"

namespace talvo::testing {

class FlashFolder {
 public:
  FlashFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo_flash_XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~FlashFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  FlashFolder(const FlashFolder&) = delete;
  const std::string& Path() const { return root_; }

 private:
  std::string root_;
};

// A small drive: about 50 blocks, so whole-drive dumps stay quick.
inline sim::DriveProfile SmallDrive(uint8_t codeMode = 2) {
  sim::DriveProfile p;
  p.codeMode = codeMode;
  p.capacitySectors = 196608u * 10;
  return p;
}

struct FlashRig {
  explicit FlashRig(const sim::DriveProfile& profile = SmallDrive(), bool packages = true) {
    drive = &platform.AddDisk(0, profile);
    if (packages) sim::WriteDgIspPackages(home.Path(), profile.firmwareRevision);
    state = std::make_unique<core::AppState>(rec, ui, home.Path());
    core::ScanDevices(*state);
    state->SelectedDeviceIndex = state->DeviceCount > 0 ? 0 : -1;
    rec.Clear();
    ui.calls.clear();
  }
  FlashRig(const FlashRig&) = delete;

  sim::SimNand& Nand() { return drive->Nand(); }
  const uint8_t* Card() const { return state->FwInfoTables[0].data(); }

  FlashFolder home;
  ScriptedUi ui;
  sim::SimPlatform platform;
  RecordingOsDevice rec{platform};
  sim::SimDrive* drive = nullptr;
  std::unique_ptr<core::AppState> state;
};

inline std::vector<uint8_t> Bytes(uint32_t seed, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace talvo::testing
