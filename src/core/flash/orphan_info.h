// Orphan information: when the firmware retires a physical block it maps replacement blocks in its
// place and keeps the mapping in keyed tables of the Info Blocks. This unit reads those tables and
// lists every remapped block with its replacement per channel, CE and plane. Two layouts exist:
// the general one (a diff table of 2-bit block types, type-1 and type-2 entries) and the one of
// firmware whose revision reads "IM3D" (diff entry words into the remap tables Ram1 and Ram2, and
// a bitmap of failed blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// CardInfo fields of the orphan tables.
constexpr size_t kCardType1Count = 0xD0;
constexpr size_t kCardType1Offset = 0xE0;
constexpr size_t kCardType2Offset = 0xE2;
constexpr size_t kCardLayoutName = 0x209;  // 7 characters of the revision text
constexpr size_t kCardLayoutNameLength = 7;

// Info Block table keys.
constexpr uint8_t kOrphanKeyFailed = 5;
constexpr uint8_t kOrphanKeyDiff = 6;
constexpr uint8_t kOrphanKeyRemap = 7;

// General layout: 2 bits per block in the first 2048 bytes of the diff table.
constexpr size_t kGeneralDiffTableBytes = 2048;
constexpr int kGeneralBlocks = 8192;

// IM3D layout.
constexpr size_t kIm3dFailedBitmapBytes = 512;  // one bit per block: 4096 blocks
constexpr size_t kIm3dRemapTableBytes = 0xB000;
constexpr size_t kIm3dDiffEntryOffset = 0x0000, kIm3dDiffEntryBytes = 0x1000;
constexpr size_t kIm3dRam1Offset = 0x1000, kIm3dRam1Bytes = 0x8000;
constexpr size_t kIm3dRam2Offset = 0x9000, kIm3dRam2Bytes = 0x2000;

constexpr const char* kDiffEntryBufFile = "DiffEntryBuf.bin";
constexpr const char* kDiffAddrTableFile = "DiffaddrTable.bin";
constexpr const char* kDiffAddrTable2File = "DiffaddrTable2.bin";

constexpr const char* kRemapHeader =
    "=================================  Remap Table Info  =================================";
constexpr const char* kRemapFooter =
    "======================================================================================";

// True when the trimmed seven characters at CardInfo 0x209 read "IM3D".
bool IsIm3dLayout(const uint8_t* cardInfo);

// The listings between (and including) the two framing lines, from tables already read.
// General: `diffTable` holds kGeneralDiffTableBytes; `remapTable` the key-7 table as read
// (`remapBytes` of it are valid).
void ListRemapGeneral(const uint8_t* cardInfo, const uint8_t* diffTable, const uint8_t* remapTable,
                      size_t remapBytes, LineSink& memo);
// IM3D: `failedBitmap` holds kIm3dFailedBitmapBytes, `remapTable` kIm3dRemapTableBytes.
void ListRemapIm3d(const uint8_t* cardInfo, const uint8_t* failedBitmap, const uint8_t* remapTable,
                   LineSink& memo);

// Show Orphan Info on the selected drive: re-reads CardInfo in ISP code, reads the tables of the
// drive's layout, fills the memo and sets the status ("Finished...." or the failure texts). The
// IM3D layout also writes DiffEntryBuf.bin, DiffaddrTable.bin and DiffaddrTable2.bin into the
// output folder. True when the listing was made and every file written.
bool ShowOrphanInfo(AppState& state, LineSink& memo);

}  // namespace talvo::core
