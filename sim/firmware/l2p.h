// Where the simulated firmware puts user data: every host sector written lands in a NAND page of
// the drive's flash, first in the SLC cache (the blocks after the system area up to the first TLC
// block, programmed in SLC mode: see FlashGeometry), and the logical-to-physical map remembers
// which page, plane, CE, channel and sector hold it. The cache is written as the TLC blocks will
// hold it: three open SLC blocks take turns page stripe by page stripe, one for each page of a TLC
// word line (lower, middle, upper: the block's class), so that one block of each class folds into
// one TLC block. When the cache runs out of blank blocks the firmware makes that fold itself, the
// same fold the merge command asks for. Reads of user sectors and the translation command answer
// from the map.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

// The translation command's answer, word by word after the status word.
struct L2pAnswer {
  uint16_t block = 0, diffType = 0, page = 0, sector = 0, plane = 0, ce = 0, diffOffset = 0,
           lsbOnly = 0, channel = 0, physicalCe = 0;
};

// SLC class of a block in the firmware's class map (2 bits per block): the page of a TLC word line
// its data is written for, or none yet.
enum SlcClass : uint8_t {
  kSlcLower = 0,
  kSlcMiddle = 1,
  kSlcUpper = 2,
  kSlcUnassigned = 3,  // blank, or written by someone other than the host data path
};

// Verdicts of a fold (the low nibble of the merge reply).
enum FoldVerdict : uint8_t {
  kFoldDone = 0,
  kFoldTlcUnavailable = 1,  // not a TLC block, not blank, or a bad block
  kFoldTlcProgramFail = 2,
  kFoldBadSource = 3,  // a source is not a written SLC block of the cache, or named twice
};

class SimL2p {
 public:
  SimL2p(const DriveProfile& profile, SimNand& nand);

  // Host sectors. Unwritten sectors read as zeros. A write stores only sectors whose data
  // changes (the firmware drops a write of what the LBA already holds) and returns how many did;
  // false when the flash has no room left for them.
  void Read(uint32_t lba, uint32_t count, uint8_t* out) const;
  bool Write(uint32_t lba, uint32_t count, const uint8_t* in, uint64_t& changed);

  bool Translate(uint32_t lba, L2pAnswer& out) const;

  // Folds three SLC blocks into a blank TLC block: word line p of the TLC block takes page p of
  // each source, source j as its page j (TLC page 3p + j); the map follows the data and the
  // sources are erased.
  uint8_t Fold(const uint16_t slc[3], uint16_t tlc);

  // The next cache block host data opens is `block` (where a used drive's cache has got to).
  void StartCacheAt(uint16_t block) { lastOpened_ = static_cast<uint16_t>(block - 1); }

  uint16_t FirstSlcBlock() const { return firstSlc_; }
  uint16_t FirstTlcBlock() const { return firstTlc_; }
  uint8_t ClassOf(uint16_t block) const;
  // The 1024-byte class map the firmware keeps in RAM: 2 bits per block for blocks 0..4095,
  // block i at bits 2 x (i mod 16) of little-endian word i / 16; the system area's blocks and
  // blank cache blocks are unassigned.
  std::vector<uint8_t> ClassMap() const;
  // The factory erase count of a block plus its erases since (the wear the bit-error model uses).
  uint32_t EraseCount(uint16_t block) const;

 private:
  friend class SimDriveState;  // sim/sim_state.cpp saves and restores the map
  struct Place {
    uint16_t block;
    uint32_t slot;  // sector slot within the block, in write order
  };
  NandAddress AddressOf(const Place& p, uint32_t& sector) const;
  uint32_t SlotsPerBlock(uint16_t block) const;
  bool IsSlc(uint16_t block) const { return block >= firstSlc_ && block < firstTlc_; }
  bool IsBad(uint16_t block) const;
  bool Allocate(Place& out);
  bool OpenSlcBlock(uint8_t cls);
  bool FoldToMakeRoom();
  bool IsOpen(uint16_t block) const;
  bool IsFilling(uint16_t block) const;  // open, with room left

  const DriveProfile& profile_;
  SimNand& nand_;
  uint16_t firstFblock_, firstSlc_, firstTlc_, blocks_;
  uint32_t sectorsPerPage_, positions_, slcPages_;
  std::vector<uint16_t> factoryEraseCounts_;
  std::unordered_map<uint32_t, Place> map_;
  std::vector<uint32_t> valid_;  // current host sectors per block
  std::vector<uint8_t> class_;   // SlcClass per block
  static constexpr uint16_t kNoBlock = 0xFFFF;
  uint16_t open_[3] = {kNoBlock, kNoBlock, kNoBlock};  // the open block of each class
  uint32_t nextSlot_[3] = {0, 0, 0};
  uint8_t turn_ = 0;  // the class whose block takes the next page stripe
  uint16_t lastOpened_ = kNoBlock;
};

}  // namespace talvo::sim
