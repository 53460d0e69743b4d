/*
 * Connects the form's three boot buttons to the core flows for Reset CPU, MP ISP and ROM Debug,
 * and answers those flows' view callbacks by forwarding each to the main form. MP ISP and ROM
 * Debug first make the program folder the process's current directory; ROM Debug also passes
 * whether the Auto Load box is checked.
 */
#include "gui/boot_buttons.h"

#include <QDir>
#include <QPushButton>

#include "gui/main_form.h"

namespace talvo::gui {

// The form is the QObject parent, so this object is deleted with the form and form_ never outlives
// it.
TBootButtons::TBootButtons(TMainForm& form) : QObject(&form), form_(form) {
  connect(form.BTN_ResetCPU, &QPushButton::clicked, this, &TBootButtons::BTN_ResetCPUClick);
  connect(form.BTN_DLMPISP, &QPushButton::clicked, this, &TBootButtons::BTN_DLMPISPClick);
  connect(form.BTN_ROMDEBUG, &QPushButton::clicked, this, &TBootButtons::BTN_ROMDEBUGClick);
}

void TBootButtons::MakeProgramFolderCurrent() {
  // The open dialogs start there, and the cache information is written there.
  QDir::setCurrent(QString::fromStdString(form_.State().programFolder));
}

void TBootButtons::BTN_ResetCPUClick() { core::ResetCpuClick(form_.State(), *this); }

void TBootButtons::BTN_DLMPISPClick() {
  MakeProgramFolderCurrent();
  core::MpIspClick(form_.State(), *this);
}

void TBootButtons::BTN_ROMDEBUGClick() {
  MakeProgramFolderCurrent();
  core::RomDebugClick(form_.State(), *this, form_.ChB_LoadRomDgInfoFromMP->isChecked());
}

void TBootButtons::DeviceListChange() { form_.CMBB_DeviceListChange(); }
void TBootButtons::ShowFirstPage() { form_.SetActivePage(0); }
void TBootButtons::RefreshDeviceInfo() { form_.RefreshDeviceInfo(); }
void TBootButtons::ReadData() { form_.BTN_ReadDataClick(); }

}  // namespace talvo::gui
