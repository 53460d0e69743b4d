// A scanned simulated drive with a program folder of its own holding what the recovery flows
// read: the DgISP packages, the loader images, parameter and seed tables, an MP tool package and
// the system index library (libSWPtest.so as the build made it).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dgisp/boot_buttons.h"
#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"
#include "core/shell/scan_devices.h"
#include "core/shell/tab_sheet.h"
#include "sim/dgisp_packages.h"
#include "sim/firmware/boot_area.h"
#include "sim/sim_platform.h"
#include "support/scripted_ui.h"

namespace talvo::testing {

class BootFolder {
 public:
  BootFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo_boot_XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~BootFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BootFolder(const BootFolder&) = delete;
  const std::string& Path() const { return root_; }

 private:
  std::string root_;
};

inline std::string BuiltLibrary() { return std::string(TALVO_BIN_DIR) + "/libSWPtest.so"; }

// What the window would be asked to do after a change of code.
class RecordingBootView : public core::BootButtonsView {
 public:
  explicit RecordingBootView(core::AppState& state) : state_(state) {}
  void DeviceListChange() override { calls.push_back("DeviceListChange"); }
  void ShowFirstPage() override { calls.push_back("ShowFirstPage"); }
  void RefreshDeviceInfo() override {
    calls.push_back("RefreshDeviceInfo");
    panel = core::RefreshDeviceInfo(state_);
  }
  void ReadData() override { calls.push_back("ReadData"); }

  std::vector<std::string> calls;
  core::DeviceInfoPanel panel;

 private:
  core::AppState& state_;
};

struct BootRig {
  // `files`: write the recovery files and the library into the program folder.
  explicit BootRig(const sim::DriveProfile& profile, bool files = true) {
    drive = &platform.AddDisk(0, profile);
    sim::WriteDgIspPackages(home.Path(), profile.firmwareRevision);
    if (files) {
      sim::WriteBootFiles(home.Path(), {profile});
      std::filesystem::copy_file(BuiltLibrary(), home.Path() + "/libSWPtest.so");
      std::filesystem::copy_file(BuiltLibrary(), MpToolFolder() + "/Dll/libSWPtest.so");
    }
    state = std::make_unique<core::AppState>(platform, ui, home.Path());
    state->outputFolder = home.Path();
    core::RescanDevices(*state);  // selects the drive and computes the population masks
    ui.calls.clear();
    drive->ClearLog();
  }
  BootRig(const BootRig&) = delete;

  std::string MpToolFolder() const { return home.Path() + "/" + sim::kSimMpToolFolder; }
  std::string RomDebugImage() const {
    return home.Path() + "/Firmware/5870/MPISP5870_ROMDEBUG.bin";
  }
  std::string MpIspImage() const { return home.Path() + "/Firmware/5870/MPISP5870.bin"; }
  std::vector<uint8_t> Memory(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    drive->PeekMemory(address, bytes.data(), length);
    return bytes;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : ui.Messages()) out.push_back(m.text);
    return out;
  }

  BootFolder home;
  ScriptedUi ui;
  sim::SimPlatform platform;
  sim::SimDrive* drive = nullptr;
  std::unique_ptr<core::AppState> state;
};

// A drive in a given code mode, with the default geometry.
inline sim::DriveProfile DriveIn(uint8_t codeMode) {
  sim::DriveProfile p;
  p.codeMode = codeMode;
  return p;
}

}  // namespace talvo::testing
