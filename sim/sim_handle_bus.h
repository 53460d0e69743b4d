// Lets code outside the program reach a simulated drive through the handle the tool holds, as a
// vendor library reaches a real drive through its file descriptor. The simulated libSWPtest.so
// finds TalvoSimScsiPassThrough in the running program (exported from every program that links
// the simulated platform) and sends its SCSI requests there.
//
// Simulated handles are unique in the process, so a handle names one platform; a handle the
// simulated platforms did not open (a real file descriptor) is refused without any I/O.
#pragma once

#include <cstdint>

#include "core/platform/os_device.h"

namespace talvo::sim {

class SimPlatform;

core::OsHandle NextSimHandle();
void RegisterSimHandle(core::OsHandle handle, SimPlatform* platform);
void UnregisterSimHandle(core::OsHandle handle);
void UnregisterSimPlatform(const SimPlatform* platform);

}  // namespace talvo::sim

// One SCSI request on a simulated handle. direction: 0 none, 1 data-in, 2 data-out. Returns 0
// when the request reached the drive (its SCSI status in *scsiStatus), -1 otherwise.
extern "C" int TalvoSimScsiPassThrough(int handle, const uint8_t* cdb, uint8_t cdbLength,
                                       int direction, void* buffer, uint32_t length,
                                       uint8_t* scsiStatus);
