// DOWNLOAD MICROCODE end to end against the simulated drive: what the drive received (its own
// record of every command), the state it reports, and what the tab shows.
#include "core/host/microcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/flash/flash_rig.h"
#include "core/shell/scan_devices.h"
#include "sim/firmware/host_area.h"
#include "sim/firmware_records.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::UiCall;

// Every drive starts at revision SIMFW100, while each image the tests build carries SIMFW200, so
// the revision the drive reports afterwards shows whether a download took effect.
sim::DriveProfile Drive(sim::Transport transport = sim::Transport::AtaDirect) {
  sim::DriveProfile p;
  p.transport = transport;
  p.ataFirmwareRevision = "SIMFW100";
  return p;
}

// One DOWNLOAD MICROCODE as the drive logged it: the subcommand, the block offset and the block
// count. The defaulted operator== lets EXPECT_EQ compare whole lists.
struct Segment {
  uint8_t subcommand;
  uint16_t offset, blocks;
  bool operator==(const Segment&) const = default;
};

// Reduces the drive's microcode log to Segments in the order the drive received them, so a case
// can compare against a literal list.
std::vector<Segment> Received(const sim::SimDrive& d) {
  std::vector<Segment> out;
  for (const auto& r : d.MicrocodeLog()) out.push_back({r.subcommand, r.offset, r.blocks});
  return out;
}

// Forwards to the simulated platform; a DOWNLOAD MICROCODE segment that completes the image is
// answered with the count register a test chooses, whatever the drive said.
class CountRegisterOverride : public testing::RecordingOsDevice {
 public:
  using RecordingOsDevice::RecordingOsDevice;
  // At -1 the count register comes back as the drive set it. At 0 or above, that value replaces
  // the count returned for the segment that completes the image.
  int lastSegmentCount = -1;
  // The block count of the whole image. A segment whose offset plus block count equals it is the
  // last one.
  uint16_t imageBlocks = 0;
  PassThroughResult AtaPassThrough(OsHandle h, AtaPassThroughRequest& r) override {
    // The task file is copied before forwarding, because the call overwrites r.currentTaskFile
    // with the registers the drive returned.
    const AtaTaskFile sent = r.currentTaskFile;
    const PassThroughResult res = RecordingOsDevice::AtaPassThrough(h, r);
    // 0x92 and 0x93 are the ATA command codes for DOWNLOAD MICROCODE and DOWNLOAD MICROCODE DMA.
    // Both routes are covered.
    const bool microcode = sent.command == 0x92 || sent.command == 0x93;
    // The block count is split between count (low byte) and lbaLow (high byte), and the offset
    // between lbaMid and lbaHigh. For example, offset 256 is lbaMid 0 and lbaHigh 1, and 44 blocks
    // is count 44 and lbaLow 0, so the end is 300.
    const uint32_t end = (sent.lbaMid | (sent.lbaHigh << 8)) + (sent.count | (sent.lbaLow << 8));
    // Subcommand 0x0F is the activation, which carries no blocks and is logged as {0x0F, 0, 0}. It
    // is left alone, and so is every segment when no forced value is set.
    if (microcode && sent.features != 0x0F && lastSegmentCount >= 0 && end == imageBlocks) {
      // Only the returned register changes. The drive has already taken the segment, so its log
      // and revision stay as it left them.
      r.currentTaskFile.count = static_cast<uint8_t>(lastSegmentCount);
    }
    return res;
  }
};

struct LoopCase {
  const char* name;
  uint16_t minBlocks, maxBlocks;
  uint32_t imageBlocks;
  uint8_t subcommand;
  uint32_t blocksPerSegment;
  int forcedLastCount;  // -1: the drive's own answer
  int32_t want;
  std::vector<Segment> wantReceived;
  const char* wantRevision;
};

class DownloadLoop : public ::testing::TestWithParam<LoopCase> {};

