// What the host-level area of the simulated firmware keeps per drive: a DOWNLOAD MICROCODE in
// progress and the PMIC codes last set. Plain data, so the drive's Impl can hold it by value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::sim {

struct HostAreaState {
  std::vector<uint8_t> image;   // segments of the current download, in order
  uint32_t expectedBlocks = 0;  // from the header of the first segment (0: no download)
  bool activationPending = false;
  std::string pendingRevision;  // applied by the activation (subcommand 0x0F)
  // NAND core, NAND I/O, SoC core: 3.30 V, 1.80 V and 1.10 V as the factory sets them.
  uint8_t pmicCodes[3] = {44, 14, 80};
};

}  // namespace talvo::sim
