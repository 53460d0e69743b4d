/*
 * Thin wrappers over Linux system calls for opening, ioctl, closing, directory listing, symlink
 * and text reads, privilege checks and sleeping. Open and Ioctl retry while interrupted by a
 * signal (EINTR). The int-returning calls report failure as a negative errno instead of leaving it
 * in errno.
 */
#include "core/platform/linux/linux_kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace talvo::core {

int RealLinuxKernel::Open(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  // A negative result is -errno, so callers can tell failures from valid descriptors without
  // reading errno.
  return fd < 0 ? -errno : fd;
}

int RealLinuxKernel::Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -errno : result;
}

// Not retried on EINTR; any failure returns -errno once.
int RealLinuxKernel::Close(int fd) { return ::close(fd) < 0 ? -errno : 0; }

bool RealLinuxKernel::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // The "." and ".." entries are dropped, so names holds only real entries.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool RealLinuxKernel::ReadLink(const std::string& path, std::string& target) {
  char buffer[4096];
  // readlink does not terminate the text, so the target is taken by the returned length. A longer
  // target comes back truncated.
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

bool RealLinuxKernel::ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream out;
  // Copies the whole file through its stream buffer.
  out << in.rdbuf();
  text = out.str();
  return true;
}

bool RealLinuxKernel::IsRoot() { return ::geteuid() == 0; }

bool RealLinuxKernel::HasRawIoCapability() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  // Pid 0 asks about the calling process.
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Only the effective set counts, so a capability that is permitted but not raised reads as
  // false.
  return data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO);
}

void RealLinuxKernel::SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace talvo::core