// Here the progress hook returns true on every call and records each (segment number, segment
// total) pair it is given.
TEST_P(DownloadLoop, SendsTheSegmentsAndInterpretsTheDrive) {
  const LoopCase& c = GetParam();
  sim::DriveProfile p = Drive();
  p.microcodeMinBlocks = c.minBlocks;
  p.microcodeMaxBlocks = c.maxBlocks;
  sim::SimPlatform platform;
  sim::SimDrive& drive = platform.AddDisk(0, p);
  CountRegisterOverride os(platform);
  os.lastSegmentCount = c.forcedLastCount;
  // The comparison in the override is made against this 16-bit copy of the image size.
  os.imageBlocks = static_cast<uint16_t>(c.imageBlocks);
  StorageDevice device(os);
  ASSERT_TRUE(device.ProbePhysicalDrive(0));
  const auto identify = sim::BuildIdentify(p);
  const auto image = sim::BuildMicrocodeImage("SIMFW200", c.imageBlocks);
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  const int32_t result =
      DownloadMicrocode(device, c.subcommand, c.imageBlocks, c.blocksPerSegment, image.data(),
                        identify.data(), true, [&](uint32_t n, uint32_t m) {
                          progress.emplace_back(n, m);
                          return true;
                        });
  EXPECT_EQ(result, c.want);
  EXPECT_EQ(Received(drive), c.wantReceived);
  EXPECT_EQ(drive.Profile().ataFirmwareRevision, c.wantRevision);
  // The hook saw every data segment that went out, numbered against the segments planned.
  size_t dataSegments = 0;
  // Activation segments carry no data, so they do not produce progress calls.
  for (const Segment& s : c.wantReceived) dataSegments += s.subcommand != 0x0F;
  ASSERT_EQ(progress.size(), dataSegments);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].first, i + 1);
    // The planned total rounds up. For example, (300 + 127) / 128 = 3. In the 261-block case the
    // plan is also 3, but the third segment (5 blocks, below the minimum of 8) is never sent, so
    // only 2 progress calls occur.
    EXPECT_EQ(progress[i].second, (c.imageBlocks + c.blocksPerSegment - 1) / c.blocksPerSegment);
  }
}

// Subcommand 0x0E sends its three data segments and then an activation. A forced count of 3 on the
// last 0x03 segment yields 7, even though the drive took the image. A segment of 128 over a
// maximum of 64, or of 4 under a minimum of 8, returns 3 before anything is sent, and subcommand
// 0x05 returns 1.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DownloadLoop,
    ::testing::Values(
        LoopCase{"SegmentsOf128At0And128ThenTheTail",
                 1,
                 128,
                 300,
                 0x03,
                 128,
                 -1,
                 0,
                 {{3, 0, 128}, {3, 128, 128}, {3, 256, 44}},
                 "SIMFW200"},
        LoopCase{"TailBelowTheMinimumStopsBeforeIt",
                 8,
                 128,
                 261,
                 0x03,
                 128,
                 -1,
                 8,
                 {{3, 0, 128}, {3, 128, 128}},
                 "SIMFW100"},
        LoopCase{"SaveEndingWithThreeIsActivated",
                 1,
                 128,
                 300,
                 0x0E,
                 128,
                 -1,
                 0,
                 {{0x0E, 0, 128}, {0x0E, 128, 128}, {0x0E, 256, 44}, {0x0F, 0, 0}},
                 "SIMFW200"},
        LoopCase{"DownloadEndingWithThreeIsAnUnexpectedState",
                 1,
                 128,
                 300,
                 0x03,
                 128,
                 3,
                 7,
                 {{3, 0, 128}, {3, 128, 128}, {3, 256, 44}},
                 "SIMFW200"},
        LoopCase{"SegmentAboveTheMaximumIsNotSent", 1, 64, 300, 0x03, 128, -1, 3, {}, "SIMFW100"},
        LoopCase{"SegmentBelowTheMinimumIsNotSent", 8, 128, 300, 0x0E, 4, -1, 3, {}, "SIMFW100"},
        LoopCase{"UnknownSubcommand", 1, 128, 300, 0x05, 128, -1, 1, {}, "SIMFW100"}),
    [](const auto& info) { return std::string(info.param.name); });

// The drive's verdict on a finished image reaches the loop on every ATA route: its registers
// come back through the direct route, ATA PASS-THROUGH(16) and the bridge alike.
struct RouteCase {
  const char* name;
  sim::Transport transport;
  // Passed to SetSatProbe. Only the Sat transport case turns it on.
  bool satProbe;
};

class Routes : public ::testing::TestWithParam<RouteCase> {};

