// The NAND array behind the simulated QN5870RB: the geometry of the drive's CardInfo, pages that
// read as erased (0xFF) until written, only written pages stored, and a factory image of the
// firmware's system blocks computed on demand so a farm of drives costs no memory until pages
// are written. Writes and erases last for the life of the drive object.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim {

// Option byte bit 4: the page is addressed in SLC ("strong page") mode, where a block holds a
// third of its TLC pages.
constexpr uint8_t kNandStrongPage = 0x10;

// The first of the blocks where the factory image keeps the write-protected system records (below
// the first F-block, so the system-area scans find them; sim/firmware/wpro_records.h).
constexpr uint16_t kSimWproBlock = 0x0C;

// Spare-area markers the firmware writes.
constexpr uint8_t kSpareInfoTable = 0xE1;
constexpr uint8_t kSpareIspBlock = 0xE4;
constexpr uint8_t kSpareBadInfo = 6;            // at spare byte 0x10
constexpr uint8_t kSpareBlockKindWpro = 4;      // at spare byte 16
constexpr uint8_t kSparePageKindSystemLog = 2;  // at spare byte 0
constexpr uint8_t kSparePageKindSmart = 3;

// The keyed tables of the Info Blocks: bytes per table for keys 1..7, and where each starts
// (tables follow each other, so a reader meets the next key, or the end page, after its own).
uint32_t InfoTableBytes(int key);
uint8_t InfoTableStartPage(uint8_t sectorsPerPlane, int key);

struct NandAddress {
  uint16_t block = 0, page = 0;
  uint8_t plane = 0, ce = 0, channel = 0;
  auto Tie() const { return std::tie(block, page, plane, ce, channel); }
  bool operator<(const NandAddress& o) const { return Tie() < o.Tie(); }
};

class SimNand {
 public:
  explicit SimNand(const DriveProfile& profile);

  // Firmware commands. `chce` holds plane, CE and channel as 0x0PCH. A read returns
  // `sectors` - 1 data sectors from chunk `chunk` (1 KiB, two sectors) of the plane page on (past
  // the plane page they read 0xFF) and then the spare sector. False when the address lies outside
  // the array (or beyond the strong-page range), a read hits one of the profile's unreadable
  // pages, or a write hits a page already programmed since its block's last erase.
  bool Read(uint16_t block, uint16_t page, uint16_t chce, uint8_t option, uint32_t sectors,
            uint8_t* out, uint8_t chunk = 0);
  // Programs the data area from the first sectors of `in`; a raw write carries no firmware
  // metadata, so the page's spare reads erased.
  bool Write(uint16_t block, uint16_t page, uint16_t chce, uint8_t option, uint32_t sectors,
             const uint8_t* in);
  // Only a block number is sent: the block is erased on every channel, CE and plane.
  bool Erase(uint16_t block);

  // Geometry as the drive reports it.
  uint8_t Channels() const { return channels_; }
  uint8_t Ces() const { return ces_; }  // chip enables times dies per CE
  uint8_t Planes() const { return planes_; }
  uint16_t Blocks() const { return blocks_; }
  uint16_t PagesPerBlock() const { return pages_; }
  uint8_t SectorsPerPlane() const { return sectors_; }

  // Position of a CardInfo system block index (channels fastest, then CEs, planes, blocks).
  bool SystemBlockAddress(uint8_t index, NandAddress& out) const;

  // The firmware's own use of the array (host data, folds), below the command checks. Blocks of
  // the user area (from the first F-block on) carry no factory pages.
  // One data sector of a programmed page; nullptr when the page holds no stored data.
  const uint8_t* StoredSector(const NandAddress& a, uint32_t sector) const;
  // Writes one data sector of a page the firmware is filling (the page is programmed, spare
  // erased, when its first sector arrives).
  void ProgramSector(const NandAddress& a, uint32_t sector, const uint8_t* data512);
  bool IsProgrammed(const NandAddress& a) const;
  bool HasStoredPage(uint16_t block) const;
  // Copies every stored page of block `from` into block `to`, page p landing on page
  // p x pageStride + pageOffset, at the same plane, CE and channel.
  void CopyBlock(uint16_t from, uint16_t to, uint16_t pageStride, uint16_t pageOffset);
  // Erases of a block since the factory image.
  uint32_t Erases(uint16_t block) const;

  size_t StoredPageCount() const { return stored_.size(); }
  uint64_t ReadCount() const { return reads_; }

 private:
  friend class SimDriveState;  // sim/sim_state.cpp saves and restores the array

  struct Page {
    std::vector<uint8_t> data;   // sectors_ x 512
    std::vector<uint8_t> spare;  // 512
  };
  bool InRange(const NandAddress& a, uint8_t option) const;
  NandAddress Decode(uint16_t block, uint16_t page, uint16_t chce) const;
  // The page as the factory left it; false for a page the factory never programmed.
  bool FactoryPage(const NandAddress& a, Page& out) const;

  DriveProfile profile_;
  std::vector<uint8_t> card_;
  uint8_t channels_, ces_, planes_, sectors_, positions_;
  uint16_t blocks_, pages_;
  std::map<NandAddress, Page> stored_;
  std::set<uint16_t> erasedBlocks_;  // blocks erased since the factory image
  std::map<uint16_t, uint32_t> erases_;
  std::set<NandAddress> touched_;  // pages programmed since the state was last saved
  uint64_t reads_ = 0;
};

}  // namespace talvo::sim
