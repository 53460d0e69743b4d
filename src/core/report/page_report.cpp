/*
 * Turns what a page shows, and the state's raw buffers, into files. Each page number maps through
 * a switch to binary parts that point into the state's buffers, and to text parts built by the
 * fixed-column formatters. The menu path (PageBinaryParts, PageTextPart) and the Save Info path
 * (SaveInfoBinaryParts, SaveInfoTextParts) keep separate tables but share the formatters, so both
 * write the same text for a page. SaveTabToBinFile and SaveTabToTxtFile ask the Ui for a path for
 * each part before writing. WritePageBinary and WritePageText write the first part they find,
 * trying the menu's table before Save Info's, to a path the caller gives.
 */
#include "core/report/page_report.h"

#include <algorithm>
#include <filesystem>

#include "core/flash/erase_count.h"
#include "core/flash/ffu_info.h"
#include "core/flash/rdt_info.h"
#include "core/shell/read_tab.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

// Bytes per sector. Sector counts from PageShown become byte sizes through SectorBytes, and Flash
// RW's spare part is exactly one sector long.
constexpr size_t kSector = 512;

// Column k of a row; a row shorter than the table's columns reads blank there.
const char* Col(const TextRow& row, size_t k) { return k < row.size() ? row[k].c_str() : ""; }

// Clamps the offset first and then the size, so a part never reaches past the buffer's end. With a
// buffer of 0x100000 bytes, offset 0x100000 gives an empty part, and offset 0xFF000 with size
// 0x4000 gives 0x1000 bytes.
BinaryPart Part(std::string name, const std::vector<uint8_t>& buffer, size_t offset, size_t size) {
  // The buffers are 1 MiB; a size from the page (sectors typed by the person) is kept inside.
  offset = std::min(offset, buffer.size());
  size = std::min(size, buffer.size() - offset);
  return {std::move(name), buffer.data() + offset, size};
}

// For fixed-size records such as the per-device ID tables: the part always starts at the record's
// first byte, and its size is cut to the array length N.
template <size_t N>
BinaryPart Part(std::string name, const std::array<uint8_t, N>& record, size_t size) {
  return {std::move(name), record.data(), std::min(size, N)};
}

// Zero or a negative count gives 0 bytes, so an unset sector count yields an empty part; 4 sectors
// give 2048 bytes.
size_t SectorBytes(int sectors) { return sectors > 0 ? static_cast<size_t>(sectors) * kSector : 0; }

// A rule of n dashes that ends in CR LF, like every table line.
std::string Dashes(size_t n) { return std::string(n, '-') + "\r\n"; }

// Gives -1 when the index lies outside 0..kMaxDevices-1; callers test for -1 to skip the
// per-device tables instead of indexing past them.
int Selected(const AppState& state) {
  const int s = state.SelectedDeviceIndex;
  return s >= 0 && s < kMaxDevices ? s : -1;
}

// Adds `extension` to a name that has none, as the save dialog's default extension does.
std::string WithExtension(std::string path, const char* extension) {
  // has_extension looks only at the last path component, so "dir.v2/report" still gets the
  // extension, while "report.old" keeps its own.
  if (!std::filesystem::path(path).has_extension()) path += extension;
  return path;
}

// Returns true only when WriteWholeFile reports no error. A success also puts the path and byte
// count on the status bar and starts its clear timer.
bool WriteChecked(AppState& state, const std::string& path, const void* data, size_t size) {
  if (std::string error = WriteWholeFile(path, data, size); !error.empty()) {
    // A file cut short by a full disk must not pass for a saved one.
    state.ui->MessageBox(format("Save %s fail: %s", path.c_str(), error.c_str()), "Error",
                         MsgIcon::Error);
    return false;
  }
  state.ui->SetStatus(format("Saved %s (%zu bytes)", path.c_str(), size));
  state.ui->StartStatusClearTimer();
  return true;
}

}  // namespace

