/*
 * Converts trace entries to and from single JSON lines, and writes them to a file from a
 * background thread. Writing goes through LineWriter, which appends keys and values straight into
 * a string and tracks only whether a comma is due. Reading parses with the JSON library and pulls
 * fields through small helpers that throw BadRecord, which FromJsonLine catches and returns as
 * text. ReadJsonLines feeds each line of a stream to FromJsonLine. JsonLinesSink shares a
 * mutex-guarded queue between recording threads and its writer thread, which turns whatever has
 * queued into one write.
 */
#include "core/trace/trace_jsonl.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/util/format.h"

namespace talvo::core::trace {

namespace {

using nlohmann::json;

// Reading: each helper throws a short reason that FromJsonLine turns into its error.
struct BadRecord {
  // The reason text, returned unchanged as FromJsonLine's result.
  std::string what;
};

// Value of one hex digit in either case, or -1 so that callers reject the string.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes digit pairs into bytes, e.g. "0a1B" gives {0x0A, 0x1B}, and an empty string gives no
// bytes. The length is checked before any byte is decoded, so an oversized value never allocates
// beyond maxBytes.
std::vector<uint8_t> FromHex(const json& j, const char* key, size_t maxBytes) {
  if (!j.is_string()) throw BadRecord{format("\"%s\" is not a hex string", key)};
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() % 2 != 0 || s.size() / 2 > maxBytes) {
    throw BadRecord{format("\"%s\" is not a hex string of at most %zu bytes", key, maxBytes)};
  }
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) throw BadRecord{format("\"%s\" is not a hex string", key)};
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Returns a reference into `o`, valid as long as `o` is; a missing key throws.
const json& Need(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw BadRecord{format("\"%s\" is missing", key)};
  return *it;
}

// Reads an integer key into T, checked against T's limits. JSON floats are refused, even whole
// ones such as 3.0. For T = uint8_t, 300 fails the upper check and -1 fails the lower one (0). An
// absent optional key yields `fallback`.
template <typename T>
T Number(const json& o, const char* key, bool required = true, T fallback = 0) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw BadRecord{format("\"%s\" is missing", key)};
    return fallback;
  }
  if (!it->is_number_integer()) throw BadRecord{format("\"%s\" is not a whole number", key)};
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      throw BadRecord{format("\"%s\" is out of range", key)};
    }
    return static_cast<T>(v);
  }
  const int64_t v = it->get<int64_t>();
  // The upper bound is compared as uint64_t, so the check also works when T is uint64_t, whose
  // maximum does not fit int64_t.
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    throw BadRecord{format("\"%s\" is out of range", key)};
  }
  return static_cast<T>(v);
}

// An absent key counts as false; a present one must be a JSON boolean.
bool Flag(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (!it->is_boolean()) throw BadRecord{format("\"%s\" is not true or false", key)};
  return it->get<bool>();
}

// An absent optional key gives an empty string, matching the writer, which leaves out an empty
// role.
std::string Text(const json& o, const char* key, bool required = true) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw BadRecord{format("\"%s\" is missing", key)};
    return {};
  }
  if (!it->is_string()) throw BadRecord{format("\"%s\" is not a string", key)};
  return it->get<std::string>();
}

// Seven hex-coded bytes in the order LineWriter::TaskFile writes them; FromHex caps the length at
// 7 and the check below refuses fewer.
AtaTaskFile TaskFile(const json& o, const char* key) {
  const std::vector<uint8_t> b = FromHex(Need(o, key), key, 7);
  if (b.size() != 7) throw BadRecord{format("\"%s\" is not 7 bytes", key)};
  AtaTaskFile tf;
  tf.features = b[0];
  tf.count = b[1];
  tf.lbaLow = b[2];
  tf.lbaMid = b[3];
  tf.lbaHigh = b[4];
  tf.device = b[5];
  tf.command = b[6];
  return tf;
}

