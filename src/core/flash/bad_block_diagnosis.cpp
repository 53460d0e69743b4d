#include "core/flash/bad_block_diagnosis.h"

#include <algorithm>
#include <cstring>

#include "core/decode/mark_bad_decoder.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

const std::array<const char*, kDiagnosisGridCount> kDiagnosisGridNames = {
    "SG_OrgBadBlock",   "SG_RuntimeBadBlock", "SG_TotalBadBlock", "SG_TotalAndRunTimeBadBlock",
    "SG_EraseBadBlock", "SG_ProgramBadBlock"};
const std::array<const char*, kDiagnosisGridCount> kDiagnosisGridCaptions = {
    "Original Bad Block Diagnosis",
    "Run Time Bad Block Diagnosis",
    "Total Bad Block Diagnosis(Original+Pretest)",
    "Total Bad Block Diagnosis(Org+Pretest+RunTime)",
    "Erase Bad Block Diagnosis",
    "Program Bad Block Diagnosis"};
const std::array<const char*, kDiagnosisListCount> kDiagnosisListNames = {
    "LV_OriginalBadBlock", "LV_TotalBadBlock", "LV_EraseBadBlock"};
const std::array<const char*, kDiagnosisListCount> kDiagnosisListCaptions = {
    "Original Bad Block", "Total Bad Block( * is Run Time Bad Block)", "Erase Bad Block"};
const std::array<const char*, 6> kDiagnosisListColumns = {"No", "FBlock", "CH",
                                                          "CE", "Plane",  "Die"};

namespace {

constexpr size_t kCardDieStart = 0x17;
constexpr size_t kMarkBadTableBytes = 16 * 512;
constexpr int kRowBatch = 256;  // rows shown (and the window let run) at a time

struct BitmapKind {
  uint8_t key;
  size_t startPageByte;
  const char* file;
  const char* error;
  BadKind counters;
  DiagnosisList list;
  DiagnosisGrid grid;
  int progressBefore;
};

constexpr BitmapKind kBitmaps[] = {
    {1, 0x70, "Diag_Org.bin", "Orginal Bad Info error!", kBadOriginal, kListOriginal, kGridOriginal,
     0},
    {4, 0x73, "Diag_Total.bin", "Total Bad Info error!", kBadTotal, kListTotal, kGridTotal, 4096},
    {2, 0x71, "Diag_Erase.bin", "Erase Bad Info error!", kBadErase, kListErase, kGridErase, 8192},
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// All eight channel columns are written, as the die filter writes them, so that the filter's
// "All Die" gives back exactly what the read showed (a run-time record may name channel 4-7).
void WriteGrid(DiagnosisView& view, int grid,
               const std::array<std::array<uint32_t, 8>, 8>& byChCe) {
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) view.SetCell(grid, c + 1, e + 1, format("%u", byChCe[c][e]));
  }
}

// Shows rows in batches, advancing the progress by one per row from `position`.
void ShowRows(AppState& state, DiagnosisView& view, int list, std::vector<TextRow>& rows,
              int position) {
  for (size_t at = 0; at < rows.size(); at += kRowBatch) {
    const size_t end = std::min(rows.size(), at + kRowBatch);
    view.AddRows(list, std::vector<TextRow>(std::make_move_iterator(rows.begin() + at),
                                            std::make_move_iterator(rows.begin() + end)));
    view.SetProgress(position + static_cast<int>(end));
    state.ui->PumpEvents();
  }
}

// The run-time mark-bad table: from the firmware in ISP code, else from the Bad Info Block.
// `usable` is false when the code mode is neither ISP nor ROM debug (the read is still made).
int32_t ReadRunTimeTable(AppState& state, std::vector<uint8_t>& table, bool& usable) {
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  uint8_t mode = 0;
  controller.GetCodeMode(mode);
  state.CodeModes[s] = mode;
  usable = mode == kCodeModeIsp || mode == kCodeModeRomDebug;
  table.assign(kMarkBadTableBytes, 0);
  if (mode == kCodeModeIsp) {
    if (!LoadDgIspPackage(state, kReadBadInfoPackage, s)) return kResultDgIspNotLoaded;
    return controller.ReadBadBlockInfo(16, table.data());
  }
  const uint8_t* card = state.FwInfoTables[s].data();
  std::vector<uint8_t> page(std::max<size_t>(card[kCardSectorsPerPlane] * 512u, 1));
  const int32_t result = ReadBadInfoBlock(state, page.data());
  std::memcpy(table.data(), page.data(), std::min(page.size(), table.size()));
  return result;
}

}  // namespace

