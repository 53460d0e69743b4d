// The person's data under the command LBA survives every exchange: on a drive that stores the
// command block as plain data, with a transfer failing at every position in turn, the sectors the
// exchange can touch read back exactly as before. A drive without the vendor firmware is never
// written at all.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim_rig.h"

namespace talvo::core {
namespace {

using testing::Pattern;
using testing::SimRig;

struct ExchangeCase {
  std::string name;
  std::function<int32_t(VrqSsdHba&)> run;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ExchangeCase>& Exchanges() {
  static const std::vector<ExchangeCase> cases = {
      {"ReadFwInfo",
       [](VrqSsdHba& h) {
         std::vector<uint8_t> b(1024);
         return h.ReadFwInfo(b.data());
       }},
      {"ReadFlash",
       [](VrqSsdHba& h) {
         std::vector<uint8_t> b(9 * 512);
         return h.ReadFlash(1, 2, 0, 0xB5, 0, 9, b.data());
       }},
      {"WriteMemory",
       [](VrqSsdHba& h) {
         auto image = Pattern(3, 3072);
         return h.WriteMemory(0xF400, 6, image.data());
       }},
      {"WriteFlash",
       [](VrqSsdHba& h) {
         auto page = Pattern(4, 3 * 512);
         return h.WriteFlash(5, 6, 0xB5, 0x012, 3, page.data());
       }},
      {"SendRawCommandOut",
       [](VrqSsdHba& h) {
         uint8_t block[512] = {0xF1, 0x2B, 0, 0, 0, 0, 0xF4, 0, 0, 0, 0, 1};
         auto data = Pattern(5, 512);
         return h.SendRawCommand(block, data.data(), 1);
       }},
      {"VendorCmdOutStrictNoData",
       [](VrqSsdHba& h) {
         uint8_t block[512] = {0xF1, 0x28};
         return h.VendorCmdOutStrict(block, nullptr, 0);
       }},
      {"ResetCpu", [](VrqSsdHba& h) { return h.ResetCpu(0); }},
      {"ProbeFlashId",
       [](VrqSsdHba& h) {
         std::vector<uint8_t> b(2048);
         return h.ProbeFlashId(4, b.data());
       }},
  };
  return cases;
}

// Every sector an exchange could store data in: the two command LBAs and the sectors a data-out
// phase of up to 16 sectors would cover after them.
std::vector<uint32_t> GuardedLbas() {
  std::vector<uint32_t> lbas;
  for (uint32_t base : {kStatusLba, kAlternateCommandLba}) {
    for (uint32_t i = 0; i < 16; ++i) lbas.push_back(base + i);
  }
  return lbas;
}

void Seed(sim::SimDrive& drive) {
  for (uint32_t lba : GuardedLbas()) drive.PokeSector(lba, Pattern(lba, 512).data());
}

void ExpectIntact(sim::SimDrive& drive, const std::string& context) {
  std::vector<uint8_t> now(512);
  for (uint32_t lba : GuardedLbas()) {
    drive.PeekSector(lba, now.data());
    ASSERT_EQ(now, Pattern(lba, 512)) << context << ": LBA 0x" << std::hex << lba << " changed";
  }
}

class NothingLost : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(NothingLost, StoredBlockIsRestoredWhateverTransferFails) {
  sim::DriveProfile profile;
  profile.faults.ignoreCommands = true;
  size_t transfers = 0;
  {
    SimRig rig(profile);
    Seed(*rig.drive);
    GetParam().run(rig.controller);
    transfers = rig.Transfers().size();
    ExpectIntact(*rig.drive, "no fault");
    // The drive really did take the block as data: something was written and put back.
    EXPECT_GT(rig.drive->UserWriteCount(), 0u);
  }
  ASSERT_GT(transfers, 0u);
  for (size_t k = 0; k <= transfers; ++k) {
    SimRig rig(profile);
    Seed(*rig.drive);
    rig.drive->ArmTransferFault(static_cast<int>(k));
    GetParam().run(rig.controller);
    ExpectIntact(*rig.drive, "fault at transfer " + std::to_string(k));
    EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
  }
}

TEST_P(NothingLost, DriveWithoutVendorFirmwareIsNeverWritten) {
  for (bool noKey : {false, true}) {
    sim::DriveProfile profile;
    if (noKey) {
      profile.faults.noKey = true;
    } else {
      profile.vendorFirmware = false;
    }
    SimRig rig(profile);
    Seed(*rig.drive);
    EXPECT_EQ(GetParam().run(rig.controller), kResultSignatureMismatch);
    for (const auto& t : rig.Transfers()) EXPECT_FALSE(t.write) << "write at LBA " << t.lba;
    EXPECT_EQ(rig.drive->UserWriteCount(), 0u);
    ExpectIntact(*rig.drive, "no vendor firmware");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryExchangeKind, NothingLost, ::testing::ValuesIn(Exchanges()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace talvo::core