// Builds a Transfer from one object; most keys the writer leaves out are optional here and read
// back as zero, false or empty.
Transfer TransferFrom(const json& j) {
  if (!j.is_object()) throw BadRecord{"a transfer is not an object"};
  Transfer t;
  t.role = Text(j, "role", false);
  t.drive = Text(j, "drive");
  if (!RouteFromName(Text(j, "route"), t.route)) throw BadRecord{"\"route\" is not a route"};
  const std::string dir = Text(j, "dir");
  if (dir == "in") {
    t.direction = Direction::In;
  } else if (dir == "out") {
    t.direction = Direction::Out;
  } else if (dir == "none") {
    t.direction = Direction::None;
  } else {
    throw BadRecord{"\"dir\" is not in, out or none"};
  }
  t.length = Number<uint32_t>(j, "length");
  // The presence of "lba" decides hasLba; once it is there, "sectors" is required too, since the
  // writer emits both together.
  t.hasLba = j.contains("lba");
  if (t.hasLba) {
    t.lba = Number<uint64_t>(j, "lba");
    t.sectors = Number<uint32_t>(j, "sectors");
  }
  if (j.contains("cdb")) t.cdb = FromHex(j["cdb"], "cdb", 16);
  // "task_file" marks an ATA transfer; "previous_task_file" and "ata_flags" stay optional on
  // reading.
  t.ata = j.contains("task_file");
  if (t.ata) {
    t.taskFile = TaskFile(j, "task_file");
    if (j.contains("previous_task_file")) t.previousTaskFile = TaskFile(j, "previous_task_file");
    t.ataFlags = Number<uint16_t>(j, "ata_flags", false);
  }
  t.ok = Flag(j, "ok");
  t.requestStatus = Number<uint8_t>(j, "request_status", false);
  t.scsiStatus = Number<uint8_t>(j, "scsi_status", false);
  if (j.contains("sense")) t.sense = FromHex(j["sense"], "sense", 32);
  // A "registers" key sets registersReturned, which the writer uses to decide whether to emit it
  // again.
  t.registersReturned = j.contains("registers");
  if (t.registersReturned) t.registers = TaskFile(j, "registers");
  t.osError = Number<int>(j, "os_error", false);
  t.startUs = Number<uint64_t>(j, "t_us");
  t.durationNs = Number<uint64_t>(j, "duration_ns");
  // Data is capped at kKeptDataBytes, so a line holding more is refused.
  if (j.contains("data")) t.data = FromHex(j["data"], "data", kKeptDataBytes);
  return t;
}

// Writing: a trace line is written by hand rather than built as a JSON object, since a recorded
// DBS makes tens of thousands of them; keys come in the order a JSON library sorts them, so files
// look as they always did. Texts that need escaping (names from drives need not be UTF-8) go
// through the library, which also replaces invalid UTF-8.
class LineWriter {
 public:
  // Appends to the caller's string, which must outlive the writer; nothing is cleared, so several
  // lines can go into one buffer.
  explicit LineWriter(std::string& out) : out_(out) {}

