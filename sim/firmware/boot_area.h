// The boot side of the simulated QN5870RB: which code the controller runs and how it changes.
// The boot ROM takes code pieces into RAM (LoadCode) and starts them (JumpToCode) only when RAM
// holds a loader image built for that address; a reset drops RAM and comes back in ROM code
// (forced) or in the drive's own firmware. Also the files the recovery flows read (loader images,
// parameter and seed tables, the MP tool package) and the system area the ROM-debug chain
// rebuilds its state from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

enum class LoaderKind { MpIsp, RomDebug };

// Where the loaders are linked to run.
constexpr uint32_t kMpIspLoadAddress = 0x00020000;
constexpr uint32_t kRomDebugLoadAddress = 0x00010000;
// Where the ROM-debug loader expects its parameter block ("QN5870PARA" + seed table).
constexpr uint32_t kParameterBlockAddress = 0x40080000;
// Where the cache information and the rebuilt system index go in ROM-debug RAM.
constexpr uint32_t kCacheInfoAddress = 0x40070000;
constexpr uint32_t kSystemIndexAddress = 0x40050000;

// The code image of a loader (what LoadCode moves into RAM): a 32-byte head naming the kind,
// the address it is linked for, its length and a checksum of the rest, then code bytes.
std::vector<uint8_t> LoaderCode(LoaderKind kind, uint32_t address, size_t length);
// The file a flow reads: a 1024-byte header (bytes 6..9 = load and entry address), then the code.
std::vector<uint8_t> LoaderImageFile(LoaderKind kind, uint32_t address, size_t codeLength);
// Default code lengths of the shipped images: more than one 64 KiB piece each.
constexpr size_t kMpIspCodeLength = 0x18000;
constexpr size_t kRomDebugCodeLength = 0x14200;

// The flash parameter table of a drive's flash type (1024 bytes, "QN5870PARA" first) and the
// seed table (1024 bytes).
std::vector<uint8_t> ParameterTableFile(const DriveProfile& profile);
std::vector<uint8_t> SeedTableFile();

// The folder of a drive's parameter table below the program folder, named by its flash ID and
// population masks ("DataBase/Parameter Table/Toshiba/98 3C 98 B3 76 F2/ChMap F/CeMap 3").
std::string ParameterTableFolder(const DriveProfile& profile);

// Writes the recovery files for `profiles` into the program folder: DataBase/SeedTab.bin, each
// drive's DataBase/Parameter Table/.../QN5870ParaTab.bin, Firmware/5870/MPISP5870.bin and
// MPISP5870_ROMDEBUG.bin, and the MP tool package folder SimMPTool/ ("Linux File",
// "Firmware/5870", "Dll"; the library itself is copied there by the build). False when a file
// cannot be written.
bool WriteBootFiles(const std::string& programFolder, const std::vector<DriveProfile>& profiles);
constexpr const char* kSimMpToolFolder = "SimMPTool";

// --- the system area the ROM-debug chain scans (blocks FirstFblock .. CardInfo 0xB8)

// The area's blocks are GeometryOf(profile).firstFblock .. systemAreaLastBlock.
// Block-state tags at spare bytes 37..38 of page 0 (channel 0, CE 0, plane 0).
constexpr uint16_t kTagBlockState1 = 0x3A0A;
constexpr uint16_t kTagBlockState2 = 0x73E2;
constexpr uint16_t kTagBlockState0 = 0x7717;
// Cache blocks carry kind 2 at spare byte 16 and a 32-bit sequence at 18..21. Several stale
// copies lie in the area; the one the firmware uses is the one reporting sequence 0 after the
// highest sequence.
constexpr uint8_t kSpareBlockKindCache = 2;
uint16_t CacheBlock(const DriveProfile& profile);
constexpr uint16_t kCachePages = 2;  // pages of the live cache block written on every position

// The factory content of a system-area page; false when the page is not one of this area's.
// `dataSectors` sectors of data, then the spare sector (512 bytes), into `data` / `spare`.
bool BootAreaFactoryPage(const DriveProfile& profile, uint8_t sectorsPerPlane,
                         const NandAddress& address, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& spare);

}  // namespace talvo::sim
