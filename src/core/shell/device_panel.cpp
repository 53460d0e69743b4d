/*
 * Builds the device strip's texts from one device-table entry. The list item comes from the
 * controller alone; the information panel comes from the controller, its code mode and its card
 * info, IDENTIFY and flash ID tables. DriveDescription and DeviceToolTip rebuild the panel and
 * pick lines out of it by prefix, so they depend on the panel's line wording. RefreshDeviceInfo
 * adds the two side effects of a selection: the ROM code warning and the flash population maps
 * rebuilt in AppState.
 */
#include "core/shell/device_panel.h"

#include <cstring>

#include "core/util/format.h"

namespace talvo::core {

namespace {

// An ATA string of `words` words starting at word `first`, each word's two bytes swapped.
std::string AtaString(const uint8_t* identify, int first, int words) {
  // ATA strings hold the second byte of each word first, so the bytes 'B','A' of a word come out
  // as "AB". The result is exactly words*2 bytes, padding included.
  std::string s(static_cast<size_t>(words) * 2, '\0');
  for (int i = 0; i < words; ++i) {
    s[2 * i] = static_cast<char>(identify[(first + i) * 2 + 1]);
    s[2 * i + 1] = static_cast<char>(identify[(first + i) * 2]);
  }
  return s;
}

// Reads `bytes` bytes as a little-endian number: {0x34, 0x12} gives 0x1234.
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Maps the maker code byte of the flash ID block to a name; any other code gives "Unknown".
const char* FlashMaker(uint8_t code) {
  switch (code) {
    case 0xEC:
      return "SAMSUNG";
    case 0x98:
      return "TOSHIBA";
    case 0xC1:
      return "INFINEON";
    case 0x45:
      return "SANDISK";
    case 0xAD:
      return "HYNIX";
    case 0x2C:
      return "MICRON";
    case 0x89:
      return "INTEL";
    case 0x20:
      return "ST";
    case 0x07:
      return "AGAND";
    default:
      return "Unknown";
  }
}

constexpr int kSystemOperationFlagOffset = 18;
constexpr int kFlashIdTableOffset = 48;
constexpr int kFlashMakerOffset = 346;

// Entries are 8 bytes per channel and 32 per CE after the table offset, so CE 1, channel 2 starts
// at byte 48 + 32 + 16 = 96.
const uint8_t* FlashIdEntry(const uint8_t* block, int ce, int channel) {
  return block + kFlashIdTableOffset + ce * 32 + channel * 8;
}

}  // namespace

std::string DeviceListItemText(const VrqSsdHba& controller) {
  const std::string name = controller.GetDeviceName();
  // Devices found only through SCSI INQUIRY show no port and target numbers.
  if (controller.GetTransportFlags() & kTransportScsiInquiry) return name;
  return format("%s (%d, %d)", name.c_str(), controller.GetHostAdapter(), controller.GetTargetId());
}

DeviceInfoPanel DeviceInfoLines(const AppState& state, int entry) {
  DeviceInfoPanel panel;
  if (entry < 0 || entry >= kMaxDevices) return panel;
  const QN5870RB& controller = state.DeviceTable[entry];
  const uint8_t* fwInfo = state.FwInfoTables[entry].data();
  const uint8_t* identify = state.IdentifyTables[entry].data();
  const uint8_t* flashId = state.FlashIdTables[entry].data();
  auto& lines = panel.lines;

  lines.push_back(controller.GetDeviceName());

  // The number after "ASPI:" is the device's SCSI port, the same number the device list shows
  // first, so the panel and the list name the drive the same way (a fixed number would tell the
  // person nothing).
  const uint32_t flags = controller.GetTransportFlags();
  const char* route = (flags & kTransportAtaPassThrough16) ? "ATA-PI"
                      : (flags & kTransportAta)            ? "ATA"
                                                           : "SCSI";
  lines.push_back(
      format("IC Controller: QN5870RB (%s) ASPI:%d", route, controller.GetHostAdapter()));

  // Any mode other than the three named ones is shown as ISP code. It is the only case that adds
  // the System Operation Flag line, so the panel's line count depends on the mode.
  const uint8_t mode = state.CodeModes[entry];
  switch (mode) {
    case kCodeModeRom:
      lines.push_back("ROM Code Mode");
      break;
    case kCodeModeMpIsp:
      lines.push_back("MPISP Code Mode");
      break;
    case kCodeModeRomDebug:
      lines.push_back("ROM Debug Code Mode");
      break;
    default: {
      lines.push_back("ISP Code Mode");
      const uint8_t f = flashId[kSystemOperationFlagOffset];
      std::string line = format("System Operation Flag: 0x%02X", f);
      if (f & 0x0F) {
        line += " (";
        if (f & 0x01) line += "@CheckDummyRead";
        if (f & 0x02) line += "@CheckDummyWrite";
        if (f & 0x04) line += "@CheckInSataErr";
        if (f & 0x08) line += "@CheckRdFromNop1";
        line += " )";
      }
      lines.push_back(line);
      break;
    }
  }
  panel.romCodeMode = mode == kCodeModeRom;

  // The precision bounds each field, so a table with no terminating NUL still prints at most 16,
  // 20, 40 or 8 characters.
  lines.push_back(
      format("Internel FW revision: %.16s", reinterpret_cast<const char*>(fwInfo + 512)));
  lines.push_back(format("Serial Number: %.20s", AtaString(identify, 10, 10).c_str()));
  lines.push_back(format("Model Name: %.40s", AtaString(identify, 27, 20).c_str()));
  lines.push_back(format("Firmware Rev: %.8s", AtaString(identify, 23, 4).c_str()));

  // Bit 10 of IDENTIFY word 83 selects the 64-bit sector count of words 100-103 over the 32-bit
  // count of words 60-61. Both turn 512-byte sectors into megabytes by dividing by 2048; for
  // example, 16777216 sectors give 8192 MB.
  const uint16_t word83 = static_cast<uint16_t>(Le(identify + 83 * 2, 2));
  const uint32_t megabytes = (word83 & (1u << 10))
                                 ? static_cast<uint32_t>(Le(identify + 100 * 2, 8) / 2048)
                                 : static_cast<uint32_t>(Le(identify + 60 * 2, 4) >> 11);
  lines.push_back(format("Capacity: %d MB", static_cast<int32_t>(megabytes)));
  lines.push_back(std::string("Flash Vendor: ") + FlashMaker(flashId[kFlashMakerOffset]));
  return panel;
}

namespace {

// The panel line that starts with `prefix`, with the ATA padding (blanks, NULs) cut off.
std::string PanelLine(const DeviceInfoPanel& panel, const char* prefix) {
  for (const std::string& line : panel.lines) {
    // Only the first line starting with the prefix is used, and the prefix stays part of the
    // result.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string text(line.c_str());  // a field of NULs ends at the first one
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }
  return {};
}

}  // namespace

std::string DriveDescription(const AppState& state, int entry) {
  if (entry < 0 || entry >= kMaxDevices) return {};
  const DeviceInfoPanel panel = DeviceInfoLines(state, entry);
  // The panel is built without side effects here, so asking for a description shows no ROM warning
  // and leaves the maps alone.
  return DeviceListItemText(state.DeviceTable[entry]) + ", " + PanelLine(panel, "Model Name:") +
         ", " + PanelLine(panel, "Serial Number:");
}

std::string DeviceToolTip(const AppState& state, int entry) {
  if (entry < 0 || entry >= kMaxDevices) return {};
  const DeviceInfoPanel panel = DeviceInfoLines(state, entry);
  // The code-mode line is the third line of the panel.
  const std::string mode = panel.lines.size() > 2 ? panel.lines[2] : std::string();
  return PanelLine(panel, "Model Name:") + "\n" + PanelLine(panel, "Capacity:") + "\n" +
         PanelLine(panel, "Serial Number:") + "\n" + mode;
}

void RebuildFlashPopulationMaps(AppState& state, const uint8_t* block) {
  // Every map is reset to 0xFF and both masks to 0 first, so positions not found below read as
  // unfilled instead of keeping the previous drive's values.
  state.CeLogicalToPhysical.fill(0xFF);
  state.CePhysicalToLogical.fill(0xFF);
  state.ChannelLogicalToPhysical.fill(0xFF);
  state.ChannelPhysicalToLogical.fill(0xFF);
  state.PresentCeMask = 0;
  state.PresentChannelMask = 0;
  // CE 0, channel 0 is the reference, so CE 0 and channel 0 always count as present.
  const uint8_t* reference = FlashIdEntry(block, 0, 0);
  auto same = [&](int ce, int channel) {
    return std::memcmp(FlashIdEntry(block, ce, channel), reference, 8) == 0;
  };
  // Logical numbers are handed out in rising physical order without gaps. With CEs 0 and 2
  // present, CeLogicalToPhysical starts {0, 2}, CePhysicalToLogical[2] is 1 and PresentCeMask is
  // 0x05.
  int j = 0;
  for (int e = 0; e < 8; ++e) {
    bool present = false;
    for (int c = 0; c < 4 && !present; ++c) present = same(e, c);
    if (!present) continue;
    state.CeLogicalToPhysical[j] = static_cast<uint8_t>(e);
    state.CePhysicalToLogical[e] = static_cast<uint8_t>(j);
    state.PresentCeMask |= static_cast<uint8_t>(1u << e);
    ++j;
  }
  int l = 0;
  // Channels are numbered the same way; a channel counts as present when any of the eight CEs
  // reports the reference ID on it.
  for (int c = 0; c < 4; ++c) {
    bool present = false;
    for (int e = 0; e < 8 && !present; ++e) present = same(e, c);
    if (!present) continue;
    state.ChannelLogicalToPhysical[l] = static_cast<uint8_t>(c);
    state.ChannelPhysicalToLogical[c] = static_cast<uint8_t>(l);
    state.PresentChannelMask |= static_cast<uint8_t>(1u << c);
    ++l;
  }
}

DeviceInfoPanel RefreshDeviceInfo(AppState& state) {
  const int s = state.SelectedDeviceIndex;
  if (s < 0 || s >= kMaxDevices) return {};
  DeviceInfoPanel panel = DeviceInfoLines(state, s);
  // The warning comes before the maps are rebuilt, and the maps are rebuilt for a ROM code drive
  // too.
  if (panel.romCodeMode) {
    state.ui->MessageBox("ROM Code Mode Device!", "Warning", MsgIcon::Warning, MsgButtons::Ok);
  }
  RebuildFlashPopulationMaps(state, state.FlashIdTables[s].data());
  return panel;
}

}  // namespace talvo::core
