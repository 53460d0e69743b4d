#include "core/host/sector_rw.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/decode/hex_dump_view.h"
#include "core/shell/device_panel.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr uint32_t kSector = 512;

// The texts and the target rule that tell the two tabs apart.
struct Tab {
  bool lba;
  const char* readFail;
  const char* readOk;
  const char* writeFail;
  const char* writeOk;
};
constexpr Tab kLbaTab{true, "Read LBA fail(SCSI:%d)", "Read LBA successful",
                      "Write LBA fail(SCSI:%d)", "Write LBA successful"};
constexpr Tab kMemTab{false, "Read Memory fail(SCSI:%d)", "Read Memory successful",
                      "Write Memory fail(SCSI:%d)", "Write Memory successful"};

void Show(AppState& state, HostRwResult& r, std::string status) {
  r.status = std::move(status);
  state.ui->SetStatus(r.status);
  state.ui->StartStatusClearTimer();
}

void Refuse(AppState& state, HostRwResult& r, const std::string& text) {
  state.ui->MessageBox(text, "Error", MsgIcon::Error);
  r.refused = true;
}

// The count as the window's integer conversion reads it: an optional sign and digits, within 32
// bits.
std::optional<int64_t> ParseCount(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 0x80000000LL) return std::nullopt;
  }
  value = negative ? -value : value;
  if (value > 0x7FFFFFFF) return std::nullopt;
  return value;
}

// The sector count of an action. The buffer holds 2048 sectors; a count outside 1..2048 is
// refused before anything moves (a count of 0 or below has nothing to transfer, and a larger one
// would run past the buffer).
std::optional<uint32_t> SectorCount(AppState& state, HostRwResult& r, const std::string& text) {
  const std::optional<int64_t> count = ParseCount(text);
  if (!count) {
    Refuse(state, r, format("'%s' is not a valid integer value", text.c_str()));
    return std::nullopt;
  }
  if (*count < 1) {
    Refuse(state, r, "Please select transfer data length!");
    return std::nullopt;
  }
  if (*count > kHostRwMaxSectors) {
    Refuse(state, r,
           format("Transfer length %lld is more than the buffer holds (%u sectors)!",
                  static_cast<long long>(*count), kHostRwMaxSectors));
    return std::nullopt;
  }
  return static_cast<uint32_t>(*count);
}

// The first LBA or memory address of an action, checked against what the drive can address.
// An LBA is never wrapped: the typed value must reach the drive as typed, so a range past the
// route's addressing (28-bit LBAs on the ATA route, 32-bit on READ(10) / WRITE(10)) is refused,
// and so is a memory range past the 32-bit address space.
std::optional<uint32_t> Target(AppState& state, HostRwResult& r, const Tab& tab,
                               const std::string& text, uint32_t count) {
  if (!tab.lba) {
    const uint32_t address = ParseMemoryAddress(text);
    if (uint64_t{address} + uint64_t{count} * kSector > (uint64_t{1} << 32)) {
      Refuse(state, r,
             format("Memory range 0x%08X + %u sectors is beyond the 32-bit address space!", address,
                    count));
      return std::nullopt;
    }
    return address;
  }
  const std::optional<uint64_t> lba = ParseLbaText(text);
  if (!lba) {
    Refuse(state, r, format("'%s' is not a valid integer value", text.c_str()));
    return std::nullopt;
  }
  const bool ata = state.DeviceTable[state.SelectedDeviceIndex].GetTransportFlags() & kTransportAta;
  const int bits = ata ? 28 : 32;
  if (*lba + count > (uint64_t{1} << bits)) {
    Refuse(state, r,
           format("LBA %llu to %llu is beyond the %d-bit LBA this drive's route can address!",
                  static_cast<unsigned long long>(*lba),
                  static_cast<unsigned long long>(*lba + count - 1), bits));
    return std::nullopt;
  }
  return static_cast<uint32_t>(*lba);
}

std::string View(const AppState& state, uint32_t sectors) {
  return std::string(HexDumpView(state.FlashPageBuffer.data(), size_t{sectors} * kSector));
}

// Clears the whole buffer and reads the file's first `count` sectors into it (a shorter file
// leaves zeros). False when the file cannot be opened.
bool MapFile(AppState& state, const std::string& path, uint32_t count) {
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const size_t got = std::fread(state.FlashPageBuffer.data(), 1, size_t{count} * kSector, file);
  (void)got;  // a shorter file is padded with zeros
  std::fclose(file);
  return true;
}

HostRwResult Read(AppState& state, const HostRwFields& f, const Tab& tab) {
  HostRwResult r;
  r.memo = "";  // the memo is shown and cleared first
  if (state.SelectedDeviceIndex < 0) return r;
  QN5870RB& controller = state.DeviceTable[state.SelectedDeviceIndex];
  state.CurrentController = &controller;
  const std::optional<uint32_t> count = SectorCount(state, r, f.count);
  if (!count) return r;
  const std::optional<uint32_t> target = Target(state, r, tab, f.address, *count);
  if (!target) return r;
  std::fill_n(state.FlashPageBuffer.begin(), size_t{*count} * kSector, 0);
  r.result = tab.lba ? TransferLba(controller, *target, *count, state.FlashPageBuffer.data(), false)
                     : controller.ReadMemory(*target, *count, state.FlashPageBuffer.data());
  if (r.result != kResultOk) {
    Show(state, r, format(tab.readFail, r.result));
    return r;
  }
  r.memo = View(state, *count);
  r.keepSelection = true;
  Show(state, r, tab.readOk);
  return r;
}

