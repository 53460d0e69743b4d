// One disk as the OS offers it (physical drive, drive-letter volume or SCSI port), and every
// low-level request the tool sends to it: SCSI commands, ATA commands by three routes chosen at
// probe time, and NVMe identify. Knows nothing of the vendor protocol.
#pragma once

#include <cstdint>
#include <string>

#include "core/platform/os_device.h"

namespace talvo::core {

// Transport flags.
constexpr uint32_t kTransportPhysicalDrive = 0x00000001;
constexpr uint32_t kTransportVolume = 0x00000002;
constexpr uint32_t kTransportScsiInquiry = 0x00000004;
constexpr uint32_t kTransportScsiPort = 0x00000008;
constexpr uint32_t kTransportBridge = 0x01000000;  // INQUIRY vendor "VRQ DISK"
constexpr uint32_t kTransportLocked = 0x04000000;
constexpr uint32_t kTransportAtaPassThrough16 = 0x10000000;
constexpr uint32_t kTransportNvme = 0x40000000;
constexpr uint32_t kTransportAta = 0x80000000;

// Option flags.
constexpr uint32_t kOptionSkipLock = 0x1;
constexpr uint32_t kOptionSatProbe = 0x2;

constexpr uint32_t kDefaultTimeoutSeconds = 0x10000;

// ASPI request status values.
constexpr uint8_t kSrbStatusComplete = 1;
constexpr uint8_t kSrbStatusError = 4;
constexpr uint8_t kSrbStatusNoDevice = 0x82;
constexpr uint8_t kSrbStatusInvalidParameter = 0xE6;

constexpr uint8_t kSrbCommandExecScsi = 2;
constexpr uint8_t kSrbDirIn = 0x08;
constexpr uint8_t kSrbDirOut = 0x10;

// An ASPI-style execute-SCSI request block.
struct ScsiRequest {
  uint8_t command = 0;
  uint8_t status = 0;
  uint8_t adapter = 0;
  uint8_t flags = 0;  // kSrbDirIn / kSrbDirOut / 0
  uint32_t reserved1 = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint16_t reserved2 = 0;
  uint32_t bufferLength = 0;
  uint8_t* buffer = nullptr;
  uint8_t senseLength = 0;
  uint8_t cdbLength = 0;
  uint8_t adapterStatus = 0;
  uint8_t targetStatus = 0;
  uint8_t reserved3[24] = {};
  uint8_t cdb[16] = {};
  uint8_t sense[32] = {};
  bool senseWritable = true;  // stands for the writability check of the sense area
};

using AtaRequest = AtaPassThroughRequest;

class StorageDevice {
 public:
  explicit StorageDevice(OsDevice& os);
  StorageDevice(const StorageDevice&) = delete;
  StorageDevice& operator=(const StorageDevice&) = delete;
  ~StorageDevice();

  bool ProbePhysicalDrive(int number);
  bool ProbeVolume(char letter, int& diskNumber);
  bool ProbeScsiPort(int port);

  bool Open(uint8_t tolerateLockFailure);
  void Close();
  bool IsOpen() const { return handle_ != kInvalidHandle; }
  void Reset();

  void SetTimeout(uint32_t seconds);
  uint32_t GetTimeout() const { return timeout_; }
  void SetSkipLock(bool skip);
  void SetSatProbe(bool probe);
  void SetAddress(int port, int target, int lun);
  uint32_t GetPackedAddress() const;

  uint32_t GetFlags() const { return transportFlags_; }
  uint32_t GetOptionFlags() const { return optionFlags_; }
  OsHandle GetHandle() const { return handle_; }
  const std::string& GetShortName() const { return shortName_; }
  const std::string& GetPath() const { return path_; }
  int GetIndex() const { return index_; }
  int GetPort() const { return port_; }
  int GetTarget() const { return target_; }
  int GetLun() const { return lun_; }
  OsDevice& Os() const { return os_; }

  // Whether the last request reached the device and it answered, be it with an error status (a
  // vanished device, a failed open or a refused request did not answer).
  bool LastRequestAnswered() const { return answered_; }
  // The last Open found the disk in use (mounted, or held by another program) when it tried to
  // open it exclusively: a tolerant open then goes on without the lock, a strict one fails.
  bool InUse() const { return inUse_; }
  // Set by a probe whose commands went unanswered within the probe time-out: the device hangs.
  bool Hung() const { return hung_; }

  void ExecuteScsiRequest(ScsiRequest& request, uint8_t tolerateLockFailure);
  bool ScsiInquiry(uint8_t* buffer56);
  bool ScsiRead10(uint32_t lba, uint32_t sectors, uint8_t* buffer);
  bool ScsiWrite10(uint32_t lba, uint32_t sectors, const uint8_t* buffer);

  bool AtaCommand(uint8_t* data, uint32_t length, AtaRequest& request, bool bounce,
                  uint8_t tolerateLockFailure);
  bool AtaIdentify(uint8_t* buffer512);
  bool AtaReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer, bool useDma);
  bool AtaWriteSectors(uint32_t lba, uint32_t count, const uint8_t* buffer, bool useDma);
  // registersOut: error, count, LBA low, mid, high, device, status.
  bool AtaDownloadMicrocode(uint8_t subcommand, uint16_t offset, uint16_t blocks,
                            const uint8_t* buffer, uint8_t* registersOut7, bool useDma);
  bool SatIdentify(uint8_t* buffer512);
  bool NvmeIdentify(uint8_t* buffer4096);

 private:
  // (implementation details are the device layer's own)
  bool LockVolume();
  void UnlockVolume();
  bool ProbeCommon(bool isVolume);
  bool AtaViaPassThrough16(AtaRequest& request, uint8_t tolerateLockFailure);
  bool AtaViaBridge(AtaRequest& request, uint8_t tolerateLockFailure);
  // The requests themselves; the public entry points add the command trace around them.
  void RunScsiRequest(ScsiRequest& request, uint8_t tolerateLockFailure);
  bool RunAtaCommand(uint8_t* data, uint32_t length, AtaRequest& request, bool bounce,
                     uint8_t tolerateLockFailure);

  OsDevice& os_;
  int port_ = 255;
  int target_ = 0;
  int lun_ = 0;
  uint32_t transportFlags_ = 0;
  uint32_t optionFlags_ = 0;
  OsHandle handle_ = kInvalidHandle;
  std::string path_;
  std::string shortName_;
  int index_ = 0;
  int osMajorVersion_ = 0;
  uint32_t timeout_ = kDefaultTimeoutSeconds;
  bool answered_ = false;
  bool inUse_ = false;
  bool hung_ = false;
  bool timedOut_ = false;
  int lastOsError_ = 0;
  // While an ATA command is traced: its route's SCSI requests are part of it, the last one kept.
  bool inAtaRoute_ = false;
  ScsiRequest lastRouteRequest_;
};

}  // namespace talvo::core
