// Byte-exact command blocks of every builder, captured on their way to the drive, with the data
// phase each one asks for.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/controller/qn5870rb.h"
#include "core/device/storage_device.h"
#include "fake_vendor_disk.h"
#include "support/recording_os_device.h"

namespace talvo::core {
namespace {

using testing::FakeVendorDisk;
using testing::RecordingOsDevice;
using testing::SectorTransfer;

// One builder under test. run calls it on the controller with the shared buffer, and head is the
// expected start of the 512-byte command block. dataOut says whether the data phase writes to the
// drive, and sectors gives its length. dummyRead says whether a one-sector read of LBA 0 comes
// first.
struct LayoutCase {
  std::string name;
  std::function<int32_t(VrqSsdHba&, uint8_t*)> run;
  std::vector<uint8_t> head;  // bytes 0.. of the block; every later byte must be zero
  bool dataOut;
  uint32_t sectors;  // of the data phase
  bool dummyRead = true;
};

// gtest calls this to print a case by its name in failure messages.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Members are built in declaration order as a chain: fake disk, recorder over it, storage device
// over the recorder, then the controller. Reordering them would bind a reference to a member not
// yet constructed.
class CommandLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  FakeVendorDisk disk;
  RecordingOsDevice rec{disk};
  StorageDevice device{rec};
  QN5870RB controller;
  // 64 sectors of 0x5A are more than the largest data phase here, which is 33 sectors.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 512, 0x5A);

  void SetUp() override {
    ASSERT_TRUE(device.ProbePhysicalDrive(0));
    controller.SetDevice(&device);
    // Clearing after the probe keeps the probe's own transfers out of what each case inspects.
    rec.Clear();
  }
};

TEST_P(CommandLayout, BlockAndDataPhaseAreExact) {
  const LayoutCase& c = GetParam();
  ASSERT_EQ(c.run(controller, buffer.data()), kResultOk);
  const std::vector<SectorTransfer> t = rec.Transfers();
  ASSERT_FALSE(t.empty());
  // Builders that expect a dummy read must start with a one-sector read of LBA 0. The others must
  // not start with any read of LBA 0.
  if (c.dummyRead) {
    EXPECT_FALSE(t[0].write);
    EXPECT_EQ(t[0].lba, 0u);
    EXPECT_EQ(t[0].count, 1u);
  } else {
    EXPECT_FALSE(t[0].lba == 0 && !t[0].write) << "no dummy read expected";
  }
  size_t k = 0;
  while (k < t.size() && !(t[k].write && t[k].lba == kStatusLba)) ++k;
  ASSERT_LT(k + 1, t.size()) << "no command write followed by a data phase";
  std::array<uint8_t, 512> expected{};
  // The expected block is head followed by zeros up to 512 bytes.
  std::copy(c.head.begin(), c.head.end(), expected.begin());
  ASSERT_EQ(t[k].data.size(), 512u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t[k].data.begin()))
      << "block differs; byte 0..15 sent: "
      << ::testing::PrintToString(std::vector<uint8_t>(t[k].data.begin(), t[k].data.begin() + 16));
  // The data phase also targets the status LBA, with the direction and length the case gives.
  const SectorTransfer& phase = t[k + 1];
  EXPECT_EQ(phase.write, c.dataOut);
  EXPECT_EQ(phase.lba, kStatusLba);
  EXPECT_EQ(phase.count, c.sectors);
}

using V = std::vector<uint8_t>;

