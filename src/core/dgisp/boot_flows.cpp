#include "core/dgisp/boot_flows.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "core/dgisp/dg_isp_package.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr const char* kImageFilter = "bin|*.bin|*.*|*.*";
constexpr size_t kMaxLoaderFileSize = 64u << 20;

// CardInfo fields the chain reads.
constexpr size_t kCardMode0 = 0x0B;
constexpr size_t kCardPlaneCount = 0x13;
constexpr size_t kCardChannelCount = 0x14;
constexpr size_t kCardCeCount = 0x15;
constexpr size_t kCardDiePerCe = 0x17;
constexpr size_t kCardFirstFblock = 0x30;
constexpr size_t kCardSectorsPerPlane = 0x43;
constexpr size_t kCardPagesPerBlock = 0x44;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void ShowError(AppState& state, const std::string& text) {
  state.ui->MessageBox(text, "Error", MsgIcon::Error, MsgButtons::Ok);
}

// The selected entry, when it names a table slot.
int SelectedEntry(const AppState& state) {
  const int entry = state.SelectedDeviceIndex;
  return entry >= 0 && entry < kMaxDevices ? entry : -1;
}

uint8_t ReadCodeMode(AppState& state, int entry) {
  uint8_t mode = kCodeModeRom;
  state.DeviceTable[entry].GetCodeMode(mode);
  state.CodeModes[entry] = mode;
  return mode;
}

// Step 1 of both loaders: a loader already running is kept; normal firmware is asked for its
// tables before it is reset.
bool LoaderAlreadyRunning(AppState& state, int entry) {
  const uint8_t mode = ReadCodeMode(state, entry);
  if (mode == kCodeModeMpIsp || mode == kCodeModeRomDebug) return true;
  if (mode == kCodeModeIsp) {
    RefreshEntryTables(state, entry, LoadDgIspPackage(state, kVendorCmdPackage, entry));
  }
  return false;
}

// Step before the load: normal firmware is reset into ROM code, the flash ID block is re-read,
// and only a controller running its boot ROM takes code.
bool ReachRomCode(AppState& state, int entry) {
  QN5870RB& controller = state.DeviceTable[entry];
  if (ReadCodeMode(state, entry) == kCodeModeIsp) {
    controller.ResetCpu(1);
    state.os.SleepMs(3);
  }
  if (LoadDgIspPackage(state, kVendorCmdPackage, entry)) {
    controller.ReadFlashId(4, state.FlashIdTables[entry].data());
  }
  return ReadCodeMode(state, entry) == kCodeModeRom;
}

// A file the person names, or is asked for: `path` when it is a file, else the prompt (if any)
// and the open dialog starting in the program folder. Empty when nothing usable was chosen.
std::string ChooseFile(AppState& state, const std::string& path, const char* prompt) {
  if (IsRegularFile(path)) return path;
  if (prompt) state.ui->MessageBox(prompt, "Message....", MsgIcon::Question, MsgButtons::Ok);
  std::string chosen = state.programFolder;
  if (!state.ui->OpenFileDialog(kImageFilter, chosen) || !IsRegularFile(chosen)) return {};
  return chosen;
}

// The first `bytes` bytes of a file; false when it cannot be read or is shorter.
bool ReadHead(const std::string& path, size_t bytes, uint8_t* out) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, kMaxLoaderFileSize, file).empty() || file.size() < bytes) return false;
  std::memcpy(out, file.data(), bytes);
  return true;
}

// A loader image file: header, then the code. A file with no code after its header is no image.
bool ReadLoaderImage(const std::string& path, uint32_t& headerAddress, std::vector<uint8_t>& code) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, kMaxLoaderFileSize, file).empty() || file.size() <= kLoaderHeaderBytes) {
    return false;
  }
  headerAddress = Le32(&file[6]);
  code.assign(file.begin() + kLoaderHeaderBytes, file.end());
  return true;
}

