#include "sim/firmware/wpro_records.h"

#include <algorithm>
#include <cstring>

#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (at + 2 > b.size()) return;
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (at + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

int NewestIndex(const DriveProfile& p) {
  const auto& keys = p.wproKeys;
  // The first of equal greatest keys: the one the firmware wrote last is the one it keeps.
  return static_cast<int>(std::max_element(keys.begin(), keys.end()) - keys.begin());
}

// What copy `copy` (0 = oldest) of a block records; the newest block's last copy is the
// profile's present state, earlier ones a share of it.
DriveProfile Generation(const DriveProfile& p, bool newestBlock, int copy) {
  DriveProfile g = p;
  const int share = newestBlock ? copy + 1 : 0;
  g.sataReadErrors = static_cast<uint16_t>(p.sataReadErrors * share / kWproCopies);
  g.sataWriteErrors = static_cast<uint16_t>(p.sataWriteErrors * share / kWproCopies);
  g.vdt27Drops = p.vdt27Drops * share / kWproCopies;
  g.vdt40Drops = p.vdt40Drops * share / kWproCopies;
  if (share < kWproCopies) {
    // Older SMART tables counted fewer erases.
    const auto smart = BuildSmartData(p);
    for (size_t at = 2; at + 12 <= 362; at += 12) {
      uint64_t raw = 0;
      for (int i = 0; i < 6; ++i) raw |= uint64_t{smart[at + 5 + i]} << (8 * i);
      if (smart[at] == 0xA8) g.tlcEraseCount = raw * share / kWproCopies;
      if (smart[at] == 0xA5)
        g.slcEraseCount = static_cast<uint16_t>((raw >> 16) * share / kWproCopies);
    }
  }
  return g;
}

void SystemLog(const DriveProfile& g, int generation, std::vector<uint8_t>& data) {
  std::memcpy(data.data(), "SYSLOG", 6);
  Put32(data, 8, static_cast<uint32_t>(generation));
  // The firmware writes a record only once it has something to count.
  if (g.vdt27Drops || g.vdt40Drops) {
    Put16(data, kSysLogVoltageDropTag, 0x5630);
    Put32(data, kSysLogVdt27, g.vdt27Drops);
    Put32(data, kSysLogVdt40, g.vdt40Drops);
  }
  if (g.sataReadErrors || g.sataWriteErrors) {
    Put16(data, kSysLogSataRead, g.sataReadErrors);
    Put16(data, kSysLogSataWrite, g.sataWriteErrors);
    Put16(data, kSysLogSataTag, 0x5870);
  }
}

}  // namespace

NandAddress NewestSystemLog(const DriveProfile& profile, uint8_t ces, uint8_t planes) {
  NandAddress a;
  a.block = static_cast<uint16_t>(kSimWproBlock + NewestIndex(profile));
  a.page = kWproFirstLogPage + 2 * (kWproCopies - 1);
  a.ce = static_cast<uint8_t>(ces ? ces - 1 : 0);
  a.plane = static_cast<uint8_t>(planes ? planes - 1 : 0);
  a.channel = 0;
  return a;
}

WproPage WproFactoryPage(const DriveProfile& profile, uint8_t ces, uint8_t planes,
                         const NandAddress& a, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& spare) {
  const auto& keys = profile.wproKeys;
  if (a.block < kSimWproBlock || a.block >= kSimWproBlock + keys.size()) return WproPage::NotWpro;
  const int index = a.block - kSimWproBlock;
  const uint32_t key = keys[index];
  const bool newest = index == NewestIndex(profile);
  if (a.page == 0) {
    // Every position's first page names the block kind.
    std::memcpy(data.data(), "WPRO", 4);
    spare[0] = 1;
  } else {
    const int copy = (a.page - kWproFirstLogPage) / 2;
    if (a.page < kWproFirstLogPage || copy >= kWproCopies || a.channel != 0) {
      return WproPage::Unwritten;
    }
    // Older copies sit on the first CE and plane, the newest on the last ones, so a reader that
    // keeps the last match in dump order (page, channel, CE, plane) meets the newest last.
    const bool last = copy == kWproCopies - 1;
    const NandAddress newestAt = NewestSystemLog(profile, ces, planes);
    const uint8_t ce = last ? newestAt.ce : 0, plane = last ? newestAt.plane : 0;
    if (a.ce != ce || a.plane != plane) return WproPage::Unwritten;
    const DriveProfile g = Generation(profile, newest, copy);
    if ((a.page - kWproFirstLogPage) % 2 == 0) {
      spare[0] = kSparePageKindSystemLog;
      SystemLog(g, copy, data);
    } else {
      spare[0] = kSparePageKindSmart;
      const auto smart = BuildSmartData(g);
      std::copy(smart.begin(), smart.end(), data.begin());
    }
  }
  spare[2] = static_cast<uint8_t>(key);  // the ordering byte the health check compares
  spare[16] = kSpareBlockKindWpro;
  Put32(spare, 18, key);  // the full ordering key
  return WproPage::Written;
}

}  // namespace talvo::sim