// Each byte is tested as unsigned, so bytes 0x80 and above (UTF-8) pass through unchanged, while
// 0x00-0x1F, 0x7F and both kinds of slash become '_'.
std::string SafeFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    const bool unsafe = c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
    out += unsafe ? '_' : static_cast<char>(c);
  }
  // The loop repeats until no ".." remains, because one replacement can leave a new pair: "..."
  // becomes "_." after one pass, and "a/../b" becomes "a_.._b" and then "a___b".
  for (size_t at; (at = out.find("..")) != std::string::npos;) out.replace(at, 2, "_");
  // Only an empty input is still empty here; the leading-dot check below needs at least one
  // character.
  if (out.empty()) return "_";
  if (out[0] == '.') out[0] = '_';
  return out;
}

std::string MemoText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

PageShown::PageShown() = default;

// Splits on LF and drops one trailing CR from each piece, so CR LF and a bare LF both end a line.
// A final line without LF is kept, a text ending in LF gives no empty last line, and "a\n\nb"
// keeps its empty middle line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string IdentifyTableText(const std::vector<TextRow>& rows) {
  std::string text;
  for (const TextRow& r : rows) {
    // A row whose first column is empty is a continuation: it is indented eight spaces and prints
    // only the second column. Any other row prints the first column padded to 70, two spaces, then
    // the second column padded to 80.
    text += Col(r, 0)[0] == '\0' ? format("        %-80s\r\n", Col(r, 1))
                                 : format("%-70s  %-80s\r\n", Col(r, 0), Col(r, 1));
  }
  return text;
}

std::string SmartDataText(const std::vector<TextRow>& rows) {
  // The header's "ID " plus the 50-wide item column makes 53 characters, which matches the 53-wide
  // first column of each row, so the columns line up.
  std::string text =
      format("ID %-50s  %-10s  %-10s  %-10s\r\n", "Item", "Current", "Worst", "Raw data");
  for (const TextRow& r : rows) {
    text += format("%-53s  %-10s  %-10s  %-18s\r\n", Col(r, 0), Col(r, 1), Col(r, 2), Col(r, 3));
  }
  return text;
}

std::string CaptionLinesText(const std::vector<TextRow>& rows) {
  std::string text;
  for (const TextRow& r : rows) text += std::string(Col(r, 0)) + "\r\n";
  return text;
}

std::string MarkBadInfoText(const std::vector<TextRow>& rows) {
  // The count printed is the number of rows in the list, not a value read from the device.
  std::string text = format("Total MarkBad Count:%-5d\r\n", static_cast<int>(rows.size()));
  text +=
      "Block        Page        Fail Reason       Intlv ref.CE(Log)      Channel    Plane      "
      "Erase Count    Intlv ref.CE(Phy)/Die    Temperature\r\n";
  for (const TextRow& r : rows) {
    text +=
        format("%-12s %-11s %-17s %-22s %-10s %-10s %-14s %-24s %-14s\r\n", Col(r, 0), Col(r, 1),
               Col(r, 2), Col(r, 3), Col(r, 4), Col(r, 5), Col(r, 6), Col(r, 7), Col(r, 8));
  }
  return text;
}

std::string HwRegisterText(const std::vector<TextRow>& rows) {
  std::string text;
  for (const TextRow& r : rows) {
    // A continuation row (empty first column) gets 52 spaces, the 50-wide name column plus its
    // two-space gap, so its value starts under the values of named rows.
    text += Col(r, 0)[0] == '\0' ? std::string(52, ' ') + format("%-80s\r\n", Col(r, 1))
                                 : format("%-50s  %-80s\r\n", Col(r, 0), Col(r, 1));
  }
  return text;
}

