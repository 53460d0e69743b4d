// The Flash Diagnosis page: where the drive's bad blocks lie. Three bitmaps the firmware keeps in
// its Info Blocks (original, total = original + pretest, erase) and the run-time mark-bad table
// become channel x CE count grids and lists of single blocks; a die filter redraws the grids from
// the counters without touching the drive. The bitmaps are also written to files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr size_t kDiagnosisBitmapSize = 262144;  // 4096 blocks x 64 bytes
constexpr int kDiagnosisBlocks = 4096;
constexpr int kDiagnosisListRows = 4096;  // rows listed per bitmap; every bit is counted
constexpr int kDiagnosisProgressMax = 4096 * 5;
constexpr const char* kReadBadInfoPackage = "DgISP_ReadBadInfo.bin";

// Counter kinds.
enum BadKind { kBadOriginal, kBadTotal, kBadRunTime, kBadErase, kBadProgram, kBadKindCount };

// The six grids, in this order everywhere (names, captions, cells).
enum DiagnosisGrid {
  kGridOriginal,
  kGridRunTime,
  kGridTotal,
  kGridTotalAndRunTime,
  kGridErase,
  kGridProgram,
  kDiagnosisGridCount
};
extern const std::array<const char*, kDiagnosisGridCount> kDiagnosisGridNames;
extern const std::array<const char*, kDiagnosisGridCount> kDiagnosisGridCaptions;

// The three lists.
enum DiagnosisList { kListOriginal, kListTotal, kListErase, kDiagnosisListCount };
extern const std::array<const char*, kDiagnosisListCount> kDiagnosisListNames;
extern const std::array<const char*, kDiagnosisListCount> kDiagnosisListCaptions;
extern const std::array<const char*, 6> kDiagnosisListColumns;  // "No", "FBlock", ...

// Counters of the last read: per channel and CE, and per channel, CE and die (all 0..7).
struct DiagnosisCounters {
  std::array<std::array<std::array<uint32_t, 8>, 8>, kBadKindCount> chCe{};  // [kind][ch][ce]
  std::array<std::array<std::array<std::array<uint32_t, 8>, 8>, 8>, kBadKindCount>
      chCeDie{};  // [kind][ch][ce][die]
};

// A grid's 9 x 9 cells as text, [row][column]: row 0 the "CH%d" headers, column 0 "CE%d".
using DiagnosisCells = std::array<std::array<std::string, 9>, 9>;

// Where the page shows itself.
class DiagnosisView {
 public:
  virtual ~DiagnosisView() = default;
  virtual void HideProgramPage() = 0;
  // Replaces the die filter's items and selects the first ("All Die").
  virtual void SetDieItems(const std::vector<std::string>& items) = 0;
  virtual void ShowProgress(int maximum) = 0;
  virtual void SetProgress(int position) = 0;
  // Cell (column, row) of a grid.
  virtual void SetCell(int grid, int column, int row, const std::string& text) = 0;
  virtual void ClearLists() = 0;
  virtual void AddRows(int list, std::vector<TextRow> rows) = 0;
};

// A page kept in memory: for the command line, tests and benchmarks.
class CapturedDiagnosis : public DiagnosisView {
 public:
  void HideProgramPage() override { programPageHidden = true; }
  void SetDieItems(const std::vector<std::string>& items) override { dieItems = items; }
  void ShowProgress(int maximum) override { progressMax = maximum; }
  void SetProgress(int position) override { progress = position; }
  void SetCell(int grid, int column, int row, const std::string& text) override {
    grids[grid][row][column] = text;
  }
  void ClearLists() override {
    for (auto& list : lists) list.clear();
  }
  void AddRows(int list, std::vector<TextRow> rows) override {
    for (TextRow& row : rows) lists[list].push_back(std::move(row));
  }

  std::array<DiagnosisCells, kDiagnosisGridCount> grids{};
  std::array<std::vector<TextRow>, kDiagnosisListCount> lists{};
  std::vector<std::string> dieItems;
  bool programPageHidden = false;
  int progressMax = 0, progress = 0;
};

// D: the dies the maps show, min(4, DiePerCe) and at least 1.
int DiagnosisDieCount(const uint8_t* cardInfo);

// The page change's preparation: the "CH%d" / "CE%d" headers of all six grids.
void WriteDiagnosisGridHeaders(DiagnosisView& view);

// The diagnosis read (BTN_BadBlockRead). Fills `counters` and the view; writes Diag_Org.bin,
// Diag_Total.bin and Diag_Erase.bin in state.outputFolder. Returns the paths written.
std::vector<std::string> DiagnosisRead(AppState& state, DiagnosisCounters& counters,
                                       DiagnosisView& view);

// The die filter (CMBB_BadBlockRead_ShowDieList): item 0 ("All Die", or -1 for none) shows the
// per channel and CE counts, item k + 1 those of die k. Only redraws: no device access.
void ShowDiagnosisDie(const DiagnosisCounters& counters, int dieItem, DiagnosisView& view);

// The cell painter's choice: true when the cell belongs to a populated CE row (1-8) and channel
// column (1-4) of the selected drive, which paints it RGB(255, 205, 155).
bool DiagnosisCellPopulated(const AppState& state, int column, int row);
constexpr uint32_t kDiagnosisPopulatedColour = 0xFFCD9B;  // RGB(255, 205, 155)

// Parses one bitmap into counters of `kind` and list rows numbered from 1 (at most
// kDiagnosisListRows rows; every set bit is counted). `listed` receives the rows.
// Returns the number of set bits.
uint32_t ParseDiagnosisBitmap(const uint8_t* bitmap, int dies, BadKind kind,
                              DiagnosisCounters& counters, std::vector<TextRow>& listed);

// The run-time mark-bad records 1 .. count - 1 of `table` (count at offset 8, no record read past
// `length`) as rows of the total list numbered "%d*" from `firstNumber`, counted as run-time.
std::vector<TextRow> ParseRunTimeRecords(const uint8_t* table, size_t length, uint32_t firstNumber,
                                         DiagnosisCounters& counters);

}  // namespace talvo::core
