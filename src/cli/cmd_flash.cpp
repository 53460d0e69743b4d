// talvo-cli flash commands: raw page access (read-page, write-page, erase-block), the spare-area
// dumps (dbs, dps) and the system block translation (sysblk), printed as the Flash RW and
// DBS / DPS tabs show them. The simulated farm is built afresh by every process, so what one
// command writes is gone for the next; write-page --verify reads the pages back in the same run.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/decode/hex_dump_view.h"
#include "cli/cli_values.h"
#include "core/flash/flash_rw.h"
#include "core/flash/l2p_mapping.h"
#include "core/flash/spare_dump.h"
#include "core/flash/sys_block.h"
#include "core/shell/app_state.h"
#include "core/shell/scan_devices.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

// Options shared by every flash subcommand. Address fields stay hex text as the tabs hold them,
// and core parses them. pages 0 means a single-page write, and item is the sysblk positional.
struct PageOptions {
  std::string block = "0000", page = "0000", chunk = "00", chce = "0000", option = "B5";
  std::string sectors = "1K";
  int device = 0;
  std::string fill = "00";
  std::string file;
  int pages = 0;
  bool verify = false;
  bool allCh = false, allCe = false;
  int item = 0;
  std::string lba;  // read-page --lba: the address comes from the drive's L2P answer
};

// Finds --sectors in the six kFlashRwSectorItems entries after removing their spaces, so a match
// needs the exact text. Returns -1 when no entry matches.
int SectorItem(const std::string& text) {
  for (int i = 0; i < 6; ++i) {
    std::string item = core::kFlashRwSectorItems[i];
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    if (item == text) return i;
  }
  return -1;
}

// Copies the address, sector size and fill byte into core fields. File mapping and multi-page stay
// off until WritePage sets them.
core::FlashRwFields Fields(const PageOptions& o) {
  core::FlashRwFields f;
  f.block = o.block;
  f.page = o.page;
  f.chunk = o.chunk;
  f.chce = o.chce;
  f.option = o.option;
  f.sectorItem = SectorItem(o.sectors);
  f.fillData = o.fill;
  return f;
}

// Prints the raw data, then the spare area, each under the hex dump header line with CRLF labels.
// A part absent from the result prints as empty.
void PrintPage(const Context& ctx, const core::FlashRwResult& r) {
  const std::string header = std::string(core::HexDumpHeaderLine());
  ctx.PrintText("Raw:\r\n" + header + r.raw.value_or("") + "Spare:\r\n" + header +
                r.spare.value_or(""));
}

int ReadPage(Context& ctx, const PageOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  if (!o.lba.empty()) {
    // LBA to Phy: the address fields and the selector follow the answer, then the page is read.
    core::FlashRwFields f = Fields(o);
    // LbaToPhy reads the flash option from the shared state, so it is set here from the two hex
    // digits of --option (B5 gives 0xB5).
    state->FlashOption = static_cast<uint8_t>(core::VrqSsdHba::ParseHex(o.option.c_str(), 2));
    // The status line prints f after this call, so it shows the address that the translation wrote
    // back into the fields.
    const std::optional<core::FlashRwResult> r = core::LbaToPhy(*state, o.lba, f);
    // A missing result and a non-OK result both end as a failure.
    if (!r || r->result != core::kResultOk) return kExitFailure;
    ctx.Status(core::format("Block:%s Page:%s Chunk:%s CH/CE:%s", f.block.c_str(), f.page.c_str(),
                            f.chunk.c_str(), f.chce.c_str()));
    PrintPage(ctx, *r);
    return kExitOk;
  }
  core::FlashRwResult r = core::FlashRwRead(*state, Fields(o));
  if (r.result != core::kResultOk) return kExitFailure;
  PrintPage(ctx, r);
  return kExitOk;
}

int WritePage(Context& ctx, const PageOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::FlashRwFields f = Fields(o);
  // The fill buffer is prepared even when --file is given; file mapping then takes over as the
  // data source.
  core::FlashRwFillData(*state, f);
  if (!o.file.empty()) {
    f.fileMap = true;
    // Made absolute, so a relative --file resolves against the current directory.
    f.fileMapName = std::filesystem::absolute(o.file).string();
  }
  if (o.pages > 0) {
    f.multiPage = true;
    f.multiPageCount = std::to_string(o.pages);
  }
  const core::FlashRwResult r = core::FlashRwWrite(*state, f);
  // Success is judged by the status text starting with "Write flash successful", not by the result
  // code.
  if (r.status.rfind("Write flash successful", 0) != 0) return kExitFailure;
  if (o.verify) {
    // Verify reads back from the first written page: at least one page, or --pages pages. For
    // example, --page 00FE --pages 3 reads 00FE, 00FF and 0100. The first failed read stops the
    // loop with a failure, after the earlier pages were printed.
    const uint32_t first = static_cast<uint32_t>(core::VrqSsdHba::ParseHex(f.page.c_str(), 4));
    for (int i = 0; i < std::max(1, o.pages); ++i) {
      core::FlashRwFields read = f;
      read.page = core::format("%04X", first + i);
      std::cout << "Page 0x" << read.page << ":\r\n";
      const core::FlashRwResult back = core::FlashRwRead(*state, read);
      if (back.result != core::kResultOk) return kExitFailure;
      PrintPage(ctx, back);
    }
  }
  return kExitOk;
}

