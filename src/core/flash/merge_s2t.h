// Merge SLC to TLC: find the SLC cache blocks and sort them by the firmware's class of each, then
// have the firmware fold three of them into one TLC block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kMergeS2TPackage = "DgISP_MergeS2T.bin";
constexpr const char* kVendorCmdPackage = "DgISP_VendorCmd.bin";
constexpr uint32_t kMergeGreen = 0x008000;  // RGB of a successful verdict
constexpr uint32_t kMergeRed = 0xFF0000;
// The class map covers this many blocks (1024 bytes, 2 bits each).
constexpr uint32_t kSlcClassMapBlocks = 4096;

// The SLC blocks (from `firstFblock` up to, not including, `firstTlcBlock`; only the blocks the
// map covers) as "%02X" texts in the list of their class: class 0, class 1, classes 2 and 3.
std::array<std::vector<std::string>, 3> SlcClassLists(uint16_t firstFblock, uint16_t firstTlcBlock,
                                                      const uint8_t* classMap, size_t mapBytes);

struct SlcSearch {
  std::array<std::vector<std::string>, 3> lists;  // CMBB_MergeS2T_SLC0 .. SLC2
  std::string seedOffset;                         // MEDT_MerageS2T_SeedOffset
  std::string tlcStart;                           // MEDT_MerageS2T_TLCStart
};

// "Search SLC" on the selected drive (nothing when none is selected).
SlcSearch SearchSlc(AppState& state);

struct MergeFields {
  std::array<std::string, 3> slc;  // the three SLC combo texts
  std::string tlc;                 // EDT_MerageS2T_TLCBlk
  std::string tlcStart;            // MEDT_MerageS2T_TLCStart, with its "0x"
};

struct MergeOutcome {
  std::string result;  // MEDT_MerageS2T_Result; empty when nothing is shown
  uint32_t colour = kMergeRed;
  bool sent = false;  // the merge command reached the drive
};

// The verdict text of the reply's first byte (only its low nibble counts).
std::string MergeVerdictText(uint8_t replyByte);

// "Merge To TLC". With `confirm` the person is asked first, the drive and the blocks named (the
// merge erases the three SLC blocks); the command line asks nothing, its command is the request.
MergeOutcome MergeToTlc(AppState& state, const MergeFields& fields, bool confirm);

}  // namespace talvo::core
