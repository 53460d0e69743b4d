#include "core/flash/orphan_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr int kInfoBlockEntries = 4;
constexpr uint32_t kGeneralRemapReadEnough = 0xFFFF;  // more than this counts as a whole read
// The IM3D diff entry table has a word for 2048 blocks and the failed-block bitmap a bit for
// 4096: blocks from 2048 on can only be failed, and past 4096 nothing is known of them, so the
// walk stops there whatever TotalFblock says.
constexpr int kIm3dDiffEntryBlocks = int(kIm3dDiffEntryBytes / 2);
constexpr int kIm3dFailedBitmapBlocks = int(kIm3dFailedBitmapBytes * 8);

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One type's entries as a table inside the key-7 table: `count` entries of `entryBytes` from
// `offset`. An entry past the stated count or past the bytes read is not there (nullptr), so a
// diff table that names more blocks than the entries cover never reads beyond them.
struct EntryTable {
  const uint8_t* table;
  size_t tableBytes;
  size_t offset;
  size_t count;
  size_t entryBytes;
  const uint8_t* Entry(size_t n) const {
    if (n >= count || entryBytes == 0) return nullptr;
    const size_t at = offset + n * entryBytes;
    if (at > tableBytes || tableBytes - at < entryBytes) return nullptr;
    return table + at;
  }
};

void SetFailStatus(Ui& ui, const char* what) {
  ui.SetStatus(what);
  ui.SetStatus("Read Orphan Block Table Fail....");
}

bool WriteTableFile(AppState& state, const char* name, const uint8_t* data, size_t size) {
  const std::string path = state.outputFolder + "/" + name;
  if (std::string error = WriteWholeFile(path, data, size); !error.empty()) {
    state.ui->MessageBox(format("Cannot write %s: %s", path.c_str(), error.c_str()), "Error",
                         MsgIcon::Error);
    return false;
  }
  return true;
}

bool ShowRemapGeneral(AppState& state, LineSink& memo) {
  Ui& ui = *state.ui;
  const uint8_t* card = state.FwInfoTables[state.SelectedDeviceIndex].data();
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  std::fill(state.ResultBuffer.begin(), state.ResultBuffer.end(), 0);
  uint8_t* buffer = state.FlashPageBuffer.data();
  const size_t bufferSize = state.FlashPageBuffer.size();
  uint32_t collected = 0;
  bool read = false;
  for (int entry = 0; entry < kInfoBlockEntries && !read; ++entry) {
    read = ReadInfoBlockTable(state, entry, card[kCardInfoTableStartPage + kOrphanKeyDiff],
                              kOrphanKeyDiff, buffer, bufferSize, collected) == kResultOk;
  }
  if (!read) {
    SetFailStatus(ui, "Read Orphan Diff Table Fail....");
    return false;
  }
  // The diff table is kept aside (the key-7 read reuses the buffer); a shorter table leaves the
  // rest of it zero: those blocks are not remapped.
  uint8_t* diff = state.ResultBuffer.data();
  std::memcpy(diff, buffer, std::min<size_t>(collected, kGeneralDiffTableBytes));

  read = false;
  for (int entry = 0; entry < kInfoBlockEntries && !read; ++entry) {
    const int32_t r =
        ReadInfoBlockTable(state, entry, card[kCardInfoTableStartPage + kOrphanKeyRemap],
                           kOrphanKeyRemap, buffer, bufferSize, collected);
    read = r == kResultOk || collected > kGeneralRemapReadEnough;
  }
  if (!read) {
    SetFailStatus(ui, "Read Type-1/Type-2 Table Fail....");
    return false;
  }
  ListRemapGeneral(card, diff, buffer, collected, memo);
  ui.SetStatus("Finished....");
  return true;
}

