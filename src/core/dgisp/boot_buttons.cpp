/*
 * Handles the device strip's code-switching buttons. Each finds the selected table slot, runs its
 * flow inside a BusyScope, and on success asks the view to refresh. While a BusyScope lives, it
 * replaces state.ui, so any flow code reaching the Ui through state gets its no-op Begin/End, and
 * the outer Ui sees a single busy period. Messages and the refresh after MP ISP and ROM Debug come
 * only after the scope has closed.
 */
#include "core/dgisp/boot_buttons.h"

#include "core/dgisp/dg_isp_package.h"

namespace talvo::core {

namespace {

// The busy state over a whole flow. Steps that enter and leave it themselves (the cache read)
// run inside it without ending it early: their Begin/End are absorbed while the scope lasts.
class BusyScope : public ForwardingUi {
 public:
  // Busy begins on the outer Ui before the swap, so this Begin is the only one the outer Ui
  // receives.
  explicit BusyScope(AppState& state) : ForwardingUi(*state.ui), state_(state) {
    outer_.BeginLongOperation();
    state_.ui = this;
  }
  // The outer Ui is put back before busy ends, the reverse of the constructor's order.
  ~BusyScope() override {
    state_.ui = &outer_;
    outer_.EndLongOperation();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  void BeginLongOperation() override {}
  void EndLongOperation() override {}

 private:
  AppState& state_;
};

// Gives -1 for any index outside the table, such as -1 itself or kMaxDevices.
int SelectedEntry(const AppState& state) {
  const int entry = state.SelectedDeviceIndex;
  return entry >= 0 && entry < kMaxDevices ? entry : -1;
}

}  // namespace

void RefreshAfterBoot(BootButtonsView& view) {
  view.DeviceListChange();
  view.ShowFirstPage();
  view.RefreshDeviceInfo();
  view.ReadData();
}

bool ResetCpuClick(AppState& state, BootButtonsView& view) {
  const int entry = SelectedEntry(state);
  if (entry < 0) return false;
  bool done = false;
  {
    BusyScope busy(state);
    QN5870RB& controller = state.DeviceTable[entry];
    state.CurrentController = &controller;
    uint8_t mode = kCodeModeRom;
    controller.GetCodeMode(mode);
    state.CodeModes[entry] = mode;
    uint8_t force = 0;
    // The prompt appears only in ISP mode; a Yes passes force 1 to ResetCpu.
    if (mode == kCodeModeIsp &&
        state.ui->MessageBox("Force ROM code mode?", "Check....", MsgIcon::Question,
                             MsgButtons::YesNo) == MsgAnswer::Yes) {
      force = 1;
    }
    if (controller.ResetCpu(force) != kResultOk) {
      state.ui->SetStatus("Reset CPU Fail...");
    } else {
      controller.GetCodeMode(mode);
      state.CodeModes[entry] = mode;
      view.ReadData();
      // Identify and flash ID are re-read only when the vendor command package loads; firmware
      // info is read either way.
      if (LoadDgIspPackage(state, kVendorCmdPackage, entry)) {
        controller.ReadIdentify(state.IdentifyTables[entry].data());
        controller.ReadFlashId(4, state.FlashIdTables[entry].data());
      }
      controller.ReadFwInfo(state.FwInfoTables[entry].data());
      view.RefreshDeviceInfo();
      view.DeviceListChange();
      done = true;
      // A forced reset that leaves the drive in anything but ROM code counts as failure, although
      // the refresh has already run.
      if (force == 1 && state.CodeModes[entry] != kCodeModeRom) {
        state.ui->SetStatus("Force ROM Mode Fail...");
        done = false;
      }
    }
  }
  state.ui->StartStatusClearTimer();
  return done;
}

bool MpIspClick(AppState& state, BootButtonsView& view, const std::string& imageFile) {
  bool loaded;
  {
    BusyScope busy(state);
    loaded = LoadMpIsp(state, imageFile);
  }
  if (!loaded) return false;
  state.ui->MessageBox("Load MPISP finish!", "Message", MsgIcon::None, MsgButtons::Ok);
  RefreshAfterBoot(view);
  return true;
}

bool RomDebugClick(AppState& state, BootButtonsView& view, bool autoLoad,
                   const RomDebugSource& files) {
  RomDebugSource source = files;
  source.autoLoad = autoLoad;
  source.mpToolFolder.clear();  // MpToolFolder is chosen afresh at every press
  bool loaded;
  {
    BusyScope busy(state);
    // A cancelled folder dialog leaves mpToolFolder empty.
    if (autoLoad) {
      std::string folder = state.programFolder;
      if (state.ui->BrowseFolder(kMpToolFolderTitle, folder)) source.mpToolFolder = folder;
    }
    // The && chain stops at the first failing step, and LoadCacheInfo's own Begin/End are absorbed
    // by the scope.
    loaded = LoadRomDebug(state, source) && BuildBlockStateMap(state) &&
             RebuildSystemIndex(state, source) && LoadCacheInfo(state);
  }
  if (!loaded) {
    state.ui->MessageBox("Load ROM debug fail!", "Message", MsgIcon::None, MsgButtons::Ok);
    return false;
  }
  state.ui->MessageBox("Load ROM debug finish!", "Message", MsgIcon::None, MsgButtons::Ok);
  RefreshAfterBoot(view);
  return true;
}

}  // namespace talvo::core
