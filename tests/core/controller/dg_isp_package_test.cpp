// Loading diagnostic code packages into the controller, and reading chunk-ECC images from the
// program folder.
#include "core/dgisp/dg_isp_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/util/file_io.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"
#include "sim_rig.h"
#include "support/recording_os_device.h"
#include "support/scripted_ui.h"
#include "temp_folder.h"

namespace talvo::core {
namespace {

using testing::Pattern;
using testing::RecordingOsDevice;
using testing::ScriptedUi;
using testing::TempFolder;

// This names the package subfolder and is also the version the packages are written against.
constexpr char kRevision[] = "QN5870_FW100";

// Creates any missing parent folders and truncates, so a later call replaces the earlier file at
// the same path.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Vendor exchanges seen in the recorded requests, by the sub-opcode of their command block.
int Exchanges(const RecordingOsDevice& rec, uint8_t commandClass, uint8_t subOpcode) {
  // Counts only writes of exactly one 512-byte sector whose first two bytes are the command class
  // and sub-opcode. In these tests 0xF0/0x2A comes before a controller-memory read and 0xF1/0x2B
  // carries a package write.
  int n = 0;
  for (const auto& t : rec.Transfers()) {
    if (t.write && t.count == 1 && t.data.size() == 512 && t.data[0] == commandClass &&
        t.data[1] == subOpcode) {
      ++n;
    }
  }
  return n;
}

class Package : public ::testing::Test {
 protected:
  TempFolder home;
  ScriptedUi ui;
  // Rebuilt by each Start(), in this order.
  std::unique_ptr<sim::SimPlatform> platform;
  std::unique_ptr<RecordingOsDevice> recorder;
  std::unique_ptr<AppState> state;
  // Points into the current platform, so it is valid only until the next Start.
  sim::SimDrive* drive = nullptr;

  const RecordingOsDevice& Rec() const { return *recorder; }

  void Start(uint8_t codeMode, const std::string& revision = kRevision,
             const std::string& folder = {}) {
    state.reset();
    recorder.reset();
    platform = std::make_unique<sim::SimPlatform>();
    recorder = std::make_unique<RecordingOsDevice>(*platform);
    sim::DriveProfile p;
    p.codeMode = codeMode;
    p.firmwareRevision = revision;
    drive = &platform->AddDisk(0, p);
    state = std::make_unique<AppState>(*recorder, ui, folder.empty() ? home.Path() : folder);
    // Packages always go under home, even when the state is given another folder. This lets a test
    // point the state somewhere else while the files exist.
    ASSERT_TRUE(sim::WriteDgIspPackages(home.Path(), kRevision));
    state->aspi.EnumerateDevices();
    ASSERT_TRUE(state->DeviceTable[0].Identify(state->aspi.GetDevice(0)));
    state->DeviceCount = 1;
    // Drops the enumeration and identify traffic so that Exchanges counts only what the call under
    // test sends.
    recorder->Clear();
  }

