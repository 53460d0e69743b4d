// Farm files: JSON that lists the drives by the same names their profiles use in code, so a test
// engineer can describe a lab without building anything. Every value is checked against what the
// simulated drive can stand for, and an unknown name is refused rather than ignored, so a typo
// never leaves a drive silently different from what its file says.
#include "sim/sim_farm.h"

#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::sim {
namespace {

using nlohmann::json;
// Each reader takes the field's value and returns "" or what is wrong with it.
using FieldReader = std::function<std::string(const json&, DriveProfile&)>;

// Builds the one error text that every numeric reader returns for a missing, malformed or
// out-of-range value, so the message always names the accepted range. For example, a bad codeMode
// gives "expected a number from 0 to 3 (or a "0x" hex string)".
std::string RangeText(uint64_t lo, uint64_t hi) {
  return core::format("expected a number from %llu to %llu (or a \"0x\" hex string)",
                      static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
}

// A whole number: a JSON number, or a string of decimal digits or 0x and hex digits (flash maker
// codes and masks read better in hex).
std::optional<uint64_t> WholeNumber(const json& v) {
  // nlohmann reports a non-negative integer literal as unsigned, so most plain numbers are taken
  // here. Negative literals arrive as signed integers and are refused just below. Floats and
  // booleans are neither, so they fall through to the string test and are refused there.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<uint64_t>(n);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string s = v.get<std::string>();
  int base = 10;
  size_t at = 0;
  // The size check requires at least one character after "0x", so a bare "0x" stays base 10 and is
  // then refused at its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    at = 2;
  }
  // Refuses an empty string or an empty digit run, and anything longer than 16 digits. Sixteen hex
  // digits fill 64 bits. Decimal input is therefore capped at 16 digits even though larger
  // decimals would fit.
  if (at >= s.size() || s.size() - at > 16) return std::nullopt;
  uint64_t n = 0;
  for (size_t i = at; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return std::nullopt;
    // Decimal digits map through '0'; hex letters map case-insensitively, so 'F' and 'f' both give
    // 15.
    const uint64_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    // n * base + digit stays within UINT64_MAX exactly when n <= (UINT64_MAX - digit) / base. For
    // example, in base 10 with digit 6, n may be at most 1844674407370955160, which is the last
    // step before overflow.
    if (n > (UINT64_MAX - digit) / base) return std::nullopt;
    n = n * base + digit;
  }
  return n;
}

template <typename T>
std::string ReadNumber(const json& v, uint64_t lo, uint64_t hi, T& out) {
  // The range is checked before the cast, so the narrowing cast cannot change the value as long as
  // `hi` fits in T. On any error `out` is left as it was.
  const auto n = WholeNumber(v);
  if (!n || *n < lo || *n > hi) return RangeText(lo, hi);
  out = static_cast<T>(*n);
  return {};
}

template <typename T>
FieldReader Number(T DriveProfile::*field, uint64_t lo, uint64_t hi) {
  // The member pointer and bounds are captured by value, so the reader can live in the static
  // field table and be applied to any profile.
  return [=](const json& v, DriveProfile& p) { return ReadNumber(v, lo, hi, p.*field); };
}

template <typename T>
FieldReader OptionalNumber(std::optional<T> DriveProfile::*field, uint64_t lo, uint64_t hi) {
  return [=](const json& v, DriveProfile& p) {
    // The value is read into a local so the optional field is set only when the value is valid. On
    // error it keeps whatever it held before.
    T n{};
    std::string e = ReadNumber(v, lo, hi, n);
    if (e.empty()) p.*field = n;
    return e;
  };
}

FieldReader Flag(bool DriveProfile::*field) {
  return [=](const json& v, DriveProfile& p) -> std::string {
    // Only a JSON true or false is accepted. The number 1 and the string "true" are refused.
    if (!v.is_boolean()) return "expected true or false";
    p.*field = v.get<bool>();
    return {};
  };
}

// Printable ASCII only: these texts land in identify data and the drive's own records.
FieldReader Text(std::string DriveProfile::*field, size_t maxLength) {
  return [=](const json& v, DriveProfile& p) -> std::string {
    if (!v.is_string()) return "expected a string";
    const std::string s = v.get<std::string>();
    // Length is counted in bytes. Any non-ASCII byte fails the printable test whether char is
    // signed (the byte is negative) or unsigned (the byte is above 0x7E), so UTF-8 text is
    // refused.
    if (s.size() > maxLength) return core::format("longer than %zu characters", maxLength);
    for (char c : s) {
      if (c < 0x20 || c > 0x7E) return "only printable ASCII characters are allowed";
    }
    p.*field = s;
    return {};
  };
}

template <typename T>
FieldReader NumberList(std::vector<T> DriveProfile::*field, uint64_t lo, uint64_t hi,
                       size_t maxCount) {
  return [=](const json& v, DriveProfile& p) -> std::string {
    if (!v.is_array()) return "expected a list of numbers";
    if (v.size() > maxCount) return core::format("more than %zu entries", maxCount);
    // Entries are collected in a local list so one bad entry leaves the profile field untouched.
    // On success the list replaces the field rather than adding to it.
    std::vector<T> list;
    for (size_t i = 0; i < v.size(); ++i) {
      T n{};
      const std::string e = ReadNumber(v[i], lo, hi, n);
      if (!e.empty()) return core::format("entry %zu: %s", i, e.c_str());
      list.push_back(n);
    }
    p.*field = list;
    return {};
  };
}

std::string ReadTransport(const json& v, DriveProfile& p) {
  // Names must match exactly and in lower case, so "ATA" is refused.
  static const std::map<std::string, Transport> kNames = {{"ata", Transport::AtaDirect},
                                                          {"sat", Transport::Sat},
                                                          {"bridge", Transport::Bridge},
                                                          {"scsi", Transport::ScsiOnly},
                                                          {"usb", Transport::Usb}};
  if (v.is_string()) {
    auto it = kNames.find(v.get<std::string>());
    if (it != kNames.end()) {
      p.transport = it->second;
      return {};
    }
  }
  return "expected one of \"ata\", \"sat\", \"bridge\", \"scsi\", \"usb\"";
}

std::string ReadBadBlocks(const json& v, DriveProfile& p) {
  if (!v.is_object()) return "expected an object with original, pretest, erase, runTime";
  // The result starts from BadBlockSetup's own defaults and replaces p.badBlocks whole. Fields the
  // object leaves out take those defaults, not the profile's earlier values.
  BadBlockSetup setup;
  const std::map<std::string, int BadBlockSetup::*> fields = {
      {"original", &BadBlockSetup::original},
      {"pretest", &BadBlockSetup::pretest},
      {"erase", &BadBlockSetup::erase},
      {"runTime", &BadBlockSetup::runTime}};
  for (const auto& [key, value] : v.items()) {
    auto it = fields.find(key);
    if (it == fields.end()) return key + ": unknown field";
    const std::string e = ReadNumber(value, 0, 4096, setup.*(it->second));
    if (!e.empty()) return key + ": " + e;
  }
  p.badBlocks = setup;
  return {};
}

// Page positions: objects with block and page, and plane, CE and channel (0 when left out).
std::string ReadPages(const json& v, DriveProfile& p) {
  if (!v.is_array()) return "expected a list of {block, page, plane, ce, channel}";
  if (v.size() > 4096) return "more than 4096 entries";
  std::vector<SimPageAt> pages;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_object()) return core::format("entry %zu: expected an object", i);
    SimPageAt at;
    // Presence is checked before the field loop because the loop only sees the keys that are
    // given. Plane, CE and channel keep SimPageAt's defaults when absent.
    if (!v[i].contains("block") || !v[i].contains("page")) {
      return core::format("entry %zu: block and page are needed", i);
    }
    for (const auto& [key, value] : v[i].items()) {
      std::string e;
      if (key == "block") {
        e = ReadNumber(value, 0, 0xFFFF, at.block);
      } else if (key == "page") {
        e = ReadNumber(value, 0, 0xFFFF, at.page);
      } else if (key == "plane") {
        e = ReadNumber(value, 0, 0x0F, at.plane);
      } else if (key == "ce") {
        e = ReadNumber(value, 0, 0x0F, at.ce);
      } else if (key == "channel") {
        e = ReadNumber(value, 0, 0x0F, at.channel);
      } else {
        e = "unknown field";
      }
      if (!e.empty()) return core::format("entry %zu: %s: %s", i, key.c_str(), e.c_str());
    }
    pages.push_back(at);
  }
  p.unreadablePages = pages;
  return {};
}

