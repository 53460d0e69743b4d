/*
 * Finds the WPRO blocks of the selected drive and shows their information pages. SearchWproBlocks
 * runs a DBS dump on the tab, scans its spare records for WPRO blocks, dumps each block's DPS into
 * the buffer folder and indexes the copies in an ini file. SelectWproBlock reads that index back
 * to pick the current block and dump file, and SearchWproInfo finds the pages of one type in that
 * dump, reads one from flash and shows it as hex and decoded rows. StepWproRecord moves among the
 * records the last scan found. The session's BlocksFound, currentDpsFile and records carry the
 * state between these calls, and the shared DbsCompleted flag is cleared before each dump and
 * tested after it.
 */
#include "core/scripts/wpro_info.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "core/decode/hex_dump_view.h"
#include "core/decode/ini_record_decoder.h"
#include "core/decode/smart_decoder.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {
namespace {

// Offsets into one spare-dump record: spare byte n sits at 16 + n, so spare byte 0 is at 16, byte
// 16 at 32 and bytes 18..21 at 34.
constexpr size_t kRecordPageKind = 16;   // spare byte 0
constexpr size_t kRecordBlockKind = 32;  // spare byte 16
constexpr size_t kRecordKey = 34;        // spare bytes 18..21
constexpr uint8_t kBlockKindWpro = 4;

// Little-endian reads: the bytes {0x34, 0x12} give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// A record counts as valid only when it starts with the bytes 'A' 'P'; this is checked before any
// of its fields are read.
bool HasSignature(const uint8_t* r) { return r[0] == 'A' && r[1] == 'P'; }

void Status(AppState& state, const std::string& text) { state.ui->SetStatus(text); }

// A missing or unparsable value reads as 0, and the result is cut to 32 bits.
int32_t IniInteger32(const IniFile& ini, const std::string& section, const char* key,
                     const char* def) {
  return static_cast<int32_t>(ScriptInteger(ini.ReadString(section, key, def)).value_or(0));
}

// One WPRO block seen in the DBS dump: its number from record bytes 2..3 and its key from spare
// bytes 18..21, which the index stores as SN.
struct Candidate {
  uint16_t block;
  uint32_t key;
};

}  // namespace

// Reads the items Item_0 up to the declared total, capped at kWproMaxTypes; a zero or negative
// total gives an empty table, and missing keys take the defaults passed here.
std::vector<WproType> ParseWproScript(const IniFile& ini) {
  const int32_t total = IniInteger32(ini, "Setting", "TotalUnitItemNum", "0");
  std::vector<WproType> types;
  for (int i = 0; i < std::min(total, kWproMaxTypes); ++i) {
    const std::string s = format("Item_%d", i);
    WproType t;
    t.name = ini.ReadString(s, "ItemDesc", kScriptUnknown);
    t.typeId = IniInteger32(ini, s, "ItemTypeIndexID", "0");
    t.dataLengthSec = IniInteger32(ini, s, "ItemDataLengthSec", "0");
    t.decodeFile = ini.ReadString(s, "ItemRawDataParsingFile", kScriptUnknown);
    t.parsingType = IniInteger32(ini, s, "ItemDataParsingType", "0");
    types.push_back(std::move(t));
  }
  return types;
}

// The session is cleared first, so a failed load leaves no types, no found blocks and block 0;
// false means the script was not a regular file or did not load.
bool LoadWproScript(AppState& state, WproSession& session) {
  session.types.clear();
  session.BlocksFound = false;
  session.currentBlock = 0;
  const std::string path = ScriptFilePath(state.programFolder, kWproFolder, kWproScriptName);
  std::optional<IniFile> ini;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) ini = IniFile::Load(path);
  if (ini) session.types = ParseWproScript(*ini);
  if (!ini) state.ui->MessageBox("Can't find out <WPRO_Tool.ini> file?", path, MsgIcon::Question);
  state.ui->StartStatusClearTimer();
  return ini.has_value();
}

bool ResetWproBuff(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // remove_all looks at each entry without following links: a link (to a file or a folder,
  // here or at the folder's own name) is removed as a link and its target stays untouched.
  fs::remove_all(folder, ec);
  if (ec) return false;
  fs::create_directory(folder, ec);
  // symlink_status looks at the name itself, so a link to a folder does not count as the folder.
  return !ec && fs::is_directory(fs::symlink_status(folder, ec));
}

