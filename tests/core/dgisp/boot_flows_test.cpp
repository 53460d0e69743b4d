// The recovery flows against the simulated controller: what the drive runs afterwards, what it
// received (LoadCode commands, RAM contents) and what the person was told.
#include "core/dgisp/boot_flows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "boot_rig.h"
#include "sim/firmware_records.h"
#include "sim/nand/sim_nand.h"
#include "support/file_size_limit.h"

namespace talvo::core {
namespace {

using testing::BootRig;
using testing::DriveIn;
using testing::RecordingBootView;
using testing::UiCall;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The block-state map the firmware should get, from the tags the drive's flash holds: two bits
// per block, 1 for tag 0x3A0A, 2 for 0x73E2, 0 otherwise.
std::vector<uint8_t> ExpectedStateMap(sim::SimDrive& drive, int first, int last) {
  std::vector<uint32_t> words(256, 0);
  std::vector<uint8_t> page(1024);
  for (int b = first; b <= last && b < 4096; ++b) {
    drive.Nand().Read(static_cast<uint16_t>(b), 0, 0, 0xB5, 2, page.data());
    const uint16_t tag = static_cast<uint16_t>(page[549] | (page[550] << 8));
    const uint32_t state = tag == 0x3A0A ? 1 : tag == 0x73E2 ? 2 : 0;
    words[b / 16] |= state << ((b % 16) * 2);
  }
  std::vector<uint8_t> bytes(1024);
  std::memcpy(bytes.data(), words.data(), bytes.size());  // little-endian words
  return bytes;
}

TEST(RomDebugChain, IspDriveEndsInRomDebugCodeWithItsStateRebuilt) {
  // A used drive: host data in its SLC cache, which lies past the system area the chain reads.
  sim::DriveProfile used = DriveIn(kCodeModeIsp);
  used.preloadedSectors = 1100;
  BootRig rig(used);
  RecordingBootView view(*rig.state);
  rig.ui.openFileAnswers.push_back(rig.RomDebugImage());  // not Auto Load: the image is chosen

  ASSERT_TRUE(RomDebugClick(*rig.state, view, false));

  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeRomDebug);
  EXPECT_EQ(rig.state->CodeModes[0], kCodeModeRomDebug);
  EXPECT_EQ(rig.MessageTexts(),
            (std::vector<std::string>{"Start to select ROMDebug file!", "Load ROM debug finish!"}));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"DeviceListChange", "ShowFirstPage",
                                                  "RefreshDeviceInfo", "ReadData"}));
  EXPECT_TRUE(Has(view.panel.lines, "ROM Debug Code Mode"));
  EXPECT_FALSE(view.panel.romCodeMode);
  // The pages of ROM-debug code (with every page enabled, and RS232 always).
  std::array<int32_t, kTabEnabledSlots> all{};
  all.fill(1);
  const auto visible =
      PageVisibilityForDevice(all, rig.state->CodeModes[0], rig.state->FlashIdTables[0].data());
  std::vector<int> shown;
  for (int i = 0; i < kTabPageCount; ++i) {
    if (visible[i]) shown.push_back(i);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 3, 4, 7, 8, 9, 10, 15, 16, 17, 19, 20, 22, 24}));

  // The parameter block: the drive's table and the seed table at 1360.
  const auto block = rig.Memory(kParameterBlockAddress, kParameterBlockBytes);
  EXPECT_EQ(0, std::memcmp(block.data(), "QN5870PARA", 10));
  EXPECT_EQ(0, std::memcmp(block.data() + 1360, "SEEDTAB", 7));

  const uint8_t* card = rig.state->FwInfoTables[0].data();
  const int first = card[0x30] | (card[0x31] << 8), last = card[0xB8] | (card[0xB9] << 8);
  EXPECT_EQ(rig.Memory(sim::kBlockStateMapAddress, 1024),
            ExpectedStateMap(*rig.drive, first, last));
  // ROM-debug code keeps no class map of its own: reading the map back gives what was written.
  std::vector<uint8_t> readBack(1024);
  ASSERT_EQ(rig.state->DeviceTable[0].ReadMemory(sim::kBlockStateMapAddress, 2, readBack.data()),
            0);
  EXPECT_EQ(readBack, ExpectedStateMap(*rig.drive, first, last));

  // The library rebuilt the system index through the tool's handle: one entry per block.
  const auto index = rig.Memory(sim::kSystemIndexAddress, 16);
  EXPECT_EQ(0, std::memcmp(index.data(), "SYSINDEX", 8));
  EXPECT_EQ(index[8], last - first + 1);
  EXPECT_EQ(rig.platform.OpenHandleCount(), 0);

  // The cache: the block reporting sequence 0 after the highest one; two pages on all 16
  // positions (2 CEs, 4 channels, 2 planes, 16 KiB each), page by page, CE, channel, plane.
  const auto fileSize = std::filesystem::file_size(rig.home.Path() + "/TempCacheInfo.bin");
  EXPECT_EQ(fileSize, 2u * 16 * 16384);
  std::vector<uint8_t> tail;
  std::vector<uint8_t> page(33 * 512);
  for (int c = 2; c <= 3; ++c) {
    for (int n = 0; n <= 1; ++n) {
      rig.drive->Nand().Read(sim::CacheBlock(rig.drive->Profile()), 1,
                             static_cast<uint16_t>((n << 8) | (1 << 4) | c), 0x15, 33, page.data());
      tail.insert(tail.end(), page.begin(), page.begin() + 32 * 512);
    }
  }
  EXPECT_EQ(rig.Memory(kCacheInfoAddress, kCacheInfoBytes), tail);
  EXPECT_TRUE(Has(rig.ui.StatusTexts(), "Complete"));
  // One busy state over the whole chain.
  EXPECT_EQ(rig.ui.Calls(UiCall::BeginLong).size(), 1u);
  EXPECT_EQ(rig.ui.Calls(UiCall::EndLong).size(), 1u);
}