std::string FfuInfoText(const std::vector<TextRow>& rows) {
  std::string text =
      "Block    Page    Intlv    Plane    Result    Mode    PwrOnHour    PwrOnCnt    NewVersion    "
      "OldVersion    Fail Reason\r\n";
  // The 124-dash rule is printed both under the header and after the last row.
  text += Dashes(124);
  for (const TextRow& r : rows) {
    text += format("%-9s%-8s%-9s%-9s%-10s%-8s%-13s%-12s%-14s%-14s%-20s\r\n", Col(r, 0), Col(r, 1),
                   Col(r, 2), Col(r, 3), Col(r, 4), Col(r, 5), Col(r, 6), Col(r, 7), Col(r, 8),
                   Col(r, 9), Col(r, 10));
  }
  return text + Dashes(124);
}

std::string WproDataText(const std::vector<TextRow>& rows) {
  std::string text;
  for (const TextRow& r : rows) {
    text += format("%-50s", Col(r, 0));
    // The width of each line follows its row: the first column is always printed (blank when
    // missing), then every further column the row has, each 50 wide after one space.
    for (size_t k = 1; k < r.size(); ++k) text += format(" %-50s", r[k].c_str());
    text += "\r\n";
  }
  return text;
}

std::string BadBlockGridText(const DiagnosisCells& cells) {
  std::string text = "      CH0     CH1     CH2     CH3     CH4     CH5     CH6     CH7\r\n";
  for (int ce = 0; ce < 8; ++ce) {
    // Index 0 is skipped at both levels: CE n comes from cells[n + 1], and its CH0..CH7 values
    // come from entries 1..8 of that row.
    const auto& row = cells[ce + 1];
    text += format("CE%d    %-7s %-7s %-7s %-7s %-7s %-7s %-7s %-7s\r\n", ce, row[1].c_str(),
                   row[2].c_str(), row[3].c_str(), row[4].c_str(), row[5].c_str(), row[6].c_str(),
                   row[7].c_str(), row[8].c_str());
  }
  return text;
}

std::string BadBlockListText(const std::vector<TextRow>& rows) {
  std::string text = "NO      FBlock        CH     CE    Plane    Die\r\n";
  for (const TextRow& r : rows) {
    text += format("%-7s %-14s %-6s %-7s  %-7s%-7s\r\n", Col(r, 0), Col(r, 1), Col(r, 2), Col(r, 3),
                   Col(r, 4), Col(r, 5));
  }
  return text;
}

std::string RdtParsingText(const std::vector<std::string>& result,
                           const std::vector<std::string>& setting,
                           const std::vector<TextRow>& rows) {
  // One format string serves the header and every data row, so both use the same thirteen column
  // widths.
  static constexpr char kRow[] = "%-20s%-10s%-10s%-10s%-15s%-10s%-10s%-8s%-8s%-8s%-8s%-8s%-15s\r\n";
  auto line = [](const TextRow& r) {
    return format(kRow, Col(r, 0), Col(r, 1), Col(r, 2), Col(r, 3), Col(r, 4), Col(r, 5), Col(r, 6),
                  Col(r, 7), Col(r, 8), Col(r, 9), Col(r, 10), Col(r, 11), Col(r, 12));
  };
  // MemoText already ends each memo with CR LF, so the three extra CR LF pairs leave three blank
  // lines after the result memo and after the setting memo.
  std::string text = MemoText(result) + "\r\n\r\n\r\n" + MemoText(setting) + "\r\n\r\n\r\n";
  // The header is built as a row from kRdtColumns and goes through the same formatter as the data
  // rows.
  text += line(TextRow(kRdtColumns.begin(), kRdtColumns.end()));
  text += Dashes(130);
  for (const TextRow& r : rows) text += line(r);
  return text + Dashes(130);
}

