/*
 * Reads the firmware's RDT record from flash and turns it into text lines, table rows and a
 * per-channel, per-CE count. ReadRdtInfo first walks the system-block candidates until one has the
 * "RDT@" signature in page 0. It then reads that block page after page into ResultBuffer until
 * kRdtRecordBytes are gathered. Finally it hands the record to RdtResultLines, RdtSettingLines and
 * RdtFailureRows. RdtFailureRows fills the RdtCeTable that RdtCeTableLines then appends below the
 * result text.
 */
#include "core/flash/rdt_info.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "core/controller/result_codes.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/format.h"

namespace talvo::core {

// Column headers in the order RdtFailureRows pushes the cells of each row; both must change
// together.
const std::array<const char*, 13> kRdtColumns = {"Fail Type", "BadSeq",  "Loop",   "Mode", "Block",
                                                 "Page",      "Max ECC", "CH",     "CE",   "Lun",
                                                 "Plane",     "Temp.",   "TimeOut"};

namespace {

constexpr uint32_t kSector = 512;
// Option byte passed to every ReadFlash of the record, both in the signature search and in the
// page reads.
constexpr uint8_t kRdtReadOption = 0x35;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// A record is recognised only by these four bytes at the start of page 0 of its block.
bool HasSignature(const uint8_t* p) { return std::memcmp(p, "RDT@", 4) == 0; }

// Pads the label to 22 columns so the values line up, e.g. "RDT Max Temperature   : 45'C".
std::string Label(const char* label, const std::string& value) {
  return format("%-22s: ", label) + value;
}

// Byte 0 of a failure entry; any value other than 0, 1 or 2 falls into the default text.
const char* FailType(uint8_t t) {
  switch (t) {
    case 0:
      return "Erase Fail";
    case 1:
      return "Program Fail";
    case 2:
      return "Read Fail";
    default:
      return "Unknow Fail";
  }
}

// Byte 1 of a failure entry. Value 1 and any value not listed print "N/A".
const char* CellMode(uint8_t m) {
  switch (m) {
    case 0:
      return "SLC";
    case 2:
      return "TLC";
    case 3:
      return "MLC";
    default:
      return "N/A";
  }
}

}  // namespace

// Summary fields sit in the first 0x28 bytes of the record. The total fail count at 0x020 also
// bounds the rows in RdtFailureRows.
void RdtResultLines(const uint8_t* r, LineSink& out) {
  out.AddLine("[RDT result]");
  const uint16_t error = Le16(r + 0x00A);
  out.AddLine(Label("RDT Error Code", format("0x%04X", error)));
  if (error == 0) out.AddLine(" => RDT PASS");
  // Each set bit adds its own line, so 0x0030 prints both the Total and the Erase lines. Only a
  // code of 0 prints PASS.
  const std::pair<uint16_t, const char*> bits[] = {
      {0x0010, " => RDT Total Fail(Over TH)"},   {0x0020, " => RDT Erase Fail(Over TH)"},
      {0x0040, " => RDT Program Fail(Over TH)"}, {0x0080, " => RDT Read Fail(Over TH)"},
      {0x8000, " => RDT VDT Error Code Bit"},    {0x4000, " => RDT Temp. Fail(Over TH)"}};
  for (const auto& [bit, text] : bits) {
    if (error & bit) out.AddLine(text);
  }
  // Minutes and seconds both come from the second field: hours 2 and a stored 185 print
  // "02:03:05".
  const uint16_t hours = Le16(r + 0x00C), seconds = Le16(r + 0x00E);
  out.AddLine(
      Label("RDT RunTime(H:M:S)", format("%02d:%02d:%02d", hours, seconds / 60, seconds % 60)));
  out.AddLine(Label("RDT Max Temperature", format("%02d'C", r[0x009])));
  out.AddLine(Label("RDT Total Fail Cnt", format("%04d", Le16(r + 0x020))));
  out.AddLine(Label("RDT Erase Fail Cnt", format("%04d", Le16(r + 0x022))));
  out.AddLine(Label("RDT Program Fail Cnt", format("%04d", Le16(r + 0x024))));
  out.AddLine(Label("RDT Read Fail Cnt", format("%04d", Le16(r + 0x026))));
}

void RdtSettingLines(const uint8_t* r, LineSink& out) {
  // Little-endian word printed high byte first: bytes 0x34 0x12 show "0x1234".
  auto hex16 = [&](size_t at) { return format("0x%02X%02X", r[at + 1], r[at]); };
  auto hex8 = [&](size_t at) { return format("0x%02X", r[at]); };
  // Prints one of two lines, so every mode bit it is used for shows a line whether set or clear.
  auto choice = [&](bool set, const char* yes, const char* no) { out.AddLine(set ? yes : no); };
  out.AddLine("[RDT setting]");
  out.AddLine(Label("RDT SLC Test LOOP", format("%02d", r[0x290])));
  out.AddLine(Label("RDT SLC ECC TH", format("%02d bits", r[0x295])));
  out.AddLine(Label("RDT TLC Test LOOP", format("%02d", r[0x2B0])));
  out.AddLine(Label("RDT TLC ECC TH", format("%02d bits", r[0x296])));
  const uint8_t mode = r[0x291];
  out.AddLine(Label("RDT Test Mode", hex8(0x291)));
  choice(mode & 0x01, " => Enable Erase Mode", " => Disable Erase Mode");
  choice(mode & 0x02, " => Enable Program Mode", " => Disable Program Mode");
  choice(mode & 0x04, " => Enable Read Mode", " => Disable Read Mode");
  if (mode & 0x08) out.AddLine(" => Program by Copy Back");
  if (mode & 0x80) out.AddLine(" => SLC/TLC Seqence Mode");
  out.AddLine(Label("RDT FixedPattern Mode", hex8(0x292)));
  choice(r[0x292] & 1, " => Fixed Pattern", " => Random Pattern");
  out.AddLine(Label("RDT Led Mode", hex8(0x293)));
  choice(r[0x293] & 1, " => Low Active Mode", " => High Active Mode(default)");
  out.AddLine(Label("RDT Ref. Mode", hex8(0x294)));
  choice(r[0x294] & 1, " => No Ref. Mode", " => Ref. Total Bad");
  out.AddLine(Label("RDT Temperature TH", format("%02d'C", r[0x297])));
  out.AddLine(Label("RDT TotalFail CntTH", hex16(0x298)));
  out.AddLine(Label("RDT EraseFail CntTH", hex16(0x29A)));
  out.AddLine(Label("RDT ProgramFail CntTH", hex16(0x29C)));
  out.AddLine(Label("RDT ReadFail CntTH", hex16(0x29E)));
  out.AddLine(Label("RDT Vdt Check", hex8(0x2A0)));
  if (r[0x2A0] & 1) out.AddLine(" => Enable Check VDT23");
  if (r[0x2A0] & 2) out.AddLine(" => Enable Check VDT27");
  if (r[0x2A0] & 4) out.AddLine(" => Enable Check VDT40");
  out.AddLine(Label("RDT Read LOOP TH", hex8(0x2A1)));
  out.AddLine(Label("RDT Test BlkNum", hex16(0x2A2)));
  out.AddLine(Label("RDT Test Pattern 0", format("0x%08X", Le32(r + 0x2A4))));
  out.AddLine(Label("RDT Test Pattern 1", format("0x%08X", Le32(r + 0x2A8))));
  out.AddLine(Label("RDT Test Pattern 2", format("0x%08X", Le32(r + 0x2AC))));
}

// The table is zeroed on entry, so a count never carries over from an earlier record.
void RdtFailureRows(const uint8_t* r, RowSink& rows, RdtCeTable& table) {
  for (auto& ce : table) ce.fill(0);
  // Distinct failing positions: two entries at the same block, plane, LUN, channel and CE count
  // once. Entries whose channel or CE has no cell in the table are listed but not counted; a
  // block, plane or LUN of any size counts as its own position.
  std::set<std::tuple<uint16_t, uint8_t, uint8_t, uint8_t, uint8_t>> positions;
  // Caps the rows at kRdtMaxFailRows, so a corrupt count cannot walk past the failure area.
  const uint32_t count = std::min<uint32_t>(Le16(r + 0x020), kRdtMaxFailRows);
  for (uint32_t k = 0; k < count; ++k) {
    // Entries are 16 bytes from one byte past kRdtFailuresAt: entry 2 starts at 0x8000 + 1 + 32.
    const uint8_t* e = r + kRdtFailuresAt + 1 + kRdtFailureBytes * k;
    // Nibble-packed: e[2] = 0x13 gives channel 1, CE 3, and e[3] = 0x20 gives LUN 2, plane 0.
    const uint8_t channel = e[2] >> 4, ce = e[2] & 0x0F, lun = e[3] >> 4, plane = e[3] & 0x0F;
    const uint16_t block = Le16(e + 5);
    TextRow row;
    row.reserve(kRdtColumns.size());
    row.push_back(FailType(e[0]));
    row.push_back(format("%u", k + 1));
    // Where the entry keeps its loop number is not known: the column shows byte 0, as the
    // firmware's tools always have.
    row.push_back(format("%02d", e[0]));
    row.push_back(CellMode(e[1]));
    row.push_back(format("0x%04X(%d)", block, block));
    // A type-0 entry (erase fail) shows no page; all others show the word at bytes 7 and 8.
    row.push_back(e[0] == 0 ? std::string("N/A") : format("0x%04X", Le16(e + 7)));
    // 0xFE in the ECC byte marks an uncorrectable read rather than a bit count.
    row.push_back(e[4] == 0xFE ? std::string("UNC") : format("0x%04X", e[4]));
    row.push_back(format("%d", channel));
    row.push_back(format("%d", ce));
    row.push_back(format("%d", lun));
    row.push_back(format("%d", plane));
    row.push_back(format("%d'C", e[9]));
    // A zero timeout byte is shown as N/A.
    row.push_back(e[14] == 0 ? std::string("N/A") : format("%d", e[14]));
    rows.AddRow(std::move(row));
    // Only channels 0–3 and CEs 0–7 fit the table. The set's insert result keeps a repeated
    // position from counting twice.
    if (channel < 4 && ce < 8 && positions.insert({block, plane, lun, channel, ce}).second) {
      ++table[ce][channel];
    }
  }
}

// A blank line, a header, then one line per CE with four zero-padded counts.
void RdtCeTableLines(const RdtCeTable& table, LineSink& out) {
  out.AddLine("");
  out.AddLine("      CH0   CH1   CH2   CH3");
  for (int ce = 0; ce < 8; ++ce) {
    const auto& c = table[ce];
    out.AddLine(format("CE%d  %04u  %04u  %04u  %04u", ce, c[0], c[1], c[2], c[3]));
  }
}

// Every view and ResultBuffer are cleared up front. With no drive selected, only the all-zero CE
// table is shown, and the call still returns true.
bool ReadRdtInfo(AppState& state, LineSink& result, LineSink& setting, RowSink& failures) {
  Ui& ui = *state.ui;
  std::fill(state.ResultBuffer.begin(), state.ResultBuffer.end(), 0);
  result.Clear();
  setting.Clear();
  failures.Clear();
  RdtCeTable table{};
  // Only the CardInfo captured for this device drives the geometry: ways, planes, channels,
  // sectors and pages per block.
  if (state.SelectedDeviceIndex >= 0) {
    const int s = state.SelectedDeviceIndex;
    state.CurrentController = &state.DeviceTable[s];
    const uint8_t* card = state.FwInfoTables[s].data();
    const uint32_t ways = card[kCardInterleaveWays], planes = card[kCardPlaneCount],
                   channels = card[kCardChannelCount];
    const uint8_t sectors = card[kCardSectorsPerPlane];
    const uint32_t pages = CardU16(card, kCardPagesPerBlock);
    const bool loaded = LoadDgIspPackage(state, kFlashCmdPackage, s);
    uint8_t* buffer = state.FlashPageBuffer.data();
    // Packs channel, CE and plane into one word (plane in bits 8 and up). It reads sectors + 1
    // sectors into FlashPageBuffer.
    auto read = [&](const SysBlkAddr& at, uint32_t page) {
      const uint16_t chce = static_cast<uint16_t>(at.channel | at.ce << 4 | at.plane << 8);
      return state.DeviceTable[s].ReadFlash(at.block, static_cast<uint16_t>(page), 0,
                                            kRdtReadOption, chce, sectors + 1u, buffer);
    };

    SysBlkAddr rdt;
    bool found = false;
    // Tries each candidate index up to planes × 8 × ways × channels. A translation failure aborts
    // the whole read; an unloaded package just lets the search run out.
    for (uint32_t i = 0; i < planes * 8 * ways * channels && !found; ++i) {
      if (tranSysBlkAddr(i, card, rdt, &ui)) {
        ui.MessageBox("Transger System Block Addr Fail...", "ERROR", MsgIcon::Warning);
        return false;
      }
      ui.PumpEventsInLoop();
      // A candidate counts only if page 0 reads without error and starts with the signature.
      found = loaded && read(rdt, 0) == kResultOk && HasSignature(buffer);
    }
    if (!found) {
      ui.MessageBox("Don't have RDT result....", "Error", MsgIcon::Error);
      return false;
    }

    const size_t pageBytes = size_t{sectors} * kSector;
    size_t gathered = 0;
    // Pages are read from 0 until the record is full or the block ends. With 32 sectors a page
    // holds 16384 bytes, so ten pages fill 0x28000.
    for (uint32_t j = 0; j < pages && gathered < kRdtRecordBytes; ++j) {
      const int32_t r = read(rdt, j);
      if (r != kResultOk) {
        ui.MessageBox(format("Read Flash fail(%d)", r), "Error", MsgIcon::Error);
        return false;
      }
      // Page 0 is read again here, so the signature is checked once more before any bytes are
      // kept.
      if (j == 0 && !HasSignature(buffer)) {
        ui.MessageBox("Don't have RDT result....", "Error", MsgIcon::Error);
        return false;
      }
      // Only the data sectors are kept, and never more than ResultBuffer has left.
      const size_t n = std::min(pageBytes, state.ResultBuffer.size() - gathered);
      std::memcpy(state.ResultBuffer.data() + gathered, buffer, n);
      gathered += n;
      ui.PumpEventsInLoop();
    }
    // A block that ends before the whole record was gathered shows nothing.
    if (gathered < kRdtRecordBytes) return false;

    const uint8_t* record = state.ResultBuffer.data();
    RdtResultLines(record, result);
    RdtSettingLines(record, setting);
    RdtFailureRows(record, failures, table);
  }
  // Runs even with no drive selected, so the result view always ends with the table.
  RdtCeTableLines(table, result);
  ui.SetStatus("Parsing RDT finished!");
  ui.StartStatusClearTimer();
  return true;
}

}  // namespace talvo::core
