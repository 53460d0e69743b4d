// The three buttons of the device strip that change which code the selected controller runs:
// "Reset CPU", "MP ISP" and "ROM Debug". Each runs its flow under the busy state, shows its
// prompts and messages through the Ui, and after a change of code has the window refresh the
// device panel and the current page (through BootButtonsView).
#pragma once

#include <string>

#include "core/dgisp/boot_flows.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// What the buttons ask of the window after a change of code.
class BootButtonsView {
 public:
  virtual ~BootButtonsView() = default;
  virtual void DeviceListChange() = 0;   // the device list's change handler
  virtual void ShowFirstPage() = 0;      // page 0 of the page control becomes current
  virtual void RefreshDeviceInfo() = 0;  // the device information panel
  virtual void ReadData() = 0;           // Read Data for the current page
};

// The refresh after a successful load: device list change, page 0, panel, Read Data.
void RefreshAfterBoot(BootButtonsView& view);

// "Reset CPU": in ISP mode asks "Force ROM code mode?"; resets, re-reads the code mode and the
// entry's tables, refreshes the window. True when the reset was done (and, when forced, the
// drive now runs ROM code). Nothing happens without a selected drive.
bool ResetCpuClick(AppState& state, BootButtonsView& view);

// "MP ISP": LoadMpIsp, then "Load MPISP finish!" and the refresh. `imageFile` stands for the
// file the person picks in the open dialog (the command line names it).
bool MpIspClick(AppState& state, BootButtonsView& view, const std::string& imageFile = {});

// "ROM Debug": with `autoLoad` the MP tool package folder is asked for ("Please select MP tool
// package folder....."); then LoadRomDebug, BuildBlockStateMap, RebuildSystemIndex and
// LoadCacheInfo, each only after the ones before it succeeded; "Load ROM debug finish!" and the
// refresh, or "Load ROM debug fail!". `files` may name the tables and image in place of the
// built paths (the command line's choice); its folder fields are ignored.
bool RomDebugClick(AppState& state, BootButtonsView& view, bool autoLoad,
                   const RomDebugSource& files = {});

constexpr const char* kMpToolFolderTitle = "Please select MP tool package folder.....";

}  // namespace talvo::core