TEST(RomDebugChain, AutoLoadTakesEverythingFromTheMpToolPackage) {
  BootRig rig(DriveIn(kCodeModeRom));
  // Nothing in the program folder is used: remove the tables, the image and the library there.
  std::filesystem::remove_all(rig.home.Path() + "/DataBase");
  std::filesystem::remove_all(rig.home.Path() + "/Firmware");
  std::filesystem::remove(rig.home.Path() + "/libSWPtest.so");
  rig.ui.folderAnswers.push_back(rig.MpToolFolder());
  RecordingBootView view(*rig.state);

  ASSERT_TRUE(RomDebugClick(*rig.state, view, true));
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeRomDebug);
  ASSERT_EQ(rig.ui.Calls(UiCall::Folder).size(), 1u);
  EXPECT_EQ(rig.ui.Calls(UiCall::Folder)[0].caption, "Please select MP tool package folder.....");
  EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"Load ROM debug finish!"});
  EXPECT_EQ(rig.ui.unscriptedPrompts, 0);
}

TEST(RomDebugChain, AutoLoadWithTheFolderDialogCancelledAsksForEachFile) {
  BootRig rig(DriveIn(kCodeModeRom));
  rig.ui.folderAnswers.push_back(std::nullopt);
  rig.ui.openFileAnswers.push_back(rig.MpToolFolder() + "/Linux File/ParamTable.bin");
  rig.ui.openFileAnswers.push_back(rig.MpToolFolder() + "/Linux File/SeedTable.bin");
  rig.ui.openFileAnswers.push_back(std::nullopt);
  RecordingBootView view(*rig.state);

  EXPECT_FALSE(RomDebugClick(*rig.state, view, true));
  EXPECT_EQ(rig.MessageTexts(),
            (std::vector<std::string>{"Start to select Parameter file!",
                                      "Start to select Seed Table file!",
                                      "Start to select ROMDebug file!",
                                      "It can't open ROMDebug file", "Load ROM debug fail!"}));
  const auto messages = rig.ui.Messages();
  EXPECT_EQ(messages[0].caption, "Message....");
  EXPECT_EQ(messages[0].icon, MsgIcon::Question);
  EXPECT_EQ(messages[3].caption, "Error");
  EXPECT_EQ(messages[4].caption, "Message");
  EXPECT_TRUE(view.calls.empty());
  EXPECT_TRUE(rig.drive->LoadCodeLog().empty());
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeRom);
}

TEST(RomDebugChain, ParameterFilesThatAreNoParameterTableAreRefused) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong magic",
       [] {
         std::vector<uint8_t> b(1024, 0);
         std::memcpy(b.data(), "QN5870PARX", 10);
         return b;
       }()},
      {"too short", std::vector<uint8_t>{'Q', 'N', '5', '8', '7', '0', 'P', 'A', 'R', 'A'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootRig rig(DriveIn(kCodeModeIsp));
    const std::string bad = rig.home.Path() + "/bad.bin";
    WriteFileBytes(bad, c.bytes);
    RomDebugSource files;
    files.parameterFile = bad;
    files.imageFile = rig.RomDebugImage();
    EXPECT_FALSE(LoadRomDebug(*rig.state, files));
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"It can't open Parameter file"});
    // Refused before anything reached the controller: still in its firmware.
    EXPECT_EQ(rig.drive->CodeMode(), kCodeModeIsp);
    EXPECT_TRUE(rig.drive->LoadCodeLog().empty());
  }
}

