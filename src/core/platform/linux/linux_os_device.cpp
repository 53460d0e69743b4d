#include "core/platform/linux/linux_os_device.h"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/ata_sense.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr uint32_t kBusTypeScsi = 1;
constexpr uint32_t kBusTypeSata = 11;
constexpr uint32_t kBusTypeNvme = 17;

// Host status DID_TIME_OUT, driver status DRIVER_TIMEOUT: the kernel gave up waiting.
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kDriverTimeOut = 0x06;

std::string RootFromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string root = value != nullptr && *value != 0 ? value : fallback;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

uint32_t MillisecondsOf(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  return ms > UINT_MAX ? UINT_MAX : static_cast<uint32_t>(ms);
}

bool IsWholeScsiDisk(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "sd") != 0) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

LinuxOsDevice::LinuxOsDevice()
    : ownedKernel_(std::make_unique<RealLinuxKernel>()), kernel_(*ownedKernel_) {
  SetRootsFromEnvironment();
}

LinuxOsDevice::LinuxOsDevice(LinuxKernel& kernel) : kernel_(kernel) { SetRootsFromEnvironment(); }

void LinuxOsDevice::SetRootsFromEnvironment() {
  sysRoot_ = RootFromEnvironment(kSysRootVariable, "/sys");
  devRoot_ = RootFromEnvironment(kDevRootVariable, "/dev");
}

std::string LinuxOsDevice::SysBlock() const { return sysRoot_ + "/block"; }

LinuxOsDevice::~LinuxOsDevice() {
  for (const auto& [handle, path] : openPaths_) kernel_.Close(handle);
}

int LinuxOsDevice::MapErrno(int error) {
  if (error == 0) return kOsErrorNone;
  return error == EINVAL ? kOsErrorInvalidParameter : kOsErrorGeneric;
}

// ---------------------------------------------------------------- names

// sda..sdz come before sdaa..: the kernel's own naming order, which is the order the disks were
// found in.
std::vector<std::string> LinuxOsDevice::WholeDisks() const {
  std::vector<std::string> names, disks;
  if (!kernel_.ListDirectory(SysBlock(), names)) return disks;
  for (auto& name : names) {
    if (IsWholeScsiDisk(name)) disks.push_back(name);
  }
  std::sort(disks.begin(), disks.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return disks;
}

std::string LinuxOsDevice::PhysicalDrivePath(int number) const {
  auto disks = WholeDisks();
  if (number < 0 || number >= static_cast<int>(disks.size())) return {};
  return devRoot_ + "/" + disks[number];
}

std::string LinuxOsDevice::PhysicalDriveShortName(int number) const {
  auto disks = WholeDisks();
  if (number < 0 || number >= static_cast<int>(disks.size())) return {};
  return disks[number];
}

// No drive letters on Linux: a volume path names nothing, so opening one fails.
std::string LinuxOsDevice::VolumePath(char) const { return {}; }
std::string LinuxOsDevice::VolumeShortName(char letter) const { return format("%c:", letter); }

// Linux numbers SCSI hosts and NVMe controllers separately, while the enumeration walks one port
// space. NVMe controller N therefore takes port (highest SCSI host + 1 + N): no SCSI disk's port
// ever names an NVMe controller, and every controller gets a port of its own.
int LinuxOsDevice::FirstNvmePort() const {
  std::vector<std::string> hosts;
  int highest = -1;
  if (kernel_.ListDirectory(sysRoot_ + "/class/scsi_host", hosts)) {
    for (const auto& name : hosts) {
      int number = -1;
      char tail;
      if (std::sscanf(name.c_str(), "host%d%c", &number, &tail) == 1 && number > highest) {
        highest = number;
      }
    }
  }
  return highest + 1;
}

std::string LinuxOsDevice::ScsiPortPath(int port) const {
  const int controller = port - FirstNvmePort();
  if (port < 0 || controller < 0) return {};
  return format("%s/nvme%d", devRoot_.c_str(), controller);
}

std::string LinuxOsDevice::ScsiPortShortName(int port) const {
  const int controller = port - FirstNvmePort();
  return controller < 0 ? format("SCSI %d:", port) : format("nvme%d", controller);
}

// ---------------------------------------------------------------- handles

// Read-only: with CAP_SYS_RAWIO the kernel lets every SCSI/ATA command through a read-only
// handle, and closing one raises no udev change event (a close after a read/write open makes udev
// probe the disk, and its reads would land between the transfers of the next exchange).
// O_NONBLOCK: a removable disk without medium still opens, so it can be asked who it is.
OsHandle LinuxOsDevice::OpenWith(const std::string& path, int extraFlags, bool* inUse) {
  if (inUse) *inUse = false;
  if (path.empty()) return kInvalidHandle;
  const int fd = kernel_.Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    if (inUse) *inUse = fd == -EBUSY;
    return kInvalidHandle;
  }
  openPaths_[fd] = path;
  return fd;
}

