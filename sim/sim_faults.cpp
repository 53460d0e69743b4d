// Faults on demand: the fault knobs of the simulated drives, named in a short text so a person
// can reproduce a failing bench from the command line ("fail-transfer=3@1", "unreadable=0xAA00").
#include "sim/sim_faults.h"

#include <cctype>
#include <functional>
#include <map>
#include <optional>

#include "core/util/format.h"

namespace talvo::sim {
namespace {

// A decimal number, or 0x and hex digits; nothing else, and no more than `max`.
std::optional<uint64_t> FaultNumber(const std::string& s, uint64_t max) {
  // Up to 10 digits are taken, so n stays below 2^40 and the accumulation cannot overflow. The
  // limit `max` is compared only after all digits are read.
  int base = 10;
  size_t at = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    at = 2;
  }
  if (at >= s.size() || s.size() - at > 10) return std::nullopt;
  uint64_t n = 0;
  for (size_t i = at; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return std::nullopt;
    n = n * base + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  if (n > max) return std::nullopt;
  return n;
}

// Switches that take no value.
const std::map<std::string, bool Faults::*>& Switches() {
  static const std::map<std::string, bool Faults::*> kSwitches = {
      {"hang", &Faults::hung},
      {"vanish", &Faults::vanished},
      {"busy", &Faults::bridgeBusy},
      {"no-key", &Faults::noKey},
      {"ignore-commands", &Faults::ignoreCommands},
      {"refuse-command", &Faults::refuseCommandAt55AA},
      {"fail-identify", &Faults::failIdentify},
  };
  return kSwitches;
}

}  // namespace

// Splits off a trailing "@DISK" at the last '@', then splits kind from value at the first '='. For
// "fail-transfer=3@1" this gives disk 1, kind "fail-transfer" and value "3". Without '@' the fault
// goes to every disk.
std::string ApplySimFault(const std::string& fault, Farm& farm) {
  auto bad = [&](const std::string& why) { return "'" + fault + "': " + why; };
  std::string body = fault;
  std::optional<int> disk;
  if (const size_t at = body.rfind('@'); at != std::string::npos) {
    const auto n = FaultNumber(body.substr(at + 1), 31);
    if (!n) return bad("@ takes a disk number from 0 to 31");
    disk = static_cast<int>(*n);
    body.resize(at);
  }
  std::string kind = body, value;
  if (const size_t eq = body.find('='); eq != std::string::npos) {
    kind = body.substr(0, eq);
    value = body.substr(eq + 1);
  }

  std::function<void(DriveProfile&)> apply;  // what this fault sets on each chosen drive
  if (auto it = Switches().find(kind); it != Switches().end()) {
    // Tests the body rather than the value, so "hang=" with an empty value is refused too.
    // Switches can only turn a fault on.
    if (body.find('=') != std::string::npos) return bad(kind + " takes no value");
    bool Faults::*field = it->second;
    apply = [field](DriveProfile& p) { p.faults.*field = true; };
  } else if (kind == "fail-transfer") {
    // N or N,COUNT: requests are counted from 0 as the drive receives them in this process.
    const size_t comma = value.find(',');
    // With no comma, substr(0, npos) takes the whole value and the count stays 1. So "3" fails
    // request 3 once, while "3,2" fails requests 3 and 4.
    const auto first = FaultNumber(value.substr(0, comma), 1000000);
    std::optional<uint64_t> count = 1;
    if (comma != std::string::npos) count = FaultNumber(value.substr(comma + 1), 1000);
    if (!first || !count || *count == 0) {
      return bad(
          "fail-transfer takes N or N,COUNT (the first failing request from 0, and how "
          "many fail in a row, 1 to 1000)");
    }
    // The bounds above (1000000 and 1000) keep both casts within int.
    const int k = static_cast<int>(*first), n = static_cast<int>(*count);
    apply = [k, n](DriveProfile& p) {
      p.faults.failTransferAt = k;
      p.faults.failTransferCount = n;
    };
  } else if (kind == "unreadable") {
    const auto lba = FaultNumber(value, 0xFFFFFFFFull);
    if (!lba) return bad("unreadable takes a sector number (decimal or 0x hex)");
    const uint32_t sector = static_cast<uint32_t>(*lba);
    // Appends rather than replaces, so giving the fault several times marks several sectors.
    // bit-errors works the same way.
    apply = [sector](DriveProfile& p) { p.faults.unreadableSectors.push_back(sector); };
  } else if (kind == "bit-errors") {
    const auto block = FaultNumber(value, 0xFFFF);
    if (!block) return bad("bit-errors takes a block number (decimal or 0x hex, up to 0xFFFF)");
    const uint16_t b = static_cast<uint16_t>(*block);
    apply = [b](DriveProfile& p) { p.bitErrorBlocks.push_back(b); };
  } else if (kind == "slow") {
    const auto ms = FaultNumber(value, 10000);
    if (!ms || *ms == 0) return bad("slow takes the milliseconds each request takes, 1 to 10000");
    const uint32_t n = static_cast<uint32_t>(*ms);
    apply = [n](DriveProfile& p) { p.faults.slowMs = n; };
  } else if (kind == "uart-hangup") {
    // The farm's one UART, not a disk's.
    const auto bytes = FaultNumber(value, 0xFFFFFFFFull);
    // Sets the farm-wide limit and returns before the disk loop, so it succeeds even on a farm
    // without disks.
    if (disk) return bad("uart-hangup is the UART's, not a disk's: no @DISK");
    if (!bytes || *bytes == 0) {
      return bad("uart-hangup takes the bytes sent before the line hangs up, 1 to 4294967295");
    }
    farm.uartHangUpAfter = *bytes;
    return {};
  } else {
    std::string kinds =
        "fail-transfer=N[,COUNT], unreadable=LBA, bit-errors=BLOCK, slow=MS, uart-hangup=BYTES";
    // Switch names follow in the map's alphabetical order.
    for (const auto& [name, field] : Switches()) kinds += ", " + name;
    return bad("unknown fault; one of " + kinds + ", each with an optional @DISK");
  }

  // found stays false when the farm is empty, or when the named disk number is absent. In that
  // case nothing has been changed.
  bool found = false;
  for (FarmDisk& d : farm.disks) {
    if (disk && d.number != *disk) continue;
    apply(d.profile);
    found = true;
  }
  if (!found) {
    return disk ? bad(core::format("the farm has no disk %d", *disk)) : bad("the farm has no disk");
  }
  return {};
}

}  // namespace talvo::sim