bool ShowRemapIm3d(AppState& state, LineSink& memo) {
  Ui& ui = *state.ui;
  const uint8_t* card = state.FwInfoTables[state.SelectedDeviceIndex].data();
  std::vector<uint8_t> failed(kIm3dFailedBitmapBytes, 0), remap(kIm3dRemapTableBytes, 0);
  std::fill(state.FlashPageBuffer.begin(), state.FlashPageBuffer.end(), 0);
  uint8_t* buffer = state.FlashPageBuffer.data();
  const size_t bufferSize = state.FlashPageBuffer.size();
  ui.SetStatus("Waitting......");

  uint32_t collected = 0;
  bool read = false;
  for (int entry = 0; entry < kInfoBlockEntries; ++entry) {
    if (ReadInfoBlockTable(state, entry, card[kCardInfoTableStartPage + kOrphanKeyFailed],
                           kOrphanKeyFailed, buffer, bufferSize, collected) == kResultOk) {
      read = collected >= kIm3dFailedBitmapBytes;
      break;
    }
  }
  if (!read) {
    SetFailStatus(ui, "Read BadBlkBuf_BitBase Table Fail....");
    return false;
  }
  std::memcpy(failed.data(), buffer, kIm3dFailedBitmapBytes);

  read = false;
  int32_t last = kResultTableScanExhausted;
  for (int entry = 0; entry < kInfoBlockEntries && !read; ++entry) {
    last = ReadInfoBlockTable(state, entry, card[kCardInfoTableStartPage + kOrphanKeyRemap],
                              kOrphanKeyRemap, buffer, bufferSize, collected);
    read = collected >= kIm3dRemapTableBytes;
  }
  if (!read) read = last == kResultOk;  // a shorter whole table: the rest stays zero
  if (read) {
    std::memcpy(remap.data(), buffer, std::min<size_t>(collected, kIm3dRemapTableBytes));
  } else {
    ui.SetStatus("Read TotalDiffAddrTableStartPage Table Fail....");
  }
  // Written whatever the read gave (zeros after a failed one), as the firmware team expects.
  bool files = WriteTableFile(state, kDiffEntryBufFile, remap.data() + kIm3dDiffEntryOffset,
                              kIm3dDiffEntryBytes);
  files &=
      WriteTableFile(state, kDiffAddrTableFile, remap.data() + kIm3dRam1Offset, kIm3dRam1Bytes);
  files &=
      WriteTableFile(state, kDiffAddrTable2File, remap.data() + kIm3dRam2Offset, kIm3dRam2Bytes);
  if (!read) {
    ui.SetStatus("Read Orphan Block Table Fail....");
    return false;
  }
  ListRemapIm3d(card, failed.data(), remap.data(), memo);
  ui.SetStatus("Finished....");
  return files;
}

}  // namespace

bool IsIm3dLayout(const uint8_t* card) {
  std::string name(reinterpret_cast<const char*>(card + kCardLayoutName), kCardLayoutNameLength);
  name = name.substr(0, name.find('\0'));
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  return name == "IM3D";
}

void ListRemapGeneral(const uint8_t* card, const uint8_t* diff, const uint8_t* remap,
                      size_t remapBytes, LineSink& memo) {
  const int channels = card[kCardChannelCount], ces = card[kCardCeCount],
            planes = card[kCardPlaneCount];
  const uint16_t type1Count = CardU16(card, kCardType1Count);
  const uint16_t type1Offset = CardU16(card, kCardType1Offset);
  // The type-1 offset also counts the block words in front of the entries, two bytes for each
  // type-1 and type-2 block: what is left over gives the number of type-2 entries.
  const size_t type2Count =
      type1Offset >= 2u * type1Count ? (type1Offset - 2u * type1Count) / 2 : 0;
  const EntryTable type1{remap, remapBytes, type1Offset, type1Count, size_t(channels) * ces * 2};
  const EntryTable type2{remap, remapBytes, CardU16(card, kCardType2Offset), type2Count,
                         size_t(channels) * ces * planes * 2};
  memo.BeginUpdate();
  memo.AddLine(kRemapHeader);
  bool listed = false;
  size_t next1 = 0, next2 = 0;
  for (int b = 0; b < kGeneralBlocks; ++b) {
    const int type = (diff[b / 4] >> (2 * (b % 4))) & 3;
    if (type == 1) {
      const uint8_t* e = type1.Entry(next1++);
      if (!e) continue;
      for (int k = 0; k < channels; ++k) {
        for (int l = 0; l < ces; ++l) {
          const uint16_t to = Le16(e + 2 * (k * ces + l));
          memo.AddLine(
              format("Block: 0x%04X,   ReMapBlock: 0x%04X,   CH: %d,   Intlv: %d,   Type: 1 %s", b,
                     to, k, l, to == b ? " " : "***"));
          listed = true;
        }
      }
    } else if (type == 2) {
      const uint8_t* e = type2.Entry(next2++);
      if (!e) continue;
      for (int k = 0; k < channels; ++k) {
        for (int l = 0; l < ces; ++l) {
          for (int p = 0; p < planes; ++p) {
            const uint16_t to = Le16(e + 2 * ((k * ces + l) * planes + p));
            memo.AddLine(
                format("Block: 0x%04X,   ReMapBlock: 0x%04X,   CH: %d,   Intlv: %d,   Plane: %d,   "
                       "Type: 2 %s",
                       b, to, k, l, p, to == b ? " " : "***"));
            listed = true;
          }
        }
      }
    }
  }
  if (!listed) memo.AddLine("None...");
  memo.AddLine(kRemapFooter);
  memo.EndUpdate();
}

