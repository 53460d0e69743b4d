/*
 * Reads and sets the three PMIC rail voltages through raw vendor commands, after loading the PMIC
 * package onto the selected device. PmicRead zeroes FlashPageBuffer, sends the ReadPmic block,
 * checks the "PMIC" signature at bytes 508..511 and turns bytes 0..2 (one per rail) into volts.
 * PmicSetup turns each combo text into a code and may ask first. It then writes "PMIC" and the
 * three codes at offset 16, sends SetupPmic and calls PmicRead, so the result shows what the chip
 * reports. Both set state.CurrentController and share FlashPageBuffer as the one-sector exchange
 * buffer.
 */
#include "core/host/pmic.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/controller/vendor_commands.h"
#include "core/decode/hex_dump_view.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/shell/device_panel.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr uint32_t kSector = 512;

// Linear code scale of a rail: volts = code * step + base.
struct Scale {
  double base, step;
};
// SoC Core steps 5 mV from 0.7 V; both NAND rails step 50 mV from 1.1 V.
Scale ScaleOf(PmicRail rail) {
  return rail == PmicRail::SocCore ? Scale{0.7, 0.005} : Scale{1.1, 0.05};
}

// The voltage a combo box text names; 0 for "Not Setting", nullopt for anything unreadable.
// Read without the C locale's decimal separator, which a desktop session may have changed.
std::optional<uint8_t> CodeOfText(PmicRail rail, const std::string& text) {
  // "Not Setting" maps to code 0, the same code the scale gives at the rail's base voltage.
  if (text == kPmicNotSetting) return 0;
  // Trailing spaces are trimmed so list items such as "1.70 " parse. An empty or all-space text
  // has no last non-space and is refused.
  const size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  double volts = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end + 1, volts);
  // The whole trimmed text must be consumed, so "3.3V" or "3,30" is refused rather than half-read.
  if (ec != std::errc() || ptr != text.data() + end + 1) return std::nullopt;
  return PmicCode(rail, volts);
}

std::string Describe(PmicRail rail, const std::string& text, uint8_t code) {
  // Code 0 reads as "not set" whether it came from "Not Setting" or from a voltage at the rail's
  // base.
  if (code == 0) return std::string(PmicRailLabel(rail)) + " not set";
  std::string volts = text;
  volts.erase(std::remove(volts.begin(), volts.end(), ' '), volts.end());
  return format("%s %s V (code %u)", PmicRailLabel(rail), volts.c_str(), code);
}

void Finish(AppState& state, PmicResult& r, std::string status) {
  r.status = std::move(status);
  state.ui->SetStatus(r.status);
  state.ui->StartStatusClearTimer();
}

}  // namespace

const std::vector<std::string>& PmicItems(PmicRail rail) {
  static const std::vector<std::string> kNandCore = {
      kPmicNotSetting, "2.50", "2.60", "2.70", "2.80", "2.90", "3.00",
      "3.10",          "3.20", "3.30", "3.40", "3.50", "3.60"};
  static const std::vector<std::string> kNandIo = {kPmicNotSetting, "1.70 ", "1.75 ",
                                                   "1.80 ",         "1.85 ", "1.90 "};
  static const std::vector<std::string> kSocCore = {kPmicNotSetting, "1.00 ", "1.05 ",
                                                    "1.10 ",         "1.15 ", "1.20 "};
  switch (rail) {
    case PmicRail::NandCore:
      return kNandCore;
    case PmicRail::NandIo:
      return kNandIo;
    default:
      return kSocCore;
  }
}

const char* PmicRailLabel(PmicRail rail) {
  switch (rail) {
    case PmicRail::NandCore:
      return "NAND Core";
    case PmicRail::NandIo:
      return "NAND IO";
    default:
      return "SoC Core";
  }
}

// Rounds to the nearest step. For example, NAND Core 3.30 V gives (3.30 - 1.1) / 0.05 + 0.5 =
// 44.5, so code 44. SoC Core 1.00 V gives 60.5, so code 60.
uint8_t PmicCode(PmicRail rail, double volts) {
  const Scale s = ScaleOf(rail);
  return static_cast<uint8_t>(static_cast<int>((volts - s.base) / s.step + 0.5));
}