// JumpToCode carries the image's first sector; a shorter image is padded with zeros.
int32_t JumpToImage(QN5870RB& controller, uint32_t address, const std::vector<uint8_t>& image) {
  std::array<uint8_t, kSectorSize> first{};
  std::memcpy(first.data(), image.data(), std::min<size_t>(image.size(), first.size()));
  return controller.JumpToCode(address, 1, first.data());
}

// Identified entry, firmware info re-read, ROM debug code running: what the three follow-up
// steps of the chain require.
bool RomDebugRunning(AppState& state, int entry) {
  if (entry < 0 || !state.DeviceTable[entry].IsIdentified()) return false;
  state.CurrentController = &state.DeviceTable[entry];
  if (state.DeviceTable[entry].ReadFwInfo(state.FwInfoTables[entry].data()) != kResultOk) {
    return false;
  }
  return ReadCodeMode(state, entry) == kCodeModeRomDebug;
}

// The system index library, opened by absolute path only: a bare name would let the dynamic
// loader search LD_LIBRARY_PATH and the system folders, and a relative path depends on the current
// folder, where a drive's files may lie. A file others may write is refused as well.
class SystemIndexLibrary {
 public:
  explicit SystemIndexLibrary(const std::string& path) {
    struct stat st {};
    if (!std::filesystem::path(path).is_absolute() || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH) != 0) {
      return;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~SystemIndexLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  SystemIndexLibrary(const SystemIndexLibrary&) = delete;
  SystemIndexLibrary& operator=(const SystemIndexLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void* Find(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

 private:
  void* handle_ = nullptr;
};

using RebuildSysIndexFn = int (*)(void* handle, void* fwInfo, void* work);

}  // namespace

std::string ParameterTableFolder(const AppState& state, int entry) {
  const uint8_t* id = state.FlashIdTables[entry].data() + 48;
  const char* vendor;
  switch (id[0]) {
    case 0x2C:
      vendor = "Micron";
      break;
    case 0x45:
      vendor = "SanDisk";
      break;
    case 0x98:
      vendor = "Toshiba";
      break;
    case 0xAD:
      vendor = "Hynix";
      break;
    case 0xEC:
      vendor = "Samsung";
      break;
    default:
      vendor = "Unknown";
      break;
  }
  // The masks are bytes taken as signed and widened: a CE mask of 0xFF prints FFFFFFFF.
  const int32_t channels = static_cast<int8_t>(state.PresentChannelMask);
  const int32_t ces = static_cast<int8_t>(state.PresentCeMask);
  return format("DataBase/Parameter Table/%s/%02X %02X %02X %02X %02X %02X/ChMap %X/CeMap %X",
                vendor, id[0], id[1], id[2], id[3], id[4], id[5], static_cast<unsigned>(channels),
                static_cast<unsigned>(ces));
}

RomDebugPaths BuildRomDebugPaths(const AppState& state, int entry, const RomDebugSource& source) {
  RomDebugPaths p;
  if (source.autoLoad) {
    // The package keeps its own layout; an empty folder (the dialog was cancelled) leaves the
    // names below the root, where the files are normally missing and are asked for.
    p.parameterTable = source.mpToolFolder + "/Linux File/ParamTable.bin";
    p.seedTable = source.mpToolFolder + "/Linux File/SeedTable.bin";
    p.image = source.mpToolFolder + "/Firmware/5870/MPISP5870_ROMDEBUG.bin";
    p.library = source.mpToolFolder + "/Dll/" + kSystemIndexLibrary;
  } else {
    p.parameterTable =
        state.programFolder + "/" + ParameterTableFolder(state, entry) + "/QN5870ParaTab.bin";
    p.seedTable = state.programFolder + "/DataBase/SeedTab.bin";
    p.library = state.programFolder + "/" + kSystemIndexLibrary;
  }
  if (!source.parameterFile.empty()) p.parameterTable = source.parameterFile;
  if (!source.seedFile.empty()) p.seedTable = source.seedFile;
  if (!source.imageFile.empty()) p.image = source.imageFile;
  return p;
}

void RefreshEntryTables(AppState& state, int entry, bool vendorCmdLoaded) {
  QN5870RB& controller = state.DeviceTable[entry];
  if (vendorCmdLoaded) {
    controller.ReadFlashId(4, state.FlashIdTables[entry].data());
    controller.ReadIdentify(state.IdentifyTables[entry].data());
  }
  controller.ReadFwInfo(state.FwInfoTables[entry].data());
}

int32_t LoadCodePieces(QN5870RB& controller, uint32_t address, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> piece(kLoaderPieceBytes);
  for (size_t offset = 0; offset < image.size(); offset += kLoaderPieceBytes) {
    const size_t bytes = std::min<size_t>(kLoaderPieceBytes, image.size() - offset);
    const uint32_t sectors = static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
    // The last piece's final sector is padded with zeros rather than read past the image.
    std::fill(piece.begin(), piece.end(), 0);
    std::memcpy(piece.data(), image.data() + offset, bytes);
    const int32_t r =
        controller.LoadCode(address + static_cast<uint32_t>(offset), sectors, piece.data());
    if (r != kResultOk) return r;
  }
  return kResultOk;
}

bool LoadMpIsp(AppState& state, const std::string& imageFile) {
  const int entry = SelectedEntry(state);
  if (entry < 0) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  state.CurrentController = &controller;
  const bool identified = controller.IsIdentified();
  if (identified && LoaderAlreadyRunning(state, entry)) return true;

  uint32_t address = 0;
  std::vector<uint8_t> image;
  const std::string path = ChooseFile(state, imageFile, nullptr);
  if (path.empty() || !ReadLoaderImage(path, address, image)) {
    ShowError(state, "It can't open MPISP.bin file");
    return false;
  }
  if (!identified || !ReachRomCode(state, entry)) return false;
  if (LoadCodePieces(controller, address, image) != kResultOk) {
    ShowError(state, "Load MPISP Fail!");
    return false;
  }
  if (JumpToImage(controller, address, image) != kResultOk) {
    ShowError(state, "Jump MPISP Fail!");
    return false;
  }
  RefreshEntryTables(state, entry, LoadDgIspPackage(state, kVendorCmdPackage, entry));
  return true;
}

bool LoadRomDebug(AppState& state, const RomDebugSource& source) {
  const int entry = SelectedEntry(state);
  if (entry < 0) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  state.CurrentController = &controller;
  const bool identified = controller.IsIdentified();
  if (identified && LoaderAlreadyRunning(state, entry)) return true;

  const RomDebugPaths paths = BuildRomDebugPaths(state, entry, source);
  std::vector<uint8_t> block(kParameterBlockBytes, 0);
  // The parameter table must be one: a file of at least 1024 bytes beginning "QN5870PARA".
  const std::string parameter =
      ChooseFile(state, paths.parameterTable, "Start to select Parameter file!");
  if (parameter.empty() || !ReadHead(parameter, 1024, block.data()) ||
      std::memcmp(block.data(), "QN5870PARA", 10) != 0) {
    ShowError(state, "It can't open Parameter file");
    return false;
  }
  const std::string seed = ChooseFile(state, paths.seedTable, "Start to select Seed Table file!");
  if (seed.empty() || !ReadHead(seed, 1024, block.data() + kSeedTableOffset)) {
    ShowError(state, "It can't open Seed Table file");
    return false;
  }
  uint32_t unusedHeaderAddress = 0;
  std::vector<uint8_t> image;
  const std::string imagePath = ChooseFile(state, paths.image, "Start to select ROMDebug file!");
  if (imagePath.empty() || !ReadLoaderImage(imagePath, unusedHeaderAddress, image)) {
    ShowError(state, "It can't open ROMDebug file");
    return false;
  }

  if (!identified || !ReachRomCode(state, entry)) return false;
  if (controller.LoadCode(kParameterBlockAddress, kParameterBlockBytes / kSectorSize,
                          block.data()) != kResultOk) {
    ShowError(state, "Rebuild Parameter/Seedtable Fail!");
    return false;
  }
  if (LoadCodePieces(controller, kRomDebugAddress, image) != kResultOk) {
    ShowError(state, "Load ROMDebug Fail!");
    return false;
  }
  if (JumpToImage(controller, kRomDebugAddress, image) != kResultOk) {
    ShowError(state, "Jump MPISP Fail!");
    return false;
  }
  RefreshEntryTables(state, entry, LoadDgIspPackage(state, kVendorCmdPackage, entry));
  return true;
}

bool BuildBlockStateMap(AppState& state) {
  const int entry = SelectedEntry(state);
  if (!RomDebugRunning(state, entry)) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  uint8_t* table = state.FlashPageBuffer.data();
  if (controller.ReadVariableTable(table) != kResultOk) return false;
  // Without its tag the reply is no variable table, and its address would send the map anywhere.
  if (std::memcmp(table + 1016, "Variable", 8) != 0) return false;
  const uint32_t address = Le32(table + 24);

  const uint8_t* card = state.FwInfoTables[entry].data();
  const int first = Le16(card + kCardFirstFblock);
  const int last = Le16(card + kCardLastSystemBlock);
  std::array<uint32_t, kBlockStateMapBlocks / 16> map{};
  std::vector<uint8_t> page(2 * kSectorSize);
  int read = 0;
  // The map has room for blocks 0..4095 only. A system area reaching past it is scanned up to
  // block 4095: the states the firmware can take are built, the blocks it cannot hold are not
  // read at all (reading them could only produce states with nowhere to go).
  for (int b = first; b <= last && b < kBlockStateMapBlocks; ++b) {
    if (controller.ReadFlash(static_cast<uint16_t>(b), 0, 0, 0xB5, 0, 2, page.data()) !=
        kResultOk) {
      return false;
    }
    ++read;
    uint32_t value = 0;
    switch (Le16(page.data() + 549)) {
      case 0x3A0A:
        value = 1;
        break;
      case 0x73E2:
        value = 2;
        break;
      default:
        value = 0;
        break;  // 0x7717 and unknown tags
    }
    map[b >> 4] |= value << ((b & 15) * 2);
  }
  if (read == 0) return false;
  std::array<uint8_t, sizeof map> bytes{};
  for (size_t i = 0; i < map.size(); ++i) {
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<uint8_t>(map[i] >> (8 * k));
  }
  return controller.WriteMemory(address, 2, bytes.data()) == kResultOk;
}

bool RebuildSystemIndex(AppState& state, const RomDebugSource& source) {
  const int entry = SelectedEntry(state);
  if (!RomDebugRunning(state, entry)) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  std::vector<uint8_t> work(kSystemIndexWorkBytes, 0);
  const SystemIndexLibrary library(BuildRomDebugPaths(state, entry, source).library);
  if (!library.Loaded()) {
    state.ui->MessageBox("Load SWPtest.dll Fail...", "", MsgIcon::None, MsgButtons::Ok);
    return false;
  }
  const auto rebuild = reinterpret_cast<RebuildSysIndexFn>(library.Find(kSystemIndexExport));
  if (rebuild == nullptr || !controller.OpenDevice(1)) return false;
  // The library gets a variable holding the open handle (a file descriptor on Linux); what it
  // returns is its own business.
  OsHandle handle = controller.GetDeviceHandle();
  rebuild(&handle, state.FwInfoTables[entry].data(), work.data());
  controller.CloseDevice();
  return true;
}

bool LoadCacheInfo(AppState& state) {
  const int entry = SelectedEntry(state);
  if (!RomDebugRunning(state, entry)) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  Ui& ui = *state.ui;
  const uint8_t* card = state.FwInfoTables[entry].data();
  const int first = Le16(card + kCardFirstFblock);
  const int last = Le16(card + kCardLastSystemBlock);

  // The cache block: the highest sequence wins, unless a later block reports sequence 0.
  std::vector<uint8_t> head(2 * kSectorSize);
  int cacheBlock = -1;
  uint32_t highest = 0;
  for (int b = first; b <= last; ++b) {
    if (controller.ReadFlash(static_cast<uint16_t>(b), 0, 0, 0x15, 0, 2, head.data()) !=
            kResultOk ||
        head[kSectorSize + 16] != 2) {
      continue;
    }
    const uint32_t sequence = Le32(&head[kSectorSize + 18]);
    if (sequence > highest) {
      highest = sequence;
      cacheBlock = b;
    }
    if (sequence == 0) cacheBlock = b;
  }

  ui.BeginLongOperation();
  auto finish = [&](const char* status) {
    ui.SetStatus(status);
    ui.EndLongOperation();
    ui.StartStatusClearTimer();
  };
  OutputFile file;
  if (!file.Open(state.outputFolder + "/" + kCacheInfoFileName)) {
    ui.EndLongOperation();
    ShowError(state, "Open File fail");
    return false;
  }
  // No cache block at all: nothing to read, and block 0 is not one.
  if (cacheBlock < 0) {
    file.Close();
    finish("Read Cache fail");
    return false;
  }

  const int planes = card[kCardPlaneCount], channels = card[kCardChannelCount];
  int ces = card[kCardCeCount];
  if (card[kCardMode0] & 1) ces *= card[kCardDiePerCe];
  const int pages = Le16(card + kCardPagesPerBlock);
  const uint32_t dataSectors = card[kCardSectorsPerPlane];
  const size_t dataBytes = size_t{dataSectors} * kSectorSize;
  std::vector<uint8_t> reply(size_t{dataSectors + 1} * kSectorSize);
  std::vector<uint8_t> tail;  // the last 64 KiB written, kept for the controller
  size_t written = 0;
  bool done = false, failed = false, stopped = false;
  for (int p = 0; p < pages && !done; ++p) {
    for (int e = 0; e < ces && !done; ++e) {
      for (int c = 0; c < channels && !done; ++c) {
        for (int n = 0; n < planes && !done; ++n) {
          if (ui.StopRequested()) {
            stopped = done = true;
            break;
          }
          const uint16_t chce =
              static_cast<uint16_t>(((n & 0x0F) << 8) | ((e & 0x0F) << 4) | (c & 0x0F));
          const int32_t r =
              controller.ReadFlash(static_cast<uint16_t>(cacheBlock), static_cast<uint16_t>(p), 0,
                                   0x15, chce, dataSectors + 1, reply.data());
          ui.PumpEvents();
          if (r != kResultOk) {
            ShowError(state, format("Read Cache Info fail(%d)", r));
            failed = done = true;
            break;
          }
          // The cache ends at the first position whose spare does not name it.
          if (reply[dataBytes + 16] != 2) {
            done = true;
            break;
          }
          if (!file.Write(reply.data(), dataBytes)) {
            failed = done = true;
            break;
          }
          written += dataBytes;
          tail.insert(tail.end(), reply.begin(), reply.begin() + static_cast<long>(dataBytes));
          if (tail.size() > kCacheInfoBytes) {
            tail.erase(tail.begin(), tail.end() - kCacheInfoBytes);
          }
        }
      }
    }
  }
  // A file that could not be written completely, or a cancelled read, is no cache information.
  const bool closed = file.Close();
  const bool complete = !failed && !stopped && closed && written >= kCacheInfoBytes;
  finish(complete ? "Complete" : "Read Cache fail");
  if (!complete) return false;
  return controller.WriteMemory(kCacheInfoAddress, kCacheInfoBytes / kSectorSize, tail.data()) ==
         kResultOk;
}

}  // namespace talvo::core
