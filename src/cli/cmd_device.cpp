// `devices`: enumerate the attached disks the way the program does at start-up and list every
// recorded slot: short name, transport flags and SCSI address (port/target/lun).
#include "cli/cli.h"
#include "core/device/aspi_lib.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

std::vector<Row> ListDevices(core::OsDevice& os) {
  core::AspiLib lib(os);
  lib.ResetDevices();
  lib.EnumerateDevices();
  std::vector<Row> rows;
  for (int i = 0; i < lib.GetDeviceCount(); ++i) {
    core::StorageDevice& device = lib.GetDevice(i);
    rows.push_back(
        {device.GetShortName(), core::format("0x%08X", device.GetFlags()),
         core::format("%d/%d/%d", device.GetPort(), device.GetTarget(), device.GetLun())});
  }
  return rows;
}

}  // namespace

void RegisterDeviceCommands(Registry& r) {
  CLI::App* devices =
      r.app.add_subcommand("devices", "List the disks found by enumeration (name, flags, address)");
  devices->callback([&r]() {
    // A machine without disks (or without the right to open them) lists nothing: not a failure.
    r.ctx.PrintRows(ListDevices(r.ctx.Os()));
    r.exitCode = kExitOk;
  });
}

}  // namespace talvo::cli
