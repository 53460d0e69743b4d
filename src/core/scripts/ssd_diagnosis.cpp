/*
 * Runs the SSD diagnosis on the selected drive, writes a step-by-step report into a memo and
 * returns the failed categories as a bitmask. Flow runs three groups in order. The first checks
 * the flash ID table from ReadFlashId. The second drives DumpTab through a DBS dump and a DPS
 * dump, reads their record files from outputFolder to locate the WPRO block and the last system
 * log, then reads that page. The third checks SMART erase counts. Each step writes a padded title
 * line and Report::Word appends its result word. result_ collects category bits, failed_ with
 * failStop ends the run early, and DiagnosisVerdict and DiagnosisVerdictColour turn the bitmask
 * into text and a colour.
 */
#include "core/scripts/ssd_diagnosis.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {
namespace {

// Loaded before each vendor command (ReadFlashId, SmartCommand) on the selected drive.
constexpr char kVendorCmdPackage[] = "DgISP_VendorCmd.bin";
constexpr char kBanner[] = "==========================================";
constexpr char kStars[] = "*****************************************";

// FlashIdBlock fields.
constexpr size_t kIdRunMode = 10;
constexpr size_t kIdRuntimeBadCount = 16;
constexpr size_t kIdSystemFlag = 18;
constexpr size_t kIdFlashIds = 48;
constexpr size_t kIdChannelMap = 352;
constexpr size_t kIdCeMap = 353;

// Dump record fields.
constexpr size_t kRecordPageKind = 16;
constexpr size_t kRecordOrder = 18;
constexpr size_t kRecordBlockKind = 32;
constexpr uint8_t kBlockKindWpro = 4;
constexpr uint8_t kPageKindSystemLog = 2;
constexpr uint8_t kPageKindSmart = 3;

// System-log page fields.
constexpr size_t kLogVoltageDropTag = 0xB0;
constexpr size_t kLogVdt27 = 0xB4;
constexpr size_t kLogVdt40 = 0xB8;
constexpr size_t kLogSataRead = 0xC00;
constexpr size_t kLogSataWrite = 0xC04;
constexpr size_t kLogSataTag = 0xC10;

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The locale's date and time forms; used only when options_.now is not set.
std::string SystemNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%x %X", &local);
  return text;
}

// The memo as the flow writes it: whole lines, and result words appended to the last one after
// the text lost its trailing blanks and line ends.
class Report {
 public:
  // The sink is cleared on construction, so each run starts with an empty memo.
  explicit Report(LineSink& sink) : sink_(sink) { sink_.Clear(); }
  void Line(const std::string& text) {
    lines_.push_back(text);
    sink_.AddLine(text);
  }
  // Drops trailing blank lines, trims spaces and tabs from the end of the last line, strips
  // leading blanks from the first line, then appends the word. "Check System Flag................
  // " becomes "Check System Flag................Sucess". Because an earlier line changed, the sink
  // is cleared and refilled from lines_.
  void Word(const char* word) {
    while (!lines_.empty() && Blank(lines_.back())) lines_.pop_back();
    if (lines_.empty()) lines_.emplace_back();
    std::string& last = lines_.back();
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    size_t lead = 0;
    std::string& first = lines_.front();
    while (lead < first.size() && (first[lead] == ' ' || first[lead] == '\t')) ++lead;
    first.erase(0, lead);
    lines_.back() += word;
    sink_.Clear();
    for (const std::string& line : lines_) sink_.AddLine(line);
  }

 private:
  static bool Blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
  }
  LineSink& sink_;
  std::vector<std::string> lines_;
};

struct Location {
  uint16_t block = 0, page = 0;
  uint8_t plane = 0, ce = 0, channel = 0;
  // Channel in bits 0 to 3, CE in bits 4 to 7, plane from bit 8: channel 1, CE 2 and plane 1 give
  // 0x121.
  uint16_t Selector() const { return static_cast<uint16_t>(channel | ce << 4 | plane << 8); }
};

std::string LocationLine(const Location& l) {
  return format(" => BK:0x%04X, CH:0x%02X, CE:0x%02X, PN:0x%02X, PG:0x%02X", l.block, l.channel,
                l.ce, l.plane, l.page);
}

class Flow {
 public:
  Flow(AppState& state, DumpTab& tab, LineSink& sink, const SsdDiagnosisOptions& options)
      : state_(state), tab_(tab), report_(sink), options_(options) {}