// Bytes as hex digits, two per byte ("5A00FF"): the reply bytes a fault flips.
std::string ReadHexBytes(const json& v, DriveProfile& p) {
  if (!v.is_string()) return "expected a string of hex digit pairs (\"5A00FF\")";
  const std::string s = v.get<std::string>();
  // An odd digit count or more than 8192 digits is refused. An empty string passes and gives an
  // empty replyXor.
  if (s.size() % 2 != 0 || s.size() > 2 * 4096) {
    return "expected a string of up to 4096 hex digit pairs (\"5A00FF\")";
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    // Each pair is prefixed with "0x" and sent through WholeNumber, which refuses any non-hex
    // character. For example, "5A" becomes 0x5A, which is 90.
    const auto n = WholeNumber(json("0x" + s.substr(i, 2)));
    if (!n) return "expected a string of hex digit pairs (\"5A00FF\")";
    bytes.push_back(static_cast<uint8_t>(*n));
  }
  p.faults.replyXor = bytes;
  return {};
}

const std::map<std::string, FieldReader>& DriveFields() {
  using P = DriveProfile;
  // The table is built once, on first use. Its keys are the JSON field names a disk object may
  // carry beside "disk" and "volumes".
  static const std::map<std::string, FieldReader> kFields = {
      {"label", Text(&P::label, 64)},
      {"transport", ReadTransport},
      {"vendorFirmware", Flag(&P::vendorFirmware)},
      {"signature", Text(&P::signature, 16)},
      {"codeMode", Number(&P::codeMode, 0, 3)},
      {"firmwareRevision", Text(&P::firmwareRevision, 16)},
      // The firmware answers commands at 0x55AA, or only at 0x789.
      {"commandLba",
       [](const json& v, P& p) -> std::string {
         // Either value may be written in any accepted form, so the decimal 21930 is taken as
         // 0x55AA.
         const auto n = WholeNumber(v);
         if (!n || (*n != 0x55AA && *n != 0x789)) return "expected \"0x55AA\" or \"0x789\"";
         p.commandLba = static_cast<uint32_t>(*n);
         return {};
       }},
      // Sector addresses of the simulated drive are 32 bits wide; the system area and the
      // reserved command sectors need the first 0x10000.
      {"capacitySectors", Number(&P::capacitySectors, 0x10000, 0xFFFFFFFFull)},
      {"model", Text(&P::model, 40)},
      {"serial", Text(&P::serial, 20)},
      {"ataFirmwareRevision", Text(&P::ataFirmwareRevision, 8)},
      {"scsiPort", Number(&P::scsiPort, 0, 15)},
      {"scsiTarget", Number(&P::scsiTarget, 0, 15)},
      {"scsiLun", Number(&P::scsiLun, 0, 7)},
      {"ceMask", Number(&P::ceMask, 1, 0xFF)},
      {"channelMask", Number(&P::channelMask, 1, 0x0F)},
      {"parameterMagic", Flag(&P::parameterMagic)},
      {"systemOperationFlag", Number(&P::systemOperationFlag, 0, 0xFF)},
      {"flashMaker", Number(&P::flashMaker, 0, 0xFF)},
      {"microcodeSupported", Flag(&P::microcodeSupported)},
      {"microcodeDma", Flag(&P::microcodeDma)},
      {"microcodeSegmented", Flag(&P::microcodeSegmented)},
      {"microcodeMinBlocks", Number(&P::microcodeMinBlocks, 0, 0xFFFF)},
      {"microcodeMaxBlocks", Number(&P::microcodeMaxBlocks, 0, 0xFFFF)},
      {"pmicTag", Flag(&P::pmicTag)},
      {"cardOemTag", Text(&P::cardOemTag, 4)},
      {"diesPerCe", Number(&P::diesPerCe, 1, 4)},
      {"badBlocks", ReadBadBlocks},
      {"programFailBlocks", NumberList(&P::programFailBlocks, 0, 0xFFFF, 4096)},
      {"preloadedSectors", Number(&P::preloadedSectors, 0, 1u << 20)},
      {"runMode", OptionalNumber(&P::runMode, 0, 0xFF)},
      {"runtimeBadBlocks", OptionalNumber(&P::runtimeBadBlocks, 0, 0xFFFF)},
      // -1 (every CE answers the same ID) is the absence of the field.
      {"flashIdMismatchCe", Number(&P::flashIdMismatchCe, 0, 7)},
      {"sataReadErrors", Number(&P::sataReadErrors, 0, 0xFFFF)},
      {"sataWriteErrors", Number(&P::sataWriteErrors, 0, 0xFFFF)},
      {"vdt27Drops", Number(&P::vdt27Drops, 0, 0xFFFFFFFFull)},
      {"vdt40Drops", Number(&P::vdt40Drops, 0, 0xFFFFFFFFull)},
      {"tlcEraseCount", OptionalNumber(&P::tlcEraseCount, 0, 0xFFFFFFFFull)},
      {"slcEraseCount", OptionalNumber(&P::slcEraseCount, 0, 0xFFFF)},
      {"wproKeys", NumberList(&P::wproKeys, 0, 0xFFFFFFFFull, 8)},
      {"ffuPage", Flag(&P::ffuPage)},
      {"rdtRecord", Flag(&P::rdtRecord)},
      {"rdtTotalFailCount", OptionalNumber(&P::rdtTotalFailCount, 0, 0xFFFF)},
      {"failedBlocks", NumberList(&P::failedBlocks, 0, 0xFFFF, 4096)},
      {"unreadablePages", ReadPages},
      {"bitErrorBlocks", NumberList(&P::bitErrorBlocks, 0, 0xFFFF, 4096)},
      {"replyXor", ReadHexBytes},
  };
  return kFields;
}