  // first_ records that the next key is the first of its object and needs no comma before it.
  void Begin() {
    out_ += '{';
    first_ = true;
  }
  // Clearing first_ gives a key that follows a nested object, such as "type" after "transfers",
  // its comma.
  void End() {
    out_ += '}';
    first_ = false;
  }
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void Text(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  // 24 chars fit any uint64_t (20 digits) or int64_t (19 digits and a sign); to_chars writes no
  // terminator, so only the returned end is used.
  void Unsigned(std::string_view key, uint64_t value) {
    Key(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  void Signed(std::string_view key, int64_t value) {
    Key(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  void Flag(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  // Bytes go out as uppercase digit pairs inside quotes, which FromHex reads back.
  void Hex(std::string_view key, const uint8_t* p, size_t n) {
    Key(key);
    out_ += '"';
    AppendHex(p, n);
    out_ += '"';
  }
  void Hex(std::string_view key, const std::vector<uint8_t>& v) { Hex(key, v.data(), v.size()); }
  // The byte order here is the one the reading helper TaskFile expects.
  void TaskFile(std::string_view key, const AtaTaskFile& tf) {
    const uint8_t b[7] = {tf.features, tf.count,  tf.lbaLow, tf.lbaMid,
                          tf.lbaHigh,  tf.device, tf.command};
    Hex(key, b, sizeof b);
  }
  // Starts an element of an array (the caller writes '[' and ']').
  void Element(bool first) {
    if (!first) out_ += ',';
    first_ = true;
  }
  // Texts IsPlainJsonText accepts are copied between quotes as they are; others are dumped by the
  // library with no indent, non-ASCII kept, and invalid UTF-8 replaced rather than throwing.
  void String(std::string_view text) {
    if (IsPlainJsonText(text)) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      out_ += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  // Writes one character with no comma handling; it is used for array brackets and separators,
  // which the caller places itself.
  void Raw(char c) { out_ += c; }

 private:
  // A table built once holds the two uppercase digits of each byte value, so byte 0x3C copies
  // pairs[120] and pairs[121], "3C". The string grows once and is filled in place.
  void AppendHex(const uint8_t* p, size_t n) {
    static const auto kPairs = [] {
      std::array<char, 512> pairs{};
      const char* digits = "0123456789ABCDEF";
      for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
      }
      return pairs;
    }();
    const size_t at = out_.size();
    out_.resize(at + 2 * n);
    char* q = out_.data() + at;
    for (size_t i = 0; i < n; ++i) std::memcpy(q + 2 * i, &kPairs[2 * p[i]], 2);
  }

  std::string& out_;
  bool first_ = true;
};

// A transfer's fields; `seq` is set for a record of its own, absent for one nested in an exchange.
void WriteTransfer(LineWriter& w, const Transfer& t, const uint64_t* seq) {
  // Keys are emitted in sorted order. Optional ones are skipped when their field is empty, zero or
  // flagged absent, and request_status and scsi_status only come with a CDB.
  w.Begin();
  if (t.ata) w.Unsigned("ata_flags", t.ataFlags);
  if (!t.cdb.empty()) w.Hex("cdb", t.cdb);
  if (!t.data.empty()) w.Hex("data", t.data);
  w.Text("dir", DirectionName(t.direction));
  w.Text("drive", t.drive);
  w.Unsigned("duration_ns", t.durationNs);
  if (t.hasLba) w.Unsigned("lba", t.lba);
  w.Unsigned("length", t.length);
  w.Flag("ok", t.ok);
  if (t.osError != 0) w.Signed("os_error", t.osError);
  if (t.ata) w.TaskFile("previous_task_file", t.previousTaskFile);
  if (t.registersReturned) w.TaskFile("registers", t.registers);
  if (!t.cdb.empty()) w.Unsigned("request_status", t.requestStatus);
  if (!t.role.empty()) w.Text("role", t.role);
  w.Text("route", RouteName(t.route));
  if (!t.cdb.empty()) w.Unsigned("scsi_status", t.scsiStatus);
  if (t.hasLba) w.Unsigned("sectors", t.sectors);
  if (!t.sense.empty()) w.Hex("sense", t.sense);
  // seq and type appear only for a top-level transfer, where FromJsonLine requires them; nested
  // transfers rely on their exchange's.
  if (seq != nullptr) w.Unsigned("seq", *seq);
  w.Unsigned("t_us", t.startUs);
  if (t.ata) w.TaskFile("task_file", t.taskFile);
  if (seq != nullptr) w.Text("type", "transfer");
  w.End();
}

// Writes an entry without a line end; an entry that is not an exchange is taken to be a transfer.
void AppendJsonLine(const Entry& entry, std::string& out) {
  LineWriter w(out);
  const Exchange* e = entry.AsExchange();
  if (e == nullptr) {
    WriteTransfer(w, *entry.AsTransfer(), &entry.seq);
    return;
  }
  w.Begin();
  // Blocks are zero past their parameters: the zero tail is left out and put back on reading.
  size_t used = e->block.size();
  while (used > 2 && e->block[used - 1] == 0) --used;
  // Parameters filling the first 5 bytes give 10 hex digits; at least two bytes stay even when the
  // whole block is zero.
  w.Hex("block", e->block.data(), used);
  w.Text("command", e->command);
  w.Unsigned("command_lba", e->commandLba);
  w.Text("drive", e->drive);
  w.Unsigned("duration_ns", e->durationNs);
  // params is an array of [name, value] string pairs, written with Raw because LineWriter has no
  // array helpers.
  w.Key("params");
  w.Raw('[');
  for (size_t i = 0; i < e->params.size(); ++i) {
    if (i != 0) w.Raw(',');
    w.Raw('[');
    w.String(e->params[i].first);
    w.Raw(',');
    w.String(e->params[i].second);
    w.Raw(']');
  }
  w.Raw(']');
  w.Flag("restore_failed", e->restoreFailed);
  w.Signed("result", e->result);
  w.Unsigned("seq", entry.seq);
  w.Unsigned("t_us", e->startUs);
  w.Key("transfers");
  w.Raw('[');
  for (size_t i = 0; i < e->transfers.size(); ++i) {
    // Element supplies the comma between transfers; WriteTransfer gets no seq, so nested transfers
    // carry neither seq nor type.
    w.Element(i == 0);
    WriteTransfer(w, e->transfers[i], nullptr);
  }
  w.Raw(']');
  w.Text("type", "exchange");
  w.End();
}

}  // namespace

// Builds into a fresh string; the sink calls AppendJsonLine directly to fill one buffer per batch.
std::string ToJsonLine(const Entry& entry) {
  std::string line;
  AppendJsonLine(entry, line);
  return line;
}

// Parsing with exceptions off turns malformed text into a discarded value instead of a throw.
// Entry is reset first and then filled as fields are read, so after a failure it can hold a
// partial record.
std::string FromJsonLine(const std::string& line, Entry& entry) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded()) return "not JSON";
  if (!j.is_object()) return "not a JSON object";
  try {
    entry = Entry{};
    // seq and type are required for both kinds of record.
    entry.seq = Number<uint64_t>(j, "seq");
    const std::string type = Text(j, "type");
    if (type == "exchange") {
      Exchange e;
      e.drive = Text(j, "drive");
      e.command = Text(j, "command");
      const json& params = Need(j, "params");
      if (!params.is_array()) throw BadRecord{"\"params\" is not an array"};
      for (const json& p : params) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) {
          throw BadRecord{"a parameter is not a [name, value] pair of strings"};
        }
        e.params.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
      }
      e.commandLba = Number<uint32_t>(j, "command_lba");
      // On the line the block may be shorter than 512 bytes, because its zero tail was dropped
      // when written; resizing pads it back with zeros.
      e.block = FromHex(Need(j, "block"), "block", 512);
      e.block.resize(512, 0);
      e.result = Number<int32_t>(j, "result");
      e.restoreFailed = Flag(j, "restore_failed");
      e.startUs = Number<uint64_t>(j, "t_us");
      e.durationNs = Number<uint64_t>(j, "duration_ns");
      const json& transfers = Need(j, "transfers");
      if (!transfers.is_array()) throw BadRecord{"\"transfers\" is not an array"};
      // Each nested transfer goes through the same reader as a top-level one, which needs no seq
      // or type.
      for (const json& t : transfers) e.transfers.push_back(TransferFrom(t));
      entry.record = std::move(e);
    } else if (type == "transfer") {
      entry.record = TransferFrom(j);
    } else {
      return "\"type\" is neither \"exchange\" nor \"transfer\"";
    }
  } catch (const BadRecord& bad) {
    return bad.what;
  } catch (const json::exception& e) {
    return e.what();
  }
  return {};
}

// number counts every line from 1, blank ones included, so reported numbers match the file's
// lines.
std::string ReadJsonLines(std::istream& in, const std::function<void(Entry&&)>& take) {
  std::string line;
  uint64_t number = 0;
  while (true) {
    line.clear();
    ++number;
    // Read by hand so an endless line stops at the limit instead of filling the memory.
    bool any = false;
    // The limit is checked before appending, so a line may hold exactly kMaxTraceLineLength bytes
    // and fails at the next byte that is not a newline.
    for (int c; (c = in.get()) != EOF;) {
      any = true;
      if (c == '\n') break;
      if (line.size() >= kMaxTraceLineLength) {
        return format("line %llu: longer than %zu bytes", static_cast<unsigned long long>(number),
                      kMaxTraceLineLength);
      }
      line += static_cast<char>(c);
    }
    // No byte read means the end of input; a last line without a newline was still handled as a
    // line.
    if (!any) return {};
    // Strips the CR left by CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of only spaces and tabs are skipped, empty ones included.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Entry entry;
    const std::string error = FromJsonLine(line, entry);
    if (!error.empty()) {
      return format("line %llu: %s", static_cast<unsigned long long>(number), error.c_str());
    }
    // The first bad line stops reading; every record before it has already been handed to take.
    take(std::move(entry));
  }
}

// Closing here joins the writer thread before the members it uses are destroyed.
JsonLinesSink::~JsonLinesSink() { Close(); }

// Success clears an earlier error and starts the writer thread, which runs until Close; on failure
// no thread starts and the file's error is kept.
bool JsonLinesSink::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = !file_.Open(path);
  if (failed_) {
    error_ = file_.Error();
    return false;
  }
  error_.clear();
  stopping_ = false;
  running_ = true;
  writer_ = std::thread([this] { WriteQueued(); });
  return true;
}