HostRwResult Write(AppState& state, const HostRwFields& f, const Tab& tab) {
  HostRwResult r;
  if (state.SelectedDeviceIndex < 0) return r;
  QN5870RB& controller = state.DeviceTable[state.SelectedDeviceIndex];
  state.CurrentController = &controller;
  const std::optional<uint32_t> count = SectorCount(state, r, f.count);
  if (!count) return r;
  const std::optional<uint32_t> target = Target(state, r, tab, f.address, *count);
  if (!target) return r;
  if (f.fileMap) {
    if (f.fileMapName.empty()) {
      Show(state, r, "Please \"Open File\" first!");
      return r;
    }
    const bool mapped = MapFile(state, f.fileMapName, *count);
    r.memo = View(state, *count);
    if (!mapped) {
      Show(state, r, "Mapping file fail");
      return r;
    }
  }
  const std::string range =
      tab.lba ? format("LBA %u to %u (%u sectors)", *target, *target + *count - 1, *count)
              : format("controller memory 0x%08X to 0x%08X (%u sectors)", *target,
                       static_cast<uint32_t>(*target + *count * kSector - 1), *count);
  if (f.confirm) {
    const std::string source =
        f.fileMap ? format("the file %s", f.fileMapName.c_str()) : std::string("the buffer");
    const std::string question = format("Write %s of %s from %s?", range.c_str(),
                                        DeviceListItemText(controller).c_str(), source.c_str());
    if (state.ui->MessageBox(question, "Confirm", MsgIcon::Question, MsgButtons::YesNo) !=
        MsgAnswer::Yes) {
      r.cancelled = true;
      return r;
    }
  }
  r.result = tab.lba ? TransferLba(controller, *target, *count, state.FlashPageBuffer.data(), true)
                     : controller.WriteMemory(*target, *count, state.FlashPageBuffer.data());
  if (r.result != kResultOk) {
    Show(state, r, format(tab.writeFail, r.result));
  } else {
    // The status names what was written.
    Show(state, r, format("%s: %s", tab.writeOk, range.c_str()));
  }
  return r;
}

HostRwResult FillData(AppState& state, const HostRwFields& f) {
  HostRwResult r;
  const std::optional<uint32_t> count = SectorCount(state, r, f.count);
  if (!count) return r;
  const uint8_t value = static_cast<uint8_t>(VrqSsdHba::ParseHex(f.fillData.c_str(), 2));
  std::fill_n(state.FlashPageBuffer.begin(), size_t{*count} * kSector, value);
  r.memo = View(state, *count);
  return r;
}

HostRwResult OpenFile(AppState& state, HostRwFields& f) {
  HostRwResult r;
  std::string path;
  if (!state.ui->OpenFileDialog("bin|*.bin|*.*|*.*", path)) return r;
  const std::optional<uint32_t> count = SectorCount(state, r, f.count);
  if (!count) return r;
  if (!MapFile(state, path, *count)) return r;
  r.memo = View(state, *count);
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  f.fileMapName = ec ? path : full.string();
  return r;
}

}  // namespace

std::optional<uint64_t> ParseLbaText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates instead of wrapping: an over-long number stays beyond every route's reach.
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

uint32_t ParseMemoryAddress(const std::string& text) {
  uint32_t high = 0, low = 0;
  if (text.size() > 4) {
    const std::string head = text.substr(0, text.size() - 4);
    high = static_cast<uint32_t>(VrqSsdHba::ParseHex(head.c_str(), static_cast<int>(head.size())));
    low = static_cast<uint32_t>(VrqSsdHba::ParseHex(text.c_str() + text.size() - 4, 4));
  } else {
    low = static_cast<uint32_t>(VrqSsdHba::ParseHex(text.c_str(), 4));
  }
  return (high << 16) | (low & 0xFFFF);
}

int32_t TransferLba(VrqSsdHba& controller, uint32_t lba, uint32_t count, uint8_t* buffer,
                    bool write) {
  // One ATA READ/WRITE DMA carries at most 256 sectors (an 8-bit count); READ(10) / WRITE(10)
  // carry 65535. A longer transfer is split rather than refused.
  const uint32_t perRequest = (controller.GetTransportFlags() & kTransportAta) ? 256 : 0xFFFF;
  const bool openedHere = !controller.IsOpen();
  if (openedHere && !controller.EnsureOpen()) return kResultOpenFailed;
  int32_t result = kResultOk;
  for (uint32_t done = 0; done < count && result == kResultOk;) {
    const uint32_t n = std::min(perRequest, count - done);
    uint8_t* at = buffer + size_t{done} * kSector;
    result = write ? controller.WriteLba(lba + done, n, at) : controller.ReadLba(lba + done, n, at);
    done += n;
  }
  if (openedHere) controller.CloseDevice();
  return result;
}

HostRwResult LbaRwRead(AppState& state, const HostRwFields& f) { return Read(state, f, kLbaTab); }
HostRwResult LbaRwWrite(AppState& state, const HostRwFields& f) { return Write(state, f, kLbaTab); }
HostRwResult LbaRwFillData(AppState& state, const HostRwFields& f) { return FillData(state, f); }
HostRwResult LbaRwOpenFile(AppState& state, HostRwFields& f) { return OpenFile(state, f); }

HostRwResult MemRwRead(AppState& state, const HostRwFields& f) { return Read(state, f, kMemTab); }
HostRwResult MemRwWrite(AppState& state, const HostRwFields& f) { return Write(state, f, kMemTab); }
HostRwResult MemRwFillData(AppState& state, const HostRwFields& f) { return FillData(state, f); }
HostRwResult MemRwOpenFile(AppState& state, HostRwFields& f) { return OpenFile(state, f); }

}  // namespace talvo::core
