// The PMIC Setting tab: three supply voltages of the drive's power-management chip, read and set
// through a pair of raw vendor commands served by the DgISP_SndkPMIC.bin package. Voltages travel
// as one-byte codes on a linear scale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kPmicPackage = "DgISP_SndkPMIC.bin";
constexpr const char* kPmicNotSetting = "Not Setting";

enum class PmicRail { NandCore = 0, NandIo = 1, SocCore = 2 };

// The items of CMBB_PMICSetting_NANDCore, CMBB_PMICSetting_NAND_IO and CMBB_PMICSetting_SoC_Core
// ("Not Setting" first).
const std::vector<std::string>& PmicItems(PmicRail rail);
// The list label of a rail: "NAND Core", "NAND IO", "SoC Core".
const char* PmicRailLabel(PmicRail rail);

// Code from volts: (v - base) / step + 0.5, truncated. Volts from a code read back, taken as a
// signed byte.
uint8_t PmicCode(PmicRail rail, double volts);
double PmicVolts(PmicRail rail, uint8_t code);

struct PmicFields {
  // The three combo boxes' texts.
  std::array<std::string, 3> voltage = {kPmicNotSetting, kPmicNotSetting, kPmicNotSetting};
  bool confirm = false;  // ask the person before setting (the window); the command line does not
};

struct PmicResult {
  std::string status;
  std::vector<std::vector<std::string>> rows;  // LV_ShowPMIC_Info ("Item", "Description")
  std::string memo;                            // MM_ShowPMIC_Info: hex view of the exchange
  bool clearRawData = false;                   // a good read unchecks the raw-data box
  int32_t result = 0;                          // the command's code (0 when nothing was sent)
  bool sent = false;                           // a command went to the drive
  bool refused = false;
  bool cancelled = false;
};

// BTN_PMICSetting_Read and BTN_PMICSetting_Setup. Nothing is sent when the package cannot be
// loaded.
PmicResult PmicRead(AppState& state);
PmicResult PmicSetup(AppState& state, const PmicFields& fields);

}  // namespace talvo::core
