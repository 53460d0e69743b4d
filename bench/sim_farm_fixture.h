// The default simulated farm scanned, with its drives' DgISP packages in a scratch program folder
// that goes away with the fixture: what the device benchmarks start from.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/controller/qn5870rb.h"
#include "core/device/storage_device.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace talvo::bench {

struct Farm {
  explicit Farm(const char* tag) {
    folder = std::filesystem::temp_directory_path() /
             (std::string("talvo_bench_") + tag + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sim::BuildDefaultFarm(platform);
    for (const char* revision : {"QN5870_FW100", "QN5870_FW201"}) {
      sim::WriteDgIspPackages(folder.string(), revision);
    }
    state = std::make_unique<core::AppState>(platform, ui, folder.string());
    core::ScanDevices(*state);
    state->SelectedDeviceIndex = 0;
  }
  ~Farm() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  sim::SimPlatform platform;
  core::NullUi ui;
  std::unique_ptr<core::AppState> state;
};

// One simulated drive in ROM debug code (it serves every vendor command without a package),
// identified and opened through the vendor channel: what the exchange benchmarks time. The drive
// records every transfer for the tests; a bench clears that record outside its timed spans, so
// the record's growth (a reallocation now and then, in whichever span it falls) is not timed.
struct RomDebugDrive {
  RomDebugDrive() : drive(platform.AddDisk(0, Profile())), device(platform) {
    device.ProbePhysicalDrive(0);
    ready = controller.Identify(device) && controller.OpenDevice(1);
  }
  ~RomDebugDrive() { controller.CloseDevice(); }
  static sim::DriveProfile Profile() {
    sim::DriveProfile profile;
    profile.codeMode = core::kCodeModeRomDebug;
    return profile;
  }
  sim::SimPlatform platform;
  sim::SimDrive& drive;
  core::StorageDevice device;
  core::QN5870RB controller;
  bool ready = false;
};

}  // namespace talvo::bench