void SearchWproBlocks(AppState& state, WproSession& session, DumpTab& tab, WproView& view) {
  Ui& ui = *state.ui;
  Status(state, "Dump DBS for find out WPRO...");
  // Cleared before the dump so that only this run can set it; the test below then shows whether
  // this dump finished.
  DbsCompleted = 0;
  tab.SetFields(ScriptDumpFields(0, false));
  view.ShowIndexSection(false);
  tab.RunDbs(kTriggerWproSearch);

  session.BlocksFound = false;
  view.ClearBlocks();
  const std::string buff = state.outputFolder + "/" + kWproBuffFolder;
  const std::string infoPath = buff + "/" + kWproInfoName;
  auto finish = [&] {
    view.SetSearchCaption("Search WPRO Block");
    ui.StartStatusClearTimer();
  };
  // Old copies are removed before any new one is written, so the index never lists files from an
  // earlier search.
  if (!ResetWproBuff(buff)) {
    Status(state, "Dump DBS Fail");
    return finish();
  }
  if (!DbsCompleted) {
    Status(state, "Dump DBS Fail");
    return finish();
  }
  Status(state, "Dump DBS Sucess");
  Status(state, "Find out WPRO Block...");

  std::vector<uint8_t> dbs;
  // ReadWholeFile reports failure through a non-empty returned text; an empty text means the whole
  // file was read.
  if (!ReadWholeFile(state.outputFolder + "/" + kDbsFileName, kMaxRecordFileSize, dbs).empty()) {
    Status(state, "Open TempDBS.bin error");
    return finish();
  }
  std::vector<Candidate> kept;
  // A trailing partial record at the end of the dump is ignored.
  for (size_t at = 0; at + kSpareDumpRecordSize <= dbs.size(); at += kSpareDumpRecordSize) {
    const uint8_t* r = dbs.data() + at;
    // A record without the signature is reported, but the scan goes on with the next one.
    if (!HasSignature(r)) {
      Status(state, "Find out WPRO Block Fail(Buffer error)");
      continue;
    }
    if (r[kRecordBlockKind] != kBlockKindWpro) continue;
    Candidate carried{Le16(r + 2), Le32(r + kRecordKey)};
    // The first record of a block counts; later records of the same block are not candidates.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const Candidate& c) { return c.block == carried.block; })) {
      continue;
    }
    // Once the cap is reached, further new blocks are dropped.
    if (static_cast<int>(kept.size()) >= kWproMaxCandidates) continue;
    // Carried through the kept list, exchanged wherever a kept key is greater, appended last.
    for (Candidate& c : kept) {
      if (c.key > carried.key) std::swap(c, carried);
    }
    kept.push_back(carried);
  }
  if (kept.empty()) {
    Status(state, "Can't Find WPRO");
    return finish();
  }

  IniFile info;
  // The count is saved before any DPS dump, so the index file exists even when the first dump
  // fails.
  info.WriteString("Setting", "WPROCnt", format("%d", static_cast<int>(kept.size())));
  auto saveInfo = [&] { return WriteWholeFile(infoPath, info.Text()).empty(); };
  bool saved = saveInfo();
  const int count = static_cast<int>(kept.size());
  // A failed dump or copy clears DbsCompleted, which ends the loop before the remaining
  // candidates.
  for (int i = 0; i < count && DbsCompleted; ++i) {
    view.SetSearchCaption(format("Search WPRO Block(%d/%d)", i + 1, count));
    // Lets the window redraw the progress caption between the long dumps.
    ui.PumpEvents();
    const Candidate& c = kept[i];
    session.currentBlock = c.block;
    view.AddBlock(format("0x%04X", c.block));
    info.WriteString("Setting", format("Block_%d", i), format("0x%04X", c.block));
    info.WriteString(format("Block_%d", i), "SN", format("0x%04X", c.key));
    Status(state, format("Find WPRO Block: 0x%04X", c.block));
    Status(state, "Dump DPS of WPRO Block");
    tab.SetFields(ScriptDumpFields(c.block, true));
    DbsCompleted = 0;
    tab.RunDps();
    if (DbsCompleted) {
      // The copy is named by position and block: i = 1 and block 0x0123 give
      // TempDPS_ID1_BK0x0123.bin in the buffer folder.
      const std::string copy = format("%s/TempDPS_ID%d_BK0x%04X.bin", buff.c_str(), i, c.block);
      std::vector<uint8_t> dps;
      const bool copied =
          ReadWholeFile(state.outputFolder + "/" + kDpsFileName, kMaxRecordFileSize, dps).empty() &&
          WriteWholeFile(copy, dps).empty();
      // The path is recorded even when the copy failed.
      info.WriteString(format("Block_%d", i), "DPSFilePath", copy);
      // Once any save has failed, saved stays false.
      saved = saveInfo() && saved;
      if (copied) session.BlocksFound = true;
      if (!copied || !saved) {
        // A copy or index that was not written fully is a failed search, never a usable block.
        Status(state, "Dump DPS Fail");
        DbsCompleted = 0;
      }
    } else {
      Status(state, "Dump DPS Fail");
    }
  }
  // Only a search whose every dump and copy succeeded makes the last candidate, the one with the
  // greatest key, current. Otherwise the index section stays hidden, as it was set before the
  // search.
  if (session.BlocksFound && DbsCompleted) {
    const int last = count - 1;
    view.SelectBlock(last);
    session.currentBlock = kept[last].block;
    session.currentDpsFile = info.ReadString(format("Block_%d", last), "DPSFilePath", "");
    view.SetIndexSectionCaption(format("WPRO Block (0x%04X):", session.currentBlock));
    view.ShowIndexSection(true);
    view.SetResultText("");
    Status(state, "Dump DPS Sucess");
  }
  finish();
}

