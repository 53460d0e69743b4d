// The kernel calls the Linux backend makes, behind one small interface: the real one passes them
// to the kernel, tests pass a fake kernel (and a fake sysfs tree) so the bytes the backend builds
// can be checked on machines without SCSI devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::core {

class LinuxKernel {
 public:
  virtual ~LinuxKernel() = default;

  // open(2) / ioctl(2) / close(2): a negative result is -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int Close(int fd) = 0;

  // sysfs: the names in a directory (without "." and ".."), a symlink's target, a file's text.
  virtual bool ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  virtual bool ReadLink(const std::string& path, std::string& target) = 0;
  virtual bool ReadText(const std::string& path, std::string& text) = 0;

  // Raw SCSI and ATA requests need root or CAP_SYS_RAWIO.
  virtual bool IsRoot() = 0;
  virtual bool HasRawIoCapability() = 0;

  virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The running kernel.
class RealLinuxKernel : public LinuxKernel {
 public:
  int Open(const std::string& path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  int Close(int fd) override;
  bool ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  bool ReadLink(const std::string& path, std::string& target) override;
  bool ReadText(const std::string& path, std::string& text) override;
  bool IsRoot() override;
  bool HasRawIoCapability() override;
  void SleepMs(uint32_t milliseconds) override;
};

}  // namespace talvo::core
