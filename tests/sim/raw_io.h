// Raw OS-level requests against the simulated platform, the way a device layer sends them, so the
// sim's tests do not depend on the device layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_platform.h"

namespace talvo::sim::testing {

using Sector = std::vector<uint8_t>;

inline Sector Filled(uint8_t value, size_t n = 512) { return Sector(n, value); }

struct ScsiReply {
  bool ok = false;
  int osError = 0;
  uint8_t status = 0;
  uint8_t sense[32] = {};
};

inline ScsiReply Scsi(core::OsDevice& os, core::OsHandle h, std::vector<uint8_t> cdb,
                      core::DataDirection dir, uint8_t* buf, uint32_t len) {
  core::ScsiPassThroughRequest r;
  std::memcpy(r.cdb, cdb.data(), cdb.size());
  r.cdbLength = static_cast<uint8_t>(cdb.size());
  r.direction = dir;
  r.buffer = buf;
  r.length = len;
  auto res = os.ScsiPassThrough(h, r);
  ScsiReply out;
  out.ok = res.ok;
  out.osError = res.osError;
  out.status = r.scsiStatus;
  std::memcpy(out.sense, r.sense, 32);
  return out;
}

// READ(10) / WRITE(10); true when the OS delivered it and the device answered GOOD.
inline bool Read10(core::OsDevice& os, core::OsHandle h, uint32_t lba, uint16_t count,
                   uint8_t* buf) {
  auto r = Scsi(os, h,
                {0x28, 0x04, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                 uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0},
                core::DataDirection::In, buf, count * 512u);
  return r.ok && r.status == 0;
}
inline bool Write10(core::OsDevice& os, core::OsHandle h, uint32_t lba, uint16_t count,
                    const uint8_t* buf) {
  auto r = Scsi(os, h,
                {0x2A, 0x04, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                 uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0},
                core::DataDirection::Out, const_cast<uint8_t*>(buf), count * 512u);
  return r.ok && r.status == 0;
}

constexpr uint32_t kKeys[5] = {0x00AA, 0xAA00, 0x0055, 0x5500, 0x55AA};

// The five key reads; returns the last sector read (the status sector when the key is answered).
inline bool EnterVendorMode(core::OsDevice& os, core::OsHandle h, Sector& status) {
  status.assign(512, 0);
  for (uint32_t lba : kKeys) {
    if (!Read10(os, h, lba, 1, status.data())) return false;
  }
  return true;
}

inline Sector Block(uint8_t cls, uint8_t op) {
  Sector b(512, 0);
  b[0] = cls;
  b[1] = op;
  return b;
}

inline Sector MemoryBlock(uint8_t op, uint32_t address, uint16_t sectors) {
  Sector b = Block(op == 0x2B ? 0xF1 : 0xF0, op);
  b[4] = uint8_t(address >> 24);
  b[5] = uint8_t(address >> 16);
  b[6] = uint8_t(address >> 8);
  b[7] = uint8_t(address);
  b[10] = uint8_t(sectors >> 8);
  b[11] = uint8_t(sectors);
  return b;
}

// One whole exchange as the vendor channel runs it: key, command write, data phase (in at
// 0x55AA, out at the command LBA). Returns 0, -5 (key), -6 (command), -7 (data) or -10 (no
// signature). Read-back and restore are left to the caller.
inline int Exchange(core::OsDevice& os, core::OsHandle h, const Sector& block, uint8_t* data,
                    uint32_t sectors, uint32_t commandLba = 0x55AA) {
  Sector status;
  if (!EnterVendorMode(os, h, status)) return -5;
  if (std::memcmp(status.data() + 46, "QN5870", 6) != 0) return -10;
  if (!Write10(os, h, commandLba, 1, block.data())) return -6;
  if (sectors == 0) return 0;
  const bool in = block[0] == 0xF0;
  const bool ok = in ? Read10(os, h, 0x55AA, static_cast<uint16_t>(sectors), data)
                     : Write10(os, h, commandLba, static_cast<uint16_t>(sectors), data);
  return ok ? 0 : -7;
}

// RAII handle so every test closes what it opens.
class Handle {
 public:
  Handle(core::OsDevice& os, const std::string& path) : os_(os), h_(os.Open(path)) {}
  ~Handle() {
    if (h_ != core::kInvalidHandle) os_.Close(h_);
  }
  core::OsHandle get() const { return h_; }
  bool valid() const { return h_ != core::kInvalidHandle; }

 private:
  core::OsDevice& os_;
  core::OsHandle h_;
};

}  // namespace talvo::sim::testing
