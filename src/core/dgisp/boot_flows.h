// Boot modes and recovery: putting a controller whose firmware is broken back into ROM code,
// loading a loader image (MPISP or ROM debug) into its RAM and starting it, and the three steps
// of the ROM-debug chain that rebuild the drive's state in RAM from flash (block-state map,
// system index, cache information). Every step acts on the selected entry, shows its own
// messages through the Ui and returns a success flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/shell/app_state.h"

namespace talvo::core {

constexpr uint32_t kLoaderPieceBytes = 0x10000;  // LoadCode moves an image in 64 KiB pieces
constexpr uint32_t kLoaderHeaderBytes = 1024;
constexpr uint32_t kParameterBlockAddress = 0x40080000;
constexpr uint32_t kParameterBlockBytes = 2560;  // 5 sectors
constexpr uint32_t kSeedTableOffset = 1360;
constexpr uint32_t kRomDebugAddress = 0x10000;
constexpr uint32_t kCacheInfoAddress = 0x40070000;
constexpr uint32_t kCacheInfoBytes = 0x10000;  // the last 64 KiB of the cache information
constexpr uint32_t kSystemIndexWorkBytes = 0x80000;
// The block-state map covers blocks 0..4095: two bits each in 256 32-bit words.
constexpr int kBlockStateMapBlocks = 4096;
constexpr size_t kCardLastSystemBlock = 0xB8;

constexpr const char* kVendorCmdPackage = "DgISP_VendorCmd.bin";
constexpr const char* kSystemIndexLibrary = "libSWPtest.so";
constexpr const char* kSystemIndexExport = "_VRQPtestRebuildSysIndex";
constexpr const char* kCacheInfoFileName = "TempCacheInfo.bin";

// Where the ROM-debug chain takes its files. With Auto Load everything comes from the MP tool
// package folder; otherwise the tables come from the program folder and the image is chosen.
// A non-empty explicit path stands for the file the person would pick (the command line's
// --param/--seed/--image), in place of the built path.
struct RomDebugSource {
  bool autoLoad = false;
  std::string mpToolFolder;  // MpToolFolder
  std::string parameterFile, seedFile, imageFile;
};

// The parameter table's folder below the program folder, by the first flash ID byte of the
// entry's FlashIdBlock and the population masks the device panel computed last
// ("DataBase/Parameter Table/Micron/2C 84 64 3C A5 00/ChMap F/CeMap 3").
std::string ParameterTableFolder(const AppState& state, int entry);

// The paths the chain looks at first (the built ones, before any prompt).
struct RomDebugPaths {
  std::string parameterTable, seedTable, image, library;
};
RomDebugPaths BuildRomDebugPaths(const AppState& state, int entry, const RomDebugSource& source);

// Refreshes the entry's tables after a change of code: FlashIdTables and IdentifyTables when the
// vendor command package is in place, FwInfoTables in every case.
void RefreshEntryTables(AppState& state, int entry, bool vendorCmdLoaded);

// Loads an image with LoadCode in 64 KiB pieces from `address` on: 128 sectors per full piece,
// (bytes + 511) / 512 for the last. The first failing code, or 0.
int32_t LoadCodePieces(QN5870RB& controller, uint32_t address, const std::vector<uint8_t>& image);

// The MP ISP button's flow: the image is asked for with the open dialog (`imageFile` non-empty
// stands for the person's choice).
bool LoadMpIsp(AppState& state, const std::string& imageFile = {});
bool LoadRomDebug(AppState& state, const RomDebugSource& source);
bool BuildBlockStateMap(AppState& state);
bool RebuildSystemIndex(AppState& state, const RomDebugSource& source);
bool LoadCacheInfo(AppState& state);

}  // namespace talvo::core