void SelectWproBlock(AppState& state, WproSession& session, WproView& view, int listIndex,
                     int type) {
  // When the index is missing or does not load, the current block and dump file stay as they were,
  // and the search below still runs.
  const std::string infoPath = state.outputFolder + "/" + kWproBuffFolder + "/" + kWproInfoName;
  std::error_code ec;
  if (std::filesystem::is_regular_file(infoPath, ec)) {
    if (std::optional<IniFile> info = IniFile::Load(infoPath)) {
      const std::string key = format("Block_%d", listIndex);
      // A missing Block_n entry gives -1, which the caption shows as 0xFFFF after masking to 16
      // bits.
      session.currentBlock =
          static_cast<int32_t>(ScriptInteger(info->ReadString("Setting", key, "-1")).value_or(-1));
      session.currentDpsFile = info->ReadString(key, "DPSFilePath", "");
      view.SetIndexSectionCaption(
          format("WPRO Block (0x%04X):", static_cast<unsigned>(session.currentBlock) & 0xFFFF));
    }
  }
  SearchWproInfo(state, session, view, type, false);
}

void SearchWproInfo(AppState& state, WproSession& session, WproView& view, int type,
                    bool recordMode) {
  Ui& ui = *state.ui;
  // The raw checkbox's state is kept here, because it is restored only when rows are actually
  // decoded.
  const bool rawWas = view.RawChecked();
  view.SetRaw(false, true);
  view.ClearList();
  view.SetHexView("");
  view.SetResultText("");
  const int s = state.SelectedDeviceIndex;
  // A type out of range, no found blocks or no valid device leaves the view emptied and shows
  // nothing.
  if (type < 0 || type >= static_cast<int>(session.types.size()) || !session.BlocksFound || s < 0 ||
      s >= kMaxDevices) {
    return;
  }
  WproType& t = session.types[type];
  // The read covers p + 1 sectors of 512 bytes: for p = 31, that is 32 sectors, or 16384 bytes.
  const int p = state.FwInfoTables[s][kCardSectorsPerPlane];
  std::vector<uint8_t> dps;
  if (!ReadWholeFile(session.currentDpsFile, kMaxRecordFileSize, dps).empty()) {
    Status(state, "Open " + session.currentDpsFile + " error");
    ui.StartStatusClearTimer();
    return;
  }
  bool found = false;
  uint16_t page = 0;
  uint8_t plane = 0, ce = 0, channel = 0;
  // On a match, test stores the record's location and sets found. An out-of-range number or
  // another kind of page returns false.
  auto test = [&](size_t number) {
    const size_t at = number * kSpareDumpRecordSize;
    if (at + kSpareDumpRecordSize > dps.size()) return false;
    const uint8_t* r = dps.data() + at;
    if (!HasSignature(r)) {
      Status(state, "Buffer error(DPS)");
      return false;
    }
    // Only the low byte of typeId is compared with the page kind.
    if (r[kRecordBlockKind] != kBlockKindWpro || r[kRecordPageKind] != (t.typeId & 0xFF)) {
      return false;
    }
    found = true;
    page = Le16(r + 4);
    plane = r[6];
    ce = r[7];
    channel = r[8];
    return true;
  };
  // In scan mode, every match is collected in file order and the last one is selected. Because
  // each match overwrites the location, the page shown is the last match.
  if (!recordMode) {
    session.records.clear();
    session.selectedRecord = -1;
    for (size_t n = 0; n < dps.size() / kSpareDumpRecordSize; ++n) {
      if (test(n)) {
        session.records.push_back(static_cast<uint32_t>(n));
        session.selectedRecord = static_cast<int>(session.records.size()) - 1;
      }
    }
    std::vector<std::string> items;
    for (uint32_t n : session.records) items.push_back(format("%u", n));
    view.SetRecords(items, session.selectedRecord);
  } else if (session.selectedRecord >= 0 &&
             session.selectedRecord < static_cast<int>(session.records.size())) {
    test(session.records[session.selectedRecord]);
  }

  if (found) {
    const unsigned block = static_cast<unsigned>(session.currentBlock) & 0xFFFF;
    Status(state, format("BK:0x%04X, CH:0x%02X, CE:0x%02X, PN:0x%02X, PG:0x%02X", block, channel,
                         ce, plane, page));
    view.SetResultText(format("BK:0x%04X \nCH:0x%02X \nCE:0x%02X \nPN:0x%02X \nPG:0x%02X", block,
                              channel, ce, plane, page));
    QN5870RB& controller = state.DeviceTable[s];
    state.CurrentController = &controller;
    // The page read needs the flash command package, which another page may have replaced
    // since the search loaded it.
    const int32_t r =
        LoadDgIspPackage(state, kFlashCmdPackage, s)
            ? controller.ReadFlash(static_cast<uint16_t>(block), page, 0, 0x35,
                                   static_cast<uint16_t>(channel | ce << 4 | plane << 8),
                                   static_cast<uint32_t>(p + 1), state.FlashPageBuffer.data())
            : kResultDgIspNotLoaded;
    if (r != kResultOk) {
      Status(state, "Read Information Fail");
    } else {
      // A zero or oversized length is clamped to p and stored back into the session's type table.
      if (t.dataLengthSec == 0 || t.dataLengthSec > p) t.dataLengthSec = p;
      view.SetHexView(std::string(HexDumpView(state.FlashPageBuffer.data(), (p + 1) * 512u)));
      Status(state, "Read Information PASS");
      std::span<const uint8_t> record(state.FlashPageBuffer.data(), (p + 1) * 512u);
      // Type 1 is decoded as SMART data. Other types use the decode file named in the script, and
      // are skipped when that name is the unknown placeholder.
      if (t.parsingType == 1) {
        view.SetRaw(true, rawWas);
        view.SetListColumns({"ID", "Current", "Worst", "Raw data"});
        RowList rows;
        DecodeSmart(record, state.StringTable, rows);
        view.AddRows(rows.rows);
        view.SetRowBytes(record, rows.bytes);
      } else {
        view.SetListColumns({"Item", "Description"});
        if (t.decodeFile != kScriptUnknown) {
          std::optional<IniFile> ini;
          if (auto path = FindScriptFile(state.programFolder, kWproFolder, t.decodeFile)) {
            ini = IniFile::Load(*path);
          }
          if (ini) {
            view.SetRaw(true, rawWas);
            RowList rows;
            IniRecordDecoder(record, *ini, kIniTargetWproInfo, rows);
            view.AddRows(rows.rows);
            view.SetRowBytes(record, rows.bytes);
          } else {
            ui.MessageBox("Can't find out setting file?",
                          ScriptFilePath(state.programFolder, kWproFolder, t.decodeFile),
                          MsgIcon::Question);
          }
        }
      }
    }
  } else {
    Status(state, "Can't Find last Index ID info");
    view.SetResultText("N/A");
    Status(state, "Can't find out this type ID");
  }
  // The counter is 1-based over the record count, so it reads 0/0 when nothing matched.
  view.SetRecordText(
      format("%d/%d", session.selectedRecord + 1, static_cast<int>(session.records.size())));
  ui.StartStatusClearTimer();
}

void StepWproRecord(AppState& state, WproSession& session, WproView& view, int type, bool up) {
  const int last = static_cast<int>(session.records.size()) - 1;
  // With no records, record mode still runs, only to clear the view and report the type as not
  // found.
  if (last < 0) return SearchWproInfo(state, session, view, type, true);
  int& i = session.selectedRecord;
  // Up moves toward the first record and down toward the last, clamped at both ends; from -1, a
  // step down selects 0.
  i = up ? std::max(0, i - 1) : std::min(last, i + 1);
  view.SetRecords(
      [&] {
        std::vector<std::string> items;
        for (uint32_t n : session.records) items.push_back(format("%u", n));
        return items;
      }(),
      i);
  SearchWproInfo(state, session, view, type, true);
}

}  // namespace talvo::core
