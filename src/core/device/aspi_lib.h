// The 32 device slots of the program, filled by enumeration: drive-letter volumes first, then
// physical drives without a volume, then SCSI ports that answer as NVMe devices.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/device/storage_device.h"

namespace talvo::core {

class AspiLib {
 public:
  static constexpr int kSlotCount = 32;

  explicit AspiLib(OsDevice& os);

  void EnumerateDevices();
  int GetDeviceCount() const { return count_; }
  StorageDevice& GetDevice(int index) { return *slots_[index]; }
  void SetAtaPassThrough(uint8_t flag) { ataPassThrough_ = flag; }
  uint8_t GetAtaPassThrough() const { return ataPassThrough_; }
  void ResetDevices();
  bool EnablePrivilege(const std::string& name);
  OsDevice& Os() const { return os_; }
  // Disks the last enumeration skipped because their probe timed out (short names).
  const std::vector<std::string>& HungDevices() const { return hung_; }

 private:
  OsDevice& os_;
  int count_ = 0;
  std::array<std::unique_ptr<StorageDevice>, kSlotCount> slots_;
  uint8_t ataPassThrough_ = 0;
  std::vector<std::string> hung_;
};

}  // namespace talvo::core
