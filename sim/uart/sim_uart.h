// The controller's UART as the simulated drive plays it: a binary event stream (a few dozen event
// kinds with 1-, 2- and 4-byte parameters, now and then a few bytes no pattern describes) written
// to the master side of a pseudo-terminal, whose slave side a capture opens like a serial port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace talvo::sim {

// One kind of event: its two leading bytes, the message template, the parameter widths and the
// colour name the pattern file gives it.
struct UartEventKind {
  uint8_t code[2];
  const char* message;
  std::vector<int> widths;
  const char* colour;
};

// Every event the simulated controller prints, in the order of the pattern file.
const std::vector<UartEventKind>& UartEventKinds();

// The pattern file ("LogSetting.dat") that describes these events.
std::string UartLogSetting();

// What the generator put in the stream, in order: an event (kind >= 0 with its parameter values)
// or a run of unknown bytes (kind -1).
struct UartRecord {
  int kind = -1;
  size_t offset = 0;
  size_t length = 0;
  std::vector<uint32_t> values;
};

// Deterministic event stream for a seed.
class UartEventStream {
 public:
  explicit UartEventStream(uint32_t seed, bool unknownBytes = true);
  // Appends the next record's bytes to out (and describes it in record when given).
  void Next(std::vector<uint8_t>& out, UartRecord* record = nullptr);

 private:
  std::mt19937 rng_;
  bool unknownBytes_;
  bool lastUnknown_ = false;
};

// At least minBytes of stream (whole records), with what went into it.
std::vector<uint8_t> GenerateUartStream(uint32_t seed, size_t minBytes,
                                        std::vector<UartRecord>* records = nullptr,
                                        bool unknownBytes = true);

class SimUart {
 public:
  struct Options {
    uint32_t seed = 1;
    uint32_t bytesPerSecond = 11520;  // 115200 baud, 8N1
    bool unknownBytes = true;
    // After this many bytes the line hangs up (the pseudo-terminal's master side closes, as a
    // pulled USB adapter would); 0: never.
    uint64_t hangUpAfterBytes = 0;
  };

  SimUart();
  explicit SimUart(const Options& options);
  ~SimUart();
  SimUart(const SimUart&) = delete;
  SimUart& operator=(const SimUart&) = delete;

  // Opens the pseudo-terminal pair and starts emitting; false when no pair can be had.
  bool Start();
  void Stop();
  // The device path a capture opens (the slave side), empty before Start.
  std::string SlavePath() const;
  uint64_t BytesWritten() const { return written_.load(); }

 private:
  void Run();

  Options options_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<uint64_t> written_{0};
};

}  // namespace talvo::sim