  // options_.now, when set, supplies both time texts in place of the system clock.
  uint32_t Run() {
    const std::string now = options_.now ? options_.now() : SystemNow();
    report_.Line(kBanner);
    report_.Line(" Start Time: " + now);
    report_.Line(kBanner);
    const int s = state_.SelectedDeviceIndex;
    if (s < 0 || s >= kMaxDevices) {
      // Nothing was checked, which must never read as a pass.
      result_ = kDiagNoDrive;
      report_.Line(" => No device selected: no drive was checked");
    } else {
      Steps(s);
    }
    const std::string end = options_.now ? options_.now() : SystemNow();
    report_.Line(kBanner);
    report_.Line(" End Time: " + end);
    report_.Line(kBanner);
    report_.Line(" ");
    report_.Line(kStars);
    // kDiagNoDrive is tested first, so a run that checked no drive reads as neither pass nor fail.
    report_.Line(result_ == kDiagNoDrive ? "Total Process finished,no drive was checked"
                 : result_ == 0          ? "Total Process finished,the result is Pass"
                                         : "Total Process finished,the result is Fail");
    report_.Line(kStars);
    return result_;
  }

 private:
  // A failed step: its word, its category, and the end of the flow when "Stop Flow(Fail)" asks.
  void Fail(uint32_t category) {
    report_.Word("Fail");
    result_ |= category;
  }
  // True only when the stop-on-failure option is on and some step has already failed.
  bool Stopping() const { return options_.failStop && failed_; }

  void Steps(int s) {
    QN5870RB& controller = state_.DeviceTable[s];
    state_.CurrentController = &controller;
    // With "Stop Flow(Fail)" the first failure ends the flow; otherwise every group runs.
    FlashIdSteps(s, controller);
    if (Stopping()) return;
    DumpSteps(s, controller);
    if (Stopping()) return;
    SmartSteps(s, controller);
  }

  // Steps 1 to 5. False when a step failed.
  bool FlashIdSteps(int s, QN5870RB& controller) {
    report_.Line("Read Flash ID Info............... ");
    // The drive's entry in state.FlashIdTables: ReadFlashId fills it and every later check in this
    // group reads it.
    uint8_t* id = state_.FlashIdTables[s].data();
    int32_t r = kResultDgIspNotLoaded;
    // If the package fails to load, r keeps kResultDgIspNotLoaded and the step fails as a failed
    // read.
    if (LoadDgIspPackage(state_, kVendorCmdPackage, s)) r = controller.ReadFlashId(4, id);
    if (r != kResultOk) {
      Fail(kDiagCriticalHw);
      report_.Line(" => Read Flash ID fail(VU CMD)");
      failed_ = true;
      // The rest of the group reads the table this call fills, so a failed read ends the group
      // even without the stop option.
      return false;
    }
    report_.Word("Sucess");

    report_.Line("Check Run Mode(ISP).............. ");
    if (id[kIdRunMode] == kCodeModeIsp) {
      report_.Word("Sucess");
    } else {
      Fail(kDiagCriticalFw);
      failed_ = true;
    }
    report_.Line(format(" => Run Mode: 0x%02X", id[kIdRunMode]));
    if (Stopping()) return false;

    report_.Line("Check System Flag................ ");
    const uint8_t flag = id[kIdSystemFlag];
    // The low 5 bits must equal 0x10: 0x30 passes; 0x11 fails and lists "Is DummyRead mode".
    if ((flag & 0x1F) == 0x10) {
      report_.Word("Sucess");
      report_.Line(format(" => System Flag: 0x%02X", flag));
    } else {
      Fail(kDiagCriticalFw);
      failed_ = true;
      report_.Line(format(" => System Flag: 0x%02X", flag));
      static constexpr const char* kBits[] = {"Is DummyRead mode", "Is DummyWrite mode",
                                              "In SATA Error", "Is RdFromNop1"};
      for (int bit = 0; bit < 4; ++bit) {
        if (flag & (1 << bit)) report_.Line(kBits[bit]);
      }
    }
    if (Stopping()) return false;

    report_.Line("Check Run Time Bad Count......... ");
    // A 16-bit little-endian count at byte 16; it fails when greater than
    // kDiagMaxRuntimeBadBlocks.
    const uint16_t bad = Le16(id + kIdRuntimeBadCount);
    if (bad > kDiagMaxRuntimeBadBlocks) {
      Fail(kDiagCriticalFw);
      failed_ = true;
    } else {
      report_.Word("Sucess");
    }
    report_.Line(format(" => Run Time Bad Count: 0x%04X", bad));
    if (Stopping()) return false;

    report_.Line("Check 8 bytes flash ID........... ");
    const uint8_t channels = id[kIdChannelMap], ces = id[kIdCeMap];
    // An empty channel or CE map leaves no IDs to compare, so the group ends even without the stop
    // option.
    if (channels == 0 || ces == 0) {
      Fail(kDiagCriticalHw);
      failed_ = true;
      report_.Line(format(" => CH Map:%02X,  CE Map:%02X", channels, ces));
      return false;
    }
    bool differs = false;
    for (int ch = 0; ch < 4; ++ch) {
      if (!(channels & (1 << ch))) continue;
      for (int ce = 0; ce < 8; ++ce) {
        if (!(ces & (1 << ce))) continue;
        // The ID for channel ch and CE ce starts at 48 + 32·ce + 8·ch (channel 2, CE 1 gives 96)
        // and is compared with the first ID at 48. Only mapped pairs are compared: channel bits 0
        // to 3 and CE bits 0 to 7.
        if (std::memcmp(id + kIdFlashIds + 32 * ce + 8 * ch, id + kIdFlashIds, 8) == 0) continue;
        result_ |= kDiagCriticalHw;
        // "Fail" is appended only for the first mismatch; later ones add only their CH/CE lines,
        // which is why the bit is ORed here rather than through Fail.
        if (!differs) report_.Word("Fail");
        differs = true;
        failed_ = true;
        report_.Line(format(" => CH:%02X  CE:%02X", ch, ce));
        if (Stopping()) return false;
      }
    }
    if (!differs) report_.Word("Sucess");
    return !differs;
  }

