#include "sim/firmware/firmware_area.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware/host_area.h"
#include "sim/firmware/scripted_commands.h"

namespace talvo::sim {

const std::vector<FirmwareArea>& FirmwareAreas() {
  // One line per area; each area's file defines its two functions.
  static const std::vector<FirmwareArea> kAreas = {
      {"host", HostDataIn, HostDataOut},
      {"diagnosis", DiagnosisDataIn, nullptr},
      kScriptedCommandsArea,
  };
  return kAreas;
}

}  // namespace talvo::sim
