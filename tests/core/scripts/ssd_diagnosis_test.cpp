// The SSD health check on simulated drives whose profiles carry each failure, and on hand-made
// dump files where a case needs records no drive would write.
#include "core/scripts/ssd_diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/dgisp/dg_isp_package.h"
#include "core/flash/spare_dump.h"
#include "core/flash/sys_block.h"
#include "core/scripts/scripts_rig.h"
#include "core/util/file_io.h"
#include "core/util/format.h"
#include "sim/firmware/wpro_records.h"

namespace talvo {
namespace {

// result is the bitmask RunSsdDiagnosis returns, 0 on a pass; lines is the report text.
struct Outcome {
  uint32_t result = 0;
  std::vector<std::string> lines;
  // Matches whole lines exactly, so a line with extra text appended does not count.
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Joins the lines for failure messages.
  std::string Text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

// Runs the diagnosis with the real DBS and DPS dumps on the simulated drive; the clock is fixed so
// the start and end lines are predictable.
Outcome Diagnose(testing::ScriptsRig& rig, bool failStop = false) {
  core::PlainDumpTab tab(*rig.state);
  core::LineList report;
  core::SsdDiagnosisOptions options;
  // With failStop set, the flow ends after the first failing step.
  options.failStop = failStop;
  options.now = [] { return std::string("12/13/26 04:00:00"); };
  Outcome o;
  o.result = core::RunSsdDiagnosis(*rig.state, tab, report, options);
  o.lines = report.lines;
  return o;
}

// HealthyDrive already sets system flag 0x10; each count here is the last passing value, so
// raising any one by one fails in the next test.
sim::DriveProfile Healthy() {
  sim::DriveProfile p = testing::HealthyDrive();
  // Every count one below its limit: still a pass.
  p.runtimeBadBlocks = 3;
  p.sataReadErrors = 999;
  p.sataWriteErrors = 999;
  p.vdt27Drops = 99;
  p.vdt40Drops = 99;
  p.tlcEraseCount = 700;
  p.slcEraseCount = 29999;
  return p;
}

TEST(SsdDiagnosis, HealthyDriveAtEveryLimitPasses) {
  testing::ScriptsRig rig(Healthy());
  const Outcome o = Diagnose(rig);
  EXPECT_EQ(o.result, 0u) << o.Text();
  EXPECT_EQ(core::DiagnosisVerdict(o.result), "PASS");
  // The newest system log is the last copy in the newest WPRO block, as the drive wrote it.
  const sim::NandAddress log =
      sim::NewestSystemLog(rig.drive->Profile(), rig.Nand().Ces(), rig.Nand().Planes());
  // The full report of a passing drive: counts shown with 0x are hex, so 999 prints as 0x3E7 and
  // 99 as 0x63, while erase counts print in decimal.
  const std::vector<std::string> expected = {
      "==========================================",
      " Start Time: 12/13/26 04:00:00",
      "==========================================",
      "Read Flash ID Info...............Sucess",
      "Check Run Mode(ISP)..............Sucess",
      " => Run Mode: 0x02",
      "Check System Flag................Sucess",
      " => System Flag: 0x10",
      "Check Run Time Bad Count.........Sucess",
      " => Run Time Bad Count: 0x0003",
      "Check 8 bytes flash ID...........Sucess",
      "Dump DBS for find out WPRO.......Sucess",
      "Find out WPRO Block..............Sucess",
      core::format(" => WPRO block: 0x%04X", log.block),
      "Dump DPS for find out WPRO.......Sucess",
      "Find out last system log.........Sucess",
      core::format(" => BK:0x%04X, CH:0x%02X, CE:0x%02X, PN:0x%02X, PG:0x%02X", log.block,
                   log.channel, log.ce, log.plane, log.page),
      "Read system log info raw data....Sucess",
      "Check Sata error log.............Sucess",
      " => SATA read err: 0x3E7",
      " => SATA write err: 0x3E7",
      "Check Volt Drop..................Sucess",
      " => VDT27: 0x63",
      " => VDT40: 0x63",
      "Check SMART Table................Sucess",
      " => TLC Erase Cnt: 700",
      " => SLC Erase Cnt: 29999",
      "==========================================",
      " End Time: 12/13/26 04:00:00",
      "==========================================",
      " ",
      "*****************************************",
      "Total Process finished,the result is Pass",
      "*****************************************",
  };
  EXPECT_EQ(o.lines, expected);
}

// Each case pushes one value past its limit on a Healthy profile, so exactly that category's bit
// must be set.
TEST(SsdDiagnosis, EachFailureProfileGivesItsCategoryAndTheLineThatExplainsIt) {
  struct Case {
    const char* what;
    // A captureless lambda converts to this plain function pointer.
    void (*change)(sim::DriveProfile&);
    uint32_t bits;
    const char* verdict;
    std::vector<std::string> lines;
  } cases[] = {
      {"run mode",
       [](sim::DriveProfile& p) { p.runMode = 1; },
       core::kDiagCriticalFw,
       "Critical_For_FW",
       {"Check Run Mode(ISP)..............Fail", " => Run Mode: 0x01"}},
      {"system flag",
       [](sim::DriveProfile& p) { p.systemOperationFlag = 0x11; },
       core::kDiagCriticalFw,
       "Critical_For_FW",
       {"Check System Flag................Fail", " => System Flag: 0x11", "Is DummyRead mode"}},
      {"bad count 4",
       [](sim::DriveProfile& p) { p.runtimeBadBlocks = 4; },
       core::kDiagCriticalFw,
       "Critical_For_FW",
       {"Check Run Time Bad Count.........Fail", " => Run Time Bad Count: 0x0004"}},
      {"flash ID of CE 1",
       [](sim::DriveProfile& p) { p.flashIdMismatchCe = 1; },
       core::kDiagCriticalHw,
       "Critical_For_HW",
       {"Check 8 bytes flash ID...........Fail", " => CH:00  CE:01", " => CH:03  CE:01"}},
      {"SATA errors 1000",
       [](sim::DriveProfile& p) { p.sataReadErrors = 1000; },
       core::kDiagWarningHw,
       "Warning_For_HW",
       {"Check Sata error log.............Fail", " => SATA read err: 0x3E8"}},
      {"voltage drops 100",
       [](sim::DriveProfile& p) { p.vdt40Drops = 100; },
       core::kDiagWarningHw,
       "Warning_For_HW",
       {"Check Volt Drop..................Fail", " => VDT40: 0x64"}},
      {"TLC erases 701",
       [](sim::DriveProfile& p) { p.tlcEraseCount = 701; },
       core::kDiagCriticalNand,
       "Critical_For_NAMD",
       {"Check SMART Table................Fail", " => TLC Erase Cnt: 701"}},
      {"SLC erases 30000",
       [](sim::DriveProfile& p) { p.slcEraseCount = 30000; },
       core::kDiagCriticalNand,
       "Critical_For_NAMD",
       {"Check SMART Table................Fail", " => SLC Erase Cnt: 30000"}},
  };
  for (const Case& c : cases) {
    sim::DriveProfile p = Healthy();
    c.change(p);
    // A new rig per case, since the simulated drive is built from the profile.
    testing::ScriptsRig rig(p);
    const Outcome o = Diagnose(rig);
    // An exact match proves no other check tripped.
    EXPECT_EQ(o.result, c.bits) << c.what << "\n" << o.Text();
    EXPECT_EQ(core::DiagnosisVerdict(o.result), c.verdict) << c.what;
    for (const auto& line : c.lines) EXPECT_TRUE(o.Has(line)) << c.what << ": " << line;
    EXPECT_TRUE(o.Has("Total Process finished,the result is Fail")) << c.what;
  }
}

TEST(SsdDiagnosis, FlagsAndTheRomDebugSmartTable) {
  // Only the low five bits of the flag count.
  sim::DriveProfile p = Healthy();
  // 0x30 cut to its low five bits is 0x10, the healthy flag, so it passes, while 0x11 stays 0x11
  // and fails.
  p.systemOperationFlag = 0x30;
  testing::ScriptsRig rig(p);
  EXPECT_EQ(Diagnose(rig).result, 0u);

  // ROM-debug code: the erase counts come from the last SMART table of the WPRO block.
  sim::DriveProfile rom = Healthy();
  rom.codeMode = 3;
  rom.runMode = 2;
  rom.tlcEraseCount = 701;
  testing::ScriptsRig romRig(rom);
  const Outcome o = Diagnose(romRig);
  // The result is only the NAND bit from the TLC count; the raw system-log read, which fails in
  // ROM-debug code, adds no category.
  EXPECT_EQ(o.result, core::kDiagCriticalNand) << o.Text();
  sim::NandAddress smart = sim::NewestSystemLog(rom, romRig.Nand().Ces(), romRig.Nand().Planes());
  smart.page += 1;  // the newest SMART table follows the newest log
  EXPECT_TRUE(o.Has("Find out last SMAER Table........Sucess")) << o.Text();
  EXPECT_TRUE(o.Has(core::format(" => BK:0x%04X, CH:0x00, CE:0x%02X, PN:0x%02X, PG:0x%02X",
                                 smart.block, smart.ce, smart.plane, smart.page)));
  EXPECT_TRUE(o.Has("Read system log info raw data....Fail")) << o.Text();
  EXPECT_TRUE(o.Has(" => TLC Erase Cnt: 701"));
}

TEST(SsdDiagnosis, StopFlowEndsRightAfterTheFailingStep) {
  sim::DriveProfile p = Healthy();
  // Run mode 1 fails the first check after the flash ID read.
  p.runMode = 1;
  p.sataReadErrors = 2000;  // would fail later too
  testing::ScriptsRig rig(p);
  const Outcome o = Diagnose(rig, true);
  EXPECT_EQ(o.result, core::kDiagCriticalFw);
  // The report jumps from the failing step straight to the end banner and the Fail summary.
  const std::vector<std::string> expected = {
      "==========================================", " Start Time: 12/13/26 04:00:00",
      "==========================================", "Read Flash ID Info...............Sucess",
      "Check Run Mode(ISP)..............Fail",      " => Run Mode: 0x01",
      "==========================================", " End Time: 12/13/26 04:00:00",
      "==========================================", " ",
      "*****************************************",  "Total Process finished,the result is Fail",
      "*****************************************",
  };
  EXPECT_EQ(o.lines, expected);
  // No NAND reads means neither dump was run.
  EXPECT_EQ(rig.drive->Nand().ReadCount(), 0u);  // no dump was started
}

TEST(SsdDiagnosis, NoDriveIsNeverAPass) {
  testing::ScriptsRig rig;
  rig.state->SelectedDeviceIndex = -1;
  const Outcome o = Diagnose(rig);
  EXPECT_EQ(o.result, core::kDiagNoDrive);
  EXPECT_EQ(core::DiagnosisVerdict(o.result), "No drive checked");
  EXPECT_NE(core::DiagnosisVerdict(o.result), "PASS");
  // A colour apart from both pass (0x00FF00) and fail (0xFF0000).
  EXPECT_EQ(core::DiagnosisVerdictColour(o.result), 0xFFFF00u);
  EXPECT_TRUE(o.Has("Total Process finished,no drive was checked"));
  // Nothing was sent to the drive.
  EXPECT_EQ(rig.CommandWrites(), 0);
}

// With several bits set, the most severe category names the verdict. By these cases, 0x40 outranks
// 0x20 and 0x10, 0x20 outranks 0x02, 0x10 outranks 0x01 and 0x04 outranks 0x02, while 0x08 alone
// has no name. Every non-zero result takes 0xFF0000.
TEST(SsdDiagnosisVerdict, MostSevereCategoryAndColours) {
  struct Case {
    uint32_t result;
    const char* verdict;
    uint32_t colour;
  } cases[] = {
      {0, "PASS", 0x00FF00},
      {0x20 | 0x02, "Critical_For_HW", 0xFF0000},
      {0x40 | 0x20 | 0x10, "Critical_For_NAMD", 0xFF0000},
      {0x10 | 0x01, "Critical_For_FW", 0xFF0000},
      {0x04 | 0x02, "Warning_For_NAMD", 0xFF0000},
      {0x01, "Warning_For_FW", 0xFF0000},
      {0x08, "", 0xFF0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::DiagnosisVerdict(c.result), c.verdict) << c.result;
    EXPECT_EQ(core::DiagnosisVerdictColour(c.result), c.colour) << c.result;
  }
}

// A DBS / DPS tab whose dumps "complete" with hand-made record files.
class FixtureDumpTab : public core::DumpTab {
 public:
  // A dump tab whose DBS and DPS runs write the given bytes instead of reading the drive, keeping
  // each set of fields the diagnosis passes in.
  FixtureDumpTab(std::string folder, std::vector<uint8_t> dbs, std::vector<uint8_t> dps)
      : folder_(std::move(folder)), dbs_(std::move(dbs)), dps_(std::move(dps)) {}
  // Calls are kept in order, so fields[0] is what was set before the DBS run and fields[1] before
  // the DPS run.
  void SetFields(const core::DumpFields& f) override { fields.push_back(f); }
  // As the real dumps do, each loads the flash command package the later page reads rely on.
  void RunDbs(const std::string&) override { Write(core::kDbsFileName, dbs_); }
  void RunDps() override { Write(core::kDpsFileName, dps_); }
  // Must be set after construction for Write to load the flash command package; while it is null,
  // no package is loaded.
  core::AppState* state = nullptr;
  std::vector<core::DumpFields> fields;

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    // Loads the package for the selected device, as the real dumps do.
    if (state) core::LoadDgIspPackage(*state, core::kFlashCmdPackage, state->SelectedDeviceIndex);
    // The global DbsCompleted becomes 1 when WriteWholeFile returns an empty string and 0
    // otherwise.
    core::DbsCompleted = core::WriteWholeFile(folder_ + "/" + name, bytes).empty() ? 1 : 0;
  }
  std::string folder_;
  std::vector<uint8_t> dbs_, dps_;
};

// Each array is one record; its three spare fields go to bytes 0, 2 and 16 of a zeroed 48-byte
// spare area, with the other three Make arguments passed as 0.
std::vector<uint8_t> Records(std::initializer_list<std::array<int, 5>> records) {
  // block, page, page kind, ordering byte, block kind
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    uint8_t spare[48] = {};
    spare[0] = static_cast<uint8_t>(r[2]);
    spare[2] = static_cast<uint8_t>(r[3]);
    spare[16] = static_cast<uint8_t>(r[4]);
    const auto rec = core::SpareDumpRecord::Make(static_cast<uint16_t>(r[0]),
                                                 static_cast<uint16_t>(r[1]), 0, 0, 0, spare);
    // Records are concatenated in the given order, the order that breaks ties.
    out.insert(out.end(), rec.bytes.begin(), rec.bytes.end());
  }
  return out;
}

TEST(SsdDiagnosisRecords, WproChoiceMissingLogAndBufferErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> dbs, dps;
    uint32_t result;
    std::vector<std::string> lines;
  } cases[] = {
      // The greatest ordering byte wins; on a tie the earlier record.
      {"greatest key, earlier on ties",
       Records({{0x0C, 0, 1, 7, 4}, {0x0D, 0, 1, 9, 4}, {0x0E, 0, 1, 9, 4}, {0x0F, 0, 1, 99, 3}}),
       Records({{0x0D, 1, 2, 0, 4}}),
       0,
       {" => WPRO block: 0x000D"}},
      // A missing last system log reads PASS on its line and changes no category.
      {"no system log",
       Records({{0x0C, 0, 1, 1, 4}}),
       Records({{0x0C, 3, 3, 0, 4}}),
       0,
       {"Find out last system log.........PASS", " => Can't Find last system log"}},
      {"no WPRO block",
       Records({{0x0C, 0, 1, 1, 3}}),
       Records({}),
       core::kDiagCriticalFw,
       {"Find out WPRO Block..............Fail", " => Can't Find WPRO"}},
  };
  // By these cases, only block-kind 4 records are WPRO candidates: 0x0F's ordering byte 99 is
  // ignored because its kind is 3, and 0x0D and 0x0E tie at 9, so the earlier 0x0D wins. A DPS
  // record of page kind 2 is found as the system log; page kind 3 alone leaves none.
  for (const Case& c : cases) {
    testing::ScriptsRig rig(Healthy());
    // The fixture writes its files into the rig's output folder.
    FixtureDumpTab tab(rig.state->outputFolder, c.dbs, c.dps);
    tab.state = rig.state.get();
    core::LineList report;
    // Default options: no failStop and the real clock, so only the listed lines are checked.
    const uint32_t result = core::RunSsdDiagnosis(*rig.state, tab, report);
    Outcome o{result, report.lines};
    EXPECT_EQ(o.result, c.result) << c.what << "\n" << o.Text();
    for (const auto& line : c.lines) EXPECT_TRUE(o.Has(line)) << c.what << ": " << line;
  }

  // A record without its signature is a buffer error.
  testing::ScriptsRig rig(Healthy());
  auto dbs = Records({{0x0C, 0, 1, 1, 4}});
  // Overwriting the first byte breaks the record's signature.
  dbs[0] = 'X';
  FixtureDumpTab tab(rig.state->outputFolder, dbs, Records({}));
  tab.state = rig.state.get();
  core::LineList report;
  // The buffer error counts as a firmware-critical failure.
  EXPECT_EQ(core::RunSsdDiagnosis(*rig.state, tab, report), core::kDiagCriticalFw);
  Outcome o{0, report.lines};
  // The step's later "Fail" lands at the end of the memo text, after the detail line.
  EXPECT_TRUE(o.Has(" => Buffer errorFail")) << o.Text();
  // The flow set the DPS dump to the WPRO block it found, all CEs, channel 0.
  ASSERT_EQ(tab.fields.size(), 2u);
  EXPECT_EQ(tab.fields[1].option, "35");
  EXPECT_TRUE(tab.fields[1].readAllCe);
  EXPECT_FALSE(tab.fields[1].readAllCh);
}

}  // namespace
}  // namespace talvo
