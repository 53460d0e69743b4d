/*
 * Dumps the spare bytes of flash pages into a file of fixed-size records, then shows that file
 * through RecordView. DBS walks every block at one fixed page; DPS walks every page of one fixed
 * block. Both cover the chosen channels and CEs and every plane. Each read's last sector becomes a
 * SpareDumpRecord headed by 'A','P' and its address. DbsCompleted tells later readers of the dump
 * file whether the last run finished whole.
 */
#include "core/flash/spare_dump.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/decode/record_view.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

// Set to 1 only after a dump was written, read back and shown without a stop. Every failure and
// the open failure reset it to 0.
uint8_t DbsCompleted = 0;

// Header: 'A','P', then block and page little-endian, then plane, CE and channel, then the spare
// bytes.
SpareDumpRecord SpareDumpRecord::Make(uint16_t block, uint16_t page, uint8_t plane, uint8_t ce,
                                      uint8_t channel, const uint8_t* spare48) {
  SpareDumpRecord r;
  r.bytes[0] = 'A';
  r.bytes[1] = 'P';
  r.bytes[2] = static_cast<uint8_t>(block);
  r.bytes[3] = static_cast<uint8_t>(block >> 8);
  r.bytes[4] = static_cast<uint8_t>(page);
  r.bytes[5] = static_cast<uint8_t>(page >> 8);
  r.bytes[6] = plane;
  r.bytes[7] = ce;
  r.bytes[8] = channel;
  std::memcpy(r.bytes.data() + kSpareDumpHeaderSize, spare48, kSpareDumpDataSize);
  return r;
}

// Overrides the option and ChCe texts with the app-wide flash settings, e.g. FlashChCe 0x0123
// becomes "0123".
DumpFields WithFlashSettings(DumpFields fields, const AppState& state) {
  fields.option = format("%02X", state.FlashOption);
  fields.chce = format("%04X", state.FlashChCe);
  return fields;
}