// The disk number is required up front; the other keys are optional. Fields are applied straight
// onto disk.profile in the object's iteration order, and reading stops at the first error. A
// partly filled disk is discarded by ParseFarm.
std::string ReadDisk(const json& d, const std::string& where, FarmDisk& disk) {
  if (!d.is_object()) return where + ": expected an object";
  if (!d.contains("disk")) return where + ".disk: missing (the disk number, 0 to 31)";
  for (const auto& [key, value] : d.items()) {
    const std::string at = where + "." + key;
    std::string e;
    if (key == "disk") {
      e = ReadNumber(value, 0, 31, disk.number);
    } else if (key == "volumes") {
      // At most 26 characters, each a letter, stored lower-cased. Repeated letters, including
      // within one disk such as "cc", are caught later by ParseFarm's set of letters.
      if (!value.is_string() || value.get<std::string>().size() > 26) {
        e = "expected a string of drive letters (\"cd\")";
      } else {
        disk.volumes.clear();
        for (char c : value.get<std::string>()) {
          if (!std::isalpha(static_cast<unsigned char>(c))) {
            e = "expected a string of drive letters (\"cd\")";
            break;
          }
          disk.volumes += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
    } else {
      // Any key other than "disk" and "volumes" must be a drive field; anything else is an unknown
      // field.
      auto it = DriveFields().find(key);
      e = it == DriveFields().end() ? "unknown field" : it->second(value, disk.profile);
    }
    if (!e.empty()) return at + ": " + e;
  }
  return {};
}

}  // namespace

// Builds into a fresh Farm and moves it into `farm` only on full success. A failed parse leaves
// `farm` untouched. A successful parse replaces `farm` whole, so uartHangUpAfter, which files
// never set, returns to 0.
std::string ParseFarm(const std::string& text, Farm& farm) {
  json doc;
  try {
    // json::parse throws parse_error on malformed text; its byte member gives the offending
    // position for the message.
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    return core::format("not valid JSON (at byte %zu)", e.byte);
  }
  if (!doc.is_object()) return "expected an object with \"drives\"";
  Farm result;
  // nlohmann's default object keeps keys sorted, so "description", "drives" and "nvmePorts" are
  // checked in that order. Any other top-level key is refused.
  for (const auto& [key, value] : doc.items()) {
    if (key == "drives") {
      if (!value.is_array()) return "drives: expected a list of drives";
      if (value.size() > 32) return "drives: more than 32 drives";
      // Disk numbers and volume letters must be unique across the whole list, not just within one
      // disk.
      std::set<int> numbers;
      std::set<char> letters;
      for (size_t i = 0; i < value.size(); ++i) {
        const std::string where = core::format("drives[%zu]", i);
        FarmDisk disk;
        const std::string e = ReadDisk(value[i], where, disk);
        if (!e.empty()) return e;
        if (!numbers.insert(disk.number).second) {
          return core::format("%s.disk: disk %d is listed twice", where.c_str(), disk.number);
        }
        for (char c : disk.volumes) {
          if (!letters.insert(c).second) {
            return core::format("%s.volumes: letter %c is listed twice", where.c_str(), c);
          }
        }
        result.disks.push_back(disk);
      }
    } else if (key == "nvmePorts") {
      // Up to 16 ports, each from 0 to 15. Repeated ports are accepted.
      if (!value.is_array() || value.size() > 16) return "nvmePorts: expected a list of ports";
      for (size_t i = 0; i < value.size(); ++i) {
        int port = 0;
        const std::string e = ReadNumber(value[i], 0, 15, port);
        if (!e.empty()) return core::format("nvmePorts[%zu]: %s", i, e.c_str());
        result.nvmePorts.push_back(port);
      }
    } else if (key == "description") {
      // The description is only type-checked and then dropped.
      if (!value.is_string()) return "description: expected a string";
    } else {
      return key + ": unknown field";
    }
  }
  // Checked after the loop so that a missing "drives" is reported only when every key present was
  // valid. An empty list is accepted.
  if (!doc.contains("drives")) return "drives: missing";
  farm = std::move(result);
  return {};
}

std::string LoadFarmFile(const std::string& path, Farm& farm) {
  std::string text;
  // The size cap is enforced by the read itself; its error text already names the file.
  const std::string error = core::ReadWholeFile(path, kMaxFarmFileSize, text);
  if (!error.empty()) return error;  // names the file already
  const std::string e = ParseFarm(text, farm);
  // Only parse errors get the path prefixed, giving messages like "lab.json: drives[2].codeMode:
  // ...".
  return e.empty() ? e : path + ": " + e;
}

}  // namespace talvo::sim
