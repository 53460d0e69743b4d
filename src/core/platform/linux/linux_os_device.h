// The Linux backend of the OS device layer.
//
// Disks are the whole SCSI disks /dev/sd* (libata SATA disks, USB and SAS disks alike), numbered
// 0..n-1 in /sys/block name order; their short names are the kernel's ("sdb"). SCSI requests go
// through SG_IO; the direct ATA route is SG_IO carrying an ATA PASS-THROUGH(16) CDB, which is how
// Linux hands ATA commands to libata disks. The "SCSI port" N of the NVMe identify is the NVMe
// controller /dev/nvme<N>. Linux has no drive letters, so there are no volumes here.
//
// Linux keeps SCSI host numbers and NVMe controller numbers apart, while the enumeration walks one
// port space: NVMe controller N is given port (highest SCSI host number + 1 + N), so an sd disk's
// port never names an NVMe controller.
//
// Raw access (SG_IO with arbitrary CDBs, NVMe admin commands) needs root or CAP_SYS_RAWIO; without
// it the opens or requests fail and enumeration simply finds nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/linux/linux_kernel.h"
#include "core/platform/os_device.h"

namespace talvo::core {

class LinuxOsDevice : public OsDevice {
 public:
  // Environment variables naming the sysfs and /dev roots (tests point them at a tree of their
  // own); unset, the backend uses /sys and /dev.
  static constexpr const char* kSysRootVariable = "TALVO_SYSFS_ROOT";
  static constexpr const char* kDevRootVariable = "TALVO_DEV_ROOT";

  LinuxOsDevice();                              // the running kernel
  explicit LinuxOsDevice(LinuxKernel& kernel);  // e.g. a fake kernel in tests
  ~LinuxOsDevice() override;

  std::string PhysicalDrivePath(int number) const override;
  std::string PhysicalDriveShortName(int number) const override;
  std::string VolumePath(char letter) const override;
  std::string VolumeShortName(char letter) const override;
  std::string ScsiPortPath(int port) const override;
  std::string ScsiPortShortName(int port) const override;

  OsHandle Open(const std::string& path) override;
  OsHandle OpenExclusive(const std::string& path, bool& inUse) override;
  void Close(OsHandle handle) override;

  PassThroughResult ScsiPassThrough(OsHandle handle, ScsiPassThroughRequest& request) override;
  PassThroughResult AtaPassThrough(OsHandle handle, AtaPassThroughRequest& request) override;
  bool NvmeIdentifyController(OsHandle handle, uint8_t* buffer4096,
                              uint32_t timeoutSeconds) override;

  bool QueryBusType(OsHandle handle, uint32_t& busType) override;
  bool GetScsiAddress(OsHandle handle, int& port, int& pathId, int& target, int& lun) override;
  bool GetVolumeDiskNumber(OsHandle handle, int& diskNumber) override;

  bool LockVolume(OsHandle handle) override;
  bool DismountVolume(OsHandle handle) override;
  bool UnlockVolume(OsHandle handle) override;
  bool IsVolumeMounted(OsHandle handle) override;

  bool ListDisks(std::vector<int>& diskNumbers) override;
  uint32_t LogicalDriveMask() override;
  int OsMajorVersion() const override;
  bool EnablePrivilege(const std::string& name) override;
  void SleepMs(uint32_t milliseconds) override;

  // errno -> the OS error numbers the device layer tells apart.
  static int MapErrno(int error);

  // Returned ATA registers from sense data: the ATA status return descriptor of descriptor-format
  // sense, or the ATA pass-through information of fixed-format sense. False when neither is there.
  static bool ParseAtaRegisters(const uint8_t* sense, size_t length, AtaTaskFile& registers);

 private:
  void SetRootsFromEnvironment();
  std::string SysBlock() const;
  OsHandle OpenWith(const std::string& path, int extraFlags, bool* inUse);
  std::vector<std::string> WholeDisks() const;
  int FirstNvmePort() const;
  std::string DiskNameOf(OsHandle handle) const;
  PassThroughResult SendSgIo(OsHandle handle, const uint8_t* cdb, uint8_t cdbLength,
                             DataDirection direction, void* buffer, uint32_t length,
                             uint32_t timeoutSeconds, uint8_t senseLength, uint8_t& scsiStatus,
                             uint8_t* sense32, uint32_t& residual);

  std::unique_ptr<LinuxKernel> ownedKernel_;
  LinuxKernel& kernel_;
  std::map<OsHandle, std::string> openPaths_;
  std::string sysRoot_ = "/sys";
  std::string devRoot_ = "/dev";
};

}  // namespace talvo::core
