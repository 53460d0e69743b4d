#include "core/trace/trace_jsonl.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/util/format.h"

namespace talvo::core::trace {

namespace {

using nlohmann::json;

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

std::string TaskFileHex(const AtaTaskFile& tf) {
  const uint8_t b[7] = {tf.features, tf.count,  tf.lbaLow, tf.lbaMid,
                        tf.lbaHigh,  tf.device, tf.command};
  return Hex(b, sizeof b);
}

// Reading: each helper throws a short reason that FromJsonLine turns into its error.
struct BadRecord {
  std::string what;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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

const json& Need(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw BadRecord{format("\"%s\" is missing", key)};
  return *it;
}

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
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    throw BadRecord{format("\"%s\" is out of range", key)};
  }
  return static_cast<T>(v);
}

bool Flag(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (!it->is_boolean()) throw BadRecord{format("\"%s\" is not true or false", key)};
  return it->get<bool>();
}

std::string Text(const json& o, const char* key, bool required = true) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw BadRecord{format("\"%s\" is missing", key)};
    return {};
  }
  if (!it->is_string()) throw BadRecord{format("\"%s\" is not a string", key)};
  return it->get<std::string>();
}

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

json TransferJson(const Transfer& t) {
  json j = json::object();
  if (!t.role.empty()) j["role"] = t.role;
  j["drive"] = t.drive;
  j["route"] = RouteName(t.route);
  j["dir"] = DirectionName(t.direction);
  j["length"] = t.length;
  if (t.hasLba) {
    j["lba"] = t.lba;
    j["sectors"] = t.sectors;
  }
  if (!t.cdb.empty()) j["cdb"] = Hex(t.cdb);
  if (t.ata) {
    j["task_file"] = TaskFileHex(t.taskFile);
    j["previous_task_file"] = TaskFileHex(t.previousTaskFile);
    j["ata_flags"] = t.ataFlags;
  }
  j["ok"] = t.ok;
  if (!t.cdb.empty()) {
    j["request_status"] = t.requestStatus;
    j["scsi_status"] = t.scsiStatus;
  }
  if (!t.sense.empty()) j["sense"] = Hex(t.sense);
  if (t.registersReturned) j["registers"] = TaskFileHex(t.registers);
  if (t.osError != 0) j["os_error"] = t.osError;
  j["t_us"] = t.startUs;
  j["duration_ns"] = t.durationNs;
  if (!t.data.empty()) j["data"] = Hex(t.data);
  return j;
}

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
  t.hasLba = j.contains("lba");
  if (t.hasLba) {
    t.lba = Number<uint64_t>(j, "lba");
    t.sectors = Number<uint32_t>(j, "sectors");
  }
  if (j.contains("cdb")) t.cdb = FromHex(j["cdb"], "cdb", 16);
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
  t.registersReturned = j.contains("registers");
  if (t.registersReturned) t.registers = TaskFile(j, "registers");
  t.osError = Number<int>(j, "os_error", false);
  t.startUs = Number<uint64_t>(j, "t_us");
  t.durationNs = Number<uint64_t>(j, "duration_ns");
  if (j.contains("data")) t.data = FromHex(j["data"], "data", kKeptDataBytes);
  return t;
}

}  // namespace

std::string ToJsonLine(const Entry& entry) {
  json j;
  if (const Exchange* e = entry.AsExchange()) {
    j["seq"] = entry.seq;
    j["type"] = "exchange";
    j["drive"] = e->drive;
    j["command"] = e->command;
    json params = json::array();
    for (const auto& [name, value] : e->params) params.push_back({name, value});
    j["params"] = params;
    j["command_lba"] = e->commandLba;
    // Blocks are zero past their parameters: the zero tail is left out and put back on reading.
    size_t used = e->block.size();
    while (used > 2 && e->block[used - 1] == 0) --used;
    j["block"] = Hex(e->block.data(), used);
    j["result"] = e->result;
    j["restore_failed"] = e->restoreFailed;
    j["t_us"] = e->startUs;
    j["duration_ns"] = e->durationNs;
    json transfers = json::array();
    for (const Transfer& t : e->transfers) transfers.push_back(TransferJson(t));
    j["transfers"] = transfers;
  } else {
    j = TransferJson(*entry.AsTransfer());
    j["seq"] = entry.seq;
    j["type"] = "transfer";
  }
  // Names come from drives and blocks and need not be UTF-8: never abort on them.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FromJsonLine(const std::string& line, Entry& entry) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded()) return "not JSON";
  if (!j.is_object()) return "not a JSON object";
  try {
    entry = Entry{};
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
      e.block = FromHex(Need(j, "block"), "block", 512);
      e.block.resize(512, 0);
      e.result = Number<int32_t>(j, "result");
      e.restoreFailed = Flag(j, "restore_failed");
      e.startUs = Number<uint64_t>(j, "t_us");
      e.durationNs = Number<uint64_t>(j, "duration_ns");
      const json& transfers = Need(j, "transfers");
      if (!transfers.is_array()) throw BadRecord{"\"transfers\" is not an array"};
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

std::string ReadJsonLines(std::istream& in, const std::function<void(Entry&&)>& take) {
  std::string line;
  uint64_t number = 0;
  while (true) {
    line.clear();
    ++number;
    // Read by hand so an endless line stops at the limit instead of filling the memory.
    bool any = false;
    for (int c; (c = in.get()) != EOF;) {
      any = true;
      if (c == '\n') break;
      if (line.size() >= kMaxTraceLineLength) {
        return format("line %llu: longer than %zu bytes", static_cast<unsigned long long>(number),
                      kMaxTraceLineLength);
      }
      line += static_cast<char>(c);
    }
    if (!any) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Entry entry;
    const std::string error = FromJsonLine(line, entry);
    if (!error.empty()) {
      return format("line %llu: %s", static_cast<unsigned long long>(number), error.c_str());
    }
    take(std::move(entry));
  }
}

bool JsonLinesSink::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = !file_.Open(path);
  if (failed_) error_ = file_.Error();
  return !failed_;
}

void JsonLinesSink::Record(Entry&& entry) {
  const std::string line = ToJsonLine(entry) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ || !file_.IsOpen()) return;
  if (!file_.Write(line)) {
    failed_ = true;
    error_ = file_.Error();
  }
}

bool JsonLinesSink::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_.IsOpen() && !file_.Close() && !failed_) {
    failed_ = true;
    error_ = file_.Error();
  }
  return !failed_;
}

std::string JsonLinesSink::Error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace talvo::core::trace
