// Build-time tool: writes the recovery files of the default simulated farm (loader images,
// parameter and seed tables, the MP tool package folder) into the given program folder.
#include <cstdio>
#include <vector>

#include "sim/firmware/boot_area.h"
#include "sim/sim_platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
    return 2;
  }
  talvo::sim::SimPlatform platform;
  talvo::sim::BuildDefaultFarm(platform);
  std::vector<int> disks;
  platform.ListDisks(disks);
  std::vector<talvo::sim::DriveProfile> profiles;
  for (int n : disks) {
    const auto& profile = platform.Disk(n)->Profile();
    if (profile.vendorFirmware) profiles.push_back(profile);
  }
  if (!talvo::sim::WriteBootFiles(argv[1], profiles)) {
    std::fprintf(stderr, "cannot write the recovery files into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
