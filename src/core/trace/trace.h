// The command trace: every transfer the tool makes (SCSI CDB or ATA task file, route, LBA,
// direction, length, what came back, how long it took) and, one level up, every vendor exchange
// with its command block decoded, its steps and its result code, the exchange's transfers nested
// in it.
//
// Recording is off unless a sink is installed with SetActive; the device layer and the vendor
// exchange then only test one pointer. Records are built on the thread that makes the transfers
// (an exchange collects its own transfers in a thread-local slot) and handed whole to the sink,
// which may be read from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/platform/os_device.h"

namespace talvo::core::trace {

// How much of a data phase a record keeps: the first 1 KiB (two sectors: a command reply's header,
// a status sector, a spare area). A DBS makes tens of thousands of exchanges of about ten
// transfers each, so whole data phases would hold the window's memory hostage; Transfer::length
// still tells the full size and the views say when bytes were left out.
constexpr size_t kKeptDataBytes = 1024;

enum class Route : uint8_t { Scsi, AtaDirect, AtaPassThrough16, Bridge, Nvme };
const char* RouteName(Route route);  // "SCSI", "direct ATA", "ATA PASS-THROUGH(16)", ...
bool RouteFromName(const std::string& name, Route& route);

enum class Direction : uint8_t { None, In, Out };
const char* DirectionName(Direction direction);  // "none", "in", "out"

struct Transfer {
  std::string drive;  // the device's short name
  std::string role;   // its step inside an exchange ("key 1", "command", "data", ...); else empty
  Route route = Route::Scsi;
  std::vector<uint8_t> cdb;  // as sent: SCSI and ATA PASS-THROUGH(16) routes
  bool ata = false;          // taskFile, previousTaskFile and ataFlags are set
  uint16_t ataFlags = 0;
  AtaTaskFile taskFile, previousTaskFile;  // as sent
  Direction direction = Direction::None;
  bool hasLba = false;  // lba and sectors are set (sector reads and writes)
  uint64_t lba = 0;
  uint32_t sectors = 0;
  uint32_t length = 0;  // bytes of the data phase
  bool ok = false;
  uint8_t requestStatus = 0;  // SCSI routes: the ASPI request status
  uint8_t scsiStatus = 0;     // SCSI routes: the device's status byte
  std::vector<uint8_t> sense;
  bool registersReturned = false;  // ATA routes: registers holds what the drive returned
  AtaTaskFile registers;           // error, count, LBA, device, status
  int osError = 0;                 // when the OS did not deliver the request
  uint64_t startUs = 0;            // since recording began
  uint64_t durationNs = 0;
  std::vector<uint8_t> data;  // the first kKeptDataBytes of the data phase (in: as returned)
};

struct Exchange {
  // Names the command and lists its parameters from the block. The recording thread only keeps
  // the block and this function; the sink's reader calls it (through Describe) when it takes the
  // record, so the exchange being watched does not pay for the decoding.
  using Describer = void (*)(Exchange&);

  std::string drive;
  uint32_t commandLba = 0;
  std::vector<uint8_t> block;  // the command block as sent (512 bytes)
  std::string command;         // decoded from the block by the command table
  std::vector<std::pair<std::string, std::string>> params;
  Describer describe = nullptr;  // set until the record has been described
  std::string senderName;        // the name its sender gave a block no table entry makes
  int32_t result = 0;
  bool restoreFailed = false;  // the sector under the command LBA could not be put back
  uint64_t startUs = 0;
  uint64_t durationNs = 0;
  std::vector<Transfer> transfers;
};

struct Entry {
  uint64_t seq = 0;  // 1, 2, ... in the order the records were completed
  std::variant<Exchange, Transfer> record;
  const Exchange* AsExchange() const { return std::get_if<Exchange>(&record); }
  const Transfer* AsTransfer() const { return std::get_if<Transfer>(&record); }
  const std::string& Drive() const;
};

// Fills command and params of a recorded exchange whose describing was left to its reader
// (nothing for a transfer or a record already described, such as one read from a file).
void Describe(Entry& entry);

// Where finished records go. Record may be called from any thread; the sink describes the
// records it hands on (Describe) on its reader's side.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Record(Entry&& entry) = 0;
};

// Records kept in memory, taken out in batches by whoever shows them.
class MemorySink : public Sink {
 public:
  void Record(Entry&& entry) override;
  // The records since the last call, oldest first, described.
  std::vector<Entry> TakeNew();

 private:
  std::mutex mutex_;
  std::vector<Entry> pending_;
};

// The installed sink, nullptr when the trace is off.
inline std::atomic<Sink*> gActive{nullptr};
inline Sink* Active() { return gActive.load(std::memory_order_acquire); }
// Installs (or with nullptr removes) the sink; sequence numbers and times start again.
void SetActive(Sink* sink);

// Installs a sink for a scope and puts the previous one back.
class ScopedSink {
 public:
  explicit ScopedSink(Sink* sink) : previous_(Active()) { SetActive(sink); }
  ~ScopedSink() { SetActive(previous_); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink* previous_;
};

// --- what the device layer and the exchange call (only when Active() is set)

uint64_t NowNs();  // steady clock
uint64_t SinceStartUs(uint64_t nowNs);

// A finished transfer: nested in the exchange open on this thread, else a record of its own.
void Commit(Sink& sink, Transfer&& transfer);

// One exchange being recorded on this thread: transfers committed meanwhile nest in it, with the
// role last set by SetRole.
class ExchangeScope {
 public:
  ExchangeScope(Sink& sink, std::string drive, uint32_t commandLba, const uint8_t* block512);
  ~ExchangeScope();  // commits the record (with the result passed to Finish)
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;
  Exchange& Record() { return exchange_; }
  void Finish(int32_t result, bool restoreFailed);

 private:
  Sink& sink_;
  Exchange exchange_;
  uint64_t startNs_;
  Exchange* outer_;
  const char* outerRole_;
};

// Names the step the next transfers of this thread's open exchange belong to. Costs a
// thread-local test when nothing is recorded.
void SetRole(const char* role);

// Keeps the first kKeptDataBytes of `length` bytes.
std::vector<uint8_t> KeptData(const void* data, uint32_t length);

}  // namespace talvo::core::trace
