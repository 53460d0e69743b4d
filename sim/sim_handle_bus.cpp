/*
 * Keeps one process-wide table from simulated handle to the SimPlatform that opened it, guarded by
 * a single mutex, so the exported C entry point can send a SCSI request from outside code to the
 * right platform. A platform registers each handle it opens and removes it on close, and removes
 * all of its handles when it is destroyed. A handle missing from the table is refused with -1
 * before any drive sees the request.
 */
#include "sim/sim_handle_bus.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/sim_platform.h"

namespace talvo::sim {
namespace {

// Function-local statics are built on first use, so registration works whatever order static
// objects start in.
std::mutex& BusMutex() {
  static std::mutex m;
  return m;
}
std::map<core::OsHandle, SimPlatform*>& Handles() {
  static std::map<core::OsHandle, SimPlatform*> handles;
  return handles;
}

// The lock covers only the lookup; the request itself runs without holding it.
SimPlatform* PlatformOf(core::OsHandle handle) {
  std::lock_guard<std::mutex> lock(BusMutex());
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

}  // namespace

core::OsHandle NextSimHandle() {
  // Far above the descriptors a process holds, so a simulated handle is never a real one.
  static std::atomic<core::OsHandle> next{1 << 20};
  return next++;
}

void RegisterSimHandle(core::OsHandle handle, SimPlatform* platform) {
  std::lock_guard<std::mutex> lock(BusMutex());
  Handles()[handle] = platform;
}

void UnregisterSimHandle(core::OsHandle handle) {
  std::lock_guard<std::mutex> lock(BusMutex());
  Handles().erase(handle);
}

void UnregisterSimPlatform(const SimPlatform* platform) {
  std::lock_guard<std::mutex> lock(BusMutex());
  for (auto it = Handles().begin(); it != Handles().end();) {
    // erase returns the following iterator, which keeps the walk valid while entries of this
    // platform are removed.
    it = it->second == platform ? Handles().erase(it) : std::next(it);
  }
}

}  // namespace talvo::sim

extern "C" int TalvoSimScsiPassThrough(int handle, const uint8_t* cdb, uint8_t cdbLength,
                                       int direction, void* buffer, uint32_t length,
                                       uint8_t* scsiStatus) {
  talvo::sim::SimPlatform* platform = talvo::sim::PlatformOf(handle);
  // cdbLength above 16 is refused before the copy into r.cdb, as are null CDBs and handles no
  // simulated platform owns.
  if (platform == nullptr || cdb == nullptr || cdbLength == 0 || cdbLength > 16) return -1;
  talvo::core::ScsiPassThroughRequest r;
  std::memcpy(r.cdb, cdb, cdbLength);
  r.cdbLength = cdbLength;
  // Any direction other than 1 or 2, including bad values, is sent as no data phase.
  r.direction = direction == 1   ? talvo::core::DataDirection::In
                : direction == 2 ? talvo::core::DataDirection::Out
                                 : talvo::core::DataDirection::None;
  r.buffer = buffer;
  r.length = length;
  r.timeoutSeconds = 20;
  const talvo::core::PassThroughResult result = platform->ScsiPassThrough(handle, r);
  // Status is written only when the request reached the drive, and only when the caller passed a
  // place for it.
  if (!result.ok) return -1;
  if (scsiStatus) *scsiStatus = r.scsiStatus;
  return 0;
}
