// A drive's saved state: user sectors come back through the restored map and pages, and a state
// that does not fit the drive is refused leaving the drive as it was.
#include "sim/sim_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvo::sim {
namespace {

std::vector<uint8_t> Sector(uint8_t value) { return std::vector<uint8_t>(512, value); }

// A drive that took host writes at LBAs 100..103 (0x11, 0x22, 0x33, 0x44), with its state and
// page files as the state folder would keep them.
struct Saved {
  DriveStateRecord record;
  std::map<uint64_t, PageStateRecord> pages;
};
Saved SavedDrive() {
  SimDrive drive{DriveProfile{}};
  for (uint32_t i = 0; i < 4; ++i) drive.PokeSector(100 + i, Sector(0x11 * (i + 1)).data());
  Saved s;
  const auto touched = SimDriveState::TakeTouchedPages(drive);
  s.record = SimDriveState::Capture(drive);
  uint64_t n = 1;
  for (const auto& page : touched) {
    for (auto& ref : s.record.pages) {
      if (ref.block == page.block && ref.page == page.page && ref.plane == page.plane &&
          ref.ce == page.ce && ref.channel == page.channel) {
        ref.file = n;
      }
    }
    s.pages[n++] = page;
  }
  s.record.nextFile = n;
  return s;
}

TEST(SimState, UserSectorsComeBackThroughTheRestoredMapAndPages) {
  const Saved s = SavedDrive();
  ASSERT_FALSE(s.pages.empty());
  // Through the file's bytes, as a later process reads them.
  DriveStateRecord read;
  ASSERT_EQ("", ParseDriveState(EncodeDriveState(s.record), read));
  std::map<uint64_t, PageStateRecord> pages;
  for (const auto& [n, page] : s.pages) {
    ASSERT_EQ("", ParsePageState(EncodePageState(page), pages[n]));
  }
  SimDrive later{DriveProfile{}};
  ASSERT_EQ("", SimDriveState::Restore(later, read, pages));
  uint8_t got[512];
  for (uint32_t i = 0; i < 4; ++i) {
    later.PeekSector(100 + i, got);
    EXPECT_EQ(Sector(0x11 * (i + 1)), std::vector<uint8_t>(got, got + 512)) << "LBA " << 100 + i;
  }
  later.PeekSector(104, got);
  EXPECT_EQ(Sector(0), std::vector<uint8_t>(got, got + 512));
  // The next host write goes where the first drive's would have gone: the cache is not reused.
  const uint8_t more[512] = {0x55};
  later.PokeSector(200, more);
  for (uint32_t i = 0; i < 4; ++i) {
    later.PeekSector(100 + i, got);
    EXPECT_EQ(0x11 * (i + 1), got[0]) << "LBA " << 100 + i << " overwritten";
  }
}

TEST(SimState, AStateThatDoesNotFitTheDriveIsRefusedAndChangesNothing) {
  const struct {
    const char* what;
    std::function<void(Saved&)> spoil;
    const char* error;
  } cases[] = {
      {"another serial", [](Saved& s) { s.record.serial = "OTHER"; }, "another drive"},
      {"another geometry", [](Saved& s) { s.record.blocks++; }, "another drive"},
      {"code mode", [](Saved& s) { s.record.codeMode = 4; }, "code mode"},
      {"page outside", [](Saved& s) { s.record.pages[0].block = 0xFFFF; }, "outside the flash"},
      {"page file missing", [](Saved& s) { s.pages.clear(); }, "missing"},
      {"page file of another page", [](Saved& s) { s.pages.begin()->second.page ^= 1; },
       "holds another page"},
      {"short page", [](Saved& s) { s.pages.begin()->second.data.resize(512); }, "another page"},
      {"page twice", [](Saved& s) { s.record.pages.push_back(s.record.pages.back()); },
       "listed twice"},
      {"mapped outside", [](Saved& s) { s.record.map[0].slot = 0xFFFFFFFF; },
       "outside the drive or the flash"},
      {"mapped twice", [](Saved& s) { s.record.map.push_back(s.record.map[0]); }, "mapped twice"},
      {"class map", [](Saved& s) { s.record.classes.pop_back(); }, "class map"},
      {"class", [](Saved& s) { s.record.classes[0] = 4; }, "SLC class"},
      {"turn", [](Saved& s) { s.record.turn = 3; }, "turn"},
      {"erased block", [](Saved& s) { s.record.erasedBlocks = {0xFFFF}; }, "outside the flash"},
  };
  for (const auto& c : cases) {
    Saved s = SavedDrive();
    c.spoil(s);
    SimDrive drive{DriveProfile{}};
    const std::string e = SimDriveState::Restore(drive, s.record, s.pages);
    EXPECT_NE(std::string::npos, e.find(c.error)) << c.what << " -> " << e;
    uint8_t got[512];
    drive.PeekSector(100, got);
    EXPECT_EQ(Sector(0), std::vector<uint8_t>(got, got + 512)) << c.what;
  }
}

TEST(SimState, EveryCutShortFileIsRefused) {
  const Saved s = SavedDrive();
  const std::vector<uint8_t> drive = EncodeDriveState(s.record);
  const std::vector<uint8_t> page = EncodePageState(s.pages.begin()->second);
  // Every cut in the header and the last fields, and a spread of cuts in between.
  for (size_t n = 0; n < drive.size(); n += (n < 256 || n + 64 > drive.size()) ? 1 : 97) {
    DriveStateRecord r;
    ASSERT_NE("", ParseDriveState(std::vector<uint8_t>(drive.begin(), drive.begin() + n), r)) << n;
  }
  for (size_t n = 0; n < page.size(); ++n) {
    PageStateRecord p;
    ASSERT_NE("", ParsePageState(std::vector<uint8_t>(page.begin(), page.begin() + n), p)) << n;
  }
}

}  // namespace
}  // namespace talvo::sim
