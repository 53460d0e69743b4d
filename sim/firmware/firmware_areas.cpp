#include "sim/firmware/firmware_area.h"

namespace talvo::sim {

const std::vector<FirmwareArea>& FirmwareAreas() {
  // One line per area; each area's file defines its two functions.
  static const std::vector<FirmwareArea> kAreas = {};
  return kAreas;
}

}  // namespace talvo::sim