// Each image gets a fresh platform and drive, so one image's revision or log cannot carry over
// into the next.
TEST_P(Routes, GoodErroredAndAbortedImages) {
  const RouteCase& c = GetParam();
  struct Image {
    const char* what;
    int corruptByte;  // -1: none
    int32_t want;
    const char* wantRevision;
  };
  for (const Image& img :
       {Image{"good", -1, 0, "SIMFW200"}, Image{"checksum", 1000, kMicrocodeDriveError, "SIMFW100"},
        Image{"header", 0, kMicrocodeDriveAborted, "SIMFW100"}}) {
    SCOPED_TRACE(img.what);
    sim::SimPlatform platform;
    const sim::DriveProfile p = Drive(c.transport);
    sim::SimDrive& drive = platform.AddDisk(0, p);
    StorageDevice device(platform);
    device.SetSatProbe(c.satProbe);
    ASSERT_TRUE(device.ProbePhysicalDrive(0));
    auto image = sim::BuildMicrocodeImage("SIMFW200", 300);
    // The XOR changes that one byte. Byte 1000 lies inside the first 512-byte block, and byte 0 is
    // the header byte the drive refuses.
    if (img.corruptByte >= 0) image[img.corruptByte] ^= 0x5A;
    const auto identify = sim::BuildIdentify(p);
    EXPECT_EQ(DownloadMicrocode(device, 0x03, 300, 128, image.data(), identify.data(), true),
              img.want);
    EXPECT_EQ(drive.Profile().ataFirmwareRevision, img.wantRevision);
    // A header the drive refuses ends the download at its first segment.
    EXPECT_EQ(drive.MicrocodeLog().size(), img.corruptByte == 0 ? 1u : 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAtaRoute, Routes,
                         ::testing::Values(RouteCase{"Direct", sim::Transport::AtaDirect, false},
                                           RouteCase{"PassThrough16", sim::Transport::Sat, true},
                                           RouteCase{"Bridge", sim::Transport::Bridge, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ the tab's download

class MicrocodeTab : public ::testing::Test {
 protected:
  // Each call builds a new FlashRig and drops the previous one, so a loop that calls Start gets a
  // new drive and a new UI record on every pass.
  void Start(const sim::DriveProfile& p) {
    rig = std::make_unique<FlashRig>(p);
    ASSERT_EQ(rig->state->SelectedDeviceIndex, 0);
  }
  std::string WriteImage(const std::vector<uint8_t>& bytes) {
    const std::string path = rig->home.Path() + "/image.bin";
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before Download reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
  // confirm defaults to false. Only the tests that pass true queue a message answer.
  MicrocodeResult Download(const std::string& path, bool confirm = false) {
    MicrocodeFields f;
    f.filePath = path;
    f.confirm = confirm;
    return MicrocodeDownload(*rig->state, f);
  }
  std::unique_ptr<FlashRig> rig;
};

TEST_F(MicrocodeTab, DownloadChangesTheRevisionTheRescanShows) {
  Start(Drive());
  // The Yes answers the confirmation box that names the file and the drive.
  rig->ui.messageAnswers = {MsgAnswer::Yes};
  const std::string path = WriteImage(sim::BuildMicrocodeImage("SIMFW200", 300));
  const MicrocodeResult r = Download(path, true);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.status, "Complete: image.bin (300 blocks) downloaded to PHYSICALDRIVE0 (0, 0)");
  // The confirmation named the file and the drive; the closing box repeats the status.
  const auto messages = rig->ui.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].text.find(path), std::string::npos);
  EXPECT_NE(messages[0].text.find("PHYSICALDRIVE0 (0, 0)"), std::string::npos);
  EXPECT_EQ(messages[1].text, r.status);
  EXPECT_EQ(messages[1].caption, "");
  // Progress named each segment; the drive got its settling time without the test sleeping.
  const auto statuses = rig->ui.StatusTexts();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Download microcode: segment 3 of 3"),
            statuses.end());
  EXPECT_EQ(rig->platform.SleptMs(), 3000u);

  // The rescan asks the drive again, so the panel shows the revision the drive now reports, not a
  // cached one.
  const RescanResult scan = RescanDevices(*rig->state);
  bool shown = false;
  for (const std::string& line : scan.panel.lines) shown |= line == "Firmware Rev: SIMFW200";
  EXPECT_TRUE(shown);
}

TEST_F(MicrocodeTab, DeclinedConfirmationSendsNothing) {
  Start(Drive());
  rig->ui.messageAnswers = {MsgAnswer::No};
  const MicrocodeResult r = Download(WriteImage(sim::BuildMicrocodeImage("SIMFW200", 8)), true);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(rig->drive->MicrocodeLog().empty());
}

TEST_F(MicrocodeTab, ImagesThatAreNotWholeBlocksAreRefusedBeforeAnyCommand) {
  struct Case {
    size_t bytes;
    const char* wantStatus;
  };
  // The image is cut down from 2 blocks (1024 bytes). 1000 bytes is one block plus 488, and 0
  // bytes leaves it empty.
  for (const Case c : {Case{1000, "is 1000 bytes long, not a whole number of 512-byte blocks"},
                       Case{0, "is empty"}}) {
    SCOPED_TRACE(c.bytes);
    Start(Drive());
    auto image = sim::BuildMicrocodeImage("SIMFW200", 2);
    image.resize(c.bytes);
    const MicrocodeResult r = Download(WriteImage(image), true);
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.status.find(c.wantStatus), std::string::npos) << r.status;
    EXPECT_TRUE(rig->drive->MicrocodeLog().empty());
    EXPECT_TRUE(rig->rec.requests.empty());  // not even the device was opened for it
    // No confirmation was asked for an image that cannot be sent; the refusal is shown.
    ASSERT_EQ(rig->ui.Messages().size(), 1u);
    EXPECT_EQ(rig->ui.Messages()[0].caption, "Error");
  }
}

// With DMA turned off in the profile, a 10-block image goes out as five 2-block segments, and the
// drive logs only those five. With a minimum of 4 blocks, 2-block segments are not allowed, so the
// result is 3, the status is just "3", and nothing is sent.
TEST_F(MicrocodeTab, DmaRefusedFallsBackToTwoBlockPioSegmentsOnlyWhenTheMinimumAllows) {
  {
    sim::DriveProfile p = Drive();
    p.microcodeDma = false;
    Start(p);
    EXPECT_EQ(Download(WriteImage(sim::BuildMicrocodeImage("SIMFW200", 10))).result, 0);
    const auto received = Received(*rig->drive);
    ASSERT_EQ(received.size(), 5u);
    for (size_t i = 0; i < received.size(); ++i) {
      // The offsets step by 2 (0, 2, 4, 6, 8), so the last segment ends at block 10.
      EXPECT_EQ(received[i], (Segment{3, static_cast<uint16_t>(2 * i), 2}));
    }
  }
  {
    sim::DriveProfile p = Drive();
    p.microcodeDma = false;
    p.microcodeMinBlocks = 4;
    Start(p);
    const MicrocodeResult r = Download(WriteImage(sim::BuildMicrocodeImage("SIMFW200", 10)));
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.status, "3");
    EXPECT_TRUE(rig->drive->MicrocodeLog().empty());
    EXPECT_EQ(rig->drive->Profile().ataFirmwareRevision, "SIMFW100");
  }
}

