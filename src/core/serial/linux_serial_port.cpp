#include "core/serial/linux_serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace talvo::core {

namespace detail {
bool SetCustomBaudRate(int fd, uint32_t baudRate);
}

namespace {

speed_t StandardSpeed(uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return B0;
  }
}

// Rates of the page's list that termios has no constant for; any other rate is refused, as the
// port driver on the original platform refuses a rate it cannot do.
bool IsListedCustomRate(uint32_t baud) {
  return baud == 14400 || baud == 28800 || baud == 56000 || baud == 128000 || baud == 256000;
}

class LinuxSerialPort : public SerialPort {
 public:
  ~LinuxSerialPort() override { Close(); }

  bool Open(const std::string& path) override {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Exclusive use: the advisory lock keeps out every program that honours it (root included),
    // TIOCEXCL keeps out later opens by ordinary users.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !::isatty(fd)) {
      ::close(fd);
      return false;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    return true;
  }

  bool Configure(const SerialLineSettings& s) override {
    if (fd_ < 0) return false;
    struct termios tio;
    if (::tcgetattr(fd_, &tio) != 0) return false;
    bool custom = false;
    if (!BuildLineSettings(s, tio, custom)) return false;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
    if (custom && !detail::SetCustomBaudRate(fd_, s.baudRate)) return false;
    return true;
  }

  void Purge() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
  }

  int WaitForData(int timeoutMs) override {
    if (fd_ < 0) return -1;
    struct pollfd p = {fd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) return 0;
    const bool hungUp = p.revents & (POLLHUP | POLLERR | POLLNVAL);
    // After a hang-up poll keeps reporting POLLIN while FIONREAD fails: only bytes really queued
    // count as data, and the rest is the hang-up (a reader that took it for data would spin).
    if (!hungUp) return (p.revents & POLLIN) ? 1 : 0;
    int queued = 0;
    if ((p.revents & POLLIN) && ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) return 1;
    return kWaitHungUp;
  }

  size_t QueuedBytes() override {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }

  long Read(uint8_t* buffer, size_t n) override {
    if (fd_ < 0) return -1;
    ssize_t r;
    do {
      r = ::read(fd_, buffer, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno == EAGAIN ? 0 : -1;
    return static_cast<long>(r);
  }

  void Close() override {
    if (fd_ >= 0) {
      ::ioctl(fd_, TIOCNXCL);
      ::close(fd_);  // also drops the advisory lock
      fd_ = -1;
    }
  }

  bool IsOpen() const override { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Natural order: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      unsigned long long x = std::stoull(a.substr(i, std::min<size_t>(ie - i, 18)));
      unsigned long long y = std::stoull(b.substr(j, std::min<size_t>(je - j, 18)));
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

bool BuildLineSettings(const SerialLineSettings& s, struct termios& tio, bool& customBaud) {
  tcflag_t size;
  switch (s.dataBits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;  // 9 data bits: no such character size here either
  }
  if (s.parity < 0 || s.parity > 2) return false;
  if (s.stopBitsCode != 0 && s.stopBitsCode != 2) return false;
  speed_t speed = StandardSpeed(s.baudRate);
  customBaud = speed == B0;
  if (customBaud && !IsListedCustomRate(s.baudRate)) return false;

  // The event stream is binary: no line editing, echo or character translation (the port on
  // the original platform is always in binary mode).
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= size | CLOCAL | CREAD;
  if (s.parity == 1) tio.c_cflag |= PARENB | PARODD;
  if (s.parity == 2) tio.c_cflag |= PARENB;
  if (s.stopBitsCode == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (!customBaud) {
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
  }
  return true;
}

std::unique_ptr<SerialPort> CreateLinuxSerialPort() { return std::make_unique<LinuxSerialPort>(); }

std::vector<std::string> ScanComPorts(const std::vector<std::string>& extraPaths) {
  std::vector<std::string> candidates;
  if (DIR* dir = ::opendir("/dev")) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        size_t len = std::strlen(prefix);
        if (name.size() > len && name.compare(0, len, prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(name[len]))) {
          candidates.push_back("/dev/" + name);
          break;
        }
      }
    }
    ::closedir(dir);
  }
  std::sort(candidates.begin(), candidates.end(), NaturalLess);
  for (const auto& p : extraPaths) {
    if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) {
      candidates.push_back(p);
    }
  }
  // A port is listed when it opens exactly as the reader would open it (a legacy ttyS with no
  // UART behind it fails to open, so does a port another capture holds).
  std::vector<std::string> ports;
  LinuxSerialPort probe;
  for (const auto& p : candidates) {
    if (probe.Open(p)) {
      ports.push_back(p);
      probe.Close();
    }
  }
  return ports;
}

int PortNumberFromName(const std::string& path) {
  size_t end = path.size();
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(path[begin - 1]))) --begin;
  if (begin == end) return -1;
  std::string digits = path.substr(begin, std::min<size_t>(end - begin, 9));
  return std::stoi(digits);
}

std::string PortDisplayName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  bool allDigits = !base.empty() && std::all_of(base.begin(), base.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  if (allDigits && slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    size_t s2 = parent.find_last_of('/');
    return (s2 == std::string::npos ? parent : parent.substr(s2 + 1)) + base;
  }
  return base;
}

}  // namespace talvo::core
