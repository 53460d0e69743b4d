// The person's data under the command LBA survives every exchange: on a drive that stores the
// command block as plain data, with a transfer failing at every position in turn, the sectors the
// exchange can touch read back exactly as before. A drive without the vendor firmware is never
// written at all.
#include <gtest/gtest.h>

#include <algorithm>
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
  // One failure, and runs of two and three failures in a row (both tries of a read-back, a
  // restore and what follows it), starting at every position.
  for (int run = 1; run <= 3; ++run) {
    for (size_t k = 0; k <= transfers; ++k) {
      SimRig rig(profile);
      Seed(*rig.drive);
      rig.drive->ArmTransferFault(static_cast<int>(k), run);
      GetParam().run(rig.controller);
      ExpectIntact(*rig.drive,
                   std::to_string(run) + " failures from transfer " + std::to_string(k));
      EXPECT_EQ(rig.platform.OpenHandleCount(), 0);
    }
  }
}

// When the restore cannot be done at all, the loss is never passed off as a success: the exchange
// gives its own code and the reporter is told which LBA lost its data.
TEST_P(NothingLost, RestoreThatFinallyFailsIsReportedWithItsLba) {
  sim::DriveProfile profile;
  profile.faults.ignoreCommands = true;
  size_t restoreAt = 0;
  {
    SimRig rig(profile);
    Seed(*rig.drive);
    GetParam().run(rig.controller);
    const auto t = rig.Transfers();
    ASSERT_FALSE(t.empty());
    ASSERT_TRUE(t.back().write) << "the last transfer of a stored exchange is its restore";
    restoreAt = t.size() - 1;
  }
  SimRig rig(profile);
  Seed(*rig.drive);
  std::vector<std::string> reports;
  rig.controller.SetLossReporter([&](const std::string& text) { reports.push_back(text); });
  rig.drive->ArmTransferFault(static_cast<int>(restoreAt), 1000);
  EXPECT_EQ(GetParam().run(rig.controller), kResultRestoreFailed);
  const uint32_t lba = rig.controller.GetLostLba();
  EXPECT_TRUE(lba == kStatusLba || lba == kAlternateCommandLba) << lba;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(lba == kStatusLba ? "0x55AA" : "0x789"), std::string::npos)
      << reports[0];
  // The drive kept answering, so the restore was tried again and again before giving up.
  const auto t = rig.Transfers();
  EXPECT_GT(std::count_if(t.begin(), t.end(), [](auto& x) { return x.write && !x.ok; }), 3);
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
