// The SSD health check: fourteen fixed steps over the selected drive (flash ID block, run mode,
// system flag, run-time bad blocks, flash IDs, the WPRO block through the DBS and DPS dumps, the
// last system log, SATA errors, voltage drops, SMART erase counts), one report line per step and
// a verdict: "PASS" or the most severe failure category.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/decode/sinks.h"
#include "core/scripts/script_files.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// Category bits of the result word, most severe first.
constexpr uint32_t kDiagCriticalNand = 0x40;
constexpr uint32_t kDiagCriticalHw = 0x20;
constexpr uint32_t kDiagCriticalFw = 0x10;
constexpr uint32_t kDiagWarningNand = 0x04;
constexpr uint32_t kDiagWarningHw = 0x02;
constexpr uint32_t kDiagWarningFw = 0x01;
// No drive was selected, so nothing was checked: never a pass.
constexpr uint32_t kDiagNoDrive = 0x100;

constexpr const char* kDiagNoDriveText = "No drive checked";

// Limits the drive is held to.
constexpr uint16_t kDiagMaxRuntimeBadBlocks = 3;
constexpr uint32_t kDiagSataErrorLimit = 1000;   // fails from this count on
constexpr uint32_t kDiagVoltageDropLimit = 100;  // fails from this count on
constexpr uint64_t kDiagMaxTlcErases = 700;
constexpr uint64_t kDiagSlcEraseLimit = 30000;  // fails from this count on

struct SsdDiagnosisOptions {
  bool failStop = false;  // ChB_SSDDiagFailStop "Stop Flow(Fail)"
  // The date and time of the banners; the system's short date and long time by default.
  std::function<std::string()> now;
};

// RunSsdDiagnosis: writes the report into `report` (rewritten as lines grow) and returns the
// result word. The dumps run on `tab`, whose fields it leaves as it set them.
uint32_t RunSsdDiagnosis(AppState& state, DumpTab& tab, LineSink& report,
                         const SsdDiagnosisOptions& options = {});

// The verdict panel's text: "PASS" for 0, the text of the most severe category present, the
// no-drive text, or "" when the word holds no known bit.
std::string DiagnosisVerdict(uint32_t result);

// The panel's colour (0xRRGGBB): green for a pass, yellow when no drive was checked, red otherwise.
uint32_t DiagnosisVerdictColour(uint32_t result);

}  // namespace talvo::core