  std::string PackagePath(const std::string& name) const {
    // The full path is program folder / revision / file name, which is also the path named in
    // "can't open" messages.
    return home.Path() + "/" + kRevision + "/" + name;
  }
};

TEST_F(Package, OtherCodeModesNeedNoPackageAndTouchNoFile) {
  for (uint8_t mode : {kCodeModeRom, kCodeModeMpIsp, kCodeModeRomDebug}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The folder does not exist, so success shows that no file was read for these modes.
    Start(mode, kRevision, "/nonexistent/folder");
    // The stored mode is spoiled to show that the load reads the mode back from the drive and
    // records it, along with CurrentController.
    state->CodeModes[0] = 0xFF;
    EXPECT_TRUE(LoadDgIspPackage(*state, "DgISP_FlashCmd.bin", 0));
    EXPECT_EQ(state->CodeModes[0], mode);
    EXPECT_EQ(state->CurrentController, &state->DeviceTable[0]);
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(Exchanges(Rec(), 0xF0, 0x2A), 0);
    EXPECT_EQ(Exchanges(Rec(), 0xF0, 0x04), 0);
    EXPECT_TRUE(Rec().Writes().empty());
  }
}

TEST_F(Package, WrittenOnceThenOnlyCompared) {
  Start(kCodeModeIsp);
  // Without its package the firmware does not serve the command.
  std::vector<uint8_t> identify(512);
  // Before the package is loaded the drive rejects this command in its data phase.
  EXPECT_EQ(state->DeviceTable[0].ReadIdentify(identify.data()), kResultDataPhaseFailed);
  recorder->Clear();
  EXPECT_TRUE(LoadDgIspPackage(*state, "DgISP_VendorCmd.bin", 0));
  std::vector<uint8_t> memory(3072);
  // The 3072-byte package image lands at controller address 0xF400.
  drive->PeekMemory(0xF400, memory.data(), 3072);
  EXPECT_EQ(memory, sim::DgIspPackageImage("DgISP_VendorCmd.bin", kRevision));
  EXPECT_EQ(Exchanges(Rec(), 0xF1, 0x2B), 1);

  // The package is in place: one 6-sector memory read, no write.
  recorder->Clear();
  EXPECT_TRUE(LoadDgIspPackage(*state, "DgISP_VendorCmd.bin", 0));
  EXPECT_EQ(Exchanges(Rec(), 0xF0, 0x2A), 1);
  EXPECT_EQ(Exchanges(Rec(), 0xF1, 0x2B), 0);
  const auto t = Rec().Transfers();
  // 3072 bytes = 6 sectors: the second load reads the resident package back and compares it
  // instead of writing.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](auto& x) { return !x.write && x.count == 6; }), 1);
  EXPECT_TRUE(ui.Messages().empty());

  // With the package loaded, the command it serves now works.
  EXPECT_EQ(state->DeviceTable[0].ReadIdentify(identify.data()), kResultOk);
}

TEST_F(Package, VersionDifferingInAnyByteIsRefused) {
  Start(kCodeModeIsp);
  const auto good = sim::DgIspPackageFile("DgISP_FlashCmd.bin", kRevision);
  // The file is the 3072-byte image followed by a 16-byte version, 3088 bytes in all.
  ASSERT_GE(good.size(), 3088u);
  // Bytes 12..15 of the version are the revision's trailing NULs.
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    auto bad = good;
    // Flips one bit in each version byte in turn, so all 16 bytes, the trailing NULs included,
    // take part in the comparison.
    bad[3072 + i] ^= 0x01;
    // Overwrites the good package that Start wrote at the same path.
    WriteFile(PackagePath("DgISP_FlashCmd.bin"), bad);
    ui.calls.clear();
    recorder->Clear();
    EXPECT_FALSE(LoadDgIspPackage(*state, "DgISP_FlashCmd.bin", 0));
    const auto messages = ui.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "DgISP_FlashCmd.bin no match ISP version");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Error);
    // The version is checked before any exchange with the drive.
    EXPECT_EQ(Exchanges(Rec(), 0xF0, 0x2A), 0);
    EXPECT_EQ(Exchanges(Rec(), 0xF1, 0x2B), 0);
  }
}

TEST_F(Package, MissingFileIsNamedInTheMessage) {
  Start(kCodeModeIsp);
  EXPECT_FALSE(LoadDgIspPackage(*state, "DgISP_Nothing.bin", 0));
  const auto messages = ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "It can't open " + PackagePath("DgISP_Nothing.bin"));
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(Exchanges(Rec(), 0xF0, 0x2A), 0);
  EXPECT_EQ(Exchanges(Rec(), 0xF1, 0x2B), 0);
}

TEST_F(Package, RevisionThatClimbsOutOfTheProgramFolderIsRefused) {
  // A drive reporting "../escape" must not make the tool load a file from beside its folder.
  const std::string folder = home.Path() + "/program";
  // The state's folder is home/program, and the drive reports "../escape" as its revision.
  Start(kCodeModeIsp, "../escape", folder);
  // A package that would match, placed where the climbing path leads.
  WriteFile(home.Path() + "/escape/DgISP_FlashCmd.bin",
            sim::DgIspPackageFile("DgISP_FlashCmd.bin", "../escape"));
  // Creating the program folder lets program/../escape resolve to the planted file, so the refusal
  // must come from the loader and not from a missing directory.
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(LoadDgIspPackage(*state, "DgISP_FlashCmd.bin", 0));
  const auto messages = ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "It can't open " + folder + "/../escape/DgISP_FlashCmd.bin");
  // The message names the unresolved path, and nothing is written to the drive.
  EXPECT_EQ(Exchanges(Rec(), 0xF1, 0x2B), 0);
}

