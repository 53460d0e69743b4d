/*
 * POSIX file helpers. OutputFile owns a descriptor and keeps the first failure as a message with
 * the path and errno text, so callers can chain Open, Write and Close and read Error once.
 * WriteWholeFile is exactly that chain, and ReadWholeFile reads a regular file of bounded size
 * into a byte vector or string through one shared template.
 */
#include "core/util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/util/format.h"

namespace talvo::core {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Delegates to move assignment, which leaves `other` without a descriptor so that only one object
// closes it.
OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Only the first failure is recorded. errno is read here, so it must still hold the failing call's
// code.
void OutputFile::Fail(const char* what) {
  if (failed_) return;
  failed_ = true;
  error_ = format("%s %s: %s", what, path_.c_str(), std::strerror(errno));
}

// Reopening closes any earlier descriptor and clears the failure. CreateReadable opens read-write,
// Append keeps existing content and the other modes truncate. O_NOFOLLOW makes the open fail when
// the name is a link, as it can be in Append mode, where no link is removed. New files get mode
// 0644.
bool OutputFile::Open(const std::string& path, Mode mode) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  failed_ = false;
  error_.clear();
  path_ = path;
  int flags = (mode == Mode::CreateReadable ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= mode == Mode::Append ? O_APPEND : O_TRUNC;
  if (mode != Mode::Append) {
    // A link at the name is removed, so the open below creates a new file in its place rather
    // than writing wherever the link points.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0) {
      Fail("Cannot replace the link");
      return false;
    }
  }
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    Fail("Cannot create");
    return false;
  }
  struct stat st;
  // Anything but a regular file, such as a FIFO or a device, is closed and refused; EINVAL gives
  // the message an error text.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    Fail("Not a regular file:");
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

// Loops over short writes and retries on EINTR; a write of zero bytes is reported as ENOSPC. After
// a failure every call fails at once.
bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write");
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      Fail("Cannot write");
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return !failed_;
  // The descriptor is cleared before closing, so it is never closed twice even when close fails;
  // an earlier write failure is still reported.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("Cannot write");
  return !failed_;
}

// Empty on success, else the first error of the chain.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
  OutputFile file;
  if (!file.Open(path) || !file.Write(data, size) || !file.Close()) return file.Error();
  return {};
}

namespace {

// The size limit is checked from fstat before allocating. A file that shrinks while it is read
// keeps what was there; growth past the fstat size is not read.
template <typename Buffer>
std::string ReadInto(const std::string& path, size_t maxSize, Buffer& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return format("Cannot open %s: %s", path.c_str(), std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return format("%s is not a regular file", path.c_str());
  }
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    ::close(fd);
    return format("%s is larger than %zu bytes", path.c_str(), maxSize);
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = format("Cannot read %s: %s", path.c_str(), std::strerror(errno));
      ::close(fd);
      out.clear();
      return reason;
    }
    if (n == 0) break;  // the file shrank meanwhile: keep what was there
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return {};
}

}  // namespace

std::string ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& out) {
  return ReadInto(path, maxSize, out);
}

std::string ReadWholeFile(const std::string& path, size_t maxSize, std::string& out) {
  return ReadInto(path, maxSize, out);
}

}  // namespace talvo::core
