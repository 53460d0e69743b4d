// The simulated firmware grows by feature: each area (diagnosis, host tools, scripted commands,
// records...) serves its own vendor sub-opcodes from its own file under sim/firmware/, and the
// drive's dispatch asks the areas in turn for an opcode it does not serve itself. An area adds its
// opcodes to the package table (sim/dgisp_packages.cpp) and, for data-out commands, to
// IsDataOutOpcode (sim/sim_drive.cpp), so the DgISP rule and the direction check hold for it too.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/sim_drive_impl.h"

namespace talvo::sim {

struct FirmwareArea {
  const char* name;
  // A data-in command (block in drive.block): fill `reply` (already count * 512 zero bytes).
  // std::nullopt when this area does not serve `op`.
  std::optional<IoResult> (*dataIn)(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                    std::vector<uint8_t>& reply);
  // A data-out command with its count * 512 bytes; std::nullopt when not served here.
  std::optional<IoResult> (*dataOut)(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                     const uint8_t* in);
};

// Every area, in one list (sim/firmware/firmware_areas.cpp).
const std::vector<FirmwareArea>& FirmwareAreas();

}  // namespace talvo::sim