int EraseBlock(Context& ctx, const PageOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  // Only --block and --device are registered for erase-block, so the other fields keep their
  // defaults.
  return core::FlashRwErase(*state, Fields(o)).result == core::kResultOk ? kExitOk : kExitFailure;
}

// Collects a spare dump without progress display. Gauge calls are ignored, and the index and
// record memos gather their lines for printing after the run.
class PrintView : public core::SpareDumpView {
 public:
  void SetGaugeMax(int) override {}
  void SetGauge(int) override {}
  core::LineSink& IndexMemo() override { return index; }
  core::LineSink& RecordMemo() override { return records; }
  core::LineList index, records;
};

int Dump(Context& ctx, const PageOptions& o, bool dbs) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::DumpFields f;
  f.block = o.block;
  f.page = o.page;
  f.option = o.option;
  f.chce = o.chce;
  f.readAllCh = o.allCh;
  f.readAllCe = o.allCe;
  PrintView view;
  // The core's DbsCompleted counter is set to zero before each DBS or DPS run.
  core::DbsCompleted = 0;
  dbs ? core::RunDbs(*state, f, view) : core::RunDps(*state, f, view);
  // Only a final UI status of exactly "Complete" counts as success; otherwise nothing is printed.
  if (ui.status != "Complete") return kExitFailure;
  std::string text;
  // Index lines come first, then record lines, each ended with CRLF.
  for (const auto* memo : {&view.index, &view.records}) {
    for (const auto& line : memo->lines) text += line + "\r\n";
  }
  ctx.PrintText(text);
  // Where the dump really is: the output folder (the current directory), as a full path.
  const char* name = dbs ? core::kDbsFileName : core::kDpsFileName;
  // The error_code overload does not throw. If it reports an error, the status falls back to the
  // folder and name joined with a slash.
  std::error_code ec;
  const auto path =
      std::filesystem::absolute(std::filesystem::path(state->outputFolder) / name, ec);
  ctx.Status(core::format(
      "%s: %s", name,
      (ec ? state->outputFolder + "/" + name : path.lexically_normal().string()).c_str()));
  return kExitOk;
}

int SysBlk(Context& ctx, const PageOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  // The item is bounded again here because it indexes the item table and the firmware info table
  // below.
  if (o.item < 0 || o.item >= core::kSystemBlockCount) return kExitUsage;
  core::SysBlkAddr a;
  // A non-zero return from TranslateSystemBlock is treated as failure.
  if (core::TranslateSystemBlock(*state, o.item, a)) return kExitFailure;
  // The index byte of the item sits at kCardSystemBlockTable + item in this entry's firmware info
  // table and prints as 0x%02X.
  const uint8_t index = state->FwInfoTables[o.device][core::kCardSystemBlockTable + o.item];
  ctx.PrintRows({{core::kSystemBlockItems[o.item], core::format("0x%02X", index),
                  core::format("Block:%04X", a.block), core::format("Plane:%02X", a.plane),
                  core::format("CE:%02X", a.ce), core::format("CH:%02X", a.channel)}});
  return kExitOk;
}

// Every typed value is checked before anything reaches a drive: a malformed or too long value is
// a usage error naming its option, never a lenient conversion to another block.
void AddDevice(CLI::App* cmd, PageOptions& o) {
  // Accepts entries 0 to kMaxDevices - 1.
  cmd->add_option("--device", o.device, "Drive entry (0 = the first supported drive)")
      ->check(DecimalField(0, core::kMaxDevices - 1));
}

// block is always required, and page is required only when asked for. read-page later relaxes both
// so that --lba can replace them.
void AddAddress(CLI::App* cmd, PageOptions& o, bool page) {
  cmd->add_option("--block", o.block, "Block (hex)")->required()->check(HexField(4));
  if (page) cmd->add_option("--page", o.page, "Page (hex)")->required()->check(HexField(4));
  cmd->add_option("--chce", o.chce, "Plane, CE and channel nibbles as 0PCH (hex, default 0000)")
      ->check(HexField(4));
  cmd->add_option("--option", o.option, "Flash option byte (hex, default B5)")->check(HexField(2));
  AddDevice(cmd, o);
}

}  // namespace