  // Steps 6 to 12. False when a step failed.
  bool DumpSteps(int s, QN5870RB& controller) {
    report_.Line("Dump DBS for find out WPRO....... ");
    tab_.SetFields(ScriptDumpFields(0, false));
    // Cleared before the dump so that a completion left by an earlier dump cannot count for this
    // one.
    DbsCompleted = 0;
    tab_.RunDbs(kTriggerSsdDiagnosis);
    if (!DbsCompleted) {
      Fail(kDiagCriticalFw);
      failed_ = true;
      return false;
    }
    report_.Word("Sucess");

    report_.Line("Find out WPRO Block.............. ");
    std::vector<uint8_t> dbs;
    uint16_t wpro = 0;
    // A non-empty return from ReadWholeFile is treated as a failed read.
    if (!ReadWholeFile(state_.outputFolder + "/" + kDbsFileName, kMaxRecordFileSize, dbs).empty()) {
      Fail(kDiagCriticalFw);
      failed_ = true;
      report_.Line(" => Open TempDBS.bin error");
      if (Stopping()) return false;
    } else {
      bool found = false;
      uint8_t best = 0;
      // Records are taken whole, kSpareDumpRecordSize bytes at a time; a partial record at the end
      // is skipped.
      for (size_t at = 0; at + kSpareDumpRecordSize <= dbs.size(); at += kSpareDumpRecordSize) {
        const uint8_t* r = dbs.data() + at;
        // A record without the signature adds its own "Fail" and line and is skipped; the scan
        // goes on.
        if (!BufferOk(r)) continue;
        if (r[kRecordBlockKind] != kBlockKindWpro) continue;
        // The greatest ordering byte; the earlier record on ties.
        if (!found || r[kRecordOrder] > best) {
          found = true;
          best = r[kRecordOrder];
          // The block number is in record bytes 2 and 3.
          wpro = Le16(r + 2);
        }
      }
      // Checked after the whole scan, so a buffer error seen during it ends the flow here even
      // when a WPRO record was found.
      if (Stopping()) return false;
      if (found) {
        report_.Word("Sucess");
        report_.Line(format(" => WPRO block: 0x%04X", wpro));
      } else {
        Fail(kDiagCriticalFw);
        failed_ = true;
        report_.Line(" => Can't Find WPRO");
        if (Stopping()) return false;
      }
    }

    report_.Line("Dump DPS for find out WPRO....... ");
    // The WPRO block with every CE; if no block was found, wpro is still 0.
    tab_.SetFields(ScriptDumpFields(wpro, true));
    DbsCompleted = 0;
    tab_.RunDps();
    if (DbsCompleted) {
      report_.Word("Sucess");
    } else {
      Fail(kDiagCriticalFw);
      failed_ = true;
      if (Stopping()) return false;
    }

    report_.Line("Find out last system log......... ");
    // log_ is a member because SmartSteps falls back on this location.
    const int found = FindPage(kPageKindSystemLog, log_);
    // -1 means FindPage has already reported the failure.
    if (found < 0) return false;
    if (found == 0) {
      // The step reports PASS and adds no category, so the result is unaffected.
      report_.Word("PASS");
      report_.Line(" => Can't Find last system log");
      failed_ = true;  // no category, but a missing log still stops a flow that stops on failure
      if (Stopping()) return false;
    } else {
      report_.Word("Sucess");
      report_.Line(LocationLine(log_));
    }

    // The SATA error record lies at 0xC00..0xC11, past the first 1536 bytes of the page: the
    // whole plane page is read, with its spare sector.
    const uint32_t sectors = state_.FwInfoTables[s][kCardSectorsPerPlane] + 1u;
    uint8_t* page = state_.FlashPageBuffer.data();
    // If no log was found and the flow goes on, log_ keeps its zero defaults and block 0, page 0
    // is read.
    const int32_t r =
        controller.ReadFlash(log_.block, log_.page, 0, 0x35, log_.Selector(), sectors, page);
    // Written after the read so that the result word lands on this line.
    report_.Line("Read system log info raw data.... ");
    if (r != kResultOk) {
      Fail(kDiagCriticalFw);
      failed_ = true;
      return false;
    }
    report_.Word("Sucess");

    report_.Line("Check Sata error log............. ");
    // Without the tag the counters are not read and the step passes.
    if (Le16(page + kLogSataTag) == 0x5870) {
      const uint16_t read = Le16(page + kLogSataRead), write = Le16(page + kLogSataWrite);
      // The limit itself already fails: a count equal to kDiagSataErrorLimit is a failure.
      if (read >= kDiagSataErrorLimit || write >= kDiagSataErrorLimit) {
        Fail(kDiagWarningHw);
        failed_ = true;
      } else {
        report_.Word("Sucess");
      }
      report_.Line(format(" => SATA read err: 0x%02X", read));
      report_.Line(format(" => SATA write err: 0x%02X", write));
      if (Stopping()) return false;
    } else {
      report_.Word("Sucess");
      report_.Line(" => Don't have SATA write/read error");
    }

    report_.Line("Check Volt Drop.................. ");
    // As with the SATA record, the counters are read only when this tag matches; each fails at or
    // above kDiagVoltageDropLimit.
    if (Le16(page + kLogVoltageDropTag) == 0x5630) {
      const uint32_t vdt27 = Le32(page + kLogVdt27), vdt40 = Le32(page + kLogVdt40);
      if (vdt27 >= kDiagVoltageDropLimit || vdt40 >= kDiagVoltageDropLimit) {
        Fail(kDiagWarningHw);
        failed_ = true;
      } else {
        report_.Word("Sucess");
      }
      report_.Line(format(" => VDT27: 0x%02X", vdt27));
      report_.Line(format(" => VDT40: 0x%02X", vdt40));
      if (Stopping()) return false;
    } else {
      report_.Word("Sucess");
      report_.Line(" => Drop VDT40/VDT27 count not over than 0");
    }
    return true;
  }