// The parts point into the state's buffers, so they stay valid only while those buffers are
// unchanged. Pages the switch does not list give no parts.
std::vector<BinaryPart> PageBinaryParts(const AppState& state, int page, const PageShown& shown) {
  const int s = Selected(state);
  const auto& flashPage = state.FlashPageBuffer;
  std::vector<BinaryPart> parts;
  switch (page) {
    case 0:
    case 3:
      // Card Info's raw save is the flash ID block, whose parameter table the card decodes.
      if (s >= 0)
        parts.push_back(Part(page == 0 ? "FlashId" : "CardInfo", state.FlashIdTables[s], 2048));
      break;
    case 1:
      if (s >= 0) parts.push_back(Part("IdTable", state.IdentifyTables[s], 512));
      break;
    case 2:
      // Pages that read into ResultBuffer save its start at a length set per page, here 512 bytes.
      // These parts do not depend on which device is selected.
      parts.push_back(Part("SmartData", state.ResultBuffer, 0, 512));
      break;
    case 4:
      parts.push_back(Part("EraseCnt", state.ResultBuffer, 0, 0x4200));
      break;
    case 5:
      parts.push_back(Part("CID", state.ResultBuffer, 0, 128));
      break;
    case 7:
      // The spare sector directly follows the data sectors: with 4 sectors, FlashData is bytes
      // 0..2047 and FlashDataSpare is bytes 2048..2559.
      if (shown.sectors > 0) {
        parts.push_back(Part("FlashData", flashPage, 0, SectorBytes(shown.sectors)));
        parts.push_back(Part("FlashDataSpare", flashPage, SectorBytes(shown.sectors), kSector));
      }
      break;
    case 14:
      if (shown.sectors > 0)
        parts.push_back(Part("LBARawData", flashPage, 0, SectorBytes(shown.sectors)));
      break;
    case 15:
      if (shown.sectors > 0)
        parts.push_back(Part("MemRawData", flashPage, 0, SectorBytes(shown.sectors)));
      break;
    case 18:
      parts.push_back(Part("HW_Register_Info", state.ResultBuffer, 0, 4096));
      break;
    case 20:
      // Nothing when the command names no data length (or 0 or less).
      if (shown.sectors > 0) {
        parts.push_back(
            Part(SafeFileName(shown.scriptName), flashPage, 0, SectorBytes(shown.sectors)));
      }
      break;
    case 24:
      // The WPRO part needs both a type name and a sector count. The prefix keeps its default name
      // apart from FA CMD's, and SafeFileName runs on the joined name.
      if (!shown.scriptName.empty() && shown.sectors > 0) {
        parts.push_back(Part(SafeFileName("WPRO_" + shown.scriptName), flashPage, 0,
                             SectorBytes(shown.sectors)));
      }
      break;
    default:
      break;
  }
  return parts;
}

// The file names here are fixed and already end in .bin. Per-device pages give nothing when no
// valid device is selected, and the other pages read ResultBuffer from offset 0.
std::vector<BinaryPart> SaveInfoBinaryParts(const AppState& state, int page) {
  const int s = Selected(state);
  const auto& result = state.ResultBuffer;
  switch (page) {
    case 0:
      if (s >= 0) return {Part("FlashId.bin", state.FlashIdTables[s], 2048)};
      return {};
    case 1:
      if (s >= 0) return {Part("IdentifyTable.bin", state.IdentifyTables[s], 512)};
      return {};
    case 2:
      return {Part("SmartData.bin", result, 0, 512)};
    case 4:
      return {Part("EraseCnt.bin", result, 0, 0x4200)};
    case 5:
      return {Part("CID.bin", result, 0, 128)};
    case 10:
      return {Part("MarkBadInfo.bin", result, 0, 8192)};
    case 18:
      return {Part("HW_Register_Info.bin", result, 0, 4096)};
    case 25:
      // The RDT dump is cut into three consecutive ranges of ResultBuffer: 0..0x3FFF,
      // 0x4000..0x7FFF and 0x8000..0x27FFF, each clamped by Part.
      return {Part("DumpRDT_Setting_Result.bin", result, 0, 0x4000),
              Part("DumpRDT_LoopInfo.bin", result, 0x4000, 0x4000),
              Part("DumpRDT_BadInfo.bin", result, 0x8000, 0x20000)};
    default:
      return {};
  }
}