int DiagnosisDieCount(const uint8_t* card) { return std::clamp<int>(card[kCardDieStart], 1, 4); }

void WriteDiagnosisGridHeaders(DiagnosisView& view) {
  for (int g = 0; g < kDiagnosisGridCount; ++g) {
    for (int i = 0; i < 8; ++i) {
      view.SetCell(g, i + 1, 0, format("CH%d", i));
      view.SetCell(g, 0, i + 1, format("CE%d", i));
    }
  }
}

uint32_t ParseDiagnosisBitmap(const uint8_t* bitmap, int dies, BadKind kind,
                              DiagnosisCounters& counters, std::vector<TextRow>& listed) {
  // A channel has four bytes per plane, one per die: more dies would read the next channel's.
  dies = std::clamp(dies, 1, 4);
  uint32_t n = 0;
  for (int b = 0; b < kDiagnosisBlocks; ++b) {
    for (int c = 0; c < 4; ++c) {
      for (int p = 0; p < 4; ++p) {
        for (int d = 0; d < dies; ++d) {
          const uint8_t bits = bitmap[b * 64 + p * 16 + c * 4 + d];
          if (bits == 0) continue;
          for (int e = 0; e < 8; ++e) {
            if (!(bits & (1u << e))) continue;
            ++counters.chCe[kind][c][e];
            ++counters.chCeDie[kind][c][e][d];
            if (++n <= static_cast<uint32_t>(kDiagnosisListRows)) {
              listed.push_back({format("%u", n), format("0x%04X", b), format("%d", c),
                                format("%d", e), format("%d", p), format("%d", d)});
            }
          }
        }
      }
    }
  }
  return n;
}

std::vector<TextRow> ParseRunTimeRecords(const uint8_t* table, size_t length, uint32_t firstNumber,
                                         DiagnosisCounters& counters) {
  std::vector<TextRow> rows;
  if (length < 16) return rows;
  const int count = std::min<int>(Le16(table + 8), static_cast<int>(length / 16));
  for (int i = 1; i < count; ++i) {
    const uint8_t* r = table + i * 16;
    const bool erase = r[7] == 0x80;
    const uint8_t ch = r[12], ce = r[13];
    const uint8_t die = erase ? r[14] : static_cast<uint8_t>(r[14] >> 4);
    const uint8_t plane = erase ? r[15] : static_cast<uint8_t>(r[14] & 0x0F);
    // A record naming a channel, CE or die of 8 or more has no cell in the counters: it is listed
    // as the firmware wrote it (so the person sees it) but counted nowhere, rather than clamped
    // onto a real chip it does not belong to.
    if (ch < 8 && ce < 8 && die < 8) {
      ++counters.chCe[kBadRunTime][ch][ce];
      ++counters.chCeDie[kBadRunTime][ch][ce][die];
    }
    rows.push_back({format("%u*", firstNumber + static_cast<uint32_t>(rows.size())),
                    format("0x%04X", Le16(r)), format("%d", ch), format("%d", ce),
                    format("%d", PlaneNumber(plane)), format("%d", die)});
  }
  return rows;
}