double PmicVolts(PmicRail rail, uint8_t code) {
  const Scale s = ScaleOf(rail);
  // A code read back is taken as signed, so codes 128..255 come out below base. Code 200 on a NAND
  // rail gives -56 * 0.05 + 1.1 = -1.7 V.
  return static_cast<int8_t>(code) * s.step + s.base;
}

PmicResult PmicRead(AppState& state) {
  PmicResult r;
  // With no device selected nothing is shown and the default result returns.
  if (state.SelectedDeviceIndex < 0) return r;
  const int s = state.SelectedDeviceIndex;
  state.CurrentController = &state.DeviceTable[s];
  if (!LoadDgIspPackage(state, kPmicPackage, s)) {
    r.result = kResultDgIspNotLoaded;
    Finish(state, r, "Load DgISP file Fail");
    return r;
  }
  uint8_t* buffer = state.FlashPageBuffer.data();
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  uint8_t block[kSector];
  FillVendorBlock(block, GetVendorCommand(VendorOp::ReadPmic), {});
  r.sent = true;
  r.result = state.DeviceTable[s].SendRawCommand(block, buffer, 1);
  if (r.result != kResultOk) {
    Finish(state, r, "Read PMIC Fail");
    return r;
  }
  r.memo = std::string(HexDumpView(buffer, kSector));
  // The reply carries its signature in the sector's last four bytes. Without it the rows are not
  // filled, but the memo still holds the hex view.
  if (std::memcmp(buffer + 508, "PMIC", 4) != 0) {
    Finish(state, r, "Read PMIC Fail(Invalid String)");
    return r;
  }
  for (const PmicRail rail : {PmicRail::NandCore, PmicRail::NandIo, PmicRail::SocCore}) {
    // The rail's enum value is its byte offset in the reply.
    r.rows.push_back(
        {PmicRailLabel(rail), format("%0.2f", PmicVolts(rail, buffer[static_cast<int>(rail)]))});
  }
  r.clearRawData = true;
  Finish(state, r, "Read PMIC Successful");
  return r;
}

PmicResult PmicSetup(AppState& state, const PmicFields& f) {
  PmicResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  uint8_t codes[3];
  std::string described;
  // All three texts are checked before anything is sent. The first unreadable one refuses the
  // whole setup.
  for (int i = 0; i < 3; ++i) {
    const PmicRail rail = static_cast<PmicRail>(i);
    const std::optional<uint8_t> code = CodeOfText(rail, f.voltage[i]);
    if (!code) {
      state.ui->MessageBox(format("'%s' is not a valid floating point value", f.voltage[i].c_str()),
                           "Error", MsgIcon::Error);
      r.refused = true;
      return r;
    }
    codes[i] = *code;
    described += (i ? ", " : "") + Describe(rail, f.voltage[i], *code);
  }
  if (f.confirm) {
    const std::string question = format("Set the PMIC voltages of %s: %s?",
                                        DeviceListItemText(controller).c_str(), described.c_str());
    if (state.ui->MessageBox(question, "Confirm", MsgIcon::Question, MsgButtons::YesNo) !=
        MsgAnswer::Yes) {
      r.cancelled = true;
      return r;
    }
  }
  // The package is loaded only after the confirmation, so declining sends nothing to the drive.
  if (!LoadDgIspPackage(state, kPmicPackage, s)) {
    r.result = kResultDgIspNotLoaded;
    Finish(state, r, "Load DgISP file Fail");
    return r;
  }
  uint8_t* buffer = state.FlashPageBuffer.data();
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  std::memcpy(buffer, "PMIC", 4);
  std::memcpy(buffer + 16, codes, 3);
  r.memo = std::string(HexDumpView(buffer, kSector));
  uint8_t block[kSector];
  FillVendorBlock(block, GetVendorCommand(VendorOp::SetupPmic), {});
  r.sent = true;
  r.result = controller.SendRawCommand(block, buffer, 1);
  if (r.result != kResultOk) {
    Finish(state, r, "Read PMIC Fail");
    return r;
  }
  // The read that follows shows the values the chip now reports.
  PmicResult read = PmicRead(state);
  // The setup command went out even when the read back fails.
  read.sent = true;
  // Only a successful read back has its status replaced. Any failure keeps the read's own status.
  if (read.status == "Read PMIC Successful") {
    // The status names what was set.
    Finish(state, read, "Setup PMIC Successful: " + described);
  }
  return read;
}

}  // namespace talvo::core
