// What the scripted pages (FA commands, WPRO information, SSD diagnosis) share: the integer
// conversion of script values, files named by a script, and the DBS / DPS tab they drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode/sinks.h"
#include "core/flash/spare_dump.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// The script's "no file" value for text keys.
constexpr const char* kScriptUnknown = "Unknow";

// The program's integer conversion: optional blanks and sign, then decimal digits or "0x" and
// hexadecimal digits, nothing after them. nullopt when the text is not such a number or does not
// fit 64 bits.
std::optional<int64_t> ScriptInteger(std::string_view text);
// The same, limited to a signed 32-bit value (hexadecimal up to 0xFFFFFFFF wraps as the
// conversion of the window's input boxes does).
std::optional<int32_t> ScriptInteger32(std::string_view text);

// A name a script gives for a file in its own folder: no separator, not "." or "..", not empty.
bool IsPlainFileName(std::string_view name);

// programFolder + "/" + folder + "/" + name, the path the messages show.
std::string ScriptFilePath(const std::string& programFolder, const char* folder,
                           const std::string& name);
// The same path when the name is plain and names a regular file there; nullopt otherwise, so a
// name that would leave the folder is treated like a missing file.
std::optional<std::string> FindScriptFile(const std::string& programFolder, const char* folder,
                                          const std::string& name);

// The DBS / DPS tab as the scripted flows drive it: they set its fields, start a dump as if its
// button had been clicked (the trigger names who started DBS) and read DbsCompleted afterwards.
class DumpTab {
 public:
  virtual ~DumpTab() = default;
  virtual void SetFields(const DumpFields& fields) = 0;
  virtual void RunDbs(const std::string& trigger) = 0;
  virtual void RunDps() = 0;
};

// The tab without a window: its fields kept here, its record views collected in memory.
class PlainDumpTab : public DumpTab, private SpareDumpView {
 public:
  explicit PlainDumpTab(AppState& state) : state_(state) {}
  void SetFields(const DumpFields& fields) override { fields_ = fields; }
  void RunDbs(const std::string& trigger) override {
    core::RunDbs(state_, fields_, *this, trigger);
  }
  void RunDps() override { core::RunDps(state_, fields_, *this); }
  const DumpFields& Fields() const { return fields_; }

 private:
  void SetGaugeMax(int) override {}
  void SetGauge(int) override {}
  LineSink& IndexMemo() override { return index_; }
  LineSink& RecordMemo() override { return records_; }

  AppState& state_;
  DumpFields fields_;
  LineList index_, records_;
};

// The fields both scripted flows set before a dump: option 35, CH/CE 0000, the given block, page
// 0000, "Read All CE" as given and "Read All CH" cleared.
DumpFields ScriptDumpFields(uint16_t block, bool readAllCe);

}  // namespace talvo::core
