// Vendor commands the firmware offers beyond the tool's own command set, for failure analysis
// scripts (the FA command page): firmware identity, thermal sensors, a scratch buffer that can be
// written and read back, the command block as the firmware received it, and the ROM-debug status.
#pragma once

#include <cstdint>

#include "sim/firmware/firmware_area.h"

namespace talvo::sim {

constexpr uint8_t kOpFaFirmwareInfo = 0xB0;    // data-in, base firmware
constexpr uint8_t kOpFaThermal = 0xB1;         // data-in, DgISP_VendorCmd.bin; [2] sensor
constexpr uint8_t kOpFaWriteScratch = 0xB2;    // data-out; [2..3] BE16 first sector
constexpr uint8_t kOpFaReadScratch = 0xB3;     // data-in; [2..3] BE16 first sector
constexpr uint8_t kOpFaEchoBlock = 0xB4;       // data-in: the command block as received
constexpr uint8_t kOpFaRomDebugStatus = 0xB5;  // data-in, only the ROM-debug code answers

// Where the scratch buffer lies in controller memory (64 sectors).
constexpr uint32_t kFaScratchAddress = 0x20100000;
constexpr uint32_t kFaScratchSectors = 64;

extern const FirmwareArea kScriptedCommandsArea;

}  // namespace talvo::sim
