// The process-wide state of the main window's unit: the device table and its per-entry tables,
// the page flags, the flash access settings and the shared buffers. One AppState per program
// (and one per test); the GUI and the CLI both work on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/controller/qn5870rb.h"
#include "core/device/aspi_lib.h"
#include "core/shell/ui.h"

namespace talvo::core {

constexpr int kMaxDevices = 8;
constexpr int kPageCount = 26;

struct AppState {
  AppState(OsDevice& os, Ui& ui, std::string programFolder);

  OsDevice& os;
  Ui* ui;
  std::string programFolder;  // the executable's folder (or --home); no trailing separator
  // Where dumps and reports are written. The window writes them in the program's folder; the
  // command line sets it to the current directory, where a shell user expects their output.
  std::string outputFolder;

  AspiLib aspi;
  std::array<QN5870RB, kMaxDevices> DeviceTable;
  int DeviceCount = 0;
  int SelectedDeviceIndex = -1;
  QN5870RB* CurrentController = nullptr;

  std::array<uint8_t, kMaxDevices> CodeModes{};
  std::array<std::array<uint8_t, 1024>, kMaxDevices> FwInfoTables{};
  std::array<std::array<uint8_t, 1024>, kMaxDevices> IdentifyTables{};
  std::array<std::array<uint8_t, 2048>, kMaxDevices> FlashIdTables{};

  // Check boxes of the device strip that the scan reads.
  bool EnableAtaPassThru = false;  // "Send ATA PI"
  bool EnableLockDev = false;      // "Lock"

  // Flash population maps of the selected drive (0xFF = not filled).
  uint8_t PresentCeMask = 0;
  uint8_t PresentChannelMask = 0;
  std::array<uint8_t, 8> CeLogicalToPhysical{};
  std::array<uint8_t, 8> CePhysicalToLogical{};
  std::array<uint8_t, 4> ChannelLogicalToPhysical{};
  std::array<uint8_t, 4> ChannelPhysicalToLogical{};

  std::array<std::string, 256> StringTable;  // SMART attribute names (String.ini)
  std::array<int32_t, 63> TabEnabled{};
  std::array<uint8_t, 32> RawViewFlags{};
  uint8_t StopRequested = 1;

  uint8_t FlashOption = 0xB5;
  uint16_t FlashChCe = 0;

  std::vector<uint8_t> FlashPageBuffer = std::vector<uint8_t>(1 << 20);
  std::vector<uint8_t> ResultBuffer = std::vector<uint8_t>(1 << 20);
};

inline AppState::AppState(OsDevice& osDevice, Ui& userInterface, std::string folder)
    : os(osDevice),
      ui(&userInterface),
      programFolder(std::move(folder)),
      outputFolder(programFolder),
      aspi(osDevice) {
  // No drive has been looked at yet: every map entry is unfilled.
  CeLogicalToPhysical.fill(0xFF);
  CePhysicalToLogical.fill(0xFF);
  ChannelLogicalToPhysical.fill(0xFF);
  ChannelPhysicalToLogical.fill(0xFF);
}

}  // namespace talvo::core