void JsonLinesSink::Record(Entry&& entry) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A writer far behind holds the recording thread back rather than letting memory grow.
  room_.wait(lock, [&] { return queue_.size() < kMaxQueued || failed_ || !running_; });
  // The wait also ends on a failure or Close, so a blocked recorder is not left waiting for room
  // that never comes.
  if (failed_ || !running_) return;
  queue_.push_back(std::move(entry));
  // The writer sleeps only on an empty queue, so only the push that ends the emptiness has to wake
  // it.
  if (queue_.size() == 1) wake_.notify_one();
}

// Runs on the writer thread. The lock is held only to take the queue and update state; formatting
// and writing run unlocked, so recorders keep queuing meanwhile.
void JsonLinesSink::WriteQueued() {
  std::vector<Entry> batch;
  std::string text;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and everything queued is written
    // Swapping hands the whole queue over in one step and leaves queue_ with the emptied batch's
    // capacity.
    batch.swap(queue_);
    room_.notify_all();
    lock.unlock();
    text.clear();
    for (Entry& entry : batch) {
      Describe(entry);
      AppendJsonLine(entry, text);
      text += '\n';
    }
    // One write for the whole batch, one line per record.
    const bool written = file_.Write(text);
    batch.clear();  // the records go while recording threads may queue more
    lock.lock();
    // Only the first failure is kept. The queue is emptied and blocked recorders released; the
    // loop then goes on waiting until Close.
    if (!written && !failed_) {
      failed_ = true;
      error_ = file_.Error();
      queue_.clear();
      room_.notify_all();
    }
  }
}

// A second call, or one without Open, returns the kept outcome without touching the thread.
bool JsonLinesSink::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return !failed_;
    running_ = false;
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined without the lock, since the writer needs it to finish the queue.
  writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Wakes any recorder still waiting, so it sees running_ false and returns.
  room_.notify_all();
  // A failing close is reported only when no write failed before it.
  if (file_.IsOpen() && !file_.Close() && !failed_) {
    failed_ = true;
    error_ = file_.Error();
  }
  return !failed_;
}

// Returns a copy under the lock, since the writer thread may set it.
std::string JsonLinesSink::Error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace talvo::core::trace