OsHandle LinuxOsDevice::Open(const std::string& path) { return OpenWith(path, 0, nullptr); }

// O_EXCL on a block device fails with EBUSY while it is mounted or held open exclusively.
OsHandle LinuxOsDevice::OpenExclusive(const std::string& path, bool& inUse) {
  return OpenWith(path, O_EXCL, &inUse);
}

void LinuxOsDevice::Close(OsHandle handle) {
  auto it = openPaths_.find(handle);
  if (it == openPaths_.end()) return;
  kernel_.Close(handle);
  openPaths_.erase(it);
}

std::string LinuxOsDevice::DiskNameOf(OsHandle handle) const {
  auto it = openPaths_.find(handle);
  if (it == openPaths_.end()) return {};
  const std::string& path = it->second;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------- requests

PassThroughResult LinuxOsDevice::SendSgIo(OsHandle handle, const uint8_t* cdb, uint8_t cdbLength,
                                          DataDirection direction, void* buffer, uint32_t length,
                                          uint32_t timeoutSeconds, uint8_t senseLength,
                                          uint8_t& scsiStatus, uint8_t* sense32,
                                          uint32_t& residual) {
  PassThroughResult result;
  residual = 0;
  if (cdbLength == 0 || cdbLength > 16 || (direction != DataDirection::None && length && !buffer)) {
    result.osError = kOsErrorInvalidParameter;
    return result;
  }
  uint8_t cdbCopy[16] = {};
  std::memcpy(cdbCopy, cdb, cdbLength);
  uint8_t sense[32] = {};

  sg_io_hdr_t header{};
  header.interface_id = 'S';
  switch (direction) {
    case DataDirection::In:
      header.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case DataDirection::Out:
      header.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case DataDirection::None:
      header.dxfer_direction = SG_DXFER_NONE;
      length = 0;
      buffer = nullptr;
      break;
  }
  if (length == 0) header.dxfer_direction = SG_DXFER_NONE;
  header.cmd_len = cdbLength;
  header.mx_sb_len = senseLength > sizeof sense ? sizeof sense : senseLength;
  header.dxfer_len = length;
  header.dxferp = buffer;
  header.cmdp = cdbCopy;
  header.sbp = sense;
  header.timeout = MillisecondsOf(timeoutSeconds);

  const int rc = kernel_.Ioctl(handle, SG_IO, &header);
  if (rc < 0) {
    result.osError = MapErrno(-rc);
    return result;
  }
  // The host adapter or the driver failing (no connection, time-out, reset) means the request
  // never got an answer from the device: a transport failure, not a device status. A driver
  // status of "sense available" alone is the normal companion of a check condition.
  if (header.host_status != 0 || (header.driver_status & 0x07) != 0) {
    const bool timedOut =
        header.host_status == kHostTimeOut || (header.driver_status & 0x07) == kDriverTimeOut;
    result.osError = timedOut ? kOsErrorTimeout : kOsErrorGeneric;
    return result;
  }
  scsiStatus = header.status;
  std::memset(sense32, 0, 32);
  const size_t written = std::min<size_t>(header.sb_len_wr, header.mx_sb_len);
  std::memcpy(sense32, sense, written);
  residual = header.dxfer_direction == SG_DXFER_FROM_DEV && header.resid > 0
                 ? static_cast<uint32_t>(header.resid)
                 : 0;
  result.ok = true;
  return result;
}

PassThroughResult LinuxOsDevice::ScsiPassThrough(OsHandle handle, ScsiPassThroughRequest& request) {
  if (!openPaths_.count(handle)) return {false, kOsErrorInvalidParameter};
  return SendSgIo(handle, request.cdb, request.cdbLength, request.direction, request.buffer,
                  request.length, request.timeoutSeconds, request.senseLength, request.scsiStatus,
                  request.sense, request.residual);
}

bool LinuxOsDevice::ParseAtaRegisters(const uint8_t* sense, size_t length, AtaTaskFile& registers) {
  return ParseAtaSenseRegisters(sense, length, registers);
}

PassThroughResult LinuxOsDevice::AtaPassThrough(OsHandle handle, AtaPassThroughRequest& request) {
  if (!openPaths_.count(handle)) return {false, kOsErrorInvalidParameter};
  const bool in = request.ataFlags & kAtaFlagsDataIn;
  const bool out = request.ataFlags & kAtaFlagsDataOut;
  const bool dma = request.ataFlags & kAtaFlagsUseDma;
  const bool extended = request.ataFlags & kAtaFlags48BitCommand;
  const uint32_t length = (in || out) ? request.dataTransferLength : 0;

  // ATA PASS-THROUGH(16). Protocol: 3 non-data, 4 PIO in, 5 PIO out, 6 DMA. Byte 2 always asks
  // for the registers back (CK_COND) and, with data, counts the transfer in sectors of the count
  // register.
  uint8_t cdb[16] = {};
  uint8_t protocol = 3;
  if (in || out) protocol = dma ? 6 : (in ? 4 : 5);
  cdb[0] = 0x85;
  cdb[1] = static_cast<uint8_t>((protocol << 1) | (extended ? 1 : 0));
  cdb[2] = in ? 0x2E : out ? 0x26 : 0x20;
  if (extended) {
    cdb[3] = request.previousTaskFile.features;
    cdb[5] = request.previousTaskFile.count;
    cdb[7] = request.previousTaskFile.lbaLow;
    cdb[9] = request.previousTaskFile.lbaMid;
    cdb[11] = request.previousTaskFile.lbaHigh;
  }
  cdb[4] = request.currentTaskFile.features;
  cdb[6] = request.currentTaskFile.count;
  cdb[8] = request.currentTaskFile.lbaLow;
  cdb[10] = request.currentTaskFile.lbaMid;
  cdb[12] = request.currentTaskFile.lbaHigh;
  cdb[13] = request.currentTaskFile.device;
  cdb[14] = request.currentTaskFile.command;

  uint8_t scsiStatus = 0;
  uint8_t sense[32] = {};
  uint32_t residual = 0;
  request.registersReturned = false;
  PassThroughResult result =
      SendSgIo(handle, cdb, 16,
               in    ? DataDirection::In
               : out ? DataDirection::Out
                     : DataDirection::None,
               request.dataBuffer, length, request.timeoutSeconds, 32, scsiStatus, sense, residual);
  // Whatever comes back below, the request's own registers are never handed back as the drive's.
  request.currentTaskFile = AtaTaskFile{};
  if (!result.ok) return result;

  AtaTaskFile registers;
  if (scsiStatus == 2 && ParseAtaRegisters(sense, sizeof sense, registers)) {
    // The drive answered, an ATA error (ERR, DF) included: delivered, with its registers; the
    // caller judges the status.
    request.currentTaskFile = registers;
    request.registersReturned = true;
    if (residual != 0 && !(registers.command & 0x21)) {
      // Fewer bytes than asked came back: the data is not all there.
      result.ok = false;
      result.osError = kOsErrorGeneric;
    }
    return result;
  }
  if (scsiStatus == 0 && residual == 0) {
    // Good status without sense: the command completed, and no registers came back.
    return result;
  }
  // A device that does not know ATA PASS-THROUGH (a plain SCSI disk) lands here too, as does a
  // data-in that came back short.
  result.ok = false;
  result.osError = kOsErrorGeneric;
  return result;
}

bool LinuxOsDevice::NvmeIdentifyController(OsHandle handle, uint8_t* buffer4096,
                                           uint32_t timeoutSeconds) {
  if (!openPaths_.count(handle) || !buffer4096) return false;
  nvme_admin_cmd command{};
  command.opcode = 0x06;  // Identify
  command.nsid = 0;
  command.addr = reinterpret_cast<uintptr_t>(buffer4096);
  command.data_len = 4096;
  command.cdw10 = 1;  // CNS 1: the controller
  command.timeout_ms = MillisecondsOf(timeoutSeconds);
  // A positive result is an NVMe status: the controller refused.
  return kernel_.Ioctl(handle, NVME_IOCTL_ADMIN_CMD, &command) == 0;
}

// ---------------------------------------------------------------- properties

bool LinuxOsDevice::QueryBusType(OsHandle handle, uint32_t& busType) {
  auto it = openPaths_.find(handle);
  if (it == openPaths_.end()) return false;
  const std::string name = DiskNameOf(handle);
  if (name.compare(0, 4, "nvme") == 0) {
    busType = kBusTypeNvme;
    return true;
  }
  // /sys/block/sdX links to the device's place in the device tree, which names the bus.
  std::string target;
  if (!kernel_.ReadLink(format("%s/%s", SysBlock().c_str(), name.c_str()), target)) return false;
  if (target.find("/usb") != std::string::npos) {
    busType = kBusTypeUsb;
  } else if (target.find("/ata") != std::string::npos) {
    busType = kBusTypeSata;
  } else {
    busType = kBusTypeScsi;
  }
  return true;
}

bool LinuxOsDevice::GetScsiAddress(OsHandle handle, int& port, int& pathId, int& target, int& lun) {
  if (!openPaths_.count(handle)) return false;
  sg_scsi_id id{};
  if (kernel_.Ioctl(handle, SG_GET_SCSI_ID, &id) >= 0) {
    port = id.host_no;
    pathId = id.channel;
    target = id.scsi_id;
    lun = id.lun;
    return true;
  }
  // Disk devices (as opposed to sg devices) answer in sysfs: device/scsi_device/H:C:T:L.
  std::vector<std::string> names;
  const std::string name = DiskNameOf(handle);
  if (!kernel_.ListDirectory(format("%s/%s/device/scsi_device", SysBlock().c_str(), name.c_str()),
                             names)) {
    return false;
  }
  for (const auto& entry : names) {
    int h, c, t, l;
    char tail;
    if (std::sscanf(entry.c_str(), "%d:%d:%d:%d%c", &h, &c, &t, &l, &tail) == 4) {
      port = h;
      pathId = c;
      target = t;
      lun = l;
      return true;
    }
  }
  return false;
}

bool LinuxOsDevice::GetVolumeDiskNumber(OsHandle, int&) { return false; }
bool LinuxOsDevice::LockVolume(OsHandle) { return false; }
bool LinuxOsDevice::DismountVolume(OsHandle) { return false; }
bool LinuxOsDevice::UnlockVolume(OsHandle) { return false; }
bool LinuxOsDevice::IsVolumeMounted(OsHandle) { return false; }

// ---------------------------------------------------------------- the system

bool LinuxOsDevice::ListDisks(std::vector<int>& diskNumbers) {
  diskNumbers.clear();
  std::vector<std::string> names;
  if (!kernel_.ListDirectory(SysBlock(), names)) return false;
  const int count = static_cast<int>(WholeDisks().size());
  for (int i = 0; i < count; ++i) diskNumbers.push_back(i);
  return true;
}

uint32_t LinuxOsDevice::LogicalDriveMask() { return 0; }

// Modern semantics: the lock rules of the newer systems apply (moot here without volumes).
int LinuxOsDevice::OsMajorVersion() const { return 6; }

// Raw device access on Linux is a matter of root or CAP_SYS_RAWIO; nothing is enabled here, the
// answer says whether the process has it.
bool LinuxOsDevice::EnablePrivilege(const std::string&) {
  return kernel_.IsRoot() || kernel_.HasRawIoCapability();
}

void LinuxOsDevice::SleepMs(uint32_t milliseconds) { kernel_.SleepMs(milliseconds); }

}  // namespace talvo::core