// Only the first 128-block segment reaches the drive and the revision does not change. The
// long-operation begin and end calls each happen once, even though the download is cancelled.
TEST_F(MicrocodeTab, CancelStopsBeforeTheNextSegmentWithoutThePioRetry) {
  Start(Drive());
  rig->ui.stopAtPoll = 1;  // Cancel is seen when the second segment is due
  const MicrocodeResult r = Download(WriteImage(sim::BuildMicrocodeImage("SIMFW200", 300)));
  EXPECT_EQ(r.status, "Download Microcode fail");
  EXPECT_EQ(Received(*rig->drive), (std::vector<Segment>{{3, 0, 128}}));
  EXPECT_EQ(rig->drive->Profile().ataFirmwareRevision, "SIMFW100");
  EXPECT_EQ(rig->ui.Calls(UiCall::BeginLong).size(), 1u);
  EXPECT_EQ(rig->ui.Calls(UiCall::EndLong).size(), 1u);
}

// With microcodeSupported turned off, the tab returns kMicrocodeNotSupported and sends no segment.
TEST_F(MicrocodeTab, ADriveWithoutTheFeatureFails) {
  sim::DriveProfile p = Drive();
  p.microcodeSupported = false;
  Start(p);
  const MicrocodeResult r = Download(WriteImage(sim::BuildMicrocodeImage("SIMFW200", 10)));
  EXPECT_EQ(r.result, kMicrocodeNotSupported);
  EXPECT_EQ(r.status, "Download Microcode fail");
  EXPECT_TRUE(rig->drive->MicrocodeLog().empty());
}

TEST_F(MicrocodeTab, NoFileNameAsksForOne) {
  Start(Drive());
  // An empty path fails with a status and shows no message box.
  EXPECT_EQ(Download("").status, "Please \"Open File\" first!");
  EXPECT_TRUE(rig->ui.Messages().empty());
  // rfind(prefix, 0) == 0 checks that the status starts with the prefix. The rest names the
  // missing file.
  EXPECT_EQ(Download(rig->home.Path() + "/missing.bin").status.rfind("It can't open ", 0), 0u);
}

}  // namespace
}  // namespace talvo::core
