// One simulated drive behind a recording OS device, probed as physical drive 0 and bound to a
// controller object: what most channel tests need.
#pragma once

#include <cstdint>
#include <vector>

#include "core/controller/qn5870rb.h"
#include "core/device/storage_device.h"
#include "sim/sim_platform.h"
#include "support/recording_os_device.h"

namespace talvo::testing {

struct SimRig {
  explicit SimRig(const sim::DriveProfile& profile, bool probe = true) {
    drive = &platform.AddDisk(0, profile);
    if (probe) device.ProbePhysicalDrive(0);
    controller.SetDevice(&device);
    rec.Clear();
  }
  SimRig(const SimRig&) = delete;

  // The sector transfers since the last Clear().
  std::vector<SectorTransfer> Transfers() const { return rec.Transfers(); }

  sim::SimPlatform platform;
  RecordingOsDevice rec{platform};
  core::StorageDevice device{rec};
  core::QN5870RB controller;
  sim::SimDrive* drive = nullptr;
};

inline std::vector<uint8_t> Pattern(uint32_t seed, size_t bytes) {
  std::vector<uint8_t> v(bytes);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace talvo::testing