  // A record without the signature: "Fail", a category bit and a detail line; false.
  bool BufferOk(const uint8_t* r) {
    if (r[0] == 'A' && r[1] == 'P') return true;
    Fail(kDiagCriticalFw);
    failed_ = true;
    report_.Line(" => Buffer error");
    return false;
  }

  // The last WPRO record of TempDPS.bin with page kind `kind`: 1 found, 0 none, -1 when the file
  // could not be read (or a buffer error stopped the flow).
  int FindPage(uint8_t kind, Location& at) {
    std::vector<uint8_t> dps;
    if (!ReadWholeFile(state_.outputFolder + "/" + kDpsFileName, kMaxRecordFileSize, dps).empty()) {
      Fail(kDiagCriticalFw);
      failed_ = true;
      report_.Line(" => Open TempDPS.bin error");
      return -1;
    }
    bool found = false;
    for (size_t i = 0; i + kSpareDumpRecordSize <= dps.size(); i += kSpareDumpRecordSize) {
      const uint8_t* r = dps.data() + i;
      if (!BufferOk(r)) continue;
      if (r[kRecordBlockKind] != kBlockKindWpro || r[kRecordPageKind] != kind) continue;
      found = true;
      // Block in bytes 2–3, page in 4–5, plane in 6, CE in 7, channel in 8, in the field order of
      // Location.
      at = {Le16(r + 2), Le16(r + 4), r[6], r[7], r[8]};
    }
    // BufferOk can set failed_ during the scan, so with the stop option a bad record ends the flow
    // here.
    if (Stopping()) return -1;
    return found ? 1 : 0;
  }

