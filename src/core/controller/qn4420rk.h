// The first controller model. It carries what identification needs on top of the vendor channel
// (INQUIRY, TEST UNIT READY, READ CAPACITY) and the identification sequence the later models
// reuse with their own probe and their own extra fields.
#pragma once

#include <cstdint>
#include <functional>

#include "core/controller/vrq_ssd_hba.h"

namespace talvo::core {

class QN4420RK : public VrqSsdHba {
 public:
  QN4420RK();
  bool Identify(StorageDevice& device) override;

  // SCSI requests addressed with the object's port, target and lun.
  int32_t TestUnitReady();  // 0 or -127
  // On failure: empty vendor, type -1, removable 0. vendor 9, product 17, revision 5 bytes at
  // least.
  bool Inquiry(int32_t& type, int32_t& removable, char* vendor, char* product, char* revision);
  // Sectors = last LBA + 1; both 0 on failure.
  bool ReadCapacity(uint32_t& sectors, uint32_t& blockLength);
  void CopyDeviceName();

 protected:
  static constexpr uint32_t kScratchSize = 2048;
  // The sequence every model shares; `probe` is the model's vendor contact (its result decides),
  // `extra` fills the model's own fields once the drive is recognised.
  bool RunIdentify(StorageDevice& device, const std::function<int32_t(uint8_t*)>& probe,
                   const std::function<void(const uint8_t*)>& extra);
  void SetSmallModelFlag();
};

}  // namespace talvo::core
