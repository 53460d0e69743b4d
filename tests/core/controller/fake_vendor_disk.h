// A minimal disk for the command-layout tests: one physical drive reached by SCSI only, whose
// status LBA answers with an ISP status sector carrying the QN5870 signature and which otherwise
// stores sectors. It has no firmware behaviour beyond that; channel behaviour is tested on the
// simulated drive.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/platform/os_device.h"

namespace talvo::testing {

// A fake OS device: the one disk opens, and only SCSI pass-through does any work; the ATA, NVMe
// and volume calls all fail or do nothing.
class FakeVendorDisk : public core::OsDevice {
 public:
  // Sectors are keyed by LBA and filled by WRITE(10); a READ(10) of an LBA never written returns
  // zeros.
  std::map<uint32_t, std::vector<uint8_t>> sectors;

  std::string PhysicalDrivePath(int n) const override { return "fake" + std::to_string(n); }
  std::string PhysicalDriveShortName(int n) const override { return "FAKE" + std::to_string(n); }
  std::string VolumePath(char) const override { return {}; }
  std::string VolumeShortName(char) const override { return {}; }
  std::string ScsiPortPath(int) const override { return {}; }
  std::string ScsiPortShortName(int) const override { return {}; }
  // Only "fake0", the path of disk 0, opens, with handle 3; every other path fails with -1.
  core::OsHandle Open(const std::string& path) override { return path == "fake0" ? 3 : -1; }
  void Close(core::OsHandle) override {}

  core::PassThroughResult ScsiPassThrough(core::OsHandle,
                                          core::ScsiPassThroughRequest& r) override {
    auto* data = static_cast<uint8_t*>(r.buffer);
    r.scsiStatus = 0;
    // The opcodes handled are TEST UNIT READY, INQUIRY, READ CAPACITY(10), READ(10) and WRITE(10).
    switch (r.cdb[0]) {
      case 0x00:
        break;
      case 0x12:
        std::memset(data, 0, r.length);
        // Byte 3 is the INQUIRY response data format. Vendor (8), product (16) and revision (4)
        // fill bytes 8..35.
        data[3] = 2;
        std::memcpy(data + 8, "FAKE    FAKE DISK       0001", 28);
        break;
      case 0x25:
        std::memset(data, 0, 8);
        data[2] = 0x10;  // last LBA 0x00100000
        data[6] = 0x02;  // 512-byte blocks
        break;
      case 0x28:
      case 0x2A: {
        // LBA is big-endian in CDB bytes 2..5 and the block count is in bytes 7..8. Each block
        // moves 512 bytes of the caller's buffer.
        const uint32_t lba =
            (uint32_t{r.cdb[2]} << 24) | (r.cdb[3] << 16) | (r.cdb[4] << 8) | r.cdb[5];
        const uint32_t count = (r.cdb[7] << 8) | r.cdb[8];
        for (uint32_t i = 0; i < count; ++i) {
          uint8_t* p = data + i * 512;
          if (r.cdb[0] == 0x2A) {
            sectors[lba + i].assign(p, p + 512);
          } else if (lba + i == 0x55AA && !sectors.count(0x55AA)) {
            std::memset(p, 0, 512);
            std::memcpy(p, "ISP", 3);
            std::memcpy(p + 46, "QN5870", 6);
          } else if (auto it = sectors.find(lba + i); it != sectors.end()) {
            std::memcpy(p, it->second.data(), 512);
          } else {
            std::memset(p, 0, 512);
          }
        }
        break;
      }
      default:
        // Any other opcode gets status 2, CHECK CONDITION.
        r.scsiStatus = 2;
        break;
    }
    // The pass-through call itself always succeeds; command failure is reported only through
    // scsiStatus.
    return {true, 0};
  }
  core::PassThroughResult AtaPassThrough(core::OsHandle, core::AtaPassThroughRequest&) override {
    return {false, core::kOsErrorGeneric};
  }
  bool NvmeIdentifyController(core::OsHandle, uint8_t*, uint32_t) override { return false; }
  bool QueryBusType(core::OsHandle, uint32_t& bus) override {
    bus = 1;
    return true;
  }
  bool GetScsiAddress(core::OsHandle, int& port, int& pathId, int& target, int& lun) override {
    // Port 2 is the number the device panel prints as "ASPI:2".
    port = 2;
    pathId = 0;
    target = 1;
    lun = 0;
    return true;
  }
  bool GetVolumeDiskNumber(core::OsHandle, int&) override { return false; }
  bool LockVolume(core::OsHandle) override { return false; }
  bool DismountVolume(core::OsHandle) override { return false; }
  bool UnlockVolume(core::OsHandle) override { return false; }
  bool IsVolumeMounted(core::OsHandle) override { return false; }
  bool ListDisks(std::vector<int>& disks) override {
    // Disk 0 is the only disk, and its path "fake0" is the one Open accepts.
    disks = {0};
    return true;
  }
  uint32_t LogicalDriveMask() override { return 0; }
  int OsMajorVersion() const override { return 6; }
  bool EnablePrivilege(const std::string&) override { return true; }
  // Returns at once, so any waits cost no test time.
  void SleepMs(uint32_t) override {}
};

}  // namespace talvo::testing
