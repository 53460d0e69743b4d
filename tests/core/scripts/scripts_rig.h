// A scanned simulated drive with the shipped FA and WPRO scripts in its program folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/flash/flash_rig.h"

namespace talvo::testing {

inline sim::DriveProfile HealthyDrive(uint8_t codeMode = 2) {
  sim::DriveProfile p = SmallDrive(codeMode);
  p.systemOperationFlag = 0x10;  // normal operation
  return p;
}

struct ScriptsRig : FlashRig {
  explicit ScriptsRig(const sim::DriveProfile& profile = HealthyDrive()) : FlashRig(profile) {
    namespace fs = std::filesystem;
    for (const char* folder : {"FA", "WPRO"}) {
      fs::copy(fs::path(TALVO_SOURCE_DIR) / "data" / folder, fs::path(home.Path()) / folder,
               fs::copy_options::recursive);
    }
    rec.Clear();
    drive->ClearLog();
  }
  // Requests that carried a vendor command block (writes of one sector at the command LBA).
  int CommandWrites() const {
    int n = 0;
    for (const auto& t : drive->Log()) {
      if (t.kind == sim::TransferRecord::Write && t.lba == 0x55AA && t.count == 1) ++n;
    }
    return n;
  }
};

}  // namespace talvo::testing