TEST(RomDebugChain, MissingParameterTableIsAskedForAndRefusedWhenNoneIsChosen) {
  BootRig rig(DriveIn(kCodeModeRom), false);
  rig.ui.openFileAnswers.push_back(std::nullopt);
  EXPECT_FALSE(LoadRomDebug(*rig.state, {}));
  EXPECT_EQ(rig.MessageTexts(), (std::vector<std::string>{"Start to select Parameter file!",
                                                          "It can't open Parameter file"}));
  ASSERT_EQ(rig.ui.Calls(UiCall::OpenFile).size(), 1u);
  EXPECT_EQ(rig.ui.Calls(UiCall::OpenFile)[0].text, "bin|*.bin|*.*|*.*");
}

TEST(Loaders, ALoaderAlreadyRunningIsKeptWithoutReadingAnyFile) {
  for (const uint8_t mode : {kCodeModeMpIsp, kCodeModeRomDebug}) {
    SCOPED_TRACE(mode);
    BootRig rig(DriveIn(mode), false);  // no image or table anywhere
    EXPECT_TRUE(LoadMpIsp(*rig.state));
    EXPECT_TRUE(LoadRomDebug(*rig.state, {}));
    EXPECT_TRUE(rig.ui.calls.empty());
    EXPECT_TRUE(rig.drive->LoadCodeLog().empty());
    EXPECT_EQ(rig.drive->CodeMode(), mode);
  }
}

TEST(Loaders, MpIspFromRomCodeStartsTheLoader) {
  BootRig rig(DriveIn(kCodeModeRom));
  RecordingBootView view(*rig.state);
  ASSERT_TRUE(MpIspClick(*rig.state, view, rig.MpIspImage()));
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeMpIsp);
  EXPECT_TRUE(Has(view.panel.lines, "MPISP Code Mode"));
  EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"Load MPISP finish!"});
  EXPECT_EQ(rig.ui.Messages()[0].caption, "Message");
  EXPECT_EQ(view.calls.size(), 4u);
}

TEST(Loaders, MpIspFromIspResetsIntoRomCodeFirst) {
  BootRig rig(DriveIn(kCodeModeIsp));
  RecordingBootView view(*rig.state);
  ASSERT_TRUE(MpIspClick(*rig.state, view, rig.MpIspImage()));
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeMpIsp);
  EXPECT_EQ(rig.platform.SleptMs(), 3u);
}

TEST(Loaders, ImagesMoveInPiecesOf64KiB) {
  const struct {
    size_t bytes;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // address, sectors
  } cases[] = {
      {65536, {{0x20000, 128}}},
      {65537, {{0x20000, 128}, {0x30000, 1}}},
      {1000, {{0x20000, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    BootRig rig(DriveIn(kCodeModeRom));
    const std::string image = rig.home.Path() + "/image.bin";
    WriteFileBytes(image, sim::LoaderImageFile(sim::LoaderKind::MpIsp, 0x20000, c.bytes));
    ASSERT_TRUE(LoadMpIsp(*rig.state, image));
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& r : rig.drive->LoadCodeLog()) got.push_back({r.address, r.sectors});
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(rig.drive->CodeMode(), kCodeModeMpIsp);  // every byte arrived where it belongs
  }
}

TEST(Loaders, AnImageTheRomRejectsLeavesRomCodeWithTheJumpMessage) {
  BootRig rig(DriveIn(kCodeModeRom));
  auto file = sim::LoaderImageFile(sim::LoaderKind::MpIsp, 0x20000, 4096);
  file[1024 + 2000] ^= 0xFF;  // one damaged code byte
  const std::string image = rig.home.Path() + "/damaged.bin";
  WriteFileBytes(image, file);
  EXPECT_FALSE(LoadMpIsp(*rig.state, image));
  EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"Jump MPISP Fail!"});
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeRom);
}

