// The records the simulated QN5870RB firmware returns: ATA IDENTIFY data, the status sector,
// CardInfo, the flash ID block and the information tables. All are derived deterministically from
// the drive profile so that two runs (and two processes) see the same drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim {

// Geometry the firmware reports, derived from the profile's flash population and capacity.
struct FlashGeometry {
  uint8_t channels = 0;
  uint8_t ces = 0;
  uint8_t planes = 2;
  uint8_t diesPerCe = 1;
  uint8_t sectorsPerPlane = 32;  // 16 KiB plane page
  uint16_t pagesPerBlock = 384;
  // The F-blocks from the first one on: the system area the ROM-debug chain scans (block-state
  // tags, cache information; its last block is CardInfo 0xB8), then the SLC cache for host data,
  // then the TLC blocks from firstTlcBlock (CardInfo and parameter table 0xBA) to the end.
  uint16_t firstFblock = 0x0010;
  uint16_t systemAreaLastBlock = 0;
  uint16_t firstSlcBlock = 0;  // systemAreaLastBlock + 1
  uint16_t firstTlcBlock = 0;  // the SLC cache runs from firstSlcBlock up to this block
  uint16_t spareBlocks = 24;
  uint16_t totalFblock = 0;
  uint16_t totalHblock = 0;
  uint32_t sectorsPerHblock = 0;
  uint16_t vendorBadBlocks = 0;
  uint16_t pretestBadBlocks = 0;
  uint16_t runtimeBadBlocks = 0;
};

FlashGeometry GeometryOf(const DriveProfile& profile);
// Blocks of the system area when the profile does not set its last block.
constexpr uint16_t kSystemAreaBlocks = 16;

// Stable 64-bit hash of a text (FNV-1a); seeds every per-drive pseudo-random choice.
uint64_t StableHash(const std::string& text);

// splitmix64: small, fast and the same everywhere, so records are stable across runs.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
};

// 512-byte ATA IDENTIFY DEVICE data (words little-endian, strings in ATA byte order).
std::vector<uint8_t> BuildIdentify(const DriveProfile& profile);

// The sector key read 5 returns: code name at 0, model signature at 46. Composed in place
// because every exchange reads it.
void ComposeStatusSector(const DriveProfile& profile, uint8_t codeMode, uint8_t* out512);
std::vector<uint8_t> BuildStatusSector(const DriveProfile& profile, uint8_t codeMode);

// 1024-byte CardInfo; bytes 512..527 carry the firmware revision (NUL padded).
std::vector<uint8_t> BuildCardInfo(const DriveProfile& profile);

// The 16 bytes at CardInfo 512..527: what a DgISP package's version field must equal.
std::vector<uint8_t> RevisionField(const std::string& revision);

// 2048-byte flash ID block.
std::vector<uint8_t> BuildFlashIdBlock(const DriveProfile& profile);

// 512-byte SMART READ DATA record.
std::vector<uint8_t> BuildSmartData(const DriveProfile& profile);

// Erase counts: one signed 16-bit entry per block, entry count at byte 16384 (33 sectors).
std::vector<uint8_t> BuildEraseCounts(const DriveProfile& profile);

// Blocks the failed-block bitmap (key 5) marks: those the erase-count table lists as bad.
std::vector<uint16_t> FailedBlocks(const DriveProfile& profile);

// CID option reply (512 bytes; the decoded part lies at 32..159).
std::vector<uint8_t> BuildCidOption(const DriveProfile& profile);

// Error log (1024 bytes; counters in the first sector).
std::vector<uint8_t> BuildErrorLog(const DriveProfile& profile);

// Variable table (1024 bytes): block-state map address at 24, tag "Variable" at 1016.
std::vector<uint8_t> BuildVariableTable(const DriveProfile& profile);

// Mark-bad information (16 sectors).
std::vector<uint8_t> BuildBadBlockInfo(const DriveProfile& profile);

// Controller register window at 0x5000A000 (8 sectors).
std::vector<uint8_t> BuildRegisterWindow(const DriveProfile& profile);

constexpr uint32_t kRegisterWindowAddress = 0x5000A000;
constexpr uint32_t kBlockStateMapAddress = 0x40060000;

}  // namespace talvo::sim
