// TCOMThread: the one worker thread of the program. It owns an open serial port, appends every
// byte received to the raw capture file "UartDataBuff_<port>.bin" (named after the whole device
// name, so /dev/ttyS3 and /dev/ttyUSB3 never share one), and hands the bytes to the window in
// chunks re-read from that file, through a synchronous delivery callback. Once the file refuses
// a write (a full disk) it is renamed "<name>.partial" and the bytes still reach the window from
// memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/serial/serial_port.h"

namespace talvo::core {

// Window message number of the data hand-off, kept for the GUI's dispatch.
constexpr uint32_t WM_COMDATA = 0x400 + 1;

// Largest chunk handed over at once, so that decoding one chunk stays short on the GUI thread.
constexpr uint32_t kComChunkMax = 8192;

// Second parameter of a data message: chunk length in bits 31..16, port number in bits 15..0.
inline uint32_t MakeComDataParam(uint32_t length, uint32_t portNumber) {
  return (length << 16) | (portNumber & 0xFFFF);
}

class TCOMThread : public std::enable_shared_from_this<TCOMThread> {
 public:
  // Called on the reader thread with one chunk (followed in memory by a zero byte) and the
  // message parameter. It must return only once the consumer has taken the chunk: the buffer is
  // reused as soon as it returns (the GUI uses a blocking queued call).
  using DeliverFn = std::function<void(const uint8_t* chunk, uint32_t lParam)>;

  // Created "suspended": nothing runs until OpenPort succeeds. The thread keeps the object alive
  // while it runs, so the owner may drop its reference right after RequestStop (as the page does).
  static std::shared_ptr<TCOMThread> Create(std::unique_ptr<SerialPort> port = nullptr);
  ~TCOMThread();
  TCOMThread(const TCOMThread&) = delete;
  TCOMThread& operator=(const TCOMThread&) = delete;

  // Stop-bit selector: 1 -> one stop bit (code 0), 2 -> two stop bits (code 2), any other value
  // leaves the stored code as it was. Parity code: 0 none, 1 odd, 2 even.
  void Configure(const std::string& portName, uint32_t baudRate, int parity, int dataBits,
                 int stopBitSelector, int portNumber, DeliverFn target);
  // Folder of the raw capture file (the current directory unless set).
  void SetCaptureDirectory(const std::string& dir);
  // Longest wait for data before the stop flag is looked at again (1500 ms).
  void SetWaitTimeoutMs(int ms);

  // Opens and configures the port and starts the thread: 1 on success, 0 on failure (then nothing
  // is left open and the thread never runs).
  int OpenPort();
  void GetPortState(int& state);
  // A stop is seen within one wait for data (or right after the current delivery).
  void RequestStop(bool flag);
  void SetBusy(bool flag);
  void ClosePort();

  // The thread body; runs on the thread OpenPort starts.
  void Execute();

  // For callers that are not the delivery's consumer (CLI, tests): waits at most timeoutMs for
  // the thread body to end; true when it has ended (or never started).
  bool WaitForEnd(int timeoutMs);
  uint32_t LastMessageParam();
  // The raw capture file: "UartDataBuff_<port>.bin" in the capture folder, or the ".partial" name
  // it was given after a failed write.
  std::string CaptureFilePath();

  // Trouble the thread met, for the owner to report: the line hung up (the thread then only waits
  // for the stop), and the first failed write of the capture file ("" when none).
  bool HungUp();
  std::string FileError();

 private:
  explicit TCOMThread(std::unique_ptr<SerialPort> port);
  // Hands over backlog from the capture file while the window is free; false when it is busy.
  bool DeliverBacklog(int file, uint64_t size, uint64_t& delivered, bool all);
  // Stores n bytes just read: into the file while it takes them, else into the memory tail.
  void Keep(int file, const uint8_t* data, size_t n, uint64_t& captured);

  std::unique_ptr<SerialPort> port_;
  std::mutex lock_;  // guards everything below up to the buffers
  std::string portName_;
  uint32_t baudRate_ = 9600;
  int stopBitsCode_ = 0;
  int dataBits_ = 8;
  int portNumber_ = 0;
  int parity_ = 0;
  int state_ = 0;
  DeliverFn target_;
  bool stop_ = false;
  bool busy_ = false;
  uint32_t lastMessageParam_ = 0;
  std::string captureDir_ = ".";
  int waitTimeoutMs_ = 1500;

  bool running_ = false;
  std::condition_variable ended_;
  std::condition_variable stopRequested_;
  bool hungUp_ = false;
  std::string fileError_;
  std::string capturePath_;  // set when the thread starts; renamed after a failed write

  // Bytes received after the capture file failed, not yet handed over (reader thread only).
  std::vector<uint8_t> tail_;

  std::vector<uint8_t> readBuffer_;   // raw reads land here
  std::vector<uint8_t> chunkBuffer_;  // the chunk handed over, plus its zero byte
};

}  // namespace talvo::core
