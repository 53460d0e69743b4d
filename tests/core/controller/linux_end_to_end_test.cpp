// The real Linux backend end to end: a fake kernel serves SG_IO (and the sysfs tree of one libata
// disk) from the simulated drive, and the scan, an information page and a flash page read must
// give exactly what the same drive gives on the simulated platform. One handle serves each
// handler's exchanges, and it is a read-only one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/flash/flash_rw.h"
#include "core/platform/fake_kernel.h"
#include "core/platform/linux/linux_os_device.h"
#include "core/shell/app_state.h"
#include "core/shell/read_tab.h"
#include "core/shell/scan_devices.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"
#include "support/scripted_ui.h"
#include "temp_folder.h"

namespace talvo::core {
namespace {

sim::DriveProfile SataDrive() {
  sim::DriveProfile p;
  // A libata disk: on Linux its ATA commands travel as ATA PASS-THROUGH(16) through SG_IO, on
  // the simulated platform through the direct ATA route.
  p.transport = sim::Transport::AtaDirect;
  p.capacitySectors = 196608u * 10;
  return p;
}

// A kernel whose only disk, /dev/sda, is the simulated drive.
class SimKernel : public core::testing::FakeKernel {
 public:
  explicit SimKernel(const sim::DriveProfile& profile) {
    platform.AddDisk(0, profile);
    simHandle = platform.Open(platform.PhysicalDrivePath(0));
    AddScsiDisk("sda", "0:0:0:0", false);
    root = true;
    onSgIo = [this](const std::string& path, sg_io_hdr_t& h) { return Serve(path, h); };
  }
  ~SimKernel() override { platform.Close(simHandle); }

  int Serve(const std::string& path, sg_io_hdr_t& h) {
    if (path != "/dev/sda") return -ENODEV;
    ScsiPassThroughRequest r;
    r.cdbLength = h.cmd_len;
    std::memcpy(r.cdb, h.cmdp, h.cmd_len);
    r.direction = h.dxfer_direction == SG_DXFER_FROM_DEV ? DataDirection::In
                  : h.dxfer_direction == SG_DXFER_TO_DEV ? DataDirection::Out
                                                         : DataDirection::None;
    r.buffer = h.dxferp;
    r.length = h.dxfer_len;
    r.timeoutSeconds = h.timeout / 1000;
    r.senseLength = h.mx_sb_len;
    const PassThroughResult result = platform.ScsiPassThrough(simHandle, r);
    if (!result.ok) {
      h.host_status = 0x01;  // no connect
      return 0;
    }
    h.status = r.scsiStatus;
    h.masked_status = r.scsiStatus >> 1;
    h.resid = 0;
    if (r.scsiStatus == 2) {
      const size_t n = std::min<size_t>(h.mx_sb_len, sizeof r.sense);
      std::memcpy(h.sbp, r.sense, n);
      h.sb_len_wr = static_cast<uint8_t>(n);
      h.driver_status = 0x08;  // sense available
    }
    return 0;
  }

  sim::SimPlatform platform;
  OsHandle simHandle = kInvalidHandle;
};

// One program (window state without the window) on an OS device.
struct Program {
  Program(OsDevice& os, const std::string& home) : state(os, ui, home) {}
  talvo::testing::ScriptedUi ui;
  AppState state;
};

std::string Join(const std::vector<TextRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& cell : row) out += cell + "\t";
    out += "\n";
  }
  return out;
}

TEST(LinuxEndToEnd, ScanPageAndFlashReadMatchTheSimulatedPlatform) {
  talvo::testing::TempFolder home;
  sim::WriteDgIspPackages(home.Path(), SataDrive().firmwareRevision);

  SimKernel kernel(SataDrive());
  LinuxOsDevice linuxOs(kernel);
  Program onLinux(linuxOs, home.Path());

  sim::SimPlatform simOs;
  simOs.AddDisk(0, SataDrive());
  Program onSim(simOs, home.Path());

  // Scan: the same drive, the same list item and panel (the disk's name aside).
  const RescanResult linuxScan = RescanDevices(onLinux.state);
  const RescanResult simScan = RescanDevices(onSim.state);
  ASSERT_EQ(onLinux.state.DeviceCount, 1);
  ASSERT_EQ(simScan.items.size(), 1u);
  auto unnamed = [](std::string text, const std::string& name) {
    const auto at = text.find(name);
    if (at != std::string::npos) text.replace(at, name.size(), "<disk>");
    return text;
  };
  EXPECT_EQ(unnamed(linuxScan.items[0], "sda"), unnamed(simScan.items[0], "PHYSICALDRIVE0"));
  ASSERT_FALSE(linuxScan.panel.lines.empty());
  EXPECT_EQ(linuxScan.panel.lines[0], "sda");
  EXPECT_EQ(
      std::vector<std::string>(linuxScan.panel.lines.begin() + 1, linuxScan.panel.lines.end()),
      std::vector<std::string>(simScan.panel.lines.begin() + 1, simScan.panel.lines.end()));
  EXPECT_EQ(onLinux.state.FwInfoTables[0], onSim.state.FwInfoTables[0]);
  EXPECT_EQ(onLinux.state.FlashIdTables[0], onSim.state.FlashIdTables[0]);
  // Every open was read-only: no udev change event follows a close.
  ASSERT_FALSE(kernel.opens.empty());
  for (const auto& [path, flags] : kernel.opens) {
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << path;
  }

  // An information page read from the drive.
  for (Program* p : {&onLinux, &onSim}) p->state.SelectedDeviceIndex = 0;
  CapturedPage linuxPage, simPage;
  const size_t opensBeforePage = kernel.opens.size();
  ReadTab(onLinux.state, kPageSmartData, linuxPage);
  ReadTab(onSim.state, kPageSmartData, simPage);
  EXPECT_FALSE(simPage.memo.empty());
  EXPECT_EQ(linuxPage.memo, simPage.memo);
  EXPECT_EQ(Join(linuxPage.rows), Join(simPage.rows));
  EXPECT_EQ(onLinux.ui.status, onSim.ui.status);
  // The page's exchanges shared one handle.
  EXPECT_EQ(kernel.opens.size() - opensBeforePage, 1u);

  // A flash page read.
  FlashRwFields f;
  f.block = "0003";
  f.page = "0001";
  f.option = "B5";
  const size_t opensBeforeFlash = kernel.opens.size();
  const FlashRwResult linuxFlash = FlashRwRead(onLinux.state, f);
  const FlashRwResult simFlash = FlashRwRead(onSim.state, f);
  EXPECT_EQ(simFlash.result, kResultOk) << simFlash.status;
  EXPECT_EQ(linuxFlash.result, simFlash.result);
  EXPECT_EQ(linuxFlash.raw, simFlash.raw);
  EXPECT_EQ(linuxFlash.spare, simFlash.spare);
  EXPECT_EQ(linuxFlash.status, simFlash.status);
  EXPECT_EQ(kernel.opens.size() - opensBeforeFlash, 1u);
  EXPECT_EQ(kernel.OpenFds(), 0);
}

}  // namespace
}  // namespace talvo::core
