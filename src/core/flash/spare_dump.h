// DBS and DPS: dump the spare area of one page in every block (DBS) or of every page of one
// block (DPS), across the chosen channels, CEs and all planes, into a file of 64-byte records
// that the tab shows and the diagnosis flows read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kDbsFileName = "TempDBS.bin";
constexpr const char* kDpsFileName = "TempDPS.bin";
constexpr size_t kSpareDumpRecordSize = 64;
constexpr size_t kSpareDumpHeaderSize = 16;
constexpr size_t kSpareDumpDataSize = 48;

// The two diagnosis buttons that start DBS over the system area only.
constexpr const char* kTriggerSsdDiagnosis = "BTN_StartToSSDDiag";
constexpr const char* kTriggerWproSearch = "BTN_WPROInfo_SearchDBS";

// 1 after a DBS or DPS run that reached its end without a stop request, else 0. Process-wide:
// the diagnosis flows test it before reading the record files.
extern uint8_t DbsCompleted;

struct SpareDumpRecord {
  std::array<uint8_t, kSpareDumpRecordSize> bytes{};
  // "AP", block and page little-endian, plane, CE, channel, seven zero bytes, 48 spare bytes.
  static SpareDumpRecord Make(uint16_t block, uint16_t page, uint8_t plane, uint8_t ce,
                              uint8_t channel, const uint8_t* spare48);
};

// The tab's edit texts and check boxes as the dump reads them.
struct DumpFields {
  std::string block = "0000";  // EDT_DbsDpsBlock (DPS)
  std::string page = "0000";   // EDT_DbsDpsPage (DBS)
  std::string chunk = "00";    // EDT_DbsDpsChunk (hidden, keeps its default)
  std::string option;          // EDT_DbsDpsOption0
  std::string chce;            // EDT_DbsDpschce
  bool readAllCh = false;      // CHK_DbsDpsReadAllCH
  bool readAllCe = false;      // CHK_DbsDpsReadAllCE
};

// Where a dump shows itself: the gauge and the two memos of the record view.
class SpareDumpView {
 public:
  virtual ~SpareDumpView() = default;
  virtual void SetGaugeMax(int max) = 0;
  virtual void SetGauge(int position) = 0;
  virtual LineSink& IndexMemo() = 0;   // MM_DPSIndex
  virtual LineSink& RecordMemo() = 0;  // MM_DbsDps
};

// The tab's option and selector texts for the process-wide values.
DumpFields WithFlashSettings(DumpFields fields, const AppState& state);

// BTN_DBS: `trigger` is the name of the component that started it ("BTN_DBS" for the button).
// Returns the number of records written (the file keeps them whatever happens).
int RunDbs(AppState& state, const DumpFields& fields, SpareDumpView& view,
           const std::string& trigger = "BTN_DBS");
// BTN_DPS.
int RunDps(AppState& state, const DumpFields& fields, SpareDumpView& view);

}  // namespace talvo::core
