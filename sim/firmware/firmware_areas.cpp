#include "sim/firmware/firmware_area.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware/host_area.h"
#include "sim/firmware/scripted_commands.h"

namespace talvo::sim {

// Areas declared here rather than in a header of their own.
std::optional<IoResult> L2pDataIn(SimDrive::Impl&, uint8_t, uint32_t, std::vector<uint8_t>&);
std::optional<IoResult> ChunkEccDataIn(SimDrive::Impl&, uint8_t, uint32_t, std::vector<uint8_t>&);
std::optional<IoResult> MergeDataIn(SimDrive::Impl&, uint8_t, uint32_t, std::vector<uint8_t>&);
extern const FirmwareArea kBootArea;  // sim/firmware/boot_area.cpp

const std::vector<FirmwareArea>& FirmwareAreas() {
  // One line per area; each area's file defines its two functions. The l2p area comes before
  // the host area: it brings the SLC class map in controller memory up to date before a memory
  // read that covers it, and leaves the read itself to the host area.
  static const std::vector<FirmwareArea> kAreas = {
      {"l2p", L2pDataIn, nullptr},
      {"host", HostDataIn, HostDataOut},
      {"diagnosis", DiagnosisDataIn, nullptr},
      {"chunk ecc", ChunkEccDataIn, nullptr},
      {"merge", MergeDataIn, nullptr},
      kScriptedCommandsArea,
      kBootArea,
  };
  return kAreas;
}

}  // namespace talvo::sim
