#include "core/shell/scan_devices.h"

#include <algorithm>
#include <cstring>

#include "core/dgisp/dg_isp_package.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {
// Identification must not hang on a dead device; afterwards commands get the long default.
constexpr uint32_t kScanTimeoutSeconds = 5;
}  // namespace

void ScanDevices(AppState& state) {
  state.aspi.ResetDevices();
  state.aspi.SetAtaPassThrough(state.EnableAtaPassThru ? 1 : 0);
  state.aspi.EnumerateDevices();
  for (const std::string& name : state.aspi.HungDevices()) {
    state.ui->SetStatus(format("%s does not answer (timed out): skipped", name.c_str()));
  }
  state.DeviceCount = 0;
  std::vector<uint8_t> scratch(2048);
  for (int i = 0; i < state.aspi.GetDeviceCount() && state.DeviceCount < kMaxDevices; ++i) {
    StorageDevice& device = state.aspi.GetDevice(i);
    const int entry = state.DeviceCount;
    QN5870RB& controller = state.DeviceTable[entry];
    state.CurrentController = &controller;
    // Lost data under the command LBA is told to the person whatever the caller's own message.
    controller.SetLossReporter([&state](const std::string& text) {
      if (state.ui) state.ui->MessageBox(text, "Error", MsgIcon::Error);
    });
    device.SetTimeout(kScanTimeoutSeconds);
    device.SetSkipLock(!state.EnableLockDev);
    device.Open(1);
    if (device.InUse()) {
      state.ui->MessageBox(
          format("%s is in use (mounted or held by another program): it cannot be locked",
                 device.GetShortName().c_str()),
          "Error", MsgIcon::Error);
    }
    if (controller.Identify(device)) {
      // When the package does not load, the drive is still listed and its tables keep what an
      // earlier scan put there.
      if (LoadDgIspPackage(state, "DgISP_VendorCmd.bin", entry)) {
        uint8_t mode = kCodeModeRom;
        controller.GetCodeMode(mode);
        state.CodeModes[entry] = mode;
        if (mode == kCodeModeMpIsp) {
          // The loader returns its records in the second half of the reply.
          controller.ReadFwInfo(scratch.data());
          std::copy_n(scratch.begin() + 512, 512, state.FwInfoTables[entry].begin());
          controller.ReadIdentify(state.IdentifyTables[entry].data());
          controller.ReadFlashId(4, scratch.data());
          std::copy_n(scratch.begin() + 512, 512, state.FlashIdTables[entry].begin());
        } else {
          controller.ReadFwInfo(state.FwInfoTables[entry].data());
          controller.ReadIdentify(state.IdentifyTables[entry].data());
          controller.ReadFlashId(4, state.FlashIdTables[entry].data());
        }
      }
      ++state.DeviceCount;
    }
    device.SetTimeout(0);
    device.Close();
  }
}

RescanResult RescanDevices(AppState& state) {
  RescanResult result;
  state.ui->SetStatus("Waitting scan device......");
  state.aspi.ResetDevices();
  state.ui->PumpEvents();
  ScanDevices(state);
  // Only this scan's entries: an entry above DeviceCount may still say "identified" from an
  // earlier scan while its device slot now holds another disk.
  for (int i = 0; i < state.DeviceCount; ++i) {
    QN5870RB& controller = state.DeviceTable[i];
    if (!controller.IsIdentified()) continue;
    result.items.push_back(DeviceListItemText(controller));
    if (i == 0) {
      state.SelectedDeviceIndex = 0;
      result.panel = RefreshDeviceInfo(state);
    }
    controller.CloseDevice();
  }
  if (state.DeviceCount == 0) state.SelectedDeviceIndex = -1;
  state.RawViewFlags.fill(0);
  return result;
}

std::vector<std::string> NoDriveLines(const std::string& simulateHint) {
  return {"No supported drive was found.",
          "The tool works on SATA SSDs with the QN5870RB controller. Probing a disk needs root, or "
          "the CAP_SYS_RAWIO capability and membership of the disk group (README: \"Real drives: "
          "raw device access\"); without them no disk answers.",
          "To try the tool on simulated drives: " + simulateHint + "."};
}

}  // namespace talvo::core
