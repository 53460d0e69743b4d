// The ATA registers a SCSI/ATA translation layer returns in sense data, for every route that
// tunnels ATA commands through SCSI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/os_device.h"

namespace talvo::core {

// Fills registers (error in features, status in command) from the ATA status return descriptor
// of descriptor-format sense, or from the information and command-specific fields of fixed-format
// sense as libata fills them: error, status, device, count in bytes 3..6, LBA low/mid/high in
// bytes 9..11. A fixed-format sense counts as registers when it says "ATA pass-through
// information available" (00/1D) or, for a command the drive failed, when its status carries ERR
// or DF; a layer that rejected the CDB itself (invalid opcode or field) returned none. False when
// no registers are there.
bool ParseAtaSenseRegisters(const uint8_t* sense, size_t length, AtaTaskFile& registers);

}  // namespace talvo::core
