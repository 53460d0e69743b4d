// The state folder of a simulated farm (`--sim-state DIR` of talvo-cli and talvo-tools): what
// a drive on a bench keeps from one run of the tool to the next. Per disk of the farm, a folder
// "disk<N>" holds
//   drive.bin            code mode, the firmware revision a microcode download set, a download in
//                        progress and the PMIC codes, controller memory, erase counts and erased
//                        blocks, the list of programmed pages, and the firmware's
//                        logical-to-physical map (where each user sector lives in the flash);
//   page-<number>.bin    one programmed NAND page each (data and spare), only for pages written
//                        since the drive was built from its profile: the state is sparse.
// The mark-bad, run-time bad-block and factory erase-count tables follow from the drive's profile
// and are rebuilt with it; erases add to the counts and are kept.
//
// Writes are atomic per request: a page changed by a request goes to a page file under a new
// number (fsynced), then drive.bin, which names the page files of the current state, is replaced
// by rename of a fsynced temporary file and the folder is fsynced. A process killed at any point
// leaves drive.bin old or new, and so each page old or new, never torn; page files no drive.bin
// names (a write cut short) are removed at the next load.
//
// A lock file ("lock", flock) keeps a second process off a folder in use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim {

// The largest drive.bin and page file read back.
constexpr size_t kMaxDriveStateSize = 64u << 20;
constexpr size_t kMaxPageStateSize = 1u << 20;

// drive.bin as read from disk, before it is checked against the drive it belongs to.
struct DriveStateRecord {
  // Which drive it belongs to (a folder kept from another farm is refused).
  std::string serial, firmwareRevision;
  uint32_t preloadedSectors = 0;
  uint8_t channels = 0, ces = 0, planes = 0, sectorsPerPage = 0;
  uint16_t blocks = 0, pagesPerBlock = 0;

  uint8_t codeMode = 0;
  std::string ataFirmwareRevision;
  std::vector<uint8_t> microcodeImage;
  uint32_t microcodeExpectedBlocks = 0;
  bool activationPending = false;
  std::string pendingRevision;
  uint8_t pmicCodes[3] = {};
  std::map<uint32_t, std::vector<uint8_t>> memory;  // 4 KiB pages by address >> 12

  std::vector<uint16_t> erasedBlocks;
  std::map<uint16_t, uint32_t> erases;
  struct PageRef {
    uint16_t block = 0, page = 0;
    uint8_t plane = 0, ce = 0, channel = 0;
    uint64_t file = 0;  // page-<file>.bin; 0: the page as the drive was built
  };
  std::vector<PageRef> pages;
  uint64_t nextFile = 1;

  struct Mapped {
    uint32_t lba = 0;
    uint16_t block = 0;
    uint32_t slot = 0;
  };
  std::vector<Mapped> map;
  std::vector<uint8_t> classes;  // per block
  uint16_t open[3] = {};
  uint32_t nextSlot[3] = {};
  uint8_t turn = 0;
  uint16_t lastOpened = 0;
};

// drive.bin's bytes and back. ParseDriveState returns "" or what is wrong with the bytes.
std::vector<uint8_t> EncodeDriveState(const DriveStateRecord& record);
std::string ParseDriveState(const std::vector<uint8_t>& bytes, DriveStateRecord& record);

// A page file's bytes and back.
struct PageStateRecord {
  uint16_t block = 0, page = 0;
  uint8_t plane = 0, ce = 0, channel = 0;
  std::vector<uint8_t> data, spare;
};
std::vector<uint8_t> EncodePageState(const PageStateRecord& page);
std::string ParsePageState(const std::vector<uint8_t>& bytes, PageStateRecord& page);

// Saving and restoring one drive (the friend of its NAND array and L2P map).
class SimDriveState {
 public:
  // The drive's state now; pages come from `files` (address -> page file number, 0 for a page
  // as built) and the pages programmed since the last call are listed in `touched` and
  // forgotten by the drive.
  static DriveStateRecord Capture(SimDrive& drive);
  static std::vector<PageStateRecord> TakeTouchedPages(SimDrive& drive);
  // Checks `record` against the drive and, when it fits, puts it in place of the drive's own
  // state with `pages` (by file number) as the contents of the pages it names. "" or what does
  // not fit; the drive is unchanged then.
  static std::string Restore(SimDrive& drive, const DriveStateRecord& record,
                             const std::map<uint64_t, PageStateRecord>& pages);

  // What a request can change besides programming pages, kept from the last save so that a
  // request that changed nothing (most of them: key reads, record reads) costs a comparison, not
  // an encoding of the whole state.
  struct Seen {
    uint8_t codeMode = 0;
    std::string revision, pendingRevision;
    size_t imageBytes = 0;
    uint32_t expectedBlocks = 0;
    bool activationPending = false;
    uint8_t pmicCodes[3] = {};
    std::map<uint32_t, std::vector<uint8_t>> memory;
    std::map<uint16_t, uint32_t> erases;
  };
  static Seen See(SimDrive& drive);
  // True when no page was programmed and nothing in `seen` changed since it was taken.
  static bool Unchanged(SimDrive& drive, const Seen& seen);
};

class SimStateFolder {
 public:
  SimStateFolder();
  ~SimStateFolder();
  SimStateFolder(const SimStateFolder&) = delete;
  SimStateFolder& operator=(const SimStateFolder&) = delete;

  // Creates the folder when missing and takes its lock: "" or what is wrong; a folder another
  // process holds is refused with "... is in use by another process".
  std::string Lock(const std::string& dir);
  // Loads into each disk of `platform` the state the folder holds for it; from then on every
  // request that changes a drive is saved. "" or what is wrong with the folder's files.
  std::string Load(SimPlatform& platform, const std::vector<int>& diskNumbers);
  // The first save that failed ("" when none): the drive went on, its state on disk did not.
  const std::string& SaveError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::sim
