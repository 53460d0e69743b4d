/*
 * Builds trace records and routes them to the installed sink. While an ExchangeScope lives it is
 * this thread's open exchange: Commit appends transfers to it instead of the sink, tagged with the
 * role from SetRole. Its destructor puts back the enclosing scope and records the exchange itself.
 * Sequence numbers follow completion order, so an inner exchange gets a smaller number than the
 * outer one holding it. SetActive restarts numbering and the clock before publishing the sink.
 */
#include "core/trace/trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace talvo::core::trace {

namespace {

// Shared by every thread; relaxed ordering is enough because only uniqueness and order of
// completion matter.
std::atomic<uint64_t> gSeq{0};
std::atomic<uint64_t> gStartNs{0};

// Thread-local, so exchanges running on different threads never collect each other's transfers.
thread_local Exchange* tOpen = nullptr;
thread_local const char* tRole = nullptr;

// Returns the incremented value: the first record after SetActive gets 1.
uint64_t NextSeq() { return gSeq.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

const char* RouteName(Route route) {
  switch (route) {
    case Route::Scsi:
      return "SCSI";
    case Route::AtaDirect:
      return "direct ATA";
    case Route::AtaPassThrough16:
      return "ATA PASS-THROUGH(16)";
    case Route::Bridge:
      return "bridge";
    case Route::Nvme:
      return "NVMe";
  }
  // Reached only for a value outside the enum.
  return "SCSI";
}

bool RouteFromName(const std::string& name, Route& route) {
  for (Route r :
       {Route::Scsi, Route::AtaDirect, Route::AtaPassThrough16, Route::Bridge, Route::Nvme}) {
    if (name == RouteName(r)) {
      route = r;
      return true;
    }
  }
  return false;
}

const char* DirectionName(Direction direction) {
  switch (direction) {
    case Direction::In:
      return "in";
    case Direction::Out:
      return "out";
    case Direction::None:
      break;
  }
  return "none";
}

const std::string& Entry::Drive() const {
  if (const Exchange* e = AsExchange()) return e->drive;
  return std::get<Transfer>(record).drive;
}

void MemorySink::Record(Entry&& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(entry));
}

std::vector<Entry> MemorySink::TakeNew() {
  std::vector<Entry> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock and describing after it keeps threads calling Record from waiting on
    // the decoding.
    out.swap(pending_);
  }
  for (Entry& entry : out) Describe(entry);
  return out;
}

void Describe(Entry& entry) {
  Exchange* e = std::get_if<Exchange>(&entry.record);
  if (e == nullptr || e->describe == nullptr) return;
  const Exchange::Describer describe = e->describe;
  // Cleared before the call, so describing the same entry again does nothing.
  e->describe = nullptr;
  describe(*e);
}

void SetActive(Sink* sink) {
  gSeq.store(0, std::memory_order_relaxed);
  gStartNs.store(NowNs(), std::memory_order_relaxed);
  // The release store publishes the reset counter and start time to threads that see the new sink
  // through Active().
  gActive.store(sink, std::memory_order_release);
}

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t SinceStartUs(uint64_t nowNs) {
  const uint64_t start = gStartNs.load(std::memory_order_relaxed);
  // A time taken before recording began gives 0 instead of wrapping around.
  return nowNs > start ? (nowNs - start) / 1000 : 0;
}

void Commit(Sink& sink, Transfer&& transfer) {
  if (tOpen != nullptr) {
    // A transfer keeps its own role unless SetRole named a step.
    if (tRole != nullptr) transfer.role = tRole;
    tOpen->transfers.push_back(std::move(transfer));
    return;
  }
  Entry entry;
  entry.record = std::move(transfer);
  entry.seq = NextSeq();
  sink.Record(std::move(entry));
}

ExchangeScope::ExchangeScope(Sink& sink, std::string drive, uint32_t commandLba,
                             const uint8_t* block512)
    : sink_(sink), startNs_(NowNs()), outer_(tOpen), outerRole_(tRole) {
  exchange_.drive = std::move(drive);
  exchange_.commandLba = commandLba;
  exchange_.block.assign(block512, block512 + 512);
  // Key reads, save, command, data, read-back and restore: room for them all up front, so the
  // records are not moved as the list grows.
  exchange_.transfers.reserve(16);
  exchange_.startUs = SinceStartUs(startNs_);
  tOpen = &exchange_;
  // A nested exchange starts with no role, so the outer step's role does not tag its transfers.
  tRole = nullptr;
}

void ExchangeScope::Finish(int32_t result, bool restoreFailed) {
  exchange_.result = result;
  exchange_.restoreFailed = restoreFailed;
}

ExchangeScope::~ExchangeScope() {
  exchange_.durationNs = NowNs() - startNs_;
  tOpen = outer_;
  tRole = outerRole_;
  Entry entry;
  entry.record = std::move(exchange_);
  entry.seq = NextSeq();
  sink_.Record(std::move(entry));
}

void SetRole(const char* role) {
  if (tOpen != nullptr) tRole = role;
}

std::vector<uint8_t> KeptData(const void* data, uint32_t length) {
  if (data == nullptr || length == 0) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  // For example, length 4096 keeps 1024 bytes, length 200 keeps all 200.
  return std::vector<uint8_t>(p, p + std::min<size_t>(length, kKeptDataBytes));
}

}  // namespace talvo::core::trace