TEST_F(Package, FirmwareInfoFailureReturnsFalseSilently) {
  Start(kCodeModeIsp);
  // GetCodeMode takes transfers 0..4; ReadFwInfo's dummy read is 5, its key read 1 is 7.
  drive->ArmTransferFault(7);
  // A transfer failure while reading firmware info makes the load fail without any message box.
  EXPECT_FALSE(LoadDgIspPackage(*state, "DgISP_FlashCmd.bin", 0));
  EXPECT_TRUE(ui.Messages().empty());
}

// ---------------------------------------------------------------- images for chunk ECC

class Image : public ::testing::Test {
 protected:
  TempFolder home;
  sim::SimPlatform platform;
  ScriptedUi ui;
  std::unique_ptr<AppState> state;
  // Filled with 0xA5 so tests can see whether a refused load touched the buffer.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0xA5);
  // Output parameter that receives the controller address the image loads at.
  uint32_t address = 0;

  void SetUp() override {
    state = std::make_unique<AppState>(platform, ui, home.Path());
    state->SelectedDeviceIndex = 0;
    // 16 bytes of revision: the image folder takes the first 12.
    std::memcpy(state->FwInfoTables[0].data() + 512, "QN5870_FW100ABCD", 16);
    SetIdentifyRevision("SIMFW100");
  }
  // Writes 8 characters into identify bytes 46..53 (words 23..26) with each pair swapped, as ATA
  // strings are stored.
  void SetIdentifyRevision(const char* r8) {
    for (int i = 0; i < 8; i += 2) {
      state->IdentifyTables[0][46 + i] = static_cast<uint8_t>(r8[i + 1]);
      state->IdentifyTables[0][46 + i + 1] = static_cast<uint8_t>(r8[i]);
    }
  }
  // "SNDK" at byte 416 of the firmware-info table selects the OEM folder rules tested below.
  void SetSandisk() { std::memcpy(state->FwInfoTables[0].data() + 416, "SNDK", 4); }
  // An image whose version (32 bytes before its end) matches the firmware.
  std::vector<uint8_t> ImageOf(size_t length, uint32_t seed) const {
    auto image = Pattern(seed, length);
    // The version is the 16 revision bytes, placed 32 bytes before the image end.
    std::memcpy(image.data() + length - 32, state->FwInfoTables[0].data() + 512, 16);
    return image;
  }
  std::string Folder() const { return home.Path() + "/QN5870_FW100"; }
  std::string LastMessage() const {
    auto m = ui.Messages();
    // Returns an empty string when no message was shown, so the comparisons fail cleanly instead
    // of indexing an empty list.
    return m.empty() ? std::string() : m.back().text;
  }
};

