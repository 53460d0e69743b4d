// An OsDevice that forwards everything to another one (usually the simulated platform) and keeps
// a copy of every SCSI and ATA request with its data, so a test can see exactly what reached the
// drive: command blocks, sector writes, CDBs. Sector transfers are decoded for the SCSI READ(10) /
// WRITE(10), direct ATA READ/WRITE (DMA and PIO) and ATA PASS-THROUGH(16) routes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/os_device.h"

namespace talvo::testing {

// One entry per pass-through call, kept whether or not the call succeeded. Fields a route does not
// use keep their defaults: a SCSI entry has an empty taskFile, and an ATA entry has an all-zero
// cdb with cdbLength 0.
struct RecordedRequest {
  bool ata = false;  // direct ATA route; else a SCSI request
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  core::AtaTaskFile taskFile;  // ATA: the task file as sent
  core::DataDirection direction = core::DataDirection::None;
  // Empty when the request had no buffer or no data direction. For In it is copied after the inner
  // call, so it holds what the inner device put in the buffer.
  std::vector<uint8_t> data;  // out: as sent; in: as returned
  uint32_t timeoutSeconds = 0;
  bool ok = false;  // delivered, and for SCSI with GOOD status
};

// One decoded sector read or write. Its data, ok and timeoutSeconds are copied from the
// RecordedRequest as they are, so data may be empty for a failed request or one without a buffer.
struct SectorTransfer {
  bool write = false;
  uint32_t timeoutSeconds = 0;
  uint32_t lba = 0;
  // The sector count as the command states it. On the ATA routes a count byte of 0 becomes 256,
  // while a READ(10)/WRITE(10) length of 0 stays 0.
  uint32_t count = 0;
  std::vector<uint8_t> data;
  bool ok = false;
};

class RecordingOsDevice : public core::OsDevice {
 public:
  explicit RecordingOsDevice(core::OsDevice& inner) : inner_(inner) {}

  // Public so tests can read or edit it directly. Clear empties it between phases of a test but
  // leaves opens untouched.
  std::vector<RecordedRequest> requests;
  void Clear() { requests.clear(); }

  // The sector reads and writes among the recorded requests, in order.
  std::vector<SectorTransfer> Transfers() const {
    // Requests that are not sector transfers are dropped, so indexes here do not match indexes in
    // requests.
    std::vector<SectorTransfer> out;
    for (const auto& r : requests) {
      if (auto t = Decode(r)) out.push_back(*t);
    }
    return out;
  }
  std::vector<SectorTransfer> Writes() const {
    std::vector<SectorTransfer> out;
    // Decodes the whole request list again on every call, through Transfers.
    for (auto& t : Transfers()) {
      if (t.write) out.push_back(t);
    }
    return out;
  }

  // Fills the common fields first and only then looks at the route. Any route or command it does
  // not know returns nullopt, which discards that work.
  static std::optional<SectorTransfer> Decode(const RecordedRequest& r) {
    SectorTransfer t;
    t.ok = r.ok;
    t.data = r.data;
    t.timeoutSeconds = r.timeoutSeconds;
    if (r.ata) {
      const auto& f = r.taskFile;
      const uint8_t c = f.command;
      // Only the DMA and PIO read and write commands count as transfers; 0xCA and 0x30 are the
      // writes.
      if (c != 0xC8 && c != 0x20 && c != 0xCA && c != 0x30) return std::nullopt;
      t.write = c == 0xCA || c == 0x30;
      // A 28-bit LBA in which the low nibble of the device register supplies bits 24..27. Example:
      // lbaLow 0x10, lbaMid 0x02, lbaHigh 0x00 and device 0xE1 give 0x01000210.
      t.lba = f.lbaLow | (f.lbaMid << 8) | (f.lbaHigh << 16) | ((f.device & 0x0F) << 24);
      t.count = f.count == 0 ? 256 : f.count;
      return t;
    }
    const uint8_t op = r.cdb[0];
    if (op == 0x28 || op == 0x2A) {
      t.write = op == 0x2A;
      // The LBA is big-endian in bytes 2..5 and the length is in bytes 7..8. The first byte is
      // widened to uint32_t so that shifting it by 24 stays unsigned.
      t.lba = (uint32_t{r.cdb[2]} << 24) | (r.cdb[3] << 16) | (r.cdb[4] << 8) | r.cdb[5];
      t.count = (r.cdb[7] << 8) | r.cdb[8];
      return t;
    }
    // ATA PASS-THROUGH(16) carries the ATA command in byte 14, and it is filtered with the same
    // set as the direct route.
    if (op == 0x85) {
      const uint8_t c = r.cdb[14];
      if (c != 0xC8 && c != 0x20 && c != 0xCA && c != 0x30) return std::nullopt;
      t.write = c == 0xCA || c == 0x30;
      // Reads only bytes 8, 10 and 12 plus the device nibble from byte 13, which gives the same
      // 28-bit address as the direct route. The count comes from byte 6 alone.
      t.lba = r.cdb[8] | (r.cdb[10] << 8) | (r.cdb[12] << 16) | ((r.cdb[13] & 0x0F) << 24);
      t.count = r.cdb[6] == 0 ? 256 : r.cdb[6];
      return t;
    }
    return std::nullopt;
  }

