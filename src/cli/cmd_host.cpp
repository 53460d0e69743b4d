// talvo-cli host-level commands: plain user sectors (lba-read, lba-write), controller memory
// (mem-read, mem-write), firmware download (microcode) and the PMIC voltages (pmic read, pmic
// set), printed as the LBA RW, Memory RW, Microcode and PMIC Setting tabs show them. Destructive
// commands act without a prompt (scripts); values out of range are refused with exit status 2
// before anything reaches a drive.
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/host/microcode.h"
#include "core/host/pmic.h"
#include "core/host/sector_rw.h"
#include "core/shell/scan_devices.h"

namespace talvo::cli {

namespace {

// Options shared by the host commands. address holds a decimal LBA for lba-* and a hex controller
// address for mem-*. count holds --count or --sectors; both stay text for core.
struct HostOptions {
  std::string address = "0", count = "1", fill, file;
  bool verify = false;
  int device = 0;
  std::string image;
  std::string nandCore, nandIo, socCore;
};

// A refused request maps to the usage exit (2). Success needs an OK result and a non-empty status;
// anything else is a failure.
int ExitOf(const core::HostRwResult& r) {
  if (r.refused) return kExitUsage;
  return r.result == core::kResultOk && !r.status.empty() ? kExitOk : kExitFailure;
}

// Only the address and count are copied; Write sets the data source.
core::HostRwFields Fields(const HostOptions& o) {
  core::HostRwFields f;
  f.address = o.address;
  f.count = o.count;
  return f;
}

int Read(Context& ctx, const HostOptions& o, bool lba) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  const core::HostRwResult r =
      lba ? core::LbaRwRead(*state, Fields(o)) : core::MemRwRead(*state, Fields(o));
  // The memo is printed only for an OK, non-refused read, so a failure prints nothing.
  if (r.memo && r.result == core::kResultOk && !r.refused) ctx.PrintText(*r.memo);
  return ExitOf(r);
}

int Write(Context& ctx, const HostOptions& o, bool lba) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::HostRwFields f = Fields(o);
  if (!o.file.empty()) {
    f.fileMap = true;
    f.fileMapName = std::filesystem::absolute(o.file).string();
  } else {
    f.fillData = o.fill;
    // The fill buffer is prepared before the write. Only a refusal is checked here, and it returns
    // the usage exit.
    const core::HostRwResult fill =
        lba ? core::LbaRwFillData(*state, f) : core::MemRwFillData(*state, f);
    if (fill.refused) return kExitUsage;
  }
  const core::HostRwResult r = lba ? core::LbaRwWrite(*state, f) : core::MemRwWrite(*state, f);
  const int code = ExitOf(r);
  // Verify runs only after a successful write and reads the same range through Read, which prints
  // it. Any non-OK read, even a refusal, becomes a plain failure.
  if (code != kExitOk || !o.verify) return code;
  return Read(ctx, o, lba) == kExitOk ? kExitOk : kExitFailure;
}

// The download closes with a box repeating its status text; the status line already said it.
class MicrocodeUi : public CliUi {
 public:
  // A box with no caption whose text equals the current status is answered Ok without being shown.
  // Every other box goes to CliUi.
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    if (caption.empty() && text == status) return core::MsgAnswer::Ok;
    return CliUi::MessageBox(text, caption, icon, buttons);
  }
};

int Microcode(Context& ctx, const HostOptions& o) {
  MicrocodeUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::MicrocodeFields f;
  f.filePath = o.image;
  // A refused download is a usage error, and any result other than kMicrocodeDone is a failure,
  // before the rescan.
  const core::MicrocodeResult r = core::MicrocodeDownload(*state, f);
  if (r.refused) return kExitUsage;
  if (r.result != core::kMicrocodeDone) return kExitFailure;
  // What the drive reports now, as the device panel shows it after a rescan.
  const core::RescanResult scan = core::RescanDevices(*state);
  for (const std::string& line : scan.panel.lines) {
    if (line.rfind("Firmware Rev:", 0) == 0) ctx.PrintText(line + "\n");
  }
  return kExitOk;
}

int Pmic(Context& ctx, const HostOptions& o, bool set) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::PmicResult r;
  if (set) {
    core::PmicFields f;
    // The pointers follow the order of f.voltage: NAND core, NAND I/O, SoC core. An empty option
    // leaves its slot unset.
    const std::string* given[3] = {&o.nandCore, &o.nandIo, &o.socCore};
    for (int i = 0; i < 3; ++i) {
      if (!given[i]->empty()) f.voltage[i] = *given[i];
    }
    r = core::PmicSetup(*state, f);
  } else {
    r = core::PmicRead(*state);
  }
  if (r.refused) return kExitUsage;
  // A result with no rows is treated as a failure even when it was not refused.
  if (r.rows.empty()) return kExitFailure;
  ctx.PrintRows(r.rows);
  return kExitOk;
}

// The voltages a rail's box offers, without the blank some items carry.
std::vector<std::string> Voltages(core::PmicRail rail) {
  std::vector<std::string> out;
  const auto& items = core::PmicItems(rail);
  // The loop starts at index 1, so the first item of the rail is never offered. Trailing spaces
  // are removed so that a typed value matches.
  for (size_t i = 1; i < items.size(); ++i) {
    std::string v = items[i];
    while (!v.empty() && v.back() == ' ') v.pop_back();
    out.push_back(v);
  }
  return out;
}