// Pages 6, 9 and 22 give nullopt when the memo is empty, and pages 20 and 24 when their list is
// hidden. Every other listed page gives a part even with no rows, holding only headers or an empty
// text.
std::optional<TextPart> PageTextPart(int page, const PageShown& shown) {
  switch (page) {
    case 1:
      return TextPart{"IdTable", IdentifyTableText(shown.rows)};
    case 2:
      return TextPart{"SmartData", SmartDataText(shown.rows)};
    case 3:
      return TextPart{"CardInfo", CaptionLinesText(shown.rows)};
    case 5:
      return TextPart{"CID", CaptionLinesText(shown.rows)};
    case 6:
      if (shown.memo.empty()) return std::nullopt;
      return TextPart{"ChunkEcc", MemoText(shown.memo)};
    case 9:
      if (shown.memo.empty()) return std::nullopt;
      // DBS/DPS writes the MM_DPSIndex lines before the memo lines, in the same file.
      return TextPart{"DBSDPS", MemoText(shown.dpsIndex) + MemoText(shown.memo)};
    case 10:
      return TextPart{"MarkBadInfo", MarkBadInfoText(shown.rows)};
    case 17:
      return TextPart{"Orphan_Info", MemoText(shown.memo)};
    case 18:
      return TextPart{"HW_Register_Info", HwRegisterText(shown.rows)};
    case 19:
      return TextPart{"DumpFFUInfo", FfuInfoText(shown.rows)};
    case 20:
      if (!shown.listVisible) return std::nullopt;
      // FA CMD's data list uses the two-column register layout.
      return TextPart{SafeFileName(shown.scriptName), HwRegisterText(shown.rows)};
    case 22:
      if (shown.memo.empty()) return std::nullopt;
      return TextPart{"SSD_Diagnosis", MemoText(shown.memo)};
    case 24:
      if (!shown.listVisible) return std::nullopt;
      return TextPart{SafeFileName("WPRO_" + shown.scriptName), WproDataText(shown.rows)};
    default:
      return std::nullopt;
  }
}

// Unlike the menu's table, no case here is skipped for an empty memo or a hidden list, and page 8
// can give several files.
std::vector<TextPart> SaveInfoTextParts(int page, const PageShown& shown) {
  switch (page) {
    case 1:
      return {{"IdentifyTable.txt", IdentifyTableText(shown.rows)}};
    case 2:
      return {{"SmartData.txt", SmartDataText(shown.rows)}};
    case 3:
      return {{"CardInfo.txt", CaptionLinesText(shown.rows)}};
    case 5:
      return {{"CID.txt", CaptionLinesText(shown.rows)}};
    case 8: {
      static constexpr const char* kGridFiles[kDiagnosisGridCount] = {
          "BadBlk_Orig.txt",  "BadBlk_Runtime.txt",
          "BadBlk_Total.txt", "BadBlk_TotalAndRunTime.txt",
          "BadBlk_Erase.txt", "BadBlk_Prom.txt"};
      static constexpr const char* kListFiles[kDiagnosisListCount] = {
          "BadBlk_OrgParsing.txt", "BadBlk_TotalParsing.txt", "BadBlk_EraseParsing.txt"};
      // These asserts tie the file-name arrays to the enum order that indexes grids and lists;
      // reordering the enums without the names fails to compile.
      static_assert(kGridOriginal == 0 && kGridRunTime == 1 && kGridTotal == 2 &&
                    kGridTotalAndRunTime == 3 && kGridErase == 4 && kGridProgram == 5);
      static_assert(kListOriginal == 0 && kListTotal == 1 && kListErase == 2);
      std::vector<TextPart> parts;
      for (int g = 0; g < kDiagnosisGridCount; ++g) {
        parts.push_back({kGridFiles[g], BadBlockGridText(shown.grids[g])});
      }
      // A list file is written only when its list has rows, while all six grid files are always
      // written.
      for (int l = 0; l < kDiagnosisListCount; ++l) {
        if (!shown.lists[l].empty())
          parts.push_back({kListFiles[l], BadBlockListText(shown.lists[l])});
      }
      return parts;
    }
    case 10:
      return {{"MarkBadInfo.txt", MarkBadInfoText(shown.rows)}};
    case 17:
      return {{"OrphanInfo.txt", MemoText(shown.memo)}};
    case 18:
      return {{"HW_Register_Info.txt", HwRegisterText(shown.rows)}};
    case 19:
      return {{"DumpFFUInfo.txt", FfuInfoText(shown.rows)}};
    case 25:
      return {
          {"DumpRDT_Parsing.txt", RdtParsingText(shown.rdtResult, shown.rdtSetting, shown.rows)}};
    default:
      return {};
  }
}

