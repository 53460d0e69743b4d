// AspiLib on the Linux backend over a fake kernel: what a Linux machine's disks enumerate as.
#include <gtest/gtest.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "core/device/aspi_lib.h"
#include "core/platform/fake_kernel.h"
#include "core/platform/linux/linux_os_device.h"

namespace talvo::core {
namespace {

using testing::FakeKernel;
using Bytes = std::vector<uint8_t>;

// Turns int literals into a byte vector, cutting each value to uint8_t, so sense tables can be
// written without casts.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// sda sits on host 2 and sdb on host 6, taken from their "host:channel:target:lun" strings; sdb is
// registered with the USB flag set, which is why it later keeps port 255 instead of its host
// number.
TEST(LinuxEnumeration, FindsLibataUsbAndNvmeDevices) {
  FakeKernel kernel;
  kernel.AddScsiDisk("sda", "2:0:0:0", false);
  kernel.AddScsiDisk("sdb", "6:0:0:0", true);
  LinuxOsDevice os(kernel);
  // sda: a libata disk answering ATA; sdb: a USB stick answering only SCSI; nvme0: a controller.
  kernel.devices.insert("/dev/nvme0");
  // The fake SG_IO handler answers an ATA PASS-THROUGH(16) CDB (0x85) only for sda, answers
  // INQUIRY (0x12) for any path, and refuses every other command with fixed-format sense. As a
  // result sda probes as ATA and sdb falls back to INQUIRY.
  kernel.onSgIo = [](const std::string& path, sg_io_hdr_t& h) {
    auto* cdb = static_cast<const uint8_t*>(h.cmdp);
    if (cdb[0] == 0x85 && path == "/dev/sda") {
      std::memset(h.dxferp, 0, h.dxfer_len);
      auto* sense = static_cast<uint8_t*>(h.sbp);
      const Bytes s = B({0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0,
                         0,    0,    0x01, 0,    0, 0, 0, 0,  0,    0xE0, 0x50});
      std::memcpy(sense, s.data(), s.size());
      h.sb_len_wr = static_cast<uint8_t>(s.size());
      // Status 2 (CHECK CONDITION) together with a driver status that flags sense data: the ATA
      // result comes back inside the descriptor sense, not as a plain success.
      h.status = 2;
      h.driver_status = 0x08;
      return 0;
    }
    if (cdb[0] == 0x12) {
      auto* data = static_cast<uint8_t*>(h.dxferp);
      std::memset(data, 0, h.dxfer_len);
      // Byte 3 gives the INQUIRY response data format, and bytes 8 to 15 hold the vendor field the
      // probe reads.
      data[3] = 2;
      std::memcpy(data + 8, "USBSTICK", 8);
      return 0;
    }
    const Bytes s = B({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00});
    std::memcpy(h.sbp, s.data(), s.size());
    h.sb_len_wr = static_cast<uint8_t>(s.size());
    h.status = 2;
    h.driver_status = 0x08;
    return 0;
  };
  // Only the NVMe admin ioctl on /dev/nvme0 succeeds; every other path or request gets -ENOTTY, so
  // neither sd node is taken for NVMe.
  kernel.onIoctl = [](const std::string& path, unsigned long request, void*) {
    return path == "/dev/nvme0" && request == NVME_IOCTL_ADMIN_CMD ? 0 : -ENOTTY;
  };
  // The host list has gaps (no host3 to host5), so the NVMe controller's port 7 comes from the
  // highest host number, 6, plus one, not from the count of hosts, which is 4.
  kernel.directories["/sys/class/scsi_host"] = {"host0", "host1", "host2", "host6"};
  AspiLib lib(os);
  lib.EnumerateDevices();
  ASSERT_EQ(lib.GetDeviceCount(), 3);
  EXPECT_EQ(lib.GetDevice(0).GetShortName(), "sda");
  EXPECT_EQ(lib.GetDevice(0).GetFlags(), kTransportAta | kTransportPhysicalDrive);
  EXPECT_EQ(lib.GetDevice(0).GetPort(), 2);
  EXPECT_EQ(lib.GetDevice(1).GetShortName(), "sdb");
  EXPECT_EQ(lib.GetDevice(1).GetFlags(), kTransportScsiInquiry | kTransportPhysicalDrive);
  EXPECT_EQ(lib.GetDevice(1).GetPort(), 255);
  EXPECT_EQ(lib.GetDevice(2).GetShortName(), "nvme0");
  EXPECT_EQ(lib.GetDevice(2).GetFlags(), kTransportNvme | kTransportScsiPort);
  EXPECT_EQ(lib.GetDevice(2).GetPort(), 7);  // after the highest SCSI host
  // Every descriptor opened by the probes was closed again.
  EXPECT_EQ(kernel.OpenFds(), 0);
}

}  // namespace
}  // namespace talvo::core
