// The LBA RW and Memory RW operations end to end against the simulated drive: what reached the
// drive (its transfer log, user sectors and controller memory) and what the tab is told to show.
#include "core/host/sector_rw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/decode/hex_dump_view.h"
#include "core/flash/flash_rig.h"
#include "sim/firmware_records.h"

namespace talvo::core {
namespace {

using testing::Bytes;
using testing::FlashRig;

// This profile sets only the transport and keeps every other field at its default.
sim::DriveProfile Drive(sim::Transport transport = sim::Transport::AtaDirect) {
  sim::DriveProfile p;
  p.transport = transport;
  return p;
}

HostRwFields At(const std::string& address, const std::string& count) {
  HostRwFields f;
  f.address = address;
  f.count = count;
  return f;
}

// Keeps only the write records from the drive's transfer log, skipping reads.
std::vector<sim::TransferRecord> UserWrites(const sim::SimDrive& d) {
  std::vector<sim::TransferRecord> out;
  for (const auto& t : d.Log()) {
    if (t.kind == sim::TransferRecord::Write) out.push_back(t);
  }
  return out;
}

// Copies the data to the start of the tab's buffer. The refusal cases show that the buffer holds
// 2048 sectors.
void Load(FlashRig& rig, const std::vector<uint8_t>& data) {
  std::copy(data.begin(), data.end(), rig.state->FlashPageBuffer.begin());
}

// A count beyond one request of the route is split; what the drive stores reads back whole.
struct SplitCase {
  const char* name;
  sim::Transport transport;
  // The sector count of each request, in order, for a 300-sector write.
  std::vector<uint32_t> wantRequests;
};

class LbaSplit : public ::testing::TestWithParam<SplitCase> {};

// The log is cleared first, so only this write's requests are counted. Each request must start
// where the previous one ended. On the ATA route, 300 sectors become 256 plus 44; the SCSI route
// carries all 300 at once.
TEST_P(LbaSplit, WriteArrivesInRequestsTheRouteCarriesAndReadsBack) {
  const SplitCase& c = GetParam();
  FlashRig rig(Drive(c.transport));
  const auto data = Bytes(7, 300 * 512);
  Load(rig, data);
  rig.drive->ClearLog();
  const HostRwResult w = LbaRwWrite(*rig.state, At("1000", "300"));
  EXPECT_EQ(w.status, "Write LBA successful: LBA 1000 to 1299 (300 sectors)");
  std::vector<uint32_t> counts;
  uint32_t next = 1000;
  for (const auto& t : UserWrites(*rig.drive)) {
    EXPECT_EQ(t.lba, next);
    next += t.count;
    counts.push_back(t.count);
  }
  EXPECT_EQ(counts, c.wantRequests);
  for (uint32_t i = 0; i < 300; ++i) {
    uint8_t sector[512];
    rig.drive->PeekSector(1000 + i, sector);
    ASSERT_TRUE(std::equal(sector, sector + 512, data.begin() + i * 512)) << i;
  }

  // The buffer is filled with 0xEE before the read, so a match proves the read overwrote the
  // buffer.
  std::fill(rig.state->FlashPageBuffer.begin(), rig.state->FlashPageBuffer.end(), 0xEE);
  const HostRwResult r = LbaRwRead(*rig.state, At("1000", "300"));
  EXPECT_EQ(r.status, "Read LBA successful");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.state->FlashPageBuffer.begin()));
  ASSERT_TRUE(r.memo);
  EXPECT_EQ(*r.memo, HexDumpText(data));
  EXPECT_TRUE(r.keepSelection);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LbaSplit,
    ::testing::Values(SplitCase{"AtaRoute", sim::Transport::AtaDirect, {256, 44}},
                      SplitCase{"ScsiRoute", sim::Transport::ScsiOnly, {300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LbaRw, TheFullBufferMovesAndNothingBeyondIt) {
  FlashRig rig(Drive());
  rig.drive->ClearLog();
  EXPECT_EQ(LbaRwRead(*rig.state, At("0", "2048")).status, "Read LBA successful");
  // 2048 sectors divided by 256 per ATA request is 8 requests, and nothing is sent past the
  // buffer.
  EXPECT_EQ(rig.drive->Log().size(), 8u);  // 8 requests of 256
}

// Values refused before anything reaches the drive.
struct RefusalCase {
  const char* name;
  sim::Transport transport;
  const char* lba;
  const char* count;
  const char* wantMessage;
};

class LbaRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LbaRefusal, NothingIsSent) {
  const RefusalCase& c = GetParam();
  // Each direction gets a fresh rig, so a refused read cannot hide a write, or the other way
  // round.
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    FlashRig rig(Drive(c.transport));
    rig.drive->ClearLog();
    const HostRwResult r = write ? LbaRwWrite(*rig.state, At(c.lba, c.count))
                                 : LbaRwRead(*rig.state, At(c.lba, c.count));
    EXPECT_TRUE(r.refused);
    EXPECT_TRUE(rig.drive->Log().empty());
    ASSERT_EQ(rig.ui.Messages().size(), 1u);
    EXPECT_EQ(rig.ui.Messages()[0].text, c.wantMessage);
    EXPECT_EQ(rig.ui.Messages()[0].caption, "Error");
  }
}

// The range end is LBA + count - 1. 268435456 is 2^28, the first LBA past 28 bits, and 268435455 +
// 2 - 1 reaches it. 4294967296 is 2^32, and it is reported as is, not wrapped to 0. 2049 is one
// sector more than the buffer. Zero and negative counts get the same prompt.
INSTANTIATE_TEST_SUITE_P(
    Fields, LbaRefusal,
    ::testing::Values(
        RefusalCase{"LbaBeyond28BitsOnAta", sim::Transport::AtaDirect, "268435456", "1",
                    "LBA 268435456 to 268435456 is beyond the 28-bit LBA this drive's route can "
                    "address!"},
        RefusalCase{"RangeEndingBeyond28Bits", sim::Transport::AtaDirect, "268435455", "2",
                    "LBA 268435455 to 268435456 is beyond the 28-bit LBA this drive's route can "
                    "address!"},
        RefusalCase{"LbaBeyond32BitsIsNotWrapped", sim::Transport::ScsiOnly, "4294967296", "1",
                    "LBA 4294967296 to 4294967296 is beyond the 32-bit LBA this drive's route "
                    "can address!"},
        RefusalCase{"CountBeyondTheBuffer", sim::Transport::AtaDirect, "0", "2049",
                    "Transfer length 2049 is more than the buffer holds (2048 sectors)!"},
        RefusalCase{"ZeroCount", sim::Transport::AtaDirect, "0", "0",
                    "Please select transfer data length!"},
        RefusalCase{"NegativeCount", sim::Transport::AtaDirect, "0", "-3",
                    "Please select transfer data length!"},
        RefusalCase{"LbaNotDecimal", sim::Transport::AtaDirect, "12A", "1",
                    "'12A' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// 268435455 is 2^28 - 1, the last LBA the 28-bit route can reach.
TEST(LbaRw, TheLastLbaOfTheAtaRouteIsReached) {
  FlashRig rig(Drive());
  const auto data = Bytes(3, 512);
  Load(rig, data);
  EXPECT_EQ(LbaRwWrite(*rig.state, At("268435455", "1")).result, kResultOk);
  uint8_t sector[512];
  rig.drive->PeekSector(268435455u, sector);
  EXPECT_TRUE(std::equal(sector, sector + 512, data.begin()));
}

TEST(LbaRw, FillAndMappedFileWithZeroPadding) {
  FlashRig rig(Drive());
  HostRwFields f = At("50", "3");
  f.fillData = "A";  // a single letter fills with 0x0A
  const HostRwResult fill = LbaRwFillData(*rig.state, f);
  ASSERT_TRUE(fill.memo);
  EXPECT_EQ(*fill.memo, HexDumpText(std::vector<uint8_t>(3 * 512, 0x0A)));
  EXPECT_EQ(LbaRwWrite(*rig.state, f).result, kResultOk);
  uint8_t sector[512];
  // Sector 52 is the last of the three sectors 50 to 52.
  rig.drive->PeekSector(52, sector);
  EXPECT_TRUE(std::all_of(sector, sector + 512, [](uint8_t b) { return b == 0x0A; }));

  // A file shorter than the count: the rest of the written range is zeros.
  const std::string path = rig.home.Path() + "/short.bin";
  // 700 bytes fill sector 50 and 188 bytes of sector 51. The remaining 836 bytes of the 1536-byte
  // range are expected to be zero.
  const auto bytes = Bytes(9, 700);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  // The queued path answers the open-file dialog, and LbaRwOpenFile stores it in the fields it was
  // given.
  rig.ui.openFileAnswers = {path};
  HostRwFields mapped = At("50", "3");
  ASSERT_TRUE(LbaRwOpenFile(*rig.state, mapped).memo);
  EXPECT_EQ(mapped.fileMapName, path);
  mapped.fileMap = true;
  EXPECT_EQ(LbaRwWrite(*rig.state, mapped).result, kResultOk);
  std::vector<uint8_t> want(3 * 512, 0);
  std::copy(bytes.begin(), bytes.end(), want.begin());
  for (uint32_t i = 0; i < 3; ++i) {
    rig.drive->PeekSector(50 + i, sector);
    EXPECT_TRUE(std::equal(sector, sector + 512, want.begin() + i * 512)) << i;
  }
}

TEST(LbaRw, FileMappingProblemsWriteNothing) {
  FlashRig rig(Drive());
  rig.drive->ClearLog();
  HostRwFields f = At("50", "1");
  f.fileMap = true;
  // fileMap without a file name is refused. A name that does not exist fails mapping but still
  // returns a memo, and no user sector is written.
  EXPECT_EQ(LbaRwWrite(*rig.state, f).status, "Please \"Open File\" first!");
  f.fileMapName = rig.home.Path() + "/gone.bin";
  const HostRwResult r = LbaRwWrite(*rig.state, f);
  EXPECT_EQ(r.status, "Mapping file fail");
  EXPECT_TRUE(r.memo.has_value());
  EXPECT_TRUE(UserWrites(*rig.drive).empty());
}

TEST(LbaRw, ConfirmationNamesDriveAndRangeAndCanBeDeclined) {
  FlashRig rig(Drive());
  rig.drive->ClearLog();
  HostRwFields f = At("4096", "16");
  f.confirm = true;
  // The No makes the first call cancel with nothing sent. The Yes lets the second call send one
  // 16-sector request. The range end is 4096 + 16 - 1 = 4111.
  rig.ui.messageAnswers = {MsgAnswer::No, MsgAnswer::Yes};
  EXPECT_TRUE(LbaRwWrite(*rig.state, f).cancelled);
  EXPECT_TRUE(UserWrites(*rig.drive).empty());
  EXPECT_EQ(LbaRwWrite(*rig.state, f).result, kResultOk);
  EXPECT_EQ(UserWrites(*rig.drive).size(), 1u);
  const auto messages = rig.ui.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text,
            "Write LBA 4096 to 4111 (16 sectors) of PHYSICALDRIVE0 (0, 0) from the buffer?");
  EXPECT_EQ(messages[0].buttons, MsgButtons::YesNo);
}

TEST(LbaRw, NoDriveSelectedDoesNothing) {
  FlashRig rig(Drive());
  // With index -1, both operations return an empty status and touch nothing on the drive.
  rig.state->SelectedDeviceIndex = -1;
  rig.drive->ClearLog();
  EXPECT_TRUE(LbaRwWrite(*rig.state, At("0", "1")).status.empty());
  EXPECT_TRUE(LbaRwRead(*rig.state, At("0", "1")).status.empty());
  EXPECT_TRUE(rig.drive->Log().empty());
}

// ------------------------------------------------------------------ Memory RW

TEST(MemRw, AddressTextHalves) {
  struct Case {
    const char* text;
    uint32_t want;
  };
  // In each case the text is read as hexadecimal, whatever its length.
  for (const Case c : {Case{"5000A000", 0x5000A000}, Case{"A000", 0xA000}, Case{"1A000", 0x1A000},
                       Case{"0", 0}, Case{"F400", 0xF400}}) {
    EXPECT_EQ(ParseMemoryAddress(c.text), c.want) << c.text;
  }
}

TEST(MemRw, ReadsTheRegisterWindowAndWritesRam) {
  FlashRig rig(Drive());
  // A count of 8 reads 8 × 512 = 4096 bytes from the register window.
  const HostRwResult r = MemRwRead(*rig.state, At("5000A000", "8"));
  EXPECT_EQ(r.status, "Read Memory successful");
  const auto window = sim::BuildRegisterWindow(rig.drive->Profile());
  ASSERT_GE(window.size(), 4096u);
  EXPECT_TRUE(
      std::equal(window.begin(), window.begin() + 4096, rig.state->FlashPageBuffer.begin()));
  ASSERT_TRUE(r.memo);
  EXPECT_EQ(*r.memo, HexDumpText({window.data(), 4096}));

  const auto data = Bytes(5, 3 * 512);
  Load(rig, data);
  EXPECT_EQ(MemRwWrite(*rig.state, At("40001000", "3")).status,
            "Write Memory successful: controller memory 0x40001000 to 0x400015FF (3 sectors)");
  std::vector<uint8_t> stored(data.size());
  rig.drive->PeekMemory(0x40001000, stored.data(), static_cast<uint32_t>(stored.size()));
  EXPECT_EQ(stored, data);
}

TEST(MemRw, OutsideTheControllerMapFails) {
  FlashRig rig(Drive());
  const HostRwResult r = MemRwRead(*rig.state, At("60000000", "1"));
  EXPECT_EQ(r.status, "Read Memory fail(SCSI:-7)");
  // A range that starts in SRAM and runs past its end is refused as a whole.
  const HostRwResult w = MemRwWrite(*rig.state, At("7FE00", "2"));
  EXPECT_EQ(w.status, "Write Memory fail(SCSI:-7)");
  uint8_t probe[512];
  rig.drive->PeekMemory(0x7FE00, probe, sizeof probe);
  EXPECT_TRUE(std::all_of(probe, probe + 512, [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace talvo::core
