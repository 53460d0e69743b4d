// The device strip's boot buttons: "Reset CPU" (BTN_ResetCPU), "MP ISP" (BTN_DLMPISP) and
// "ROM Debug" (BTN_ROMDEBUG) with its "Auto Load" box (ChB_LoadRomDgInfoFromMP). The flows are
// core's; this class hands them the window's refresh (device list change, page 0, panel, Read
// Data) and makes the program folder current first, as the buttons do.
#pragma once

#include <QObject>

#include "core/dgisp/boot_buttons.h"

namespace talvo::gui {

class TMainForm;

class TBootButtons : public QObject, public core::BootButtonsView {
  Q_OBJECT
 public:
  // Connects the form's three buttons to their handlers.
  explicit TBootButtons(TMainForm& form);

  void BTN_ResetCPUClick();
  void BTN_DLMPISPClick();
  void BTN_ROMDEBUGClick();

  // core::BootButtonsView
  void DeviceListChange() override;
  void ShowFirstPage() override;
  void RefreshDeviceInfo() override;
  void ReadData() override;

 private:
  void MakeProgramFolderCurrent();

  TMainForm& form_;
};

}  // namespace talvo::gui
