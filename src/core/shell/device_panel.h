// The device strip's texts: the device-list item of an entry, the device information panel and
// the flash population maps rebuilt with it.
#pragma once

#include <string>
#include <vector>

#include "core/shell/app_state.h"

namespace talvo::core {

// "%s (%d, %d)" with short name, port and target; the short name alone for a device that only
// answered the SCSI INQUIRY branch of the probe.
std::string DeviceListItemText(const VrqSsdHba& controller);

struct DeviceInfoPanel {
  std::vector<std::string> lines;
  // The drive runs ROM code: the window warns and shows the ROM debug controls.
  bool romCodeMode = false;
};

// The panel lines of one entry, from its controller and its four tables. No side effects.
DeviceInfoPanel DeviceInfoLines(const AppState& state, int entry);

// Rebuilds PresentCeMask, PresentChannelMask and the four logical/physical maps from a
// FlashIdBlock (2048 bytes): positions reporting the same flash ID as CE 0 / channel 0.
void RebuildFlashPopulationMaps(AppState& state, const uint8_t* flashIdBlock);

// The drive as a person recognises it, for questions before a write or erase: the list item, the
// model name and the serial number ("PHYSICALDRIVE1 (0, 1), Model Name: ..., Serial Number: ...").
std::string DriveDescription(const AppState& state, int entry);

// The device list item's tooltip: the panel's model name, capacity, serial number and code mode
// lines, one per line.
std::string DeviceToolTip(const AppState& state, int entry);

// The panel of SelectedDeviceIndex (empty when none); for a ROM code drive the warning box
// "ROM Code Mode Device!" (caption "Warning") goes through the Ui; then the population maps are
// rebuilt from the selected drive's FlashIdBlock.
DeviceInfoPanel RefreshDeviceInfo(AppState& state);

}  // namespace talvo::core
