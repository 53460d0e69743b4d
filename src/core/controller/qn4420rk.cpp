/*
 * Speaks to the first controller model with plain SCSI requests built from the object's port,
 * target and lun. It also runs the identification that the derived models reuse: open the device
 * if needed, then INQUIRY, TEST UNIT READY, READ CAPACITY and the model's probe, closing the
 * device only if this call opened it. A zero probe result on a direct-access device with a
 * non-zero capacity and block length marks the drive identified. The model's extra step then fills
 * its own fields.
 */
#include "core/controller/qn4420rk.h"

#include <cstring>
#include <string>

namespace talvo::core {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Builds an execute-SCSI request; the LUN is also put into the top three bits of CDB byte 1, so
// lun 1 gives 0x20.
ScsiRequest MakeRequest(int32_t port, int32_t target, int32_t lun, uint8_t direction,
                        uint8_t* buffer, uint32_t length, uint8_t cdbLength) {
  ScsiRequest r{};
  r.command = kSrbCommandExecScsi;
  r.adapter = static_cast<uint8_t>(port);
  r.target = static_cast<uint8_t>(target);
  r.lun = static_cast<uint8_t>(lun);
  r.flags = direction;
  r.buffer = buffer;
  r.bufferLength = length;
  r.senseLength = 32;
  r.cdbLength = cdbLength;
  r.cdb[1] = static_cast<uint8_t>(lun << 5);
  return r;
}

}  // namespace

QN4420RK::QN4420RK() {
  SignatureOffset = 46;
  SetSignature("QN4420RK", 8);
}

int32_t QN4420RK::TestUnitReady() {
  if (device_ == nullptr) return kResultSectorIoFailed;
  ScsiRequest r = MakeRequest(port_, target_, lun_, 0, nullptr, 0, 6);
  r.cdb[0] = 0x00;
  device_->ExecuteScsiRequest(r, 1);
  return r.status == kSrbStatusComplete ? kResultOk : kResultSectorIoFailed;
}

bool QN4420RK::Inquiry(int32_t& type, int32_t& removable, char* vendor, char* product,
                       char* revision) {
  uint8_t data[56] = {};
  bool ok = false;
  if (device_ != nullptr) {
    ScsiRequest r = MakeRequest(port_, target_, lun_, kSrbDirIn, data, sizeof(data), 6);
    r.cdb[0] = 0x12;
    r.cdb[4] = sizeof(data);
    device_->ExecuteScsiRequest(r, 1);
    ok = r.status == kSrbStatusComplete;
  }
  // Only vendor is cleared on failure; product and revision keep whatever they held.
  if (!ok) {
    vendor[0] = 0;
    type = -1;
    removable = 0;
    return false;
  }
  // The peripheral type is the low five bits of byte 0 and the removable bit is bit 7 of byte 1;
  // vendor, product and revision start at bytes 8, 16 and 32 of the reply.
  type = data[0] & 0x1F;
  removable = (data[1] >> 7) & 1;
  std::memcpy(vendor, data + 8, 8);
  vendor[8] = 0;
  std::memcpy(product, data + 16, 16);
  product[16] = 0;
  std::memcpy(revision, data + 32, 4);
  revision[4] = 0;
  return true;
}

bool QN4420RK::ReadCapacity(uint32_t& sectors, uint32_t& blockLength) {
  uint8_t data[8] = {};
  bool ok = false;
  if (device_ != nullptr) {
    ScsiRequest r = MakeRequest(port_, target_, lun_, kSrbDirIn, data, sizeof(data), 10);
    r.cdb[0] = 0x25;
    device_->ExecuteScsiRequest(r, 1);
    ok = r.status == kSrbStatusComplete;
  }
  if (!ok) {
    sectors = 0;
    blockLength = 0;
    return false;
  }
  // The reply holds the last LBA and then the block length, both big-endian; e.g. 00 00 0F FF 00
  // 00 02 00 gives 4096 sectors of 512 bytes.
  const uint32_t lastLba = Be32(data);
  // A disk too large for READ CAPACITY(10) reports 0xFFFFFFFF; adding one would wrap to 0 and
  // make a working drive look empty, so that value is kept as the largest count there is.
  if (lastLba == 0) {
    sectors = 0;
  } else if (lastLba == 0xFFFFFFFFu) {
    sectors = lastLba;
  } else {
    sectors = lastLba + 1;
  }
  blockLength = Be32(data + 4);
  return true;
}

void QN4420RK::CopyDeviceName() {
  std::memset(deviceName_, 0, sizeof(deviceName_));
  if (device_ != nullptr) {
    std::strncpy(deviceName_, device_->GetShortName().c_str(), sizeof(deviceName_) - 1);
  }
}

void QN4420RK::SetSmallModelFlag() {
  smallModel_ = std::strncmp(product_, "QN777", 5) == 0 ? 1 : 0;
}

bool QN4420RK::RunIdentify(StorageDevice& device, const std::function<int32_t(uint8_t*)>& probe,
                           const std::function<void(const uint8_t*)>& extra) {
  identified_ = 0;
  device_ = &device;
  uint8_t scratch[kScratchSize] = {};
  int32_t result = kResultOpenFailed;
  bool opened = false;
  bool open = IsOpen();
  // opened is set only when this call did the opening, so a device that was already open is left
  // open afterwards.
  if (!open && OpenDevice(1)) open = opened = true;
  if (open) {
    Inquiry(deviceType_, removable_, vendor_, product_, revision_);
    if (TestUnitReady() != kResultOk) {
      result = kResultSectorIoFailed;
    } else {
      ReadCapacity(capacity_, blockLength_);
      result = probe(scratch);
    }
    if (opened) CloseDevice();
  }
  // A failed Inquiry leaves the type at -1, so it fails this check as well.
  if (result == kResultOk && deviceType_ == 0 && capacity_ > 0 && blockLength_ > 0) {
    flashMap_ = 0;
    identified_ = 1;
    extra(scratch);
    CopyDeviceName();
  }
  if (identified_) {
    // The packed address holds port, target and lun in bits 16-23, 8-15 and 0-7; e.g. 0x00020103
    // gives port 2, target 1, lun 3.
    const uint32_t packed = device.GetPackedAddress();
    port_ = static_cast<int8_t>((packed >> 16) & 0xFF);
    target_ = static_cast<int8_t>((packed >> 8) & 0xFF);
    lun_ = static_cast<int8_t>(packed & 0xFF);
  } else {
    port_ = target_ = lun_ = 0;
    capacity_ = blockLength_ = 0;
  }
  return identified_ != 0;
}

bool QN4420RK::Identify(StorageDevice& device) {
  return RunIdentify(
      device,
      [this](uint8_t* scratch) {
        ProbeFlashId(scratch);
        // Only EnterVendorMode's result decides; the flash-ID probe and the dummy-sector read run
        // for their effect, and their results are dropped.
        int32_t result = EnterVendorMode(scratch);
        ReadSectors(kDummyLba, 1, scratch);
        return result;
      },
      [this](const uint8_t*) { SetSmallModelFlag(); });
}

}  // namespace talvo::core
