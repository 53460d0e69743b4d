// libSWPtest.so for the simulated drives: the sibling test library the ROM-debug chain calls to
// rebuild the controller's system index. It scans the system area (FirstFblock .. CardInfo 0xB8)
// of the drive behind the handle it is given, and writes the index it builds into ROM-debug RAM.
//
// It talks to the drive as any vendor library would: the reserved-LBA vendor channel over plain
// SCSI READ(10) / WRITE(10), on the program's handle. The simulated platform serves handles, not
// file descriptors, so the requests go through TalvoSimScsiPassThrough, which the program exports;
// on any other handle (a real drive) the library does nothing and returns -1.
//
// Kept apart from the tool's own code on purpose: it is a separate component, loaded like any
// vendor's build of it would be. (A .cc file, so the simulated platform's *.cpp glob leaves it
// out.)
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using PassThrough = int (*)(int, const uint8_t*, uint8_t, int, void*, uint32_t, uint8_t*);

constexpr uint32_t kKeys[5] = {0x00AA, 0xAA00, 0x0055, 0x5500, 0x55AA};
constexpr uint32_t kCommandLbas[2] = {0x55AA, 0x0789};
constexpr uint32_t kSystemIndexAddress = 0x40050000;
constexpr size_t kEntryBytes = 16;
constexpr size_t kHeadBytes = 16;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class Channel {
 public:
  Channel(PassThrough io, int handle) : io_(io), handle_(handle) {}

  // One vendor command. The sector at the command LBA is read first and put back if the drive
  // kept the block as data, so a drive that ignores the command loses nothing.
  bool Command(const uint8_t* block, uint8_t* data, uint32_t sectors, bool dataOut) {
    for (uint32_t lba : kCommandLbas) {
      uint8_t saved[512];
      if (!Transfer(lba, 1, saved, false) || !Key()) return false;
      if (!Transfer(lba, 1, const_cast<uint8_t*>(block), true)) continue;  // try the other LBA
      const bool ok =
          dataOut ? Transfer(lba, sectors, data, true) : Transfer(kKeys[4], sectors, data, false);
      uint8_t now[512];
      if (Transfer(lba, 1, now, false) && std::memcmp(now, saved, 512) != 0) {
        Transfer(lba, 1, saved, true);
      }
      return ok;
    }
    return false;
  }

 private:
  bool Transfer(uint32_t lba, uint32_t count, uint8_t* buffer, bool write) {
    const uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28),
                             0,
                             static_cast<uint8_t>(lba >> 24),
                             static_cast<uint8_t>(lba >> 16),
                             static_cast<uint8_t>(lba >> 8),
                             static_cast<uint8_t>(lba),
                             0,
                             static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count),
                             0};
    uint8_t status = 0xFF;
    return io_(handle_, cdb, sizeof cdb, write ? 2 : 1, buffer, count * 512u, &status) == 0 &&
           status == 0;
  }
  // The five key reads; the last one returns the status sector with the model signature.
  bool Key() {
    uint8_t sector[512];
    for (uint32_t lba : kKeys) {
      if (!Transfer(lba, 1, sector, false)) return false;
    }
    return std::memcmp(sector + 46, "QN5870", 6) == 0;
  }

  PassThrough io_;
  int handle_;
};

int RebuildSysIndex(void* handle, void* fwInfo, void* work) {
  const auto io = reinterpret_cast<PassThrough>(dlsym(RTLD_DEFAULT, "TalvoSimScsiPassThrough"));
  if (io == nullptr || handle == nullptr || fwInfo == nullptr || work == nullptr) return -1;
  Channel channel(io, *static_cast<const int*>(handle));
  const auto* card = static_cast<const uint8_t*>(fwInfo);
  const uint16_t first = Le16(card + 0x30), last = Le16(card + 0xB8);

  // The index is built in the caller's 512 KiB work buffer: a head, then one entry per block of
  // the system area with its block-state tag and its block kind and sequence.
  constexpr size_t kWorkBytes = 0x80000;
  auto* index = static_cast<uint8_t*>(work);
  std::memset(index, 0, kHeadBytes);
  std::memcpy(index, "SYSINDEX", 8);
  uint32_t count = 0;
  for (uint32_t b = first; b <= last && kHeadBytes + (count + 1) * kEntryBytes <= kWorkBytes; ++b) {
    uint8_t block[512] = {0xF0, 0x0A, static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
    block[10] = 0xB5;
    uint8_t reply[1024];
    if (!channel.Command(block, reply, 2, false)) return -1;
    uint8_t* entry = index + kHeadBytes + count * kEntryBytes;
    std::memset(entry, 0, kEntryBytes);
    entry[0] = static_cast<uint8_t>(b);
    entry[1] = static_cast<uint8_t>(b >> 8);
    std::memcpy(entry + 2, reply + 512 + 37, 2);  // block-state tag
    entry[4] = reply[512 + 16];                   // block kind
    std::memcpy(entry + 8, reply + 512 + 18, 4);  // sequence
    ++count;
  }
  std::memcpy(index + 8, &count, 4);

  const uint32_t bytes = static_cast<uint32_t>(kHeadBytes + count * kEntryBytes);
  const uint32_t sectors = (bytes + 511) / 512;
  std::vector<uint8_t> data(sectors * 512u, 0);
  std::memcpy(data.data(), index, bytes);
  uint8_t block[512] = {0xF1, 0x2B};
  for (int i = 0; i < 4; ++i)
    block[4 + i] = static_cast<uint8_t>(kSystemIndexAddress >> (24 - 8 * i));
  block[10] = static_cast<uint8_t>(sectors >> 8);
  block[11] = static_cast<uint8_t>(sectors);
  return channel.Command(block, data.data(), sectors, true) ? 0 : -1;
}

}  // namespace

// The export the tool looks up, with the C calling convention and three pointer arguments: the
// variable holding the open device handle, the 1024-byte firmware-info block, the work buffer.
extern "C" __attribute__((visibility("default"))) int VRQPtestRebuildSysIndex(
    void* handle, void* fwInfo, void* work) __asm__("_VRQPtestRebuildSysIndex");

extern "C" int VRQPtestRebuildSysIndex(void* handle, void* fwInfo, void* work) {
  return RebuildSysIndex(handle, fwInfo, work);
}