// Each part gets its own dialog, so cancelling the first Flash RW part still offers the spare
// part. Only parts written without error are returned.
std::vector<std::string> SaveTabToBinFile(AppState& state, int page, const PageShown& shown) {
  std::vector<std::string> written;
  for (const BinaryPart& part : PageBinaryParts(state, page, shown)) {
    std::string path = part.name;
    if (!state.ui->SaveFileDialog("bin|*.bin", path)) continue;
    // The extension is added after the dialog because the person may type a bare name.
    path = WithExtension(path, ".bin");
    if (WriteChecked(state, path, part.data, part.size)) written.push_back(path);
  }
  return written;
}

// Saves at most one text part. A page with no part, a cancelled dialog or a failed write each
// return an empty list.
std::vector<std::string> SaveTabToTxtFile(AppState& state, int page, const PageShown& shown) {
  std::optional<TextPart> part = PageTextPart(page, shown);
  if (!part) return {};
  std::string path = part->name;
  if (!state.ui->SaveFileDialog("txt|*.txt", path)) return {};
  path = WithExtension(path, ".txt");
  if (!WriteChecked(state, path, part->text.data(), part->text.size())) return {};
  return {path};
}

// Pages 10 and 25 count as having a binary only through Save Info's table, which WritePageBinary
// falls back to.
bool PageHasBinaryFile(int page) {
  switch (page) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 10:
    case 14:
    case 15:
    case 18:
    case 20:
    case 24:
    case 25:
      return true;
    default:
      return false;
  }
}

// Page 4 has text through WritePageText's erase-count report, and pages 8 and 25 through Save
// Info's text table.
bool PageHasTextFile(int page) {
  switch (page) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 17:
    case 18:
    case 19:
    case 20:
    case 22:
    case 24:
    case 25:
      return true;
    default:
      return false;
  }
}

// Only the first part is written, so Flash RW's spare sector and the RDT dump's second and third
// ranges are left out. A page with parts in neither table, or a per-device page with no selection,
// gives the error text.
std::string WritePageBinary(AppState& state, int page, const PageShown& shown,
                            const std::string& path) {
  std::vector<BinaryPart> parts = PageBinaryParts(state, page, shown);
  if (parts.empty()) parts = SaveInfoBinaryParts(state, page);
  if (parts.empty()) return format("page %d has no binary to save", page);
  return WriteWholeFile(path, parts[0].data, parts[0].size);
}

std::string WritePageText(AppState& state, int page, const PageShown& shown,
                          const std::string& path) {
  if (page == kPageEraseCount) {
    // The erase-count report reads the table itself; it reports its own failures.
    return SaveEraseCountAs(state, path).empty() ? "the erase-count report was not written"
                                                 : std::string();
  }
  // The menu's text is tried first, then Save Info's first text file; for page 8 that file is the
  // original bad-block grid, BadBlk_Orig.txt.
  std::optional<TextPart> part = PageTextPart(page, shown);
  if (!part) {
    std::vector<TextPart> parts = SaveInfoTextParts(page, shown);
    if (parts.empty()) return format("page %d has no text to save", page);
    part = parts[0];
  }
  return WriteWholeFile(path, part->text);
}

}  // namespace talvo::core