TEST(SystemIndex, TheLibraryIsLoadedFromTheProgramFolderOnlyNeverFromTheCurrentOne) {
  BootRig rig(DriveIn(kCodeModeRomDebug));
  std::filesystem::remove(rig.home.Path() + "/libSWPtest.so");
  // A library planted in the current folder, as beside a drive's files, and a relative package
  // folder pointing there.
  testing::BootFolder here;
  std::filesystem::create_directories(here.Path() + "/Dll");
  std::filesystem::copy_file(testing::BuiltLibrary(), here.Path() + "/libSWPtest.so");
  std::filesystem::copy_file(testing::BuiltLibrary(), here.Path() + "/Dll/libSWPtest.so");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(here.Path());
  RomDebugSource relative;
  relative.autoLoad = true;
  relative.mpToolFolder = ".";
  const bool plain = RebuildSystemIndex(*rig.state, {});
  const bool fromRelative = RebuildSystemIndex(*rig.state, relative);
  std::filesystem::current_path(before);

  EXPECT_FALSE(plain);
  EXPECT_FALSE(fromRelative);
  ASSERT_EQ(rig.ui.Messages().size(), 2u);
  EXPECT_EQ(rig.ui.Messages()[0].text, "Load SWPtest.dll Fail...");
  EXPECT_EQ(rig.ui.Messages()[0].caption, "");
  EXPECT_EQ(rig.ui.Messages()[0].icon, MsgIcon::None);
  EXPECT_NE(0, std::memcmp(rig.Memory(sim::kSystemIndexAddress, 8).data(), "SYSINDEX", 8));

  // The same library in the program folder runs.
  std::filesystem::copy_file(testing::BuiltLibrary(), rig.home.Path() + "/libSWPtest.so");
  EXPECT_TRUE(RebuildSystemIndex(*rig.state, {}));
  EXPECT_EQ(0, std::memcmp(rig.Memory(sim::kSystemIndexAddress, 8).data(), "SYSINDEX", 8));
}

TEST(SystemIndex, StepsAfterTheLoadNeedRomDebugCode) {
  BootRig rig(DriveIn(kCodeModeRom));
  EXPECT_FALSE(BuildBlockStateMap(*rig.state));
  EXPECT_FALSE(RebuildSystemIndex(*rig.state, {}));
  EXPECT_FALSE(LoadCacheInfo(*rig.state));
  EXPECT_TRUE(rig.ui.calls.empty());
}

TEST(BlockStateMap, ASystemAreaPastBlock4095IsScannedUpTo4095Only) {
  sim::DriveProfile p = DriveIn(kCodeModeRomDebug);
  p.capacitySectors = 1000215216;  // about 5400 blocks
  p.systemAreaLastBlock = 4100;
  BootRig rig(p, false);
  const uint64_t readsBefore = rig.drive->Nand().ReadCount();
  ASSERT_TRUE(BuildBlockStateMap(*rig.state));
  EXPECT_EQ(rig.drive->Nand().ReadCount() - readsBefore, 4096u - 0x10);
  const auto map = rig.Memory(sim::kBlockStateMapAddress, 1024 + 512);
  EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.begin() + 1024),
            ExpectedStateMap(*rig.drive, 0x10, 4095));
  // Block 4095 (first + 4079, tag rule 4079 % 4 = 3) is untagged, 4094 carries state 0x7717 ->
  // 0, 4093 state 2, 4092 state 1: the last word holds them at bits 24..31.
  EXPECT_EQ(map[1023], 0x00 | (0u << 6) | (0u << 4) | (2u << 2) | 1u);
  // Nothing after the map's 1024 bytes.
  EXPECT_EQ(std::vector<uint8_t>(map.begin() + 1024, map.end()), std::vector<uint8_t>(512, 0));
}

// A reply without the "Variable" tag is no variable table: its address is not trusted, no block
// is read and no map is written, and the chain stops there with its failure message.
TEST(BlockStateMap, AVariableTableWithoutItsTagWritesNoMap) {
  BootRig rig(DriveIn(kCodeModeRomDebug), false);
  rig.drive->MutableFaults().untaggedVariableTable = true;
  const uint64_t readsBefore = rig.drive->Nand().ReadCount();
  EXPECT_FALSE(BuildBlockStateMap(*rig.state));
  EXPECT_EQ(rig.drive->Nand().ReadCount(), readsBefore);
  EXPECT_EQ(rig.Memory(sim::kBlockStateMapAddress, 1024), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(rig.Memory(0xDEAD0000, 1024), std::vector<uint8_t>(1024, 0));
}

TEST(RomDebugChain, AnUntaggedVariableTableEndsTheChainBeforeTheSystemIndex) {
  BootRig rig(DriveIn(kCodeModeIsp));
  rig.drive->MutableFaults().untaggedVariableTable = true;
  RecordingBootView view(*rig.state);
  rig.ui.openFileAnswers.push_back(rig.RomDebugImage());
  EXPECT_FALSE(RomDebugClick(*rig.state, view, false));
  EXPECT_EQ(rig.MessageTexts(),
            (std::vector<std::string>{"Start to select ROMDebug file!", "Load ROM debug fail!"}));
  EXPECT_TRUE(view.calls.empty());
  const auto index = rig.Memory(sim::kSystemIndexAddress, 8);
  EXPECT_NE(0, std::memcmp(index.data(), "SYSINDEX", 8));
  EXPECT_FALSE(std::filesystem::exists(rig.home.Path() + "/TempCacheInfo.bin"));
}

TEST(CacheInfo, AFileThatCannotBeWrittenOrACancelIsNoCacheInformation) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "disk full");
    BootRig rig(DriveIn(kCodeModeRomDebug), false);
    bool ok;
    if (cancel) {
      rig.ui.stopAtPoll = 10;  // after 160 KiB: enough, but not all
      ok = LoadCacheInfo(*rig.state);
    } else {
      test::ScopedFileSizeLimit limit(100000);
      ok = LoadCacheInfo(*rig.state);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig.ui.status, "Read Cache fail");
    EXPECT_EQ(rig.Memory(kCacheInfoAddress, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(rig.ui.Calls(UiCall::EndLong).size(), 1u);
  }
}

