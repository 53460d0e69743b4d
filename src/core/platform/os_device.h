// The operating-system device layer: everything the device classes need from the OS, as one small
// interface. The Linux backend (platform/linux) talks to the kernel; the simulated platform (sim/)
// plays disks, volumes and drives in memory. Above this line nothing knows which one it runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::core {

using OsHandle = int;
constexpr OsHandle kInvalidHandle = -1;

// OS error numbers the logic tells apart (Windows numbering, which the status mapping relies on).
constexpr int kOsErrorNone = 0;
constexpr int kOsErrorInvalidParameter = 87;
constexpr int kOsErrorGeneric = 31;    // "a device attached to the system is not functioning"
constexpr int kOsErrorTimeout = 1460;  // the device did not answer within the request's time-out

enum class DataDirection : uint8_t { None, In, Out };

// One SCSI request as the pass-through carries it.
struct ScsiPassThroughRequest {
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  uint8_t pathId = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  DataDirection direction = DataDirection::None;
  void* buffer = nullptr;
  uint32_t length = 0;  // bytes
  uint32_t timeoutSeconds = 0;
  uint8_t senseLength = 32;  // bytes asked for
  // Filled by the call when it succeeds (transport reached the device):
  uint8_t scsiStatus = 0;  // 0 good, 2 check condition, ...
  uint8_t sense[32] = {};  // sense bytes as the device returned them (descriptor or fixed)
  uint32_t residual = 0;   // bytes of a data-in the device did not return
};

// The ATA task-file record (the shape of the OS's ATA pass-through record).
struct AtaTaskFile {
  uint8_t features = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, command = 0,
          reserved = 0;
};

// AtaFlags bits.
constexpr uint16_t kAtaFlagsDrdyRequired = 0x01;
constexpr uint16_t kAtaFlagsDataIn = 0x02;
constexpr uint16_t kAtaFlagsDataOut = 0x04;
constexpr uint16_t kAtaFlags48BitCommand = 0x08;
constexpr uint16_t kAtaFlagsUseDma = 0x10;
constexpr uint16_t kAtaFlagsNoMultiple = 0x20;

struct AtaPassThroughRequest {
  uint16_t length = 40;
  uint16_t ataFlags = 0;
  uint32_t dataTransferLength = 0;
  uint32_t timeoutSeconds = 0;
  void* dataBuffer = nullptr;
  AtaTaskFile previousTaskFile;  // 48-bit high bytes
  AtaTaskFile currentTaskFile;   // in: features..command; out: error, count, LBA, device, status
  // Set by the route when the drive's registers came back in currentTaskFile; false means the
  // route had none to return (currentTaskFile is then cleared, never the request's echo).
  bool registersReturned = false;
};

constexpr uint32_t kBusTypeUsb = 7;

struct PassThroughResult {
  bool ok = false;  // the OS delivered the request (not: the device liked it)
  int osError = 0;  // when !ok; kOsErrorInvalidParameter (87) is told apart by the callers
};

class OsDevice {
 public:
  virtual ~OsDevice() = default;

  // --- names: the platform decides what a disk, volume and SCSI port are called
  virtual std::string PhysicalDrivePath(int number) const = 0;
  virtual std::string PhysicalDriveShortName(int number) const = 0;
  virtual std::string VolumePath(char letter) const = 0;  // letter is lower case
  virtual std::string VolumeShortName(char letter) const = 0;
  virtual std::string ScsiPortPath(int port) const = 0;
  virtual std::string ScsiPortShortName(int port) const = 0;

  // --- handles. Open is shared, existing only, and allows every request the process has the
  // right to send. Failure: kInvalidHandle.
  virtual OsHandle Open(const std::string& path) = 0;
  // Open that fails while anything else uses the disk (mounted, held open exclusively); inUse
  // tells that reason apart. Platforms without such an open take the ordinary one.
  virtual OsHandle OpenExclusive(const std::string& path, bool& inUse) {
    inUse = false;
    return Open(path);
  }
  virtual void Close(OsHandle handle) = 0;

  // --- requests on an open handle
  virtual PassThroughResult ScsiPassThrough(OsHandle handle, ScsiPassThroughRequest& request) = 0;
  // The direct ATA route; on return currentTaskFile holds the returned registers.
  virtual PassThroughResult AtaPassThrough(OsHandle handle, AtaPassThroughRequest& request) = 0;
  // Identify Controller (CNS 1) through the NVMe admin queue of the handle's controller.
  virtual bool NvmeIdentifyController(OsHandle handle, uint8_t* buffer4096,
                                      uint32_t timeoutSeconds) = 0;

  // --- properties of an open handle
  virtual bool QueryBusType(OsHandle handle, uint32_t& busType) = 0;
  virtual bool GetScsiAddress(OsHandle handle, int& port, int& pathId, int& target, int& lun) = 0;
  virtual bool GetVolumeDiskNumber(OsHandle handle, int& diskNumber) = 0;  // first extent

  // --- volumes (only platforms with drive letters have any)
  virtual bool LockVolume(OsHandle handle) = 0;
  virtual bool DismountVolume(OsHandle handle) = 0;
  virtual bool UnlockVolume(OsHandle handle) = 0;
  virtual bool IsVolumeMounted(OsHandle handle) = 0;

  // --- the system
  // Present disk devices, each with its disk number (-1 when the number could not be read).
  // nullopt-like failure of the whole query is reported by returning false.
  virtual bool ListDisks(std::vector<int>& diskNumbers) = 0;
  virtual uint32_t LogicalDriveMask() = 0;  // bit 0 = a:, bit 2 = c:, ...
  virtual int OsMajorVersion() const = 0;
  virtual bool EnablePrivilege(const std::string& name) = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

}  // namespace talvo::core