  // --- OsDevice
  std::string PhysicalDrivePath(int n) const override { return inner_.PhysicalDrivePath(n); }
  std::string PhysicalDriveShortName(int n) const override {
    return inner_.PhysicalDriveShortName(n);
  }
  std::string VolumePath(char l) const override { return inner_.VolumePath(l); }
  std::string VolumeShortName(char l) const override { return inner_.VolumeShortName(l); }
  std::string ScsiPortPath(int p) const override { return inner_.ScsiPortPath(p); }
  std::string ScsiPortShortName(int p) const override { return inner_.ScsiPortShortName(p); }
  // Counts every attempt, including opens the inner device fails.
  core::OsHandle Open(const std::string& path) override {
    ++opens;
    return inner_.Open(path);
  }
  int opens = 0;  // Open calls so far
  void Close(core::OsHandle h) override { inner_.Close(h); }

  core::PassThroughResult ScsiPassThrough(core::OsHandle h,
                                          core::ScsiPassThroughRequest& request) override {
    RecordedRequest rec;
    // Copies all 16 bytes whatever cdbLength is; cdbLength says how many of them matter.
    std::memcpy(rec.cdb, request.cdb, sizeof(rec.cdb));
    rec.cdbLength = request.cdbLength;
    rec.direction = request.direction;
    rec.timeoutSeconds = request.timeoutSeconds;
    const auto* bytes = static_cast<const uint8_t*>(request.buffer);
    // Out data is copied before forwarding, so the record holds what was sent even if the inner
    // device later changes the buffer.
    if (request.direction == core::DataDirection::Out && bytes) {
      rec.data.assign(bytes, bytes + request.length);
    }
    core::PassThroughResult result = inner_.ScsiPassThrough(h, request);
    if (request.direction == core::DataDirection::In && bytes) {
      rec.data.assign(bytes, bytes + request.length);
    }
    // A request that was delivered but returned a nonzero SCSI status, such as CHECK CONDITION, is
    // recorded as not ok.
    rec.ok = result.ok && request.scsiStatus == 0;
    requests.push_back(std::move(rec));
    return result;
  }

  core::PassThroughResult AtaPassThrough(core::OsHandle h,
                                         core::AtaPassThroughRequest& request) override {
    RecordedRequest rec;
    rec.ata = true;
    rec.taskFile = request.currentTaskFile;
    rec.timeoutSeconds = request.timeoutSeconds;
    const auto* bytes = static_cast<const uint8_t*>(request.dataBuffer);
    // The direction comes from the flags: Out wins when both flags are set, and None is used when
    // neither is.
    const bool out = request.ataFlags & core::kAtaFlagsDataOut;
    const bool in = request.ataFlags & core::kAtaFlagsDataIn;
    rec.direction =
        out ? core::DataDirection::Out : (in ? core::DataDirection::In : core::DataDirection::None);
    if (out && bytes) rec.data.assign(bytes, bytes + request.dataTransferLength);
    core::PassThroughResult result = inner_.AtaPassThrough(h, request);
    if (in && bytes) rec.data.assign(bytes, bytes + request.dataTransferLength);
    // This route has no separate status to check, so ok is simply the inner result.
    rec.ok = result.ok;
    requests.push_back(std::move(rec));
    return result;
  }

  // This and the calls below are forwarded unchanged and leave no record.
  bool NvmeIdentifyController(core::OsHandle h, uint8_t* b, uint32_t t) override {
    return inner_.NvmeIdentifyController(h, b, t);
  }
  bool QueryBusType(core::OsHandle h, uint32_t& bus) override {
    return inner_.QueryBusType(h, bus);
  }
  bool GetScsiAddress(core::OsHandle h, int& port, int& pathId, int& target, int& lun) override {
    return inner_.GetScsiAddress(h, port, pathId, target, lun);
  }
  bool GetVolumeDiskNumber(core::OsHandle h, int& n) override {
    return inner_.GetVolumeDiskNumber(h, n);
  }
  bool LockVolume(core::OsHandle h) override { return inner_.LockVolume(h); }
  bool DismountVolume(core::OsHandle h) override { return inner_.DismountVolume(h); }
  bool UnlockVolume(core::OsHandle h) override { return inner_.UnlockVolume(h); }
  bool IsVolumeMounted(core::OsHandle h) override { return inner_.IsVolumeMounted(h); }
  bool ListDisks(std::vector<int>& disks) override { return inner_.ListDisks(disks); }
  uint32_t LogicalDriveMask() override { return inner_.LogicalDriveMask(); }
  int OsMajorVersion() const override { return inner_.OsMajorVersion(); }
  bool EnablePrivilege(const std::string& name) override { return inner_.EnablePrivilege(name); }
  void SleepMs(uint32_t ms) override { inner_.SleepMs(ms); }

 private:
  // Not owned, so the inner device must outlive this recorder.
  core::OsDevice& inner_;
};

}  // namespace talvo::testing