void ListRemapIm3d(const uint8_t* card, const uint8_t* failed, const uint8_t* remap,
                   LineSink& memo) {
  const int channels = card[kCardChannelCount], ways = card[kCardInterleaveWays],
            planes = card[kCardPlaneCount];
  // Position bit (channel x W + CE) x P + plane: the firmware's CE x 2 + plane + channel x W x 2
  // for its two planes, and the same packing for any other plane count. The mask is read byte by
  // byte, so a drive with more than 32 positions needs no wider integer; a count that is not a
  // multiple of eight still takes its last partial byte.
  const size_t maskBytes = (size_t(channels) * planes * ways + 7) / 8;
  const int blocks = std::min<int>(CardU16(card, kCardTotalFblock), kIm3dFailedBitmapBlocks);
  memo.BeginUpdate();
  memo.AddLine(kRemapHeader);
  bool listed = false;
  for (int b = 0; b < blocks; ++b) {
    if ((failed[b / 8] >> (b % 8)) & 1) {
      memo.AddLine(format("Fail  Block: 0x%04X", b));
      listed = true;
      continue;
    }
    if (b >= kIm3dDiffEntryBlocks) continue;
    const uint16_t word = Le16(remap + kIm3dDiffEntryOffset + 2 * b);
    if (word == 0xFFFF) continue;
    const bool ram2 = word & 0x8000;
    const uint8_t* table = remap + (ram2 ? kIm3dRam2Offset : kIm3dRam1Offset);
    const size_t tableBytes = ram2 ? kIm3dRam2Bytes : kIm3dRam1Bytes;
    size_t at = 2 * size_t(word & 0x7FFF);
    if (at + maskBytes > tableBytes) continue;  // an entry that cannot lie in its table
    const uint8_t* mask = table + at;
    at += maskBytes;
    for (int k = 0; k < channels; ++k) {
      for (int l = 0; l < ways; ++l) {
        for (int p = 0; p < planes; ++p) {
          const size_t bit = size_t(k * ways + l) * planes + p;
          if (!((mask[bit / 8] >> (bit % 8)) & 1)) continue;
          if (at + 2 > tableBytes) break;  // numbers past the table's end are not there
          const uint16_t org = Le16(table + at);
          at += 2;
          memo.AddLine(format(
              "Remap Block: 0x%04X,   OrgBlock: 0x%04X,   CH: %d,   Intlv: %d,   Plane: %d  %s", b,
              org, k, l, p, ram2 ? "(Ram2)" : "(Ram1)"));
          listed = true;
        }
      }
    }
  }
  if (!listed) memo.AddLine("None...");
  memo.AddLine(kRemapFooter);
  memo.EndUpdate();
}

bool ShowOrphanInfo(AppState& state, LineSink& memo) {
  Ui& ui = *state.ui;
  memo.Clear();
  if (state.SelectedDeviceIndex < 0) {
    ui.StartStatusClearTimer();
    return false;
  }
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  if (controller.IsIdentified()) {
    uint8_t mode = 0;
    controller.GetCodeMode(mode);
    state.CodeModes[s] = mode;
    if (mode == kCodeModeIsp) {
      // The tables move with the firmware's own state: take its CardInfo of now. A failed read
      // keeps the one of the scan rather than half a record.
      std::array<uint8_t, 1024> card{};
      if (controller.ReadFwInfo(card.data()) == kResultOk) state.FwInfoTables[s] = card;
    }
    ui.PumpEvents();
  }
  const bool ok = IsIm3dLayout(state.FwInfoTables[s].data()) ? ShowRemapIm3d(state, memo)
                                                             : ShowRemapGeneral(state, memo);
  ui.StartStatusClearTimer();
  return ok;
}

}  // namespace talvo::core
