/*
 * Reads the drive's erase-count table and turns it into list rows, chart points or a text report.
 * ReadEraseCountTable loads the vendor package and reads 33 sectors. ParseEraseCounts bounds the
 * entries by the signed count word at byte 16384 and by the buffer length, starting from the
 * FirstFblock stored in the drive's FlashIdTables entry. ShowAnalyze and SaveReport both follow
 * that path and index FlashIdTables with SelectedDeviceIndex, so they check for a selected device
 * first.
 */
#include "core/flash/erase_count.h"

#include <algorithm>
#include <filesystem>

#include "core/dgisp/dg_isp_package.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr char kVendorCmdPackage[] = "DgISP_VendorCmd.bin";
// These are byte offsets into a FlashIdTables entry. kRuntimeBadBlockCount is measured from the
// entry's start, while the other three are measured from the parameter table at 336.
constexpr size_t kFlashParameterTable = 336;
constexpr size_t kFirstFblock = 0x30;
constexpr size_t kRuntimeBadBlockCount = 0x10;
constexpr size_t kVendorMarkedBadBlock = 0x3C;
constexpr size_t kPretestBadBlock = 0x3E;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

int EraseCountBlockCount(const uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length < kEraseCountBlockCountOffset + 2) return 0;
  // The int16_t cast makes 0xFFFF read as -1, so no entries are listed. A count above 8192 is cut
  // to 8192.
  const int count = static_cast<int16_t>(Le16(buffer + kEraseCountBlockCountOffset));
  return std::min(count, kEraseCountMaxBlocks);
}

std::vector<EraseCountEntry> ParseEraseCounts(const uint8_t* buffer, size_t length,
                                              uint16_t firstBlock) {
  std::vector<EraseCountEntry> entries;
  // Entries lie below the count word; never read past the caller's bytes.
  const int count = std::min<int>(EraseCountBlockCount(buffer, length), int(length / 2));
  // Blocks below firstBlock are skipped. When firstBlock is at or above count, the list is empty.
  for (int block = firstBlock; block < count; ++block) {
    const uint16_t raw = Le16(buffer + 2 * block);
    entries.push_back({static_cast<uint16_t>(block), raw == 0xFFFF,
                       static_cast<uint16_t>(raw == 0xFFFF ? 0 : raw & 0x7FFF)});
  }
  return entries;
}

TextRow EraseCountRow(const EraseCountEntry& e) {
  return {format("0x%04X", e.block), e.bad ? std::string("Bad Block") : format("0x%04X", e.value)};
}

// There is no check on SelectedDeviceIndex here, so callers must first make sure it is not
// negative.
uint16_t FirstFblockOf(const AppState& state) {
  return Le16(state.FlashIdTables[state.SelectedDeviceIndex].data() + kFlashParameterTable +
              kFirstFblock);
}

uint32_t BadBlockTotalOf(const AppState& state) {
  const uint8_t* id = state.FlashIdTables[state.SelectedDeviceIndex].data();
  return uint32_t{Le16(id + kRuntimeBadBlockCount)} +
         Le16(id + kFlashParameterTable + kVendorMarkedBadBlock) +
         Le16(id + kFlashParameterTable + kPretestBadBlock);
}

// The buffer is resized and zeroed before any read, so a package that does not load leaves it all
// zeros.
int32_t ReadEraseCountTable(AppState& state, std::vector<uint8_t>& buffer) {
  buffer.assign(kEraseCountTableBytes, 0);
  const int s = state.SelectedDeviceIndex;
  state.CurrentController = &state.DeviceTable[s];
  if (!LoadDgIspPackage(state, kVendorCmdPackage, s)) return kResultDgIspNotLoaded;
  return state.DeviceTable[s].ReadEraseCount(33, buffer.data());
}

