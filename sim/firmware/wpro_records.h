// The firmware's write-protected system records (WPRO blocks): several blocks in the system
// area, each marked by its block kind and an ordering key in the spare area, holding copies of
// the system log (SATA error and voltage-drop records) and of the SMART table. The newest block
// (greatest key) holds the drive's present health; older blocks and older copies hold less.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

// Pages of a WPRO block that hold records (strong-page numbering, channel 0).
constexpr int kWproCopies = 3;
constexpr uint16_t kWproFirstLogPage = 1;  // copy c: log at 1 + 2c, SMART table at 2 + 2c

// Offsets in a system-log page.
constexpr size_t kSysLogVoltageDropTag = 0xB0;  // 0x5630 when the record is present
constexpr size_t kSysLogVdt27 = 0xB4;
constexpr size_t kSysLogVdt40 = 0xB8;
constexpr size_t kSysLogSataRead = 0xC00;
constexpr size_t kSysLogSataWrite = 0xC04;
constexpr size_t kSysLogSataTag = 0xC10;  // 0x5870 when the record is present

enum class WproPage { NotWpro, Unwritten, Written };

// The factory content of `a` when its block is one of the WPRO blocks. `data` and `spare` come
// sized (plane page and 512 bytes) and zeroed; they are filled only for a Written page.
WproPage WproFactoryPage(const DriveProfile& profile, uint8_t ces, uint8_t planes,
                         const NandAddress& a, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& spare);

// Where the newest copy of the system log lies: the last CE and plane of the newest block.
NandAddress NewestSystemLog(const DriveProfile& profile, uint8_t ces, uint8_t planes);

}  // namespace talvo::sim