void RegisterFlashCommands(Registry& r) {
  auto o = std::make_shared<PageOptions>();
  // The same six sizes that SectorItem looks up in the core table.
  const std::vector<std::string> sizes = {"1K", "2K", "4K", "8K", "16K", "32K"};

  CLI::App* read = r.app.add_subcommand(
      "read-page", "Read one NAND page and print its data and spare hex views");
  AddAddress(read, *o, true);
  read->add_option("--chunk", o->chunk, "Chunk (hex, default 00)")->check(HexField(2));
  CLI::Option* lba = read->add_option(
      "--lba", o->lba, "Instead of an address: the page holding this LBA (decimal), as LBA to Phy");
  lba->check(DecimalField(0, 0xFFFFFFFFull));
  // The address options become optional and conflict with --lba. The callback then requires
  // --block and --page when --lba is absent.
  for (const char* name : {"--block", "--page", "--chce", "--chunk"}) {
    read->get_option(name)->required(false)->excludes(lba);
  }
  read->add_option("--sectors", o->sectors, "Data size: 1K 2K 4K 8K 16K 32K (default 1K)")
      ->check(CLI::IsMember(sizes));
  read->callback([&r, o, read] {
    // Throwing RequiredError from the callback makes CLI11 report it as a usage error, as for a
    // missing option.
    if (o->lba.empty() && (read->count("--block") == 0 || read->count("--page") == 0)) {
      throw CLI::RequiredError("--block and --page (or --lba)");
    }
    r.exitCode = ReadPage(r.ctx, *o);
  });

  CLI::App* write =
      r.app.add_subcommand("write-page", "Write pages filled with one byte, or from a block image");
  AddAddress(write, *o, true);
  write->add_option("--sectors", o->sectors, "Data size: 1K .. 32K (default 1K)")
      ->check(CLI::IsMember(sizes));
  write->add_option("--fill", o->fill, "Fill byte (hex, default 00)")->check(HexField(2));
  write->add_option("--file", o->file,
                    "Block image: page p takes its data from offset p x page size");
  write->add_option("--pages", o->pages, "Multi-page write: number of pages from --page")
      ->check(DecimalField(1, 9999));
  write->add_flag("--verify", o->verify, "Read the written pages back and print them");
  write->callback([&r, o] { r.exitCode = WritePage(r.ctx, *o); });

  CLI::App* erase =
      r.app.add_subcommand("erase-block", "Erase one block on every channel, CE and plane");
  erase->add_option("--block", o->block, "Block (hex)")->required()->check(HexField(4));
  AddDevice(erase, *o);
  erase->callback([&r, o] { r.exitCode = EraseBlock(r.ctx, *o); });

  // One loop registers dbs and dps. dbs takes a page and dumps it in every block; dps takes a
  // block and dumps every page of it.
  for (const bool dbs : {true, false}) {
    CLI::App* dump = r.app.add_subcommand(
        dbs ? "dbs" : "dps",
        dbs ? "Dump the spare area of one page in every block into TempDBS.bin and print it"
            : "Dump the spare area of every page of one block into TempDPS.bin and print it");
    dump->add_option(dbs ? "--page" : "--block", dbs ? o->page : o->block,
                     dbs ? "Page (hex, default 0000)" : "Block (hex, default 0000)")
        ->check(HexField(4));
    dump->add_option("--chce", o->chce, "Selected CE and channel as 00CH (hex, default 0000)")
        ->check(HexField(4));
    dump->add_option("--option", o->option, "Flash option byte (hex, default B5)")
        ->check(HexField(2));
    dump->add_flag("--all-ch", o->allCh, "All channels instead of the selected one");
    dump->add_flag("--all-ce", o->allCe, "All CEs instead of the selected one");
    AddDevice(dump, *o);
    dump->callback([&r, o, dbs] { r.exitCode = Dump(r.ctx, *o, dbs); });
  }

  CLI::App* sysblk =
      r.app.add_subcommand("sysblk", "Print the physical address of a system block (item 0-11)");
  // A positional item, range-checked against kSystemBlockCount before SysBlk runs.
  sysblk->add_option("item", o->item, "0-3 Info, 4-7 ISP, 8 Index, 9 Bad Info, 10 MPInfo, 11 Log")
      ->required()
      ->check(CLI::Range(0, core::kSystemBlockCount - 1));
  AddDevice(sysblk, *o);
  sysblk->callback([&r, o] { r.exitCode = SysBlk(r.ctx, *o); });
}

}  // namespace talvo::cli
