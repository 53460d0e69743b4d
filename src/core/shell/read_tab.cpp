/*
 * Fills the read pages of the main window. ReadTab picks the page's reader, which loads a DgISP
 * package onto the selected drive and runs one controller command into the shared ResultBuffer or
 * the entry's tables in AppState. The reader then decodes the reply into rows, shows it as a hex
 * dump in the page's memo and as rows in its list, and ends with a status text. The flash ID
 * reader also refreshes the code mode, the card info and flash ID tables and the panel's System
 * Operation Flag line, which other pages decode from. Each list keeps its own copy of its bytes
 * through SetRowBytes.
 */
#include "core/shell/read_tab.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "core/decode/card_info_decoder.h"
#include "core/decode/error_log_decoder.h"
#include "core/decode/hex_dump_view.h"
#include "core/decode/identify_decoder.h"
#include "core/decode/ini_record_decoder.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/erase_count.h"
#include "core/flash/sys_block.h"
#include "core/util/format.h"
#include "core/util/ini_file.h"

namespace talvo::core {

namespace {

constexpr char kVendorCmdPackage[] = "DgISP_VendorCmd.bin";
constexpr char kReadBadInfoPackage[] = "DgISP_ReadBadInfo.bin";
constexpr uint32_t kHwRegisterAddress = 0x5000A000;
// 33 pieces of 512 bytes, the same 33 that is passed to each ReadEraseCount call.
constexpr size_t kEraseCountBytes = 33 * 512;
// Byte offset in the flash ID block of the little-endian first block number that the erase count
// rows start from.
constexpr size_t kFirstFblockInFlashId = 336 + 0x30;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string Dump(const uint8_t* bytes, size_t length, bool withHeader) {
  std::string_view text = HexDumpView(bytes, length);
  // Without the header, the dump begins at its first data line.
  return std::string(withHeader ? text : WithoutHeaderLine(text));
}

void Status(AppState& state, const std::string& text, bool clear = true) {
  state.ui->SetStatus(text);
  // With clear set to false, the text stays until the next status message replaces it.
  if (clear) state.ui->StartStatusClearTimer();
}

// The decoded rows of a list (replaced, never appended to) and where their bytes lie in the
// records they came from (record 0 first).
void ShowRows(ReadTabView& view, int page, const RowList& rows,
              std::initializer_list<std::span<const uint8_t>> records,
              std::vector<std::string> names = {}) {
  view.ClearList(page);
  view.AddRows(page, rows.rows);
  RowBytes bytes;
  // Each record is copied into the RowBytes, so the list's byte view stays valid after
  // ResultBuffer or a stack buffer is reused.
  for (std::span<const uint8_t> r : records) bytes.records.emplace_back(r.begin(), r.end());
  bytes.rows = rows.bytes;
  bytes.names = std::move(names);
  view.SetRowBytes(page, bytes);
}

// A page that shows a record: its hex view in the memo, its decoded rows in the list, then the
// success text. `more` is a second record some rows are decoded from, named `moreName`.
void ShowRecord(AppState& state, ReadTabView& view, int page, std::span<const uint8_t> record,
                bool withHeader, const RowList& rows, const char* status,
                std::span<const uint8_t> more = {}, const char* moreName = "") {
  view.SetMemo(page, Dump(record.data(), record.size(), withHeader));
  // A second record gets its own name so that rows decoded from it can point into it; the main
  // record keeps an empty name.
  if (more.empty()) {
    ShowRows(view, page, rows, {record});
  } else {
    ShowRows(view, page, rows, {record, more}, {"", moreName});
  }
  Status(state, status);
}

// Runs `read` on the entry's opened device; "Access device fail" when it cannot be opened.
template <typename Read>
bool WithOpenDevice(AppState& state, QN5870RB& controller, Read read) {
  // `opened` means this call opened the device. A device that was already open stays open
  // afterwards, and only a device opened here is closed. The result of `read` does not change the
  // return value.
  const bool opened = !controller.IsOpen();
  if (opened && !controller.OpenDevice(1)) {
    Status(state, "Access device fail");
    return false;
  }
  read();
  if (opened) controller.CloseDevice();
  return true;
}

RowList IniRows(const std::string& path, std::span<const uint8_t> record, int selector) {
  RowList rows;
  // An INI file that cannot be loaded leaves the rows empty without a message.
  if (std::optional<IniFile> ini = IniFile::Load(path)) {
    IniRecordDecoder(record, *ini, selector, rows);
  }
  return rows;
}

void ReadFlashIdPage(AppState& state, ReadTabView& view) {
  const int s = state.SelectedDeviceIndex;
  // Of the readers, only the flash ID page reports a missing drive.
  if (s < 0) {
    view.ClearMemo(kPageReadFlashId);
    Status(state, "No device!");
    return;
  }
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  auto& cardInfo = state.FwInfoTables[s];
  auto& flashId = state.FlashIdTables[s];
  view.ClearMemo(kPageReadFlashId);
  // When the package does not load the blocks kept from the scan are shown as they are.
  if (LoadDgIspPackage(state, kVendorCmdPackage, s)) {
    uint8_t mode = 0;
    controller.GetCodeMode(mode);
    state.CodeModes[s] = mode;
    if (mode == kCodeModeMpIsp) {
      // MPISP code answers with the record in the second half of a double-size reply.
      std::vector<uint8_t> scratch(2048, 0);
      controller.ReadFwInfo(scratch.data());
      // In this branch, only the first 512 bytes of each table are replaced; the rest keeps its
      // earlier contents.
      std::memcpy(cardInfo.data(), scratch.data() + 512, 512);
      controller.ReadFlashId(4, scratch.data());
      std::memcpy(flashId.data(), scratch.data() + 512, 512);
    } else {
      controller.ReadFwInfo(cardInfo.data());
      controller.ReadFlashId(4, flashId.data());
    }
  }
  view.SetMemo(kPageReadFlashId, Dump(flashId.data(), flashId.size(), false));
  Status(state, "Read Flash ID successful");
  // Byte 18 of the flash ID block is the System Operation Flag the panel shows, so the panel's
  // line follows the newly read block.
  view.SetDeviceInfoText(RewriteSystemOperationFlag(view.DeviceInfoText(), flashId[18]));
}

void ReadIdentifyPage(AppState& state, ReadTabView& view, int s) {
  // The IDENTIFY record is the first 512 bytes of its table entry.
  std::span<const uint8_t> identify(state.IdentifyTables[s].data(), kIdentifySize);
  RowList rows;
  DecodeIdentify(identify, state.programFolder + "/ECTable.ini", rows);
  ShowRecord(state, view, kPageIdentifyTable, identify, false, rows,
             "Read configuration table successful");
}

void ReadSmartPage(AppState& state, ReadTabView& view, int s) {
  QN5870RB& controller = state.DeviceTable[s];
  // Starting from kResultDgIspNotLoaded makes a package that fails to load report that code in the
  // failure text, with no command sent.
  int32_t result = kResultDgIspNotLoaded;
  if (LoadDgIspPackage(state, kVendorCmdPackage, s)) {
    result = controller.SmartCommand(0xD0, state.ResultBuffer.data());
  }
  if (result != kResultOk) {
    Status(state, format("Read SMART data fail(%d)", result));
    return;
  }
  // Only the first 512 bytes of the reply are shown and decoded.
  std::span<const uint8_t> record(state.ResultBuffer.data(), 512);
  RowList rows;
  DecodeSmart(record, state.StringTable, rows);
  ShowRecord(state, view, kPageSmartData, record, false, rows, "Read SMART data successful");
}

void ReadCardInfoPage(AppState& state, ReadTabView& view, int s) {
  const auto& cardInfo = state.FwInfoTables[s];
  RowList rows;
  // Card info rows are decoded from both tables, so the flash ID block is passed as a second
  // record for the rows that point into it.
  DecodeCardInfo(state.FlashIdTables[s], cardInfo, rows);
  ShowRecord(state, view, kPageCardInfo, cardInfo, true, rows, "Read card info successful",
             state.FlashIdTables[s], "flash ID block");
}

void ReadEraseCountPage(AppState& state, ReadTabView& view, int s) {
  QN5870RB& controller = state.DeviceTable[s];
  int32_t result = kResultDgIspNotLoaded;
  if (LoadDgIspPackage(state, kVendorCmdPackage, s)) {
    result = controller.ReadEraseCount(33, state.ResultBuffer.data());
  }
  if (result != kResultOk) {
    Status(state, format("Read erase count fail(%d)", result));
    return;
  }
  // The memo shows the first reading, taken from ResultBuffer, whether or not the list below can
  // be built.
  std::string raw = Dump(state.ResultBuffer.data(), kEraseCountBytes, false);
  view.ClearList(kPageEraseCount);
  // The list is built from a second reading of the counts into a buffer of its own; when that
  // reading fails the list stays empty.
  std::unique_ptr<uint8_t[]> counts(new (std::nothrow) uint8_t[kEraseCountBytes]());
  if (counts) {
    int32_t again = kResultDgIspNotLoaded;
    if (LoadDgIspPackage(state, kVendorCmdPackage, s)) {
      again = controller.ReadEraseCount(33, counts.get());
    }
    if (again == kResultOk) {
      // Rows are numbered from the first block number kept in the flash ID block.
      uint16_t firstBlock = Le16(state.FlashIdTables[s].data() + kFirstFblockInFlashId);
      ShowRows(view, kPageEraseCount, EraseCountRowList(counts.get(), kEraseCountBytes, firstBlock),
               {std::span<const uint8_t>(counts.get(), kEraseCountBytes)});
    }
  }
  view.SetMemo(kPageEraseCount, raw);
  Status(state, "Read erase count successful");
}

void ReadCidOptionPage(AppState& state, ReadTabView& view, int s) {
  QN5870RB& controller = state.DeviceTable[s];
  WithOpenDevice(state, controller, [&] {
    int32_t result = kResultDgIspNotLoaded;
    if (LoadDgIspPackage(state, kVendorCmdPackage, s)) {
      result = controller.ReadCidOption(state.ResultBuffer.data());
    }
    if (result != kResultOk) {
      Status(state, format("Retrieve CID info fail(%d)", result));
      return;
    }
    uint8_t* buffer = state.ResultBuffer.data();
    // The record starts 32 bytes into the reply; memmove is needed because the 128-byte source and
    // destination overlap.
    std::memmove(buffer, buffer + 32, 128);
    std::span<const uint8_t> record(buffer, 128);
    // The list is replaced, not appended to: each visit would otherwise add another copy.
    ShowRecord(state, view, kPageCidOption, record, true,
               IniRows(state.programFolder + "/CIDTable.ini", record, kIniTargetCidOption),
               "Retrieve CID info successful");
  });
}

void ReadMarkBadPage(AppState& state, ReadTabView& view, int s) {
  QN5870RB& controller = state.DeviceTable[s];
  view.ClearList(kPageMarkBadInfo);
  // The code mode is read and stored again before choosing how the bad block information is read.
  uint8_t mode = 0;
  controller.GetCodeMode(mode);
  state.CodeModes[s] = mode;
  int32_t result = kResultDgIspNotLoaded;
  // Only ISP code mode reads the information through the ReadBadInfo package.
  if (mode == kCodeModeIsp) {
    if (LoadDgIspPackage(state, kReadBadInfoPackage, s)) {
      result = controller.ReadBadBlockInfo(16, state.ResultBuffer.data());
    }
  } else {
    // Without the firmware's tables the newest copy is read from the Bad Info Block itself.
    std::fill_n(state.ResultBuffer.begin(), 16 * 512, 0);
    result = ReadBadInfoBlock(state, state.ResultBuffer.data());
  }
  if (result != kResultOk) {
    // This failure stays on the status bar until the next message.
    Status(state, format("Read mark bad info fail(%d)", result), false);
    return;
  }
  state.ui->PumpEvents();
  RowList rows;
  MarkBadSummary summary =
      DecodeMarkBadInfo(std::span<const uint8_t>(state.ResultBuffer.data(), 16 * 512),
                        view.MarkBadBypassChecked(), rows);
  ShowRows(view, kPageMarkBadInfo, rows,
           {std::span<const uint8_t>(state.ResultBuffer.data(), 16 * 512)});
  view.SetMarkBadTotal(summary.totalText);
  Status(state, "Parsing mark bad info successful");
}

void ReadErrorLogPage(AppState& state, ReadTabView& view, int s) {
  std::array<uint8_t, 1024> area{};
  // The reply is shown whatever the result: the counters of a failed read read as zero.
  state.DeviceTable[s].ReadErrorLog(2, area.data());
  // Only the first 512 bytes of the 1024-byte area are shown and decoded.
  std::span<const uint8_t> record(area.data(), 512);
  RowList rows;
  DecodeErrorLog(record, rows);
  ShowRecord(state, view, kPageErrorLog, record, true, rows, "Read error log successful");
}

void ReadHwRegisterPage(AppState& state, ReadTabView& view, int s) {
  QN5870RB& controller = state.DeviceTable[s];
  WithOpenDevice(state, controller, [&] {
    // The first 4096 bytes are cleared before the read and all 4096 are shown, so anything the
    // read does not fill shows as zeros.
    std::fill_n(state.ResultBuffer.begin(), 4096, 0);
    state.ui->PumpEvents();
    int32_t result = controller.ReadMemory(kHwRegisterAddress, 8, state.ResultBuffer.data());
    state.ui->PumpEvents();
    if (result != kResultOk) {
      Status(state, format("Read HW register info fail(%d)", result));
      return;
    }
    std::span<const uint8_t> record(state.ResultBuffer.data(), 4096);
    view.ShowMemoAndList(kPageHwRegister);
    ShowRecord(state, view, kPageHwRegister, record, true,
               IniRows(state.programFolder + "/HWReg.ini", record, kIniTargetHwRegister),
               "Read HW register info successful");
  });
}

}  // namespace

// The nine pages that have a device reader. The two script pages never reach this check because
// ReadTab handles them first.
bool PageHasReader(int page) {
  switch (page) {
    case kPageReadFlashId:
    case kPageIdentifyTable:
    case kPageSmartData:
    case kPageCardInfo:
    case kPageEraseCount:
    case kPageCidOption:
    case kPageMarkBadInfo:
    case kPageErrorLog:
    case kPageHwRegister:
      return true;
    default:
      return false;
  }
}

void ReadTab(AppState& state, int page, ReadTabView& view) {
  state.ui->PumpEvents();
  // The flash ID page runs before the range check and without the scoped handle below; its reader
  // checks only for a negative index.
  if (page == kPageReadFlashId) {
    ReadFlashIdPage(state, view);
    return;
  }
  if (page == kPageFaCmd || page == kPageWproInfo) {
    // The script pages load their scripts (no device command), only with a drive selected.
    if (state.SelectedDeviceIndex >= 0 && state.SelectedDeviceIndex < kMaxDevices) {
      view.ReadScriptPage(page);
    }
    return;
  }
  if (!PageHasReader(page)) {
    Status(state, "Function no supported");
    return;
  }
  const int s = state.SelectedDeviceIndex;
  // With no drive selected, the supported pages return with no message.
  if (s < 0 || s >= kMaxDevices) return;
  // CurrentController points at the entry before any reader runs.
  state.CurrentController = &state.DeviceTable[s];
  // One handle for the page's package load and exchanges rather than one per exchange.
  VrqSsdHba::ScopedOpen handle(state.DeviceTable[s]);
  switch (page) {
    case kPageIdentifyTable:
      ReadIdentifyPage(state, view, s);
      break;
    case kPageSmartData:
      ReadSmartPage(state, view, s);
      break;
    case kPageCardInfo:
      ReadCardInfoPage(state, view, s);
      break;
    case kPageEraseCount:
      ReadEraseCountPage(state, view, s);
      break;
    case kPageCidOption:
      ReadCidOptionPage(state, view, s);
      break;
    case kPageMarkBadInfo:
      ReadMarkBadPage(state, view, s);
      break;
    case kPageErrorLog:
      ReadErrorLogPage(state, view, s);
      break;
    case kPageHwRegister:
      ReadHwRegisterPage(state, view, s);
      break;
    default:
      break;
  }
}

// Flag bits 0-3 name the checks; for example, 0x05 gives "System Operation Flag: 0x05
// (@CheckDummyRead@CheckInSataErr)".
std::string RewriteSystemOperationFlag(const std::string& panelText, uint8_t flag) {
  static constexpr const char* kNames[] = {"@CheckDummyRead", "@CheckDummyWrite", "@CheckInSataErr",
                                           "@CheckRdFromNop1"};
  std::string line = format("System Operation Flag: 0x%02X", flag);
  if (flag & 0x0F) {
    line += " (";
    for (int bit = 0; bit < 4; ++bit) {
      if (flag & (1 << bit)) line += kNames[bit];
    }
    line += ")";
  }
  std::string out;
  size_t start = 0;
  // Every line containing the phrase is replaced and a trailing '\r' is put back, so CRLF text
  // keeps its line ends. The `<=` lets text ending in '\n' produce a final empty piece, so the
  // last newline is kept. Empty input gives empty output.
  while (start <= panelText.size()) {
    size_t end = panelText.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = panelText.size();
    std::string current = panelText.substr(start, end - start);
    const bool cr = !current.empty() && current.back() == '\r';
    if (current.find("System Operation Flag:") != std::string::npos) {
      current = line + (cr ? "\r" : "");
    }
    out += current;
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The same rows as EraseCountRowList, without their byte positions.
std::vector<TextRow> EraseCountRows(const uint8_t* buffer, size_t length, uint16_t firstBlock) {
  return EraseCountRowList(buffer, length, firstBlock).rows;
}

RowList EraseCountRowList(const uint8_t* buffer, size_t length, uint16_t firstBlock) {
  RowList rows;
  for (const EraseCountEntry& e : ParseEraseCounts(buffer, length, firstBlock)) {
    // Each entry's row carries the bytes it was parsed from.
    rows.AddRow(EraseCountRow(e), {EraseCountBytes(e)});
  }
  return rows;
}

}  // namespace talvo::core
