// A page's results kept in files: the raw buffer a page shows as binary, and what its list or
// memo shows as a fixed-column text table (blank-padded columns, lines ending CR LF). The pop-up
// menus of the pages, Save Info and the command line all write through these functions, so a
// page's file is the same whichever way it was asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/bad_block_diagnosis.h"
#include "core/shell/app_state.h"

namespace talvo::core {

// What a page shows at the moment it is saved: the window fills it from its controls, Save Info
// and the command line from the page's read.
struct PageShown {
  // Defined out of line, so no compiler tries to evaluate a PageShown as a constant: clang 14
  // crashes on the 486 strings of the diagnosis grids.
  PageShown();

  std::vector<TextRow> rows;          // the page's list
  std::vector<ByteRanges> rowBytes;   // rows decoded from a record: the bytes of each
  std::vector<std::string> memo;      // the page's memo, line by line
  bool listVisible = true;            // FA CMD / WPRO Info: their data list is shown
  std::vector<std::string> dpsIndex;  // DBS/DPS: MM_DPSIndex
  // Flash Diagnosis: the six grids and the three lists.
  std::array<DiagnosisCells, kDiagnosisGridCount> grids{};
  std::array<std::vector<TextRow>, kDiagnosisListCount> lists{};
  // RDT Info: the result and setting memos (the failure rows are `rows`).
  std::vector<std::string> rdtResult, rdtSetting;
  // FA CMD: the selected command's name; WPRO Info: the selected type's name (empty: none).
  std::string scriptName;
  // Sectors of FlashPageBuffer the page's binary holds: Flash RW (2^(sector item + 1)), LBA RW,
  // Memory RW, FA CMD ("Data Length (Unit:Sec)") and WPRO Info (the type's sector count).
  int sectors = 0;
};

// One binary file of a page: its name (the dialog's default name, or Save Info's file name) and
// the bytes, which stay inside the state's buffers.
struct BinaryPart {
  std::string name;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The pop-up menu's binary save of `page` (empty: the page has none, or nothing to save). Flash
// RW gives two parts: the data sectors, then the spare sector after them.
std::vector<BinaryPart> PageBinaryParts(const AppState& state, int page, const PageShown& shown);
// Save Info's binary files of `page` (file names without the folder).
std::vector<BinaryPart> SaveInfoBinaryParts(const AppState& state, int page);

// The pop-up menu's text save of `page`: its default name and its text; nullopt when the page has
// none or, for the pages that say so, when there is nothing shown.
struct TextPart {
  std::string name;
  std::string text;
};
std::optional<TextPart> PageTextPart(int page, const PageShown& shown);
// Save Info's text files of `page` (file names without the folder), except the erase-count
// report, which its own save writes (SaveEraseCount).
std::vector<TextPart> SaveInfoTextParts(int page, const PageShown& shown);

// The fixed-column tables, one per kind of list.
std::string IdentifyTableText(const std::vector<TextRow>& rows);
std::string SmartDataText(const std::vector<TextRow>& rows);
std::string CaptionLinesText(const std::vector<TextRow>& rows);  // Card Info, CID
std::string MarkBadInfoText(const std::vector<TextRow>& rows);
std::string HwRegisterText(const std::vector<TextRow>& rows);  // also the FA command's data
std::string FfuInfoText(const std::vector<TextRow>& rows);
std::string WproDataText(const std::vector<TextRow>& rows);
std::string BadBlockGridText(const DiagnosisCells& cells);
std::string BadBlockListText(const std::vector<TextRow>& rows);
std::string RdtParsingText(const std::vector<std::string>& result,
                           const std::vector<std::string>& setting,
                           const std::vector<TextRow>& rows);
// A memo's text: every line followed by CR LF.
std::string MemoText(const std::vector<std::string>& lines);
// The other way: a text's lines (CR LF or LF ends a line; no empty last line).
std::vector<std::string> SplitLines(const std::string& text);

// A name that comes from a script (an FA command, a WPRO type) made into a plain file name that
// stays in its folder: separators, control characters and ".." become "_", and a leading dot
// (a hidden file, or "." itself) too. Never empty.
std::string SafeFileName(const std::string& name);

// The pop-up menus (MI_SaveToBinFile, MI_SaveToTxtFile): each file is proposed under its default
// name in the save dialog ("bin|*.bin" or "txt|*.txt"; the extension is added to a name without
// one); a cancel writes nothing. A write that fails is reported in an "Error" box. Returns the
// paths written.
std::vector<std::string> SaveTabToBinFile(AppState& state, int page, const PageShown& shown);
std::vector<std::string> SaveTabToTxtFile(AppState& state, int page, const PageShown& shown);

// The same files to a path the caller names (the command line): the page's first binary part, or
// its text (Save Info's writer where the menu has none: Mark Bad Info's binary, the erase-count
// report). An empty string on success, else the reason.
bool PageHasBinaryFile(int page);
bool PageHasTextFile(int page);
std::string WritePageBinary(AppState& state, int page, const PageShown& shown,
                            const std::string& path);
std::string WritePageText(AppState& state, int page, const PageShown& shown,
                          const std::string& path);

}  // namespace talvo::core
