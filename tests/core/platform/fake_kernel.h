// A fake Linux kernel for the Linux backend: a sysfs tree in maps, device nodes that open, and an
// ioctl handler per test; every SG_IO header is recorded with the bytes it pointed at.
#pragma once

#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/platform/linux/linux_kernel.h"

namespace talvo::core::testing {

struct SgCall {
  sg_io_hdr_t header{};          // as sent (pointers are not to be followed afterwards)
  std::vector<uint8_t> cdb;      // cmd_len bytes
  std::vector<uint8_t> dataOut;  // what a to-device transfer carried
};

class FakeKernel : public LinuxKernel {
 public:
  std::set<std::string> devices;         // paths that open
  std::map<std::string, int> openErrno;  // paths that fail to open, with errno
  std::map<std::string, std::vector<std::string>> directories;
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> files;
  bool root = false;
  bool rawIo = false;

  // Answers an SG_IO request (the header is the live one: set status, sense, data). Returns the
  // ioctl result (negative errno to fail). Default: good status, no data touched.
  std::function<int(const std::string& path, sg_io_hdr_t&)> onSgIo;
  // Answers any other ioctl. Default: -ENOTTY.
  std::function<int(const std::string& path, unsigned long request, void* argument)> onIoctl;

  std::vector<SgCall> sgCalls;
  std::vector<std::pair<std::string, int>> opens;  // path, flags
  std::vector<int> closed;
  std::vector<uint32_t> sleeps;

  int Open(const std::string& path, int flags) override {
    opens.emplace_back(path, flags);
    if (auto it = openErrno.find(path); it != openErrno.end()) return -it->second;
    if (!devices.count(path)) return -ENOENT;
    const int fd = next_++;
    fds_[fd] = path;
    return fd;
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return -EBADF;
    if (request == SG_IO) {
      auto& header = *static_cast<sg_io_hdr_t*>(argument);
      SgCall call;
      call.header = header;
      auto* cdb = static_cast<const uint8_t*>(header.cmdp);
      call.cdb.assign(cdb, cdb + header.cmd_len);
      if (header.dxfer_direction == SG_DXFER_TO_DEV && header.dxferp) {
        auto* p = static_cast<const uint8_t*>(header.dxferp);
        call.dataOut.assign(p, p + header.dxfer_len);
      }
      sgCalls.push_back(call);
      return onSgIo ? onSgIo(it->second, header) : 0;
    }
    return onIoctl ? onIoctl(it->second, request, argument) : -ENOTTY;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    return fds_.erase(fd) ? 0 : -EBADF;
  }
  bool ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    auto it = directories.find(path);
    if (it == directories.end()) return false;
    names = it->second;
    return true;
  }
  bool ReadLink(const std::string& path, std::string& target) override {
    auto it = links.find(path);
    if (it == links.end()) return false;
    target = it->second;
    return true;
  }
  bool ReadText(const std::string& path, std::string& text) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  }
  bool IsRoot() override { return root; }
  bool HasRawIoCapability() override { return rawIo; }
  void SleepMs(uint32_t ms) override { sleeps.push_back(ms); }

  int OpenFds() const { return static_cast<int>(fds_.size()); }

  // Helpers for the sysfs tree of one disk.
  void AddScsiDisk(const std::string& name, const std::string& hctl, bool usb) {
    devices.insert("/dev/" + name);
    directories["/sys/block"].push_back(name);
    const std::string host = "host" + hctl.substr(0, hctl.find(':'));
    links["/sys/block/" + name] = std::string("../devices/pci0000:00/0000:00:14.0/") +
                                  (usb ? "usb2/2-1/2-1:1.0/" : "ata3/") + host + "/target" +
                                  hctl.substr(0, hctl.rfind(':')) + "/" + hctl + "/block/" + name;
    directories["/sys/block/" + name + "/device/scsi_device"] = {hctl};
  }

 private:
  std::map<int, std::string> fds_;
  int next_ = 3;
};

}  // namespace talvo::core::testing
