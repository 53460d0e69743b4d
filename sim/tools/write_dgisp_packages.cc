// Build-time tool: writes the diagnostic code packages of every firmware revision the default
// simulated farm runs into the given program folder (<folder>/<revision>/DgISP_*.bin), and a
// firmware image the simulated drives accept (sim_microcode_SIMFW200.bin).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/util/file_io.h"
#include "sim/dgisp_packages.h"
#include "sim/firmware/host_area.h"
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
  std::set<std::string> revisions;
  for (int n : disks) {
    const auto& profile = platform.Disk(n)->Profile();
    if (profile.vendorFirmware) revisions.insert(profile.firmwareRevision);
  }
  for (const std::string& revision : revisions) {
    if (!talvo::sim::WriteDgIspPackages(argv[1], revision)) {
      std::fprintf(stderr, "cannot write the packages of %s into %s\n", revision.c_str(), argv[1]);
      return 1;
    }
  }
  // A firmware image the simulated drives accept, for trying the Microcode page and
  // `talvo-cli --sim microcode`: it installs the ATA firmware revision SIMFW200.
  const std::string image = std::string(argv[1]) + "/sim_microcode_SIMFW200.bin";
  const std::string error =
      talvo::core::WriteWholeFile(image, talvo::sim::BuildMicrocodeImage("SIMFW200", 300));
  if (!error.empty()) {
    std::fprintf(stderr, "cannot write %s: %s\n", image.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
