// Baud rates that termios has no constant for (the 14400, 28800, 56000, 128000 and 256000 of the
// rate list) go through termios2 and BOTHER. The kernel's termbits header cannot share a unit
// with <termios.h>, hence this file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace talvo::core::detail {

bool SetCustomBaudRate(int fd, uint32_t baudRate) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baudRate;
  tio.c_ospeed = baudRate;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace talvo::core::detail