std::vector<std::string> DiagnosisRead(AppState& state, DiagnosisCounters& counters,
                                       DiagnosisView& view) {
  Ui& ui = *state.ui;
  std::vector<std::string> written;
  const int s = state.SelectedDeviceIndex;
  const int dies = s >= 0 ? DiagnosisDieCount(state.FwInfoTables[s].data()) : 1;
  view.HideProgramPage();
  std::vector<std::string> items = {"All Die"};
  for (int d = 0; d < dies; ++d) items.push_back(format("Die-%d", d));
  view.SetDieItems(items);
  view.ShowProgress(kDiagnosisProgressMax);
  view.SetProgress(0);
  auto finish = [&] {
    view.SetProgress(kDiagnosisProgressMax);
    ui.StartStatusClearTimer();
    return written;
  };
  if (s < 0 || s >= kMaxDevices) return finish();

  ui.SetStatus("Waitting......");
  ui.PumpEvents();
  counters = DiagnosisCounters{};
  for (int g = 0; g < kDiagnosisGridCount; ++g) {
    for (int c = 0; c < 8; ++c) {
      for (int e = 0; e < 8; ++e) view.SetCell(g, c + 1, e + 1, "0");
    }
  }
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  if (!controller.OpenDevice(1)) {
    ui.SetStatus("Access device fail");
    return finish();
  }
  view.ClearLists();

  const uint8_t* card = state.FwInfoTables[s].data();
  std::vector<uint8_t> bitmap(kDiagnosisBitmapSize);
  std::vector<TextRow> rows;
  uint32_t totalRows = 0;  // rows of the total list, which the run-time rows follow
  for (const BitmapKind& kind : kBitmaps) {
    if (kind.progressBefore) view.SetProgress(kind.progressBefore);
    // The bitmap is read into a buffer of exactly its size. A table that goes on past it (179
    // with a full buffer) still gives every block the map can show, so it is used; one that ends
    // short, or cannot be read, is reported. The first Info Block that gives a full bitmap wins.
    int32_t result = kResultTableScanExhausted;
    uint32_t collected = 0;
    bool full = false;
    for (int entry = 0; entry < 4 && !full; ++entry) {
      std::fill(bitmap.begin(), bitmap.end(), 0);
      result = ReadInfoBlockTable(state, entry, card[kind.startPageByte], kind.key, bitmap.data(),
                                  bitmap.size(), collected);
      full = collected == kDiagnosisBitmapSize &&
             (result == kResultOk || result == kResultTableScanExhausted);
      if (result == kResultOk) break;
    }
    if (!full) {
      ui.MessageBox(kind.error, "Error", MsgIcon::Error);
      continue;
    }
    const std::string path = state.outputFolder + "/" + kind.file;
    // A bitmap file that cannot be written does not stop the parse, but it is said: a missing or
    // cut file must not pass for a saved one.
    if (std::string error = WriteWholeFile(path, bitmap); error.empty()) {
      written.push_back(path);
    } else {
      ui.MessageBox(format("Write %s fail: %s", kind.file, error.c_str()), "Warning",
                    MsgIcon::Warning);
    }
    rows.clear();
    ParseDiagnosisBitmap(bitmap.data(), dies, kind.counters, counters, rows);
    if (kind.list == kListTotal) totalRows = static_cast<uint32_t>(rows.size());
    ShowRows(state, view, kind.list, rows, kind.progressBefore);
    WriteGrid(view, kind.grid, counters.chCe[kind.counters]);
  }

  view.SetProgress(12288);
  std::vector<uint8_t> table;
  bool usable = false;
  const int32_t result = ReadRunTimeTable(state, table, usable);
  if (result != kResultOk || !usable) {
    ui.SetStatus(format("Read mark bad info fail(%d)", result));
    ui.MessageBox("Read mark bad info Info error!", "Error", MsgIcon::Error);
  } else {
    ui.PumpEvents();
    rows = ParseRunTimeRecords(table.data(), table.size(), totalRows + 1, counters);
    ShowRows(state, view, kListTotal, rows, 12288);
    WriteGrid(view, kGridRunTime, counters.chCe[kBadRunTime]);
    ui.SetStatus("Access device success");
  }
  controller.CloseDevice();

  // The combined grid is the sum of the total and run-time grids as they now stand.
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) {
      view.SetCell(kGridTotalAndRunTime, c + 1, e + 1,
                   format("%u", counters.chCe[kBadTotal][c][e] + counters.chCe[kBadRunTime][c][e]));
    }
  }
  return finish();
}

void ShowDiagnosisDie(const DiagnosisCounters& counters, int dieItem, DiagnosisView& view) {
  const bool all = dieItem <= 0;
  const int die = dieItem - 1;
  auto count = [&](int kind, int c, int e) {
    return all ? counters.chCe[kind][c][e] : counters.chCeDie[kind][c][e][die & 7];
  };
  static constexpr std::pair<DiagnosisGrid, BadKind> kShown[] = {{kGridOriginal, kBadOriginal},
                                                                 {kGridErase, kBadErase},
                                                                 {kGridProgram, kBadProgram},
                                                                 {kGridTotal, kBadTotal},
                                                                 {kGridRunTime, kBadRunTime}};
  for (int c = 0; c < 8; ++c) {
    for (int e = 0; e < 8; ++e) {
      for (const auto& [grid, kind] : kShown)
        view.SetCell(grid, c + 1, e + 1, format("%u", count(kind, c, e)));
      view.SetCell(kGridTotalAndRunTime, c + 1, e + 1,
                   format("%u", count(kBadTotal, c, e) + count(kBadRunTime, c, e)));
    }
  }
}

bool DiagnosisCellPopulated(const AppState& state, int column, int row) {
  if (state.SelectedDeviceIndex < 0) return false;
  if (row < 1 || row > 8 || column < 1 || column > 4) return false;
  return state.CePhysicalToLogical[row - 1] != 0xFF &&
         state.ChannelPhysicalToLogical[column - 1] != 0xFF;
}

}  // namespace talvo::core