EraseCountAnalysis ShowAnalyze(AppState& state) {
  EraseCountAnalysis a;
  if (state.SelectedDeviceIndex < 0) return a;
  std::vector<uint8_t> buffer;
  if (ReadEraseCountTable(state, buffer) != kResultOk) return a;
  a.read = true;
  // A negative stated count gives a chart axis running 0..0.
  a.blockCount = std::max(0, EraseCountBlockCount(buffer.data(), buffer.size()));
  for (const EraseCountEntry& e :
       ParseEraseCounts(buffer.data(), buffer.size(), FirstFblockOf(state))) {
    a.rows.push_back(EraseCountRow(e));
    // Bad blocks carry value 0, so they plot on the axis.
    a.points.push_back({double(e.block), double(e.value), format("%02X", e.block), kChartNavy});
  }
  return a;
}

std::string EraseCountReport(const std::vector<EraseCountEntry>& entries, uint32_t badBlockTotal) {
  // min starts at 0x8000, above any masked value, so the first good entry replaces it. When there
  // are no good entries, no row is tagged.
  uint16_t min = 0x8000, max = 0;
  for (const EraseCountEntry& e : entries) {
    if (e.bad) continue;
    min = std::min(min, e.value);
    max = std::max(max, e.value);
  }
  std::string text = "Host Write Sector Count(Since Power On) \r\n";
  uint32_t total = 0;
  for (const EraseCountEntry& e : entries) {
    const unsigned b = e.block;
    if (e.bad) {
      text += format("FBlock= %04d(0x%04X)    Erase Count= 0000 -- Bad Block\r\n", b, b);
      continue;
    }
    const unsigned v = e.value;
    // Min is tested first: values 5, 9, 5 tag both 5s Min and the 9 Max. If every value is equal,
    // every row is tagged Min.
    if (e.value == min) {
      text += format("FBlock= %04d(0x%04X)    Erase Count= %04d -- Min Erase Cnt\r\n", b, b, v);
    } else if (e.value == max) {
      text += format("FBlock= %04d(0x%04X)    Erase Count= %04d -- Max Erase Cnt\r\n", b, b, v);
    } else {
      text += format("FBlock= %04d(0x%04X)    Erase Count= %04d\r\n", b, b, v);
    }
    // Only good blocks add to the total. Bad ones add nothing.
    total += e.value;
  }
  text += "-----------------------------------------------------\r\n";
  text += format("Total Erase Count= 0x%X(%u)\r\n", total, total);
  text += format("Bad Block Count= 0x%X(%u)\r\n", badBlockTotal, badBlockTotal);
  return text;
}

namespace {

// Reads the table and writes the report to the path `choose` gives (false: nothing written).
template <typename Choose>
std::string SaveReport(AppState& state, Choose choose) {
  if (state.SelectedDeviceIndex < 0) return {};
  // The bad-block total comes from the ID table, before the erase-count read.
  const uint32_t bad = BadBlockTotalOf(state);
  std::vector<uint8_t> buffer;
  if (ReadEraseCountTable(state, buffer) != kResultOk) return {};
  const std::string report =
      EraseCountReport(ParseEraseCounts(buffer.data(), buffer.size(), FirstFblockOf(state)), bad);
  std::string path;
  // The path is chosen only after a successful read, so no dialog appears when the read fails.
  if (!choose(path)) return {};
  if (std::string error = WriteWholeFile(path, report); !error.empty()) {
    // A report cut short by a full disk must not pass for a saved one.
    state.ui->MessageBox(format("Save %s fail: %s", path.c_str(), error.c_str()), "Error",
                         MsgIcon::Error);
    return {};
  }
  return path;
}

}  // namespace

std::string SaveEraseCount(AppState& state, const std::string* saveInfoFolder) {
  return SaveReport(state, [&](std::string& path) {
    if (saveInfoFolder) {
      path = *saveInfoFolder + "/" + kEraseCountReportName + ".txt";
      return true;
    }
    path = kEraseCountReportName;
    if (!state.ui->SaveFileDialog("txt|*.txt", path)) return false;
    // "wear" becomes "wear.txt", while "wear.log" is kept as given.
    if (!std::filesystem::path(path).has_extension()) path += ".txt";
    return true;
  });
}

std::string SaveEraseCountAs(AppState& state, const std::string& path) {
  return SaveReport(state, [&](std::string& out) {
    out = path;
    return true;
  });
}

}  // namespace talvo::core