TEST(ResetCpu, ForceIsAskedOnlyInIspModeAndDecidesTheCodeAfterwards) {
  const struct {
    uint8_t mode;
    std::optional<MsgAnswer> answer;  // nullopt: no question expected
    uint8_t after;
  } cases[] = {
      {kCodeModeIsp, MsgAnswer::Yes, kCodeModeRom},
      {kCodeModeIsp, MsgAnswer::No, kCodeModeIsp},
      {kCodeModeMpIsp, std::nullopt, kCodeModeIsp},
      {kCodeModeRom, std::nullopt, kCodeModeRom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << (c.answer ? " answered" : ""));
    BootRig rig(DriveIn(c.mode), false);
    if (c.answer) rig.ui.messageAnswers.push_back(*c.answer);
    RecordingBootView view(*rig.state);
    EXPECT_TRUE(ResetCpuClick(*rig.state, view));
    EXPECT_EQ(rig.drive->CodeMode(), c.after);
    EXPECT_EQ(rig.state->CodeModes[0], c.after);
    // Besides the panel's own warning for a drive in ROM code.
    std::vector<testing::UiCall> messages;
    for (const auto& m : rig.ui.Messages()) {
      if (m.text != "ROM Code Mode Device!") messages.push_back(m);
    }
    ASSERT_EQ(messages.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(messages[0].text, "Force ROM code mode?");
      EXPECT_EQ(messages[0].caption, "Check....");
      EXPECT_EQ(messages[0].buttons, MsgButtons::YesNo);
    }
    EXPECT_FALSE(Has(rig.ui.StatusTexts(), "Force ROM Mode Fail..."));
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"ReadData", "RefreshDeviceInfo", "DeviceListChange"}));
    EXPECT_EQ(view.panel.romCodeMode, c.after == kCodeModeRom);
  }
}

TEST(ResetCpu, AResetTheDriveRefusesIsReported) {
  BootRig rig(DriveIn(kCodeModeMpIsp), false);
  rig.drive->MutableFaults().refuseCommandAt55AA = true;
  RecordingBootView view(*rig.state);
  EXPECT_FALSE(ResetCpuClick(*rig.state, view));
  EXPECT_EQ(rig.ui.StatusTexts(), std::vector<std::string>{"Reset CPU Fail..."});
  EXPECT_TRUE(view.calls.empty());
  EXPECT_EQ(rig.ui.Calls(UiCall::ClearTimer).size(), 1u);
}

// The drive takes the reset but comes back in its own firmware although ROM code was forced:
// the reset itself worked (the entry is refreshed), the forced mode did not.
TEST(ResetCpu, AForcedResetTheDriveIgnoresIsReported) {
  BootRig rig(DriveIn(kCodeModeIsp), false);
  rig.drive->MutableFaults().ignoreForcedReset = true;
  rig.ui.messageAnswers.push_back(MsgAnswer::Yes);
  RecordingBootView view(*rig.state);
  EXPECT_FALSE(ResetCpuClick(*rig.state, view));
  EXPECT_EQ(rig.drive->CodeMode(), kCodeModeIsp);
  EXPECT_EQ(rig.state->CodeModes[0], kCodeModeIsp);
  EXPECT_TRUE(Has(rig.ui.StatusTexts(), "Force ROM Mode Fail..."));
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"ReadData", "RefreshDeviceInfo", "DeviceListChange"}));
}

}  // namespace
}  // namespace talvo::core
