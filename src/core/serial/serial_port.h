// The serial port as the capture logic needs it: exclusive open, line settings, a wait for received
// data with a time-out, the count of queued bytes and a read. The reader thread runs on any
// implementation of it; Linux has the real one (termios), tests may bring their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvo::core {

// Line settings with the system's codes: parity 0 none, 1 odd, 2 even; stop-bits code 0 = one
// stop bit, 2 = two stop bits. Hardware flow control (CTS/DSR) is always off.
struct SerialLineSettings {
  uint32_t baudRate = 115200;
  int dataBits = 8;
  int parity = 0;
  int stopBitsCode = 0;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device for reading and writing, refusing it when another program holds it.
  virtual bool Open(const std::string& path) = 0;
  // Applies the line settings (raw bytes, no flow control, queue purged); false when the device
  // does not accept them (9 data bits, a baud rate it cannot do, not a serial device).
  virtual bool Configure(const SerialLineSettings& settings) = 0;
  // Discards whatever is queued in both directions.
  virtual void Purge() = 0;
  // Waits at most timeoutMs for received data: 1 data is queued, 0 time-out, -1 error,
  // kWaitHungUp when the line hung up and everything it delivered has been read (a USB adapter
  // pulled, the other end of a pseudo-terminal closed): nothing more will arrive.
  static constexpr int kWaitHungUp = -2;
  virtual int WaitForData(int timeoutMs) = 0;
  // Bytes waiting in the input queue (0 on error).
  virtual size_t QueuedBytes() = 0;
  // Reads at most n bytes without blocking; bytes read, or -1 on failure.
  virtual long Read(uint8_t* buffer, size_t n) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// The real port on Linux: termios, poll, FIONREAD, TIOCEXCL plus an advisory lock (root ignores
// TIOCEXCL, the lock still keeps two captures off one port).
std::unique_ptr<SerialPort> CreateLinuxSerialPort();

// The system's serial devices (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) followed by the extra paths
// the person typed, keeping only those that open now (a port another program holds is left out),
// in a stable order.
std::vector<std::string> ScanComPorts(const std::vector<std::string>& extraPaths = {});

// The number N that the "COM%d" texts use for a port: the trailing decimal number of the device
// name (/dev/ttyUSB3 -> 3, /dev/pts/7 -> 7); -1 when the name does not end in a digit.
int PortNumberFromName(const std::string& path);

// The port's name in capture folder names: the device's file name ("ttyUSB0"); pseudo-terminals,
// whose file name is only a number, become "pts7".
std::string PortDisplayName(const std::string& path);

}  // namespace talvo::core