// --device has no range check here.
void AddDevice(CLI::App* cmd, HostOptions& o) {
  cmd->add_option("--device", o.device, "Drive entry (0 = the first supported drive)");
}

// --fill and --file exclude each other in both directions, and --file must name an existing file.
// The callbacks require one of them.
void AddData(CLI::App* cmd, HostOptions& o) {
  CLI::Option* fill = cmd->add_option("--fill", o.fill, "Fill byte (hex)")->check(HexField(2));
  CLI::Option* file =
      cmd->add_option("--file", o.file,
                      "Write the file's first sectors (a shorter file is padded with zeros)")
          ->check(CLI::ExistingFile);
  fill->excludes(file);
  file->excludes(fill);
  cmd->add_flag("--verify", o.verify, "Read the range back and print it");
}

}  // namespace

void RegisterHostCommands(Registry& r) {
  auto o = std::make_shared<HostOptions>();
  // One validator is shared by every sector count: 1 to kHostRwMaxSectors.
  const auto count = DecimalField(1, core::kHostRwMaxSectors);

  CLI::App* lbaRead = r.app.add_subcommand("lba-read", "Read user sectors and print them");
  lbaRead->add_option("--lba", o->address, "First LBA (decimal)")
      ->required()
      ->check(DecimalField(0, 0xFFFFFFFFull));
  lbaRead->add_option("--count", o->count, "Sectors (1 to 2048)")->required()->check(count);
  AddDevice(lbaRead, *o);
  lbaRead->callback([&r, o] { r.exitCode = Read(r.ctx, *o, true); });

  CLI::App* lbaWrite =
      r.app.add_subcommand("lba-write", "Write user sectors from a fill byte or a file");
  lbaWrite->add_option("--lba", o->address, "First LBA (decimal)")
      ->required()
      ->check(DecimalField(0, 0xFFFFFFFFull));
  lbaWrite->add_option("--count", o->count, "Sectors (1 to 2048)")->required()->check(count);
  AddData(lbaWrite, *o);
  AddDevice(lbaWrite, *o);
  lbaWrite->callback([&r, o] {
    // Neither data source given is reported as a usage error before a drive is opened.
    if (o->fill.empty() && o->file.empty()) throw CLI::RequiredError("--fill or --file");
    r.exitCode = Write(r.ctx, *o, true);
  });

  CLI::App* memRead = r.app.add_subcommand("mem-read", "Read controller memory and print it");
  memRead->add_option("--addr", o->address, "Controller address (hex, up to 8 digits)")
      ->required()
      ->check(HexField(8));
  memRead->add_option("--sectors", o->count, "Sectors (1 to 2048)")->required()->check(count);
  AddDevice(memRead, *o);
  memRead->callback([&r, o] { r.exitCode = Read(r.ctx, *o, false); });

  CLI::App* memWrite =
      r.app.add_subcommand("mem-write", "Write controller memory from a fill byte or a file");
  memWrite->add_option("--addr", o->address, "Controller address (hex, up to 8 digits)")
      ->required()
      ->check(HexField(8));
  memWrite->add_option("--sectors", o->count, "Sectors (1 to 2048)")->required()->check(count);
  AddData(memWrite, *o);
  AddDevice(memWrite, *o);
  memWrite->callback([&r, o] {
    if (o->fill.empty() && o->file.empty()) throw CLI::RequiredError("--fill or --file");
    r.exitCode = Write(r.ctx, *o, false);
  });

  CLI::App* microcode = r.app.add_subcommand(
      "microcode",
      "Download a firmware image with DOWNLOAD MICROCODE and print the firmware revision the "
      "drive then reports");
  microcode->add_option("file", o->image, "The image (a whole number of 512-byte blocks)")
      ->required()
      ->check(CLI::ExistingFile);
  AddDevice(microcode, *o);
  microcode->callback([&r, o] { r.exitCode = Microcode(r.ctx, *o); });

  CLI::App* pmic = r.app.add_subcommand("pmic", "PMIC supply voltages");
  // pmic needs exactly one of read or set.
  pmic->require_subcommand(1);
  CLI::App* pmicRead = pmic->add_subcommand("read", "Print the three voltages");
  AddDevice(pmicRead, *o);
  pmicRead->callback([&r, o] { r.exitCode = Pmic(r.ctx, *o, false); });
  CLI::App* pmicSet = pmic->add_subcommand(
      "set", "Set voltages (a rail not given is left as it is) and print what the chip reports");
  // Each rail accepts only the values Voltages lists for it, so an unlisted voltage is refused at
  // parse time.
  pmicSet->add_option("--nand-core", o->nandCore, "NAND core volts (2.50 to 3.60)")
      ->check(CLI::IsMember(Voltages(core::PmicRail::NandCore)));
  pmicSet->add_option("--nand-io", o->nandIo, "NAND I/O volts (1.70 to 1.90)")
      ->check(CLI::IsMember(Voltages(core::PmicRail::NandIo)));
  pmicSet->add_option("--soc-core", o->socCore, "SoC core volts (1.00 to 1.20)")
      ->check(CLI::IsMember(Voltages(core::PmicRail::SocCore)));
  AddDevice(pmicSet, *o);
  pmicSet->callback([&r, o] { r.exitCode = Pmic(r.ctx, *o, true); });
}

}  // namespace talvo::cli
