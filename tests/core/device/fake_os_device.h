// A small scripted OS for the device layer: named nodes (disks, volumes, SCSI ports) with simple
// default behaviour per kind, hooks to override a request's answer, and a record of every call so
// tests can check the exact bytes the device layer builds.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/platform/os_device.h"
#include "core/util/format.h"

namespace talvo::core::testing {

// Per-node script: each flag picks which default answer the node gives, and nodes created through
// Disk, Volume or Port start with these values.
struct FakeNode {
  bool opens = true;
  bool ata = false;                 // the direct ATA route answers
  bool sat = false;                 // ATA PASS-THROUGH(16) answers
  bool bridge = false;              // answers the bridge's vendor CDBs
  bool scsi = true;                 // answers plain SCSI commands
  bool nvme = false;                // answers NVMe identify
  std::string vendor = "ATA     ";  // INQUIRY bytes 8..15
  uint8_t inquiryFormat = 2;        // INQUIRY byte 3 low nibble
  bool satReadFails = false;        // READ DMA through ATA PASS-THROUGH fails
  // Returned by QueryBusType unless busTypeKnown is false, in which case the query fails.
  uint32_t busType = 11;
  bool busTypeKnown = true;
  int port = 0, target = 0, lun = 0;
  int volumeDisk = -1;  // for a volume: the disk of its first extent (-1: the query fails)
  bool lockOk = true, dismountOk = true, unlockOk = true;
  bool inUse = false;  // an exclusive open fails: the disk is mounted
  // Answers of the bridge's status polls in order (0 ready, 1 busy, -1 the request fails);
  // after the script runs out every poll answers ready.
  std::vector<int> bridgePolls;
  // Index of the next scripted poll; it keeps counting past the script's end, so it also tells how
  // many polls were made.
  size_t bridgePollsDone = 0;
};

// One entry per SCSI request, taken before any override or default answer runs, so tests see the
// CDB and data as the device layer sent them.
struct ScsiCall {
  std::string path;
  std::vector<uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  uint32_t length = 0;
  uint32_t timeout = 0;
  uint8_t senseLength = 0;
  uint8_t target = 0, lun = 0;
  std::vector<uint8_t> dataOut;  // what a data-out request carried
};

// The request is copied before the default path overwrites its command byte, so tests see the
// command that was sent.
struct AtaCall {
  std::string path;
  AtaPassThroughRequest request;  // as it arrived
  std::vector<uint8_t> dataOut;
};

class FakeOsDevice : public OsDevice {
 public:
  // Disk, Volume and Port look up through operator[], so naming a node creates it with FakeNode
  // defaults.
  std::map<std::string, FakeNode> nodes;  // by path: "PD<n>", "VOL<c>", "PORT<n>"
  std::vector<int> disks;
  bool listOk = true;
  uint32_t letters = 0;
  int osMajor = 6;

  // Overrides: when set, they answer instead of the node's default behaviour.
  std::function<PassThroughResult(const std::string&, ScsiPassThroughRequest&)> onScsi;
  std::function<PassThroughResult(const std::string&, AtaPassThroughRequest&)> onAta;

  std::vector<ScsiCall> scsiCalls;
  std::vector<AtaCall> ataCalls;
  std::vector<std::string> events;  // "open P", "close P", "lock P", "dismount P", ...
  std::vector<uint32_t> sleeps;
  int nvmeCalls = 0;
  int scsiAddressQueries = 0;