  // Steps 13 and 14.
  void SmartSteps(int s, QN5870RB& controller) {
    // The code mode picks the SMART source: ROM-debug reads the SMART page from flash, and any
    // other mode uses the vendor SMART command.
    uint8_t mode = kCodeModeRom;
    controller.GetCodeMode(mode);
    uint8_t* smart = state_.ResultBuffer.data();
    if (mode == kCodeModeRomDebug) {
      report_.Line("Find out last SMAER Table........ ");
      Location at = log_;  // without a SMART table the system log's location stays in use
      const int found = FindPage(kPageKindSmart, at);
      if (found == 0) {
        Fail(kDiagCriticalFw);
        failed_ = true;
        report_.Line(" => Can't Find last SMART");
      } else if (found > 0) {
        report_.Word("Sucess");
        report_.Line(LocationLine(at));
      }
      if (Stopping()) return;
      // Three sectors go into state.ResultBuffer. When FindPage returned -1, `at` still holds the
      // system log's location.
      const int32_t r = controller.ReadFlash(at.block, at.page, 0, 0x35, at.Selector(), 3, smart);
      report_.Line("Read system log info raw data.... ");
      if (r != kResultOk) {
        Fail(kDiagCriticalFw);
        // Ends without setting failed_, and no erase counts are reported.
        return;
      }
    } else {
      report_.Line("Check SMART Table................ ");
      int32_t r = kResultDgIspNotLoaded;
      if (LoadDgIspPackage(state_, kVendorCmdPackage, s)) r = controller.SmartCommand(0xD0, smart);
      if (r != kResultOk) {
        Fail(kDiagCriticalFw);
        return;
      }
    }

    uint64_t tlc = 0, slc = 0;
    for (int e = 0; e < 30; ++e) {
      // 30 entries of 12 bytes follow a 2-byte header; entry e starts at 2 + 12·e, so the last
      // entry ends at byte 361.
      const uint8_t* entry = smart + 2 + 12 * e;
      if (entry[0] == 0xA8) {
        tlc = 0;
        // Six little-endian bytes from entry byte 5: bytes 10 00 00 00 00 00 give 16. A later 0xA8
        // entry replaces an earlier one.
        for (int i = 0; i < 6; ++i) tlc |= uint64_t{entry[5 + i]} << (8 * i);
      } else if (entry[0] == 0xA5) {
        // The SLC count is the 16-bit little-endian number in entry bytes 7 and 8 (raw value
        // bytes 2 and 3), unscaled.
        slc = Le16(entry + 7);
      }
    }
    // SLC must stay strictly below its limit, while TLC may equal its maximum.
    if (slc < kDiagSlcEraseLimit && tlc <= kDiagMaxTlcErases) {
      report_.Word("Sucess");
    } else {
      Fail(kDiagCriticalNand);
    }
    report_.Line(format(" => TLC Erase Cnt: %llu", static_cast<unsigned long long>(tlc)));
    report_.Line(format(" => SLC Erase Cnt: %llu", static_cast<unsigned long long>(slc)));
  }

  AppState& state_;
  DumpTab& tab_;
  Report report_;
  const SsdDiagnosisOptions& options_;
  uint32_t result_ = 0;
  bool failed_ = false;  // some step failed (what "Stop Flow(Fail)" ends the flow on)
  Location log_;
};

}  // namespace

uint32_t RunSsdDiagnosis(AppState& state, DumpTab& tab, LineSink& report,
                         const SsdDiagnosisOptions& options) {
  return Flow(state, tab, report, options).Run();
}

// kDiagNoDrive comes before the categories, and they follow the table's order: CriticalFw together
// with WarningHw gives "Critical_For_FW". A result with none of these bits gives "".
std::string DiagnosisVerdict(uint32_t result) {
  if (result == 0) return "PASS";
  if (result & kDiagNoDrive) return kDiagNoDriveText;
  static constexpr struct {
    uint32_t bit;
    const char* text;
  } kCategories[] = {
      {kDiagCriticalNand, "Critical_For_NAMD"}, {kDiagCriticalHw, "Critical_For_HW"},
      {kDiagCriticalFw, "Critical_For_FW"},     {kDiagWarningNand, "Warning_For_NAMD"},
      {kDiagWarningHw, "Warning_For_HW"},       {kDiagWarningFw, "Warning_For_FW"}};
  for (const auto& c : kCategories) {
    if (result & c.bit) return c.text;
  }
  return "";
}

// Three values only: one for a pass, one for no drive checked, and one for any failed category.
uint32_t DiagnosisVerdictColour(uint32_t result) {
  if (result == 0) return 0x00FF00;
  if (result & kDiagNoDrive) return 0xFFFF00;
  return 0xFF0000;
}

}  // namespace talvo::core
