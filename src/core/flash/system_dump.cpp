/*
 * Saves four system blocks of the selected drive: RunSystemDump makes a new dated folder, then
 * calls DumpSystemBlock for entries 0-3 (Info) or 4-7 (ISP) in turn. Each block is walked with
 * ScanSystemArea; every page read adds a text line, and pages passing the kind's marker test have
 * their data, without spare, appended to a binary file. A read error, a rejected page or a stop
 * request ends a block; only a failure ends the whole run.
 */
#include "core/flash/system_dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr uint32_t kSector = 512;

const char* KindName(SystemDumpKind kind) { return kind == SystemDumpKind::Isp ? "ISP" : "Info"; }

bool Accepted(SystemDumpKind kind, int page, const uint8_t* spare) {
  if (kind == SystemDumpKind::Isp) return spare[0] == 0xE4;
  return spare[0] == 0xE1 || page < 2;
}

// Info pages 0 and 1 are read with 0xB5, as in ReadInfoBlockTable; every other page of either kind
// uses 0x35.
uint8_t OptionFor(SystemDumpKind kind, int page) {
  return kind == SystemDumpKind::Info && page < 2 ? 0xB5 : 0x35;
}

}  // namespace

// Example: ISP, month 3, day 7, sequence 12 gives "DumpISP_0307_0012".
std::string DumpFolderName(SystemDumpKind kind, int month, int day, int sequence) {
  return format("Dump%s_%02d%02d_%04d", KindName(kind), month, day, sequence);
}

std::string CreateDumpFolder(const std::string& parent, SystemDumpKind kind, int month, int day,
                             std::string& error) {
  // mkdir itself tells a taken name (EEXIST, a link included) from a free one, so two dumps
  // started at once never share a folder.
  for (int n = 0; n < kDumpFolderSequences; ++n) {
    const std::string path = parent + "/" + DumpFolderName(kind, month, day, n);
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    // Any other error, such as a missing parent or no permission, ends the search at once.
    if (errno != EEXIST) {
      error = format("Cannot create %s: %s", path.c_str(), std::strerror(errno));
      return {};
    }
  }
  // Reusing the last name would overwrite an earlier dump.
  error = format("All %d dump folders of %02d/%02d exist (%s to %s): move or delete some first",
                 kDumpFolderSequences, month, day, DumpFolderName(kind, month, day, 0).c_str(),
                 DumpFolderName(kind, month, day, kDumpFolderSequences - 1).c_str());
  return {};
}

int32_t DumpSystemBlock(AppState& state, int entry, const std::string& folder,
                        SystemDumpKind kind) {
  Ui& ui = *state.ui;
  const int s = state.SelectedDeviceIndex;
  SysBlkAddr at;
  if (TranslateSystemBlock(state, entry, at)) return kResultTranslateFailed;
  const uint8_t* card = state.FwInfoTables[s].data();
  const uint32_t sectors = card[kCardSectorsPerPlane];
  const bool loaded = LoadDgIspPackage(state, kFlashCmdPackage, s);
  std::vector<uint8_t> page((sectors + 1) * kSector);
  // Named by the translated position in hex: block 3, channel 1, CE 0 gives
  // "DumpISP_Block03_CH01_CE00" for ISP.
  const std::string base = format("%s/Dump%s_Block%02X_CH%02X_CE%02X", folder.c_str(),
                                  KindName(kind), at.block, at.channel, at.ce);
  const std::string binName = base + ".bin", textName = base + ".txt";
  OutputFile bin;
  // Opened before any read, so a failure here returns 170 with nothing read.
  if (!bin.Open(binName)) {
    ui.MessageBox("Cannot open " + binName, "ERROR", MsgIcon::Warning);
    return kResultDumpFileNotOpened;
  }
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  std::string text;
  int32_t result = kResultOk;
  ScanSystemArea(card, at, 0, CardU16(card, kCardPagesPerBlock), [&](int p, uint16_t chce) {
    ui.PumpEventsInLoop();
    result = loaded ? controller.ReadFlash(at.block, static_cast<uint16_t>(p), 0,
                                           OptionFor(kind, p), chce, sectors + 1, page.data())
                    : kResultDgIspNotLoaded;
    if (result != kResultOk) return true;
    const uint8_t* spare = page.data() + sectors * kSector;
    // Channel, CE and plane come from the nibbles of chce; ReadSize is sectors / 2 in KB, so 32
    // sectors print 16K.
    text += format(
        "BK:%04X   CH:%02X   CE:%02X   PG:%02X   PN:%02X   BKID:%02X   UECC:%02X   "
        "ReadSize:%02dK\r\n",
        at.block, chce & 0x0F, (chce >> 4) & 0x0F, p, (chce >> 8) & 0x0F, spare[0], spare[0x20],
        sectors / 2);
    // The page that ends the block is logged in the text file but not written to the binary file.
    if (!Accepted(kind, p, spare)) return true;
    if (!bin.Write(page.data(), sectors * kSector)) {
      result = kResultDumpWriteFailed;
      return true;
    }
    // A stop is checked only after a page is written and leaves result 0, so it is not a failure.
    if (ui.StopRequested()) return true;
    ui.PumpEventsInLoop();
    return false;
  });
  // Whatever ended the dump, both files keep what was read; a file that could not be written
  // whole fails the dump instead of passing for a complete one.
  std::string error;
  if (!bin.Close()) error = bin.Error();
  // The text file is written even when the binary close failed; the binary file's error is
  // reported first.
  if (std::string textError = WriteWholeFile(textName, text); error.empty()) error = textError;
  if (!error.empty()) {
    ui.MessageBox(format("Cannot write %s: %s", base.c_str(), error.c_str()), "ERROR",
                  MsgIcon::Warning);
    // A read error already in `result` is kept over the write failure.
    if (result == kResultOk) result = kResultDumpWriteFailed;
  }
  return result;
}

std::string RunSystemDump(AppState& state, SystemDumpKind kind) {
  Ui& ui = *state.ui;
  if (state.SelectedDeviceIndex < 0) return {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string error;
  const std::string folder =
      CreateDumpFolder(state.outputFolder, kind, local.tm_mon + 1, local.tm_mday, error);
  if (folder.empty()) {
    ui.MessageBox(error, "Error", MsgIcon::Error);
    return {};
  }
  const char* name = KindName(kind);
  ui.SetProgress(0);
  ui.SetStatus("Waitting......");
  ui.PumpEvents();
  ui.BeginLongOperation();
  // Entries 4-7 are the ISP Blocks and 0-3 the Info Blocks, per the kSystemBlockItems order.
  const int first = kind == SystemDumpKind::Isp ? 4 : 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t r = DumpSystemBlock(state, first + i, folder, kind);
    ui.SetProgress((i + 1) * 25);
    // The first failing block ends the run; the folder and the files written so far stay, but the
    // return is empty.
    if (r != kResultOk) {
      ui.MessageBox(format("Dump %s Fail!", name), "Error", MsgIcon::Error);
      ui.SetStatus("");
      ui.EndLongOperation();
      return {};
    }
    // A stop inside a block already ended it with 0, so this break leads to the finish box and the
    // folder's path.
    if (ui.StopRequested()) break;
  }
  ui.EndLongOperation();
  ui.MessageBox(format("Dump %s finish!", name), "Message", MsgIcon::Information);
  ui.SetStatus(format("Dump %s successful", name));
  return folder;
}

}  // namespace talvo::core