TEST_F(Image, PlainImageLoadsWholeAtE400) {
  const auto image = ImageOf(2048, 1);
  WriteFile(Folder() + "/DgISP_ReadChunkEcc.bin", image);
  ASSERT_TRUE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  // A file without a header loads at 0xE400, and the whole file is the image.
  EXPECT_EQ(address, 0xE400u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(Image, HeaderGivesTheLoadAddressAndTheImageAfter1024Bytes) {
  auto body = ImageOf(3072, 2);
  std::vector<uint8_t> file(1024, 0);
  // The header is "DGISPHEADER" at byte 0 with a little-endian load address at byte 16. The image
  // starts at byte 1024.
  std::memcpy(file.data(), "DGISPHEADER", 11);
  const uint8_t le[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(file.data() + 16, le, 4);
  file.insert(file.end(), body.begin(), body.end());
  WriteFile(Folder() + "/DgISP_ReadBadInfo.bin", file);
  ASSERT_TRUE(LoadDgIspImage(*state, "DgISP_ReadBadInfo.bin", buffer.data(), 3072, address));
  // Bytes 78 56 34 12 read little-endian give 0x12345678.
  EXPECT_EQ(address, 0x12345678u);
  // The version check applies to the body after the header, since the body is the image built by
  // ImageOf.
  EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.begin()));
}

TEST_F(Image, ImageLargerThanTheBufferIsRefusedWithoutWritingIt) {
  // 3584 bytes against a 3072-byte buffer.
  WriteFile(Folder() + "/DgISP_ReadChunkEcc.bin", ImageOf(3072 + 512, 3));
  EXPECT_FALSE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  EXPECT_NE(LastMessage().find("DgISP_ReadChunkEcc.bin is too large"), std::string::npos);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
}

// A file far larger than any image (here sparse, so the test costs no disk) is refused by its
// size before it is read into memory, the message naming the file.
TEST_F(Image, FileFarLargerThanAnyImageIsRefusedUnread) {
  const std::string path = Folder() + "/DgISP_ReadChunkEcc.bin";
  WriteFile(path, ImageOf(2048, 5));
  // The file is extended past the record size limit, and the check uses that size.
  std::filesystem::resize_file(path, kMaxRecordFileSize + 1);
  EXPECT_FALSE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  EXPECT_EQ(LastMessage(),
            path + " is larger than " + std::to_string(kMaxRecordFileSize) + " bytes");
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
}

TEST_F(Image, VersionMismatchOrNoRoomForAVersionIsRefused) {
  auto image = ImageOf(2048, 4);
  // Byte 15 is the last version byte, which ImageOf takes from the 16-byte revision.
  image[2048 - 32 + 15] ^= 0x01;
  WriteFile(Folder() + "/DgISP_ReadChunkEcc.bin", image);
  EXPECT_FALSE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  EXPECT_EQ(LastMessage(), "DgISP_ReadChunkEcc.bin no match ISP version");
  // 20 bytes is less than the 32 needed to hold a version, and this is reported as a version
  // mismatch.
  WriteFile(Folder() + "/DgISP_ReadChunkEcc.bin", std::vector<uint8_t>(20, 0));
  EXPECT_FALSE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  EXPECT_EQ(LastMessage(), "DgISP_ReadChunkEcc.bin no match ISP version");
  EXPECT_EQ(ui.Messages().back().caption, "Error");
  // An empty file (found by fuzzing: nothing to copy from a null buffer) is refused the same way.
  WriteFile(Folder() + "/DgISP_ReadChunkEcc.bin", {});
  EXPECT_FALSE(LoadDgIspImage(*state, "DgISP_ReadChunkEcc.bin", buffer.data(), 3072, address));
  EXPECT_EQ(LastMessage(), "DgISP_ReadChunkEcc.bin no match ISP version");
}

TEST_F(Image, FolderChosenByOemFamily) {
  const auto image = ImageOf(1024, 5);
  const std::string name = "DgISP_ReadChunkEcc.bin";
  WriteFile(Folder() + "/" + name, image);
  // Copies in the plain, family and OEM folders let each case show which folder was chosen.
  WriteFile(Folder() + "/PQR/" + name, image);
  WriteFile(Folder() + "/OEM_A/" + name, image);
  WriteFile(home.Path() + "/OEMMapping.ini", [] {
    // CRLF line ends and spaces around "=" appear in one entry and not the other, so both forms
    // are read.
    std::string text = "[Z67]\r\nOEM_FWVer = OEM_A\r\n[Z89]\r\nOEM_FWVer=../QN5870_FW100\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  const struct {
    bool sandisk;
    const char* revision;
    bool ok;
    std::string message;  // when refused
  } cases[] = {
      {false, "Z1234567", true, ""},  // not SanDisk: the revision folder itself
      {true, "PQR45678", true, ""},   // SanDisk "P": a folder per three-letter family
      {true, "Z1234567", true, ""},   // SanDisk "Z": the folder OEMMapping.ini names
      {true, "Z12345XY", false, "It can't open " + home.Path() + "/"},  // no section
      {true, "Z1234589", false,
       "It can't open " + Folder() + "/../QN5870_FW100/" + name},  // a path is no folder name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    // Clearing the table drops the SNDK marker left by a previous case before the revision is
    // restored.
    state->FwInfoTables[0].fill(0);
    std::memcpy(state->FwInfoTables[0].data() + 512, "QN5870_FW100ABCD", 16);
    if (c.sandisk) SetSandisk();
    SetIdentifyRevision(c.revision);
    EXPECT_EQ(LoadDgIspImage(*state, name, buffer.data(), 3072, address), c.ok);
    if (!c.ok) {
      EXPECT_EQ(LastMessage(), c.message);
    }
  }
}

}  // namespace
}  // namespace talvo::core
