// A farm of simulated drives as data: the disks with their profiles and volume letters, and the
// NVMe ports. The built-in demo farm, the uniform farm of the window's --sim-drives and the farm
// files of data/sim/ all become one of these before a platform is built from it.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim {

struct FarmDisk {
  int number = 0;        // the disk number the OS gives it
  DriveProfile profile;  // what the drive is
  std::string volumes;   // drive letters on it, in order ("cd")
};

struct Farm {
  std::vector<FarmDisk> disks;
  std::vector<int> nvmePorts;
  // Bytes the simulated UART sends before its line hangs up; 0: it never does.
  uint64_t uartHangUpAfter = 0;
};

// The embedded demo farm that `--simulate` / `--sim` start with.
Farm DefaultFarm();
// `count` drives running normal firmware, one per disk from disk 1.
Farm UniformFarm(int count);

void BuildFarm(SimPlatform& platform, const Farm& farm);

// A farm file is JSON; the largest one read.
constexpr size_t kMaxFarmFileSize = 1 << 20;

// Reads a farm from JSON text. Returns "" on success, else what is wrong, naming the field
// ("drives[2].codeMode: ..."); `farm` is left unchanged then.
std::string ParseFarm(const std::string& json, Farm& farm);
// ParseFarm on a file's contents; the error text names the file.
std::string LoadFarmFile(const std::string& path, Farm& farm);

}  // namespace talvo::sim
