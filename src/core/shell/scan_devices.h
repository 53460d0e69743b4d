// The device scan of the main window: enumerate, identify up to eight drives into DeviceTable and
// read the four information blocks of each.
#pragma once

#include <string>
#include <vector>

#include "core/shell/app_state.h"
#include "core/shell/device_panel.h"

namespace talvo::core {

// Enumerates (after closing and resetting the previous enumeration's devices, so a second scan
// sees every disk again), identifies each device in enumeration order into the next free entry,
// and reads CodeModes, FwInfoTables, IdentifyTables and FlashIdTables for each identified drive.
// Reads EnableAtaPassThru and EnableLockDev; fills DeviceTable and DeviceCount. No messages of its
// own (LoadDgIspPackage may show one).
void ScanDevices(AppState& state);

// What the rescan of the main window produces beside the device state.
struct RescanResult {
  std::vector<std::string> items;  // device-list items, one per entry 0..DeviceCount-1
  DeviceInfoPanel panel;           // panel of the first drive (empty when none)
};

// The core of "Rescan Device": status "Waitting scan device......", the scan, the list items,
// SelectedDeviceIndex (0, or -1 without drives), the panel and population maps of the first drive
// (with the ROM-mode warning), every entry closed, RawViewFlags cleared. Selecting the first page,
// reading it and "Scan device complete" remain the window's.
RescanResult RescanDevices(AppState& state);

// What to tell the person when a scan found no supported drive: why that happens and what to do.
// `simulateHint` is how this program is started on the simulated drives ("talvo-tools
// --simulate", "talvo-cli --sim ...").
std::vector<std::string> NoDriveLines(const std::string& simulateHint);

}  // namespace talvo::core