  FakeNode& Disk(int n) { return nodes[format("PD%d", n)]; }
  FakeNode& Volume(char c) { return nodes[format("VOL%c", c)]; }
  FakeNode& Port(int p) { return nodes[format("PORT%d", p)]; }
  int OpenCount() const { return static_cast<int>(open_.size()); }
  // Returns, in order, the verb of each event that ends in a space and this path; the space check
  // keeps path D1 from matching the event open PD1.
  std::vector<std::string> EventsFor(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.size() > path.size() && e.compare(e.size() - path.size(), path.size(), path) == 0 &&
          e[e.size() - path.size() - 1] == ' ') {
        out.push_back(e.substr(0, e.size() - path.size() - 1));
      }
    }
    return out;
  }

  std::string PhysicalDrivePath(int n) const override { return format("PD%d", n); }
  std::string PhysicalDriveShortName(int n) const override { return format("PHYSICALDRIVE%d", n); }
  std::string VolumePath(char c) const override { return format("VOL%c", c); }
  std::string VolumeShortName(char c) const override { return format("%c:", c); }
  std::string ScsiPortPath(int p) const override { return format("PORT%d", p); }
  std::string ScsiPortShortName(int p) const override { return format("SCSI %d:", p); }

  // Logs the attempt before checking, so a failed open still shows in events; an unknown path or
  // opens=false gives kInvalidHandle.
  OsHandle Open(const std::string& path) override {
    auto it = nodes.find(path);
    events.push_back("open " + path);
    if (it == nodes.end() || !it->second.opens) return kInvalidHandle;
    const OsHandle h = next_++;
    open_[h] = path;
    return h;
  }
  // If the node is in use, the open-exclusive event stays and no handle is made; otherwise Open's
  // own event is renamed, so each call leaves one event.
  OsHandle OpenExclusive(const std::string& path, bool& inUse) override {
    events.push_back("open-exclusive " + path);
    auto it = nodes.find(path);
    inUse = it != nodes.end() && it->second.inUse;
    if (inUse) return kInvalidHandle;
    events.pop_back();
    const OsHandle h = Open(path);
    events.back() = "open-exclusive " + path;
    return h;
  }
  // A handle that is not open, such as one closed twice, logs close-unknown instead of a path.
  void Close(OsHandle h) override {
    auto it = open_.find(h);
    if (it == open_.end()) {
      events.push_back("close-unknown");
      return;
    }
    events.push_back("close " + it->second);
    open_.erase(it);
  }

  // An unknown handle maps to an empty path; the request is recorded before onScsi, which then
  // answers in place of the node.
  PassThroughResult ScsiPassThrough(OsHandle h, ScsiPassThroughRequest& r) override {
    const std::string path = PathOf(h);
    ScsiCall call{path,
                  std::vector<uint8_t>(r.cdb, r.cdb + r.cdbLength),
                  r.direction,
                  r.length,
                  r.timeoutSeconds,
                  r.senseLength,
                  r.target,
                  r.lun,
                  {}};
    if (r.direction == DataDirection::Out && r.buffer) {
      auto* p = static_cast<const uint8_t*>(r.buffer);
      call.dataOut.assign(p, p + r.length);
    }
    scsiCalls.push_back(call);
    if (onScsi) return onScsi(path, r);
    auto it = nodes.find(path);
    if (it == nodes.end()) return {false, kOsErrorGeneric};
    return DefaultScsi(it->second, r);
  }

  // Without an override the node needs ata set; command 0xEC gets IDENTIFY data, and on success
  // the command byte is overwritten with 0x50.
  PassThroughResult AtaPassThrough(OsHandle h, AtaPassThroughRequest& r) override {
    const std::string path = PathOf(h);
    AtaCall call{path, r, {}};
    if ((r.ataFlags & kAtaFlagsDataOut) && r.dataBuffer) {
      auto* p = static_cast<const uint8_t*>(r.dataBuffer);
      call.dataOut.assign(p, p + r.dataTransferLength);
    }
    ataCalls.push_back(call);
    if (onAta) return onAta(path, r);
    auto it = nodes.find(path);
    if (it == nodes.end() || !it->second.ata) return {false, kOsErrorGeneric};
    if (r.currentTaskFile.command == 0xEC) FillIdentify(static_cast<uint8_t*>(r.dataBuffer));
    r.currentTaskFile.command = 0x50;
    return {true, 0};
  }

  // Counted even when it fails; the length argument is ignored and 4096 bytes of 0x4E are written,
  // so the buffer must hold that much.
  bool NvmeIdentifyController(OsHandle h, uint8_t* buffer, uint32_t) override {
    ++nvmeCalls;
    auto it = nodes.find(PathOf(h));
    if (it == nodes.end() || !it->second.nvme) return false;
    std::memset(buffer, 0x4E, 4096);
    return true;
  }

  // Here and in the next two queries operator[] creates a default node for a path not yet listed,
  // so that path answers with FakeNode defaults.
  bool QueryBusType(OsHandle h, uint32_t& busType) override {
    const FakeNode& n = nodes[PathOf(h)];
    if (!n.busTypeKnown) return false;
    busType = n.busType;
    return true;
  }
  bool GetScsiAddress(OsHandle h, int& port, int& pathId, int& target, int& lun) override {
    ++scsiAddressQueries;
    const FakeNode& n = nodes[PathOf(h)];
    port = n.port;
    pathId = 0;
    target = n.target;
    lun = n.lun;
    return true;
  }
  bool GetVolumeDiskNumber(OsHandle h, int& disk) override {
    const FakeNode& n = nodes[PathOf(h)];
    if (n.volumeDisk < 0) return false;
    disk = n.volumeDisk;
    return true;
  }
  bool LockVolume(OsHandle h) override { return VolumeOp("lock", h, &FakeNode::lockOk); }
  bool DismountVolume(OsHandle h) override {
    return VolumeOp("dismount", h, &FakeNode::dismountOk);
  }
  bool UnlockVolume(OsHandle h) override { return VolumeOp("unlock", h, &FakeNode::unlockOk); }
  bool IsVolumeMounted(OsHandle h) override {
    events.push_back("mounted " + PathOf(h));
    return true;
  }

  // The disks list is copied out even when listOk makes the call fail.
  bool ListDisks(std::vector<int>& out) override {
    out = disks;
    return listOk;
  }
  uint32_t LogicalDriveMask() override { return letters; }
  int OsMajorVersion() const override { return osMajor; }
  bool EnablePrivilege(const std::string&) override { return true; }
  // Records the delay instead of sleeping, so tests run at once and can check each wait.
  void SleepMs(uint32_t ms) override { sleeps.push_back(ms); }

  // IDENTIFY data whose bytes 4 and 5 are complements, as the SAT probe checks.
  static void FillIdentify(uint8_t* buffer) {
    if (!buffer) return;
    // Zeroes all 512 bytes first; byte 20 is the first serial-number byte of words 10-19.
    std::memset(buffer, 0, 512);
    buffer[4] = 0x5A;
    buffer[5] = 0xA5;
    buffer[20] = 'S';
  }

 private:
  // Unknown handles map to an empty string, which callers then look up as a path.
  std::string PathOf(OsHandle h) const {
    auto it = open_.find(h);
    return it == open_.end() ? std::string() : it->second;
  }

  // The member pointer picks which flag answers; the event is logged first, so a failing operation
  // still shows in events.
  bool VolumeOp(const char* what, OsHandle h, bool FakeNode::*ok) {
    const std::string path = PathOf(h);
    events.push_back(std::string(what) + " " + path);
    return nodes[path].*ok;
  }

  // Returns transport success with SCSI status 2 and fixed-format sense holding the key in byte 2,
  // so callers must read status and sense to see the failure.
  static PassThroughResult CheckCondition(ScsiPassThroughRequest& r, uint8_t key) {
    r.scsiStatus = 2;
    std::memset(r.sense, 0, sizeof r.sense);
    r.sense[0] = 0x70;
    r.sense[2] = key;
    return {true, 0};
  }

  // Dispatches on the opcode in cdb[0]; scsiStatus is cleared first, so each path that returns
  // without CheckCondition reports good status.
  PassThroughResult DefaultScsi(FakeNode& n, ScsiPassThroughRequest& r) {
    auto* data = static_cast<uint8_t*>(r.buffer);
    r.scsiStatus = 0;
    switch (r.cdb[0]) {
      case 0x12:
        if (!n.scsi) return CheckCondition(r, 5);
        // INQUIRY zeroes the whole transfer, sets byte 3 and copies at most eight vendor bytes to
        // bytes 8..15.
        std::memset(data, 0, r.length);
        data[3] = n.inquiryFormat;
        std::memcpy(data + 8, n.vendor.data(), std::min<size_t>(8, n.vendor.size()));
        return {true, 0};
      case 0x28:
      case 0x2A:
        if (!n.scsi) return CheckCondition(r, 5);
        // Only opcode 0x28 fills the buffer, with 0xDA; 0x2A is accepted without touching data.
        if (r.cdb[0] == 0x28) std::memset(data, 0xDA, r.length);
        return {true, 0};
      case 0x85: {
        if (!n.sat) return CheckCondition(r, 5);
        // cdb[14] holds the ATA command: 0xEC fills IDENTIFY data, and 0xC8 fails with a check
        // condition when satReadFails is set.
        if (r.cdb[14] == 0xEC) FillIdentify(data);
        if (r.cdb[14] == 0xC8 && n.satReadFails) return CheckCondition(r, 4);
        // CK_COND set: the registers come back in an ATA status return descriptor.
        r.scsiStatus = 2;
        std::memset(r.sense, 0, sizeof r.sense);
        // Descriptor-format sense: additional length 14 in byte 7, then one descriptor from byte 8
        // with code 0x09 and length 0x0C, so its last byte is 8 + 13 = 21, which carries 0x50.
        r.sense[0] = 0x72;
        r.sense[7] = 14;
        r.sense[8] = 0x09;
        r.sense[9] = 0x0C;
        r.sense[21] = 0x50;
        return {true, 0};
      }
      case 0xF1:
      case 0xF3:
      case 0xF4:
        // These vendor CDBs succeed with no data when bridge is set.
        return n.bridge ? PassThroughResult{true, 0} : CheckCondition(r, 5);
      case 0xF5:
        if (!n.bridge) return CheckCondition(r, 5);
        {
          // Takes the next scripted answer, or 0 (ready) once the script is used up.
          const int answer =
              n.bridgePollsDone < n.bridgePolls.size() ? n.bridgePolls[n.bridgePollsDone] : 0;
          ++n.bridgePollsDone;
          // -1 fails the transport itself rather than giving a check condition.
          if (answer < 0) return {false, kOsErrorGeneric};
          std::memset(data, 0, r.length);
          data[0] = 0xA0;  // bits the tool does not read
          data[1] = answer ? 0x01 : 0x00;
          return {true, 0};
        }
      default:
        return CheckCondition(r, 5);
    }
  }

  // Maps each open handle to its path; Close erases entries, so OpenCount counts only handles
  // still open.
  std::map<OsHandle, std::string> open_;
  OsHandle next_ = 100;
};

}  // namespace talvo::core::testing
