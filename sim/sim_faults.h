// Faults on demand for a farm: `--sim-fault FAULT` of talvo-cli and talvo-tools.
//
// FAULT is KIND[=VALUE][@DISK]; without @DISK the fault goes to every disk of the farm.
//   fail-transfer=N[,COUNT]  request N (from 0, as the drive receives them) fails, and the
//                            COUNT - 1 after it (default 1)
//   unreadable=LBA           plain reads of sector LBA fail with a medium error (a key LBA
//                            such as 0xAA00 stops the vendor key)
//   bit-errors=BLOCK         the cells of BLOCK have gone bad: every read of its pages fails as
//                            uncorrectable (repeatable for more blocks)
//   slow=MS                  every request takes MS milliseconds (1 to 10000)
//   uart-hangup=BYTES        the simulated UART's line hangs up after BYTES bytes (no @DISK)
//   hang                     the drive opens but never answers: every request times out
//   vanish                   the drive is gone: opens and requests fail
//   busy                     a bridge's status stays busy
//   no-key                   the vendor key is not recognised: a plain disk
//   ignore-commands          vendor commands are stored as plain data
//   refuse-command           vendor command writes at 0x55AA fail
//   fail-identify            ATA IDENTIFY fails on every route
#pragma once

#include <string>

#include "sim/sim_farm.h"

namespace talvo::sim {

// Returns "" or what is wrong, quoting it; the farm is unchanged on an error.
std::string ApplySimFault(const std::string& fault, Farm& farm);

}  // namespace talvo::sim
