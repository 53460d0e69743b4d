/*
 * Asks the drive's firmware where a host LBA lives. TranslateLba loads the translation package,
 * sends one command and decodes the reply into eleven little-endian words. The two page actions
 * wrap it with device open/close and status texts: L2pMapping lists words 1-10 as rows, while
 * LbaToPhy copies them into the Flash RW fields and FlashChCe and then reads that page.
 */
#include "core/flash/l2p_mapping.h"

#include "core/dgisp/dg_isp_package.h"
#include "core/util/format.h"

namespace talvo::core {

const std::array<const char*, 10> kL2pItemNames = {
    "FBlock",          "DiffType",   "FPage",    "SectorH", "Plane Addr",
    "Interleave Addr", "DiffOffset", "LSB Only", "Channel", "CE"};

namespace {

constexpr int kLbaDigits = 10;

// Decimal, up to 10 characters, which is enough for any 32-bit LBA.
uint32_t LbaOf(const std::string& text) {
  return static_cast<uint32_t>(VrqSsdHba::ParseDecimal(text.c_str(), kLbaDigits));
}

}  // namespace

// Uses SelectedDeviceIndex unchecked; both callers return early when it is negative. Reply bytes
// 0x55 0x55 decode to status 0x5555 (mapped).
int32_t TranslateLba(AppState& state, uint32_t lba, L2pAnswer& answer) {
  const int s = state.SelectedDeviceIndex;
  if (!LoadDgIspPackage(state, kTranLba2PbaPackage, s)) return kResultDgIspNotLoaded;
  uint8_t reply[kSectorSize] = {};
  const int32_t r = state.DeviceTable[s].TranslateLbaToPba(lba, 1, reply);
  if (r != kResultOk) return r;
  for (size_t i = 0; i < answer.words.size(); ++i) {
    answer.words[i] = static_cast<uint16_t>(reply[2 * i] | (reply[2 * i + 1] << 8));
  }
  return kResultOk;
}

// Rows are cleared before the device check, so stale rows disappear even with no device. Row i
// shows word i + 1 because word 0 is the status. A status that is neither mapped nor unmapped sets
// no message.
void L2pMapping(AppState& state, const std::string& lbaText, RowSink& rows) {
  Ui& ui = *state.ui;
  rows.Clear();
  ui.PumpEvents();
  if (state.SelectedDeviceIndex < 0) return;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  ui.SetStatus("Waitting......");
  ui.PumpEvents();
  if (!controller.OpenDevice(1)) {
    ui.SetStatus("Access device fail");
  } else {
    L2pAnswer a;
    // A failed load or command has no message of its own: "Waitting......" stays until cleared.
    if (TranslateLba(state, LbaOf(lbaText), a) == kResultOk) {
      if (a.Status() == kL2pMapped) {
        for (size_t i = 0; i < kL2pItemNames.size(); ++i) {
          rows.AddRow({kL2pItemNames[i], format("0x%04X", a.words[i + 1])});
        }
        ui.SetStatus("Complete");
      } else if (a.Status() == kL2pUnmapped) {
        ui.SetStatus("LBA does not exits");
      }
    }
    controller.CloseDevice();
  }
  ui.StartStatusClearTimer();
}

std::optional<FlashRwResult> LbaToPhy(AppState& state, const std::string& lbaText,
                                      FlashRwFields& fields) {
  Ui& ui = *state.ui;
  ui.PumpEvents();
  if (state.SelectedDeviceIndex < 0) return std::nullopt;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  ui.SetStatus("Waitting......");
  ui.PumpEvents();
  std::optional<FlashRwResult> read;
  if (!controller.OpenDevice(1)) {
    ui.SetStatus("Access device fail");
  } else {
    L2pAnswer a;
    if (TranslateLba(state, LbaOf(lbaText), a) == kResultOk) {
      if (a.Status() == kL2pMapped) {
        const auto& w = a.words;
        fields.block = format("%X", w[1]);
        fields.page = format("%X", w[3]);
        // The chunk is the SectorH word halved.
        fields.chunk = format("%X", w[4] >> 1);
        // Word 5 (plane) goes to bits 8-11, word 6 (interleave) to the CE bits 4-7, and word 9
        // (channel) to bits 0-3. For example, words 1, 2 and 3 on FlashChCe 0x0000 give 0x0123.
        uint16_t chce = state.FlashChCe;
        chce = static_cast<uint16_t>((chce & 0xFF) | ((w[5] << 8) & 0xF00));
        chce = static_cast<uint16_t>((chce & 0xF0F) | ((w[6] << 4) & 0xF0));
        chce = static_cast<uint16_t>((chce & 0xFF0) | (w[9] & 0xF));
        state.FlashChCe = chce;
        ShowFlashSettings(state, fields);
        ui.SetStatus("Complete");
        // The read runs while this device is still open; FlashRwRead opens its own scoped handle
        // as well.
        read = FlashRwRead(state, fields);
      } else if (a.Status() == kL2pUnmapped) {
        ui.SetStatus("LBA does not exits");
      }
    }
    ui.PumpEvents();
    controller.CloseDevice();
  }
  ui.PumpEvents();
  ui.StartStatusClearTimer();
  return read;
}

}  // namespace talvo::core
