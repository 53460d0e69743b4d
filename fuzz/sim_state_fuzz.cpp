// A simulated farm's state folder as a later run reads it back (--sim-state): drive.bin and the
// page files are outside input. The text part is ignored; the binary part is a drive.bin, or with
// a leading 'P' a page file. A drive.bin that parses is restored into a fresh drive of the
// default profile, whose pages come from page files that are the parsed pages themselves.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/sim_platform.h"
#include "sim/sim_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::sim;
  if (size > 0 && data[0] == 'P') {
    PageStateRecord page;
    ParsePageState(std::vector<uint8_t>(data + 1, data + size), page);
    return 0;
  }
  DriveStateRecord record;
  if (!ParseDriveState(std::vector<uint8_t>(data, data + size), record).empty()) return 0;
  std::map<uint64_t, PageStateRecord> pages;
  for (const auto& p : record.pages) {
    PageStateRecord page;
    page.block = p.block;
    page.page = p.page;
    page.plane = p.plane;
    page.ce = p.ce;
    page.channel = p.channel;
    page.data.assign(512u * (p.file % 64), 0x5A);
    page.spare.assign(512, 0xFF);
    pages.emplace(p.file, page);
  }
  SimDrive drive{DriveProfile{}};
  SimDriveState::Restore(drive, record, pages);
  // What a restored drive does with its map and pages next.
  uint8_t sector[512];
  for (const auto& m : record.map) {
    drive.PeekSector(m.lba, sector);
    if (&m - record.map.data() > 64) break;
  }
  return 0;
}