namespace {

enum class DumpKind { Dbs, Dps };

// Returns the number of records written. That count also fixes the length RecordView reads back.
int RunDump(AppState& state, const DumpFields& f, SpareDumpView& view, DumpKind kind,
            bool systemArea) {
  Ui& ui = *state.ui;
  view.IndexMemo().Clear();
  view.RecordMemo().Clear();
  // With no drive selected, only the memos are cleared: no long operation is begun, so none has to
  // be ended.
  if (state.SelectedDeviceIndex < 0) return 0;
  const int s = state.SelectedDeviceIndex;
  ui.BeginLongOperation();
  ui.SetStatus("Waitting......");
  view.SetGauge(0);
  ui.SetProgress(0);
  ui.PumpEvents();

  // All fields are parsed as hex text, the chunk and option fields as two digits, page, block and
  // ChCe as four.
  const uint8_t chunk = static_cast<uint8_t>(VrqSsdHba::ParseHex(f.chunk.c_str(), 2));
  const uint8_t option = static_cast<uint8_t>(VrqSsdHba::ParseHex(f.option.c_str(), 2));
  const uint16_t fixedPage = static_cast<uint16_t>(VrqSsdHba::ParseHex(f.page.c_str(), 4));
  const uint16_t fixedBlock = static_cast<uint16_t>(VrqSsdHba::ParseHex(f.block.c_str(), 4));
  const uint16_t chce = static_cast<uint16_t>(VrqSsdHba::ParseHex(f.chce.c_str(), 4));
  // ChCe "0012" selects channel 2, CE 1; these are used only when the all-channel or all-CE box is
  // off.
  const int selectedCh = chce & 0x0F, selectedCe = (chce >> 4) & 0x0F;
  const uint8_t* card = state.FwInfoTables[s].data();
  int ces = card[kCardCeCount];
  // With internal interleave, 2 CEs of 2 dies each gives 4 CE positions to read.
  if (card[kCardMode0] & 1) ces *= card[kCardDiePerCe];  // internal interleave: dies count too
  const int channels = card[kCardChannelCount], planes = card[kCardPlaneCount];
  const int sectors = card[kCardSectorsPerPlane];
  int outer;  // blocks for DBS, pages for DPS
  if (kind == DumpKind::Dbs) {
    outer = CardU16(card, systemArea ? kCardSystemAreaLastFblock : kCardTotalFblock);
  } else {
    const int pages = CardU16(card, kCardPagesPerBlock);
    // Option bit 0x10 reads a third of the pages: 384 pages gives 128.
    outer = (option & 0x10) ? pages / 3 : pages;  // strong page: a third of the pages
  }

  // One handle for the package load and every read of the dump rather than one per exchange.
  VrqSsdHba::ScopedOpen handle(state.DeviceTable[s]);
  const bool loaded = LoadDgIspPackage(state, kFlashCmdPackage, s);
  const std::string path =
      state.outputFolder + "/" + (kind == DumpKind::Dbs ? kDbsFileName : kDpsFileName);
  // Never written through a link planted at the fixed name; every write is checked, since the
  // diagnosis and the WPRO search trust a dump that says "Complete".
  OutputFile file;
  int written = 0;
  std::string writeError;
  if (!file.Open(path)) {
    ui.MessageBox("Memory allocate fail", "Error", MsgIcon::Error);
    DbsCompleted = 0;  // nothing was dumped: the diagnosis must not read a stale file
  } else {
    view.SetGaugeMax(outer);
    view.RecordMemo().Clear();
    // Each read takes sectors + 1 sectors; the extra last sector holds the spare bytes kept in the
    // record.
    std::vector<uint8_t> scratch((sectors + 1) * 512u);
    QN5870RB& controller = state.DeviceTable[s];
    bool failed = false;
    int i = 0;
    // Checked by every loop level, so a read or write failure that breaks the plane loop also ends
    // the outer loops.
    auto stop = [&] { return failed || ui.StopRequested(); };
    for (i = 0; i < outer && !stop(); ++i) {
      const uint16_t block = kind == DumpKind::Dbs ? static_cast<uint16_t>(i) : fixedBlock;
      const uint16_t page = kind == DumpKind::Dbs ? fixedPage : static_cast<uint16_t>(i);
      // The channel range is either all channels or the one selected; the CE loop below does the
      // same.
      for (int j = f.readAllCh ? 0 : selectedCh;
           j < (f.readAllCh ? channels : selectedCh + 1) && !stop(); ++j) {
        for (int k = f.readAllCe ? 0 : selectedCe;
             k < (f.readAllCe ? ces : selectedCe + 1) && !stop(); ++k) {
          for (int l = 0; l < planes && !stop(); ++l) {
            // Channel in bits 0–3, CE in bits 4–7, plane from bit 8, as l × 256 + k × 16 + j.
            const int32_t r =
                loaded ? controller.ReadFlash(block, page, chunk, option,
                                              static_cast<uint16_t>(l * 256 + k * 16 + j),
                                              static_cast<uint32_t>(sectors + 1), scratch.data())
                       : kResultDgIspNotLoaded;
            if (r != kResultOk) {
              ui.MessageBox(format("DBS fail(%d)", r), "Error", MsgIcon::Error);
              failed = true;
              break;
            }
            ui.PumpEventsInLoop();
            // The spare bytes are taken from the start of the last sector of the read.
            const auto record =
                SpareDumpRecord::Make(block, page, static_cast<uint8_t>(l), static_cast<uint8_t>(k),
                                      static_cast<uint8_t>(j), scratch.data() + sectors * 512u);
            if (!file.Write(record.bytes.data(), record.bytes.size())) {
              writeError = file.Error();
              failed = true;
              break;
            }
            ++written;
          }
          // Progress is per outer step, so it advances only as often as blocks or pages do.
          if (!failed) {
            view.SetGauge(i);
            ui.SetProgress(outer ? i * 100 / outer : 0);
          }
        }
      }
    }
    // A close error counts only when no write error was already kept, so the first cause is the
    // one reported.
    if (!file.Close() && writeError.empty()) {
      writeError = file.Error();
      failed = true;
    }
    std::ifstream readBack;
    if (!failed) {
      readBack.open(path, std::ios::binary);
      if (!readBack) {
        writeError = format("Cannot read back %s", path.c_str());
        failed = true;
      }
    }
    if (!failed) {
      // Only the records counted as written are shown, whatever else the file holds.
      const uint64_t length = uint64_t(written) * kSpareDumpRecordSize;
      RecordView(readBack, view.IndexMemo(), view.RecordMemo(), length, kSpareDumpDataSize,
                 kSpareDumpHeaderSize,
                 kind == DumpKind::Dbs ? RecordKind::Block : RecordKind::Page);
      view.SetGauge(i);
      ui.SetStatus("Complete");
      // A stop between reads still shows the partial dump but leaves it marked incomplete.
      DbsCompleted = ui.StopRequested() ? 0 : 1;
    } else if (!writeError.empty()) {
      // A cut dump must never pass for a whole one.
      ui.SetStatus(writeError);  // names the file and the error
      view.SetGauge(0);
      ui.SetProgress(0);
      DbsCompleted = 0;
    } else {
      ui.SetStatus("DBS fail");
      view.SetGauge(0);
      ui.SetProgress(0);
      DbsCompleted = 0;
    }
  }
  ui.EndLongOperation();
  ui.StartStatusClearTimer();
  // Zero when the file could not be opened.
  return written;
}

}  // namespace

int RunDbs(AppState& state, const DumpFields& fields, SpareDumpView& view,
           const std::string& trigger) {
  // These two triggers limit the walk to the system area; any other trigger walks TotalFblock
  // blocks.
  const bool systemArea = trigger == kTriggerSsdDiagnosis || trigger == kTriggerWproSearch;
  return RunDump(state, fields, view, DumpKind::Dbs, systemArea);
}

int RunDps(AppState& state, const DumpFields& fields, SpareDumpView& view) {
  return RunDump(state, fields, view, DumpKind::Dps, false);
}

}  // namespace talvo::core
