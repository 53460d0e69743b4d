// Fault lines: each kind sets its knob on the disks it names, and what the drive then does; a
// malformed fault is refused quoting it and leaves the farm as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/os_device.h"
#include "raw_io.h"
#include "sim/sim_faults.h"

namespace talvo::sim {
namespace {

// Disk numbers 0, 2 and 5 sit at indexes 0, 1 and 2 of farm.disks, which is why f2 below reads
// index 1.
Farm ThreeDisks() {
  Farm farm;
  for (int n : {0, 2, 5}) farm.disks.push_back({n, DriveProfile{}, ""});
  return farm;
}

TEST(SimFault, EachKindSetsItsKnobOnTheNamedDiskOrEveryDisk) {
  Farm farm = ThreeDisks();
  // The value comes first, then @disk: fail at transfer 7, for 3 transfers, on disk 2.
  ASSERT_EQ("", ApplySimFault("fail-transfer=7,3@2", farm));
  // Sector numbers are accepted in hex with 0x or in decimal, and repeated faults on one disk
  // append in order.
  ASSERT_EQ("", ApplySimFault("unreadable=0xAA00@5", farm));
  ASSERT_EQ("", ApplySimFault("unreadable=100@5", farm));
  ASSERT_EQ("", ApplySimFault("hang@0", farm));
  // Without an @, the fault applies to every disk.
  ASSERT_EQ("", ApplySimFault("no-key", farm));
  ASSERT_EQ("", ApplySimFault("bit-errors=0x40@2", farm));
  ASSERT_EQ("", ApplySimFault("bit-errors=65@2", farm));
  ASSERT_EQ("", ApplySimFault("slow=30@5", farm));
  // uart-hangup sets a byte count for the whole farm rather than a knob on one disk.
  ASSERT_EQ("", ApplySimFault("uart-hangup=4096", farm));
  const Faults& f0 = farm.disks[0].profile.faults;
  const Faults& f2 = farm.disks[1].profile.faults;
  const Faults& f5 = farm.disks[2].profile.faults;
  EXPECT_EQ(7, f2.failTransferAt);
  EXPECT_EQ(3, f2.failTransferCount);
  // Untouched disks keep failTransferAt at -1.
  EXPECT_EQ(-1, f0.failTransferAt);
  EXPECT_EQ((std::vector<uint32_t>{0xAA00, 100}), f5.unreadableSectors);
  EXPECT_TRUE(f0.unreadableSectors.empty());
  EXPECT_TRUE(f0.hung);
  EXPECT_FALSE(f2.hung);
  for (const Faults* f : {&f0, &f2, &f5}) EXPECT_TRUE(f->noKey);
  EXPECT_EQ((std::vector<uint16_t>{0x40, 65}), farm.disks[1].profile.bitErrorBlocks);
  EXPECT_TRUE(farm.disks[0].profile.bitErrorBlocks.empty());
  EXPECT_EQ(30u, f5.slowMs);
  EXPECT_EQ(0u, f2.slowMs);
  EXPECT_EQ(4096u, farm.uartHangUpAfter);

  // Each switch fault sets one bool, reached through a member pointer. A fresh farm for each
  // switch keeps the switches from mixing.
  const struct {
    const char* fault;
    bool Faults::*field;
  } switches[] = {{"vanish", &Faults::vanished},
                  {"busy", &Faults::bridgeBusy},
                  {"ignore-commands", &Faults::ignoreCommands},
                  {"refuse-command", &Faults::refuseCommandAt55AA},
                  {"fail-identify", &Faults::failIdentify}};
  for (const auto& s : switches) {
    Farm one = ThreeDisks();
    ASSERT_EQ("", ApplySimFault(std::string(s.fault) + "@5", one)) << s.fault;
    EXPECT_TRUE(one.disks[2].profile.faults.*s.field) << s.fault;
    EXPECT_FALSE(one.disks[0].profile.faults.*s.field) << s.fault;
  }
}

TEST(SimFault, MalformedFaultsAreRefusedQuotingThem) {
  const struct {
    const char* fault;
    const char* said;
  } cases[] = {
      {"", "unknown fault"},
      {"hangs", "unknown fault"},
      {"hang=1", "hang takes no value"},
      {"fail-transfer", "fail-transfer takes N"},
      {"fail-transfer=", "fail-transfer takes N"},
      {"fail-transfer=-1", "fail-transfer takes N"},
      {"fail-transfer=2,0", "fail-transfer takes N"},
      {"fail-transfer=2,", "fail-transfer takes N"},
      {"unreadable=0xZZ", "unreadable takes a sector number"},
      {"unreadable=0x100000000", "unreadable takes a sector number"},
      {"vanish@", "@ takes a disk number"},
      {"vanish@32", "@ takes a disk number"},
      {"vanish@3", "the farm has no disk 3"},
      {"bit-errors", "bit-errors takes a block number"},
      {"bit-errors=0x10000", "bit-errors takes a block number"},
      {"slow=0", "slow takes the milliseconds"},
      {"slow=10001", "slow takes the milliseconds"},
      {"uart-hangup=0", "uart-hangup takes the bytes"},
      {"uart-hangup=100@2", "no @DISK"},
  };
  // Refused inputs include a negative, zero or missing second count, a sector above 32 bits, disk
  // 32, block 0x10000, slow values 0 and 10001, and an @disk on the farm-wide uart-hangup.
  for (const auto& c : cases) {
    Farm farm = ThreeDisks();
    const std::string e = ApplySimFault(c.fault, farm);
    // The error must begin with the fault in single quotes followed by ": ", and it must contain
    // the listed phrase.
    EXPECT_EQ(0u, e.find("'" + std::string(c.fault) + "': ")) << c.fault << " -> " << e;
    EXPECT_NE(std::string::npos, e.find(c.said)) << c.fault << " -> " << e;
    // A refused fault must leave every disk and the farm-wide count at their defaults.
    for (const FarmDisk& d : farm.disks) {
      EXPECT_FALSE(d.profile.faults.vanished || d.profile.faults.hung) << c.fault;
      EXPECT_EQ(-1, d.profile.faults.failTransferAt) << c.fault;
      EXPECT_TRUE(d.profile.bitErrorBlocks.empty()) << c.fault;
      EXPECT_EQ(0u, d.profile.faults.slowMs) << c.fault;
    }
    EXPECT_EQ(0u, farm.uartHangUpAfter) << c.fault;
  }
}

// What the drives of a built farm then do, seen through the OS layer.
TEST(SimFault, AHungDriveOpensButEveryRequestTimesOut) {
  Farm farm = ThreeDisks();
  ASSERT_EQ("", ApplySimFault("hang@2", farm));
  SimPlatform os;
  // BuildFarm turns the edited farm description into disks on the platform.
  BuildFarm(os, farm);
  std::vector<int> disks;
  ASSERT_TRUE(os.ListDisks(disks));
  EXPECT_EQ((std::vector<int>{0, 2, 5}), disks);  // still listed: it is there, only silent
  const core::OsHandle hung = os.Open(os.PhysicalDrivePath(2));
  ASSERT_NE(core::kInvalidHandle, hung);
  const core::OsHandle fine = os.Open(os.PhysicalDrivePath(0));
  uint8_t sector[512];
  const auto r = testing::Scsi(os, hung, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, core::DataDirection::In,
                               sector, 512);
  EXPECT_FALSE(r.ok);
  // The hung drive's request fails as an OS timeout, not as a device status.
  EXPECT_EQ(core::kOsErrorTimeout, r.osError);
  // A healthy disk on the same platform still reads normally.
  EXPECT_TRUE(testing::Read10(os, fine, 0, 1, sector));
  os.Close(hung);
  os.Close(fine);
}

}  // namespace
}  // namespace talvo::sim