INSTANTIATE_TEST_SUITE_P(
    EveryBuilder, CommandLayout,
    ::testing::Values(
        LayoutCase{"ReadFwInfo", [](VrqSsdHba& h, uint8_t* b) { return h.ReadFwInfo(b); },
                   V{0xF0, 0x04}, false, 2},
        LayoutCase{"ReadFlash",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // The first two arguments go big-endian into bytes 2-5 and 0x89 into byte 6.
                     // 0x321 is spread one hex digit per byte as 03 02 01, and 0xB5 lands at byte
                     // 10 although it is passed fourth.
                     return h.ReadFlash(0x1234, 0x0567, 0x89, 0xB5, 0x321, 9, b);
                   },
                   V{0xF0, 0x0A, 0x12, 0x34, 0x05, 0x67, 0x89, 0x03, 0x02, 0x01, 0xB5}, false, 9},
        LayoutCase{"EraseFlashBlock",
                   [](VrqSsdHba& h, uint8_t*) { return h.EraseFlashBlock(0xABCD); },
                   V{0xF0, 0x0C, 0xAB, 0xCD}, false, 1},
        LayoutCase{"MergeSlcToTlc",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // Each 16-bit argument is written low byte first, in the order second, third,
                     // fourth, first. For example, 0x3344 becomes 44 33 at bytes 2-3 and 0x1122
                     // becomes 22 11 at bytes 8-9.
                     return h.MergeSlcToTlc(0x1122, 0x3344, 0x5566, 0x7788, b);
                   },
                   V{0xF0, 0x0D, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0x22, 0x11}, false, 1},
        LayoutCase{"ReadFlashId", [](VrqSsdHba& h, uint8_t* b) { return h.ReadFlashId(4, b); },
                   V{0xF0, 0x20}, false, 4},
        LayoutCase{"ReadVariableTable",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ReadVariableTable(b); },
                   V{0xF0, 0x23}, false, 2},
        LayoutCase{"ReadDistribution",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // Bytes 6-7 stay zero, 0x0A5 is split into 0x0A and 0x05 at bytes 8-9, and
                     // 0x7E follows at byte 10.
                     return h.ReadDistribution(0x0102, 0x0304, 0x0A5, 0x7E, 3, b);
                   },
                   V{0xF0, 0x25, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x0A, 0x05, 0x7E}, false,
                   3},
        LayoutCase{"ReadMemory",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ReadMemory(0x5000A000, 8, b); },
                   V{0xF0, 0x2A, 0, 0, 0x50, 0x00, 0xA0, 0x00, 0, 0, 0x00, 0x08}, false, 8},
        LayoutCase{"ResetCpu", [](VrqSsdHba& h, uint8_t*) { return h.ResetCpu(1); },
                   V{0xF0, 0x2C, 0x01}, false, 1},
        LayoutCase{"SmartCommand",
                   [](VrqSsdHba& h, uint8_t* b) { return h.SmartCommand(0xD0, b); },
                   V{0xF0, 0x3E, 0x00, 0xD0}, false, 1},
        LayoutCase{"ReadIdentify", [](VrqSsdHba& h, uint8_t* b) { return h.ReadIdentify(b); },
                   V{0xF0, 0x3F}, false, 1},
        LayoutCase{"TranslateLbaToPba",
                   [](VrqSsdHba& h, uint8_t* b) { return h.TranslateLbaToPba(0x11223344, 1, b); },
                   V{0xF0, 0x41, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44}, false,
                   1},
        LayoutCase{"ReadEraseCount",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ReadEraseCount(33, b); },
                   V{0xF0, 0x42}, false, 33},
        LayoutCase{"ReadBadBlockInfo",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ReadBadBlockInfo(16, b); },
                   V{0xF0, 0x43}, false, 16},
        LayoutCase{"ReadChunkEcc",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // 0x0304 is split: its low byte 04 goes to byte 4 and its high byte 03 to
                     // byte 12. 0x05, 0x06 and 0x07 sit at bytes 5, 8 and 10, and the count 2
                     // appears nowhere in the block.
                     return h.ReadChunkEcc(0x0102, 0x0304, 0x05, 0x06, 0x07, 2, b);
                   },
                   V{0xF0, 0x46, 0x01, 0x02, 0x04, 0x05, 0, 0, 0x06, 0, 0x07, 0, 0x03}, false, 2},
        LayoutCase{"ReadCidOption", [](VrqSsdHba& h, uint8_t* b) { return h.ReadCidOption(b); },
                   V{0xF0, 0x47}, false, 1},
        LayoutCase{"ReadErrorLog", [](VrqSsdHba& h, uint8_t* b) { return h.ReadErrorLog(2, b); },
                   V{0xF0, 0xA7}, false, 2},
        LayoutCase{"WriteFlash",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // 0x123 is spread one hex digit per byte over bytes 6-9 as 00 01 02 03, and
                     // 0x55 follows at byte 10.
                     return h.WriteFlash(0x0102, 0x0304, 0x55, 0x123, 2, b);
                   },
                   V{0xF1, 0x0B, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x55}, true, 2},
        LayoutCase{"LoadCode",
                   [](VrqSsdHba& h, uint8_t* b) { return h.LoadCode(0x00012345, 2, b); },
                   V{0xF1, 0x27, 0, 0, 0, 0, 0x45, 0x23, 0x01, 0x00}, true, 2},
        LayoutCase{"JumpToCode",
                   [](VrqSsdHba& h, uint8_t* b) { return h.JumpToCode(0x20000000, 1, b); },
                   V{0xF1, 0x28, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20}, true, 1},
        LayoutCase{"WriteMemory",
                   [](VrqSsdHba& h, uint8_t* b) { return h.WriteMemory(0xF400, 6, b); },
                   V{0xF1, 0x2B, 0, 0, 0x00, 0x00, 0xF4, 0x00, 0, 0, 0x00, 0x06}, true, 6},
        LayoutCase{"ProbeFlashIdSectors",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ProbeFlashId(4, b); }, V{0xF0, 0x20},
                   false, 4},
        LayoutCase{"ProbeFlashId1024",
                   [](VrqSsdHba& h, uint8_t* b) { return h.ProbeFlashId(b); }, V{0xF0, 0x20},
                   false, 2, false},
        LayoutCase{"SendRawCommandIn",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // The raw block is sent as given, with no dummy read first. Its 0xF0 class
                     // byte gets a data phase that reads, like the 0xF0 builders above.
                     uint8_t block[512] = {0xF0, 0x99, 1, 2, 3};
                     return h.SendRawCommand(block, b, 3);
                   },
                   V{0xF0, 0x99, 1, 2, 3}, false, 3, false},
        LayoutCase{"SendRawCommandOut",
                   [](VrqSsdHba& h, uint8_t* b) {
                     // A 0xF1 block gets a data phase that writes, like the 0xF1 builders above.
                     uint8_t block[512] = {0xF1, 0x98, 4};
                     return h.SendRawCommand(block, b, 2);
                   },
                   V{0xF1, 0x98, 4}, true, 2, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(SendRawCommand, BadClassByteTouchesNoSector) {
  FakeVendorDisk disk;
  RecordingOsDevice rec{disk};
  StorageDevice device{rec};
  ASSERT_TRUE(device.ProbePhysicalDrive(0));
  QN5870RB controller;
  controller.SetDevice(&device);
  rec.Clear();
  std::vector<uint8_t> buffer(1024);
  // Class bytes other than 0xF0 and 0xF1 are refused with kResultBadCommandClass.
  for (uint8_t first : {0x00, 0xEF, 0xF2, 0xFF}) {
    uint8_t block[512] = {first, 0x04};
    EXPECT_EQ(controller.SendRawCommand(block, buffer.data(), 2), kResultBadCommandClass);
  }
  // No request of any kind, not even the dummy read, reached the recorder.
  EXPECT_TRUE(rec.requests.empty());
}

struct ParseCase {
  const char* text;
  int max;
  int32_t hex;
  int32_t dec;
};

TEST(LenientConverters, ValidPrefixOrZero) {
  const ParseCase cases[] = {
      {"0x1F", 10, 31, 0},      {" 0x1F", 10, 0, 0}, {"  42", 10, 0, 42},    {"4 2", 10, 4, 4},
      {"1F", 1, 1, 1},          {"xX10", 10, 16, 0}, {"ab", 10, 0xAB, 0},    {"", 10, 0, 0},
      {"12345", 3, 0x123, 123}, {"0 5", 10, 0, 5},   {"12z9", 10, 0x12, 12}, {"FFFFFFFF", 8, -1, 0},
  };
  // For example, "0x1F" gives 31 as hex but 0 as decimal, which stops at the x. Decimal skips the
  // spaces in "  42", while hex gives 0 for " 0x1F". max caps the characters read, so "12345" with
  // 3 gives 0x123 and 123. "FFFFFFFF" fills all 32 bits and reads back as -1 in int32_t.
  for (const auto& c : cases) {
    EXPECT_EQ(VrqSsdHba::ParseHex(c.text, c.max), c.hex) << '"' << c.text << '"';
    EXPECT_EQ(VrqSsdHba::ParseDecimal(c.text, c.max), c.dec) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace talvo::core
