// The device information panel, the flash population maps and the flash map of the flash-ID
// model, computed from the per-entry tables.
#include "core/shell/device_panel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/controller/qn4610rb.h"
#include "fake_vendor_disk.h"
#include "support/scripted_ui.h"

namespace talvo::core {
namespace {

using testing::FakeVendorDisk;
using testing::ScriptedUi;
using testing::UiCall;

// ATA string order: each word's two bytes swapped.
void PutAtaString(uint8_t* identify, int firstWord, int words, const std::string& text) {
  // Pads the text with spaces to words*2 bytes, or cuts it to that length, then stores each pair
  // with its bytes swapped, so "SI" becomes 'I' at byte firstWord*2 and 'S' at the byte after it.
  std::string padded = text;
  padded.resize(static_cast<size_t>(words) * 2, ' ');
  for (int i = 0; i < words; ++i) {
    identify[(firstWord + i) * 2] = static_cast<uint8_t>(padded[2 * i + 1]);
    identify[(firstWord + i) * 2 + 1] = static_cast<uint8_t>(padded[2 * i]);
  }
}

// Writes the low byte first. For example, v = 0x0FFFFFFF with bytes = 4 gives FF FF FF 0F.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Entries start 48 bytes into the block, at 32 bytes per CE and 8 bytes per channel. CE 3 /
// channel 1 is at 48 + 96 + 8 = 152, and the 8 x 4 entries fill bytes 48..303.
uint8_t* FlashIdEntry(uint8_t* block, int ce, int channel) {
  return block + 48 + ce * 32 + channel * 8;
}

class DevicePanel : public ::testing::Test {
 protected:
  FakeVendorDisk disk;
  ScriptedUi ui;
  // AppState is built from disk and ui, so it must be declared after them: members are constructed
  // in declaration order.
  AppState state{disk, ui, "/nonexistent"};

  void SetUp() override {
    // A real enumeration and identify over the fake disk gives the device entry its controller.
    // The rest of SetUp then fills the per-entry tables that the panel reads.
    state.aspi.EnumerateDevices();
    ASSERT_EQ(state.aspi.GetDeviceCount(), 1);
    ASSERT_TRUE(state.DeviceTable[0].Identify(state.aspi.GetDevice(0)));
    state.DeviceCount = 1;
    state.SelectedDeviceIndex = 0;
    state.CodeModes[0] = kCodeModeIsp;
    // The firmware revision is read from byte 512 of the firmware-info table and printed as
    // "Internel FW revision".
    std::memcpy(state.FwInfoTables[0].data() + 512, "QN5870_FW100", 12);
    uint8_t* id = state.IdentifyTables[0].data();
    PutAtaString(id, 10, 10, "SIM0000001");
    PutAtaString(id, 23, 4, "SIMFW100");
    PutAtaString(id, 27, 20, "TALVO SIM SSD 256GB");
    // Word 83 bit 10 is the ATA flag for 48-bit addressing. With it set, capacity comes from words
    // 100..103: 500118192 sectors >> 11 = 244198 MB, as the expected line shows.
    PutLe(id + 83 * 2, 1u << 10, 2);
    PutLe(id + 100 * 2, 500118192, 8);
    // Words 60..61 give the 28-bit sector count, which is used only when the 48-bit flag is clear.
    PutLe(id + 60 * 2, 0x0FFFFFFF, 4);
    // Byte 18 is the system operation flag: 0x13 sets bits 0, 1 and 4, and only bits 0 and 1 have
    // names.
    state.FlashIdTables[0][18] = 0x13;
    // Byte 346 is the flash maker code, and 0x98 gives TOSHIBA.
    state.FlashIdTables[0][346] = 0x98;
  }
};

TEST_F(DevicePanel, IspDriveLines) {
  DeviceInfoPanel panel = DeviceInfoLines(state, 0);
  // Serial Number and Model Name keep the padding of their full fields, 20 and 40 characters.
  const std::vector<std::string> expected = {
      "FAKE0",
      // The fake answers SCSI only; its SCSI port is 2.
      "IC Controller: QN5870RB (SCSI) ASPI:2",
      "ISP Code Mode",
      "System Operation Flag: 0x13 (@CheckDummyRead@CheckDummyWrite )",
      "Internel FW revision: QN5870_FW100",
      "Serial Number: SIM0000001          ",
      "Model Name: TALVO SIM SSD 256GB                     ",
      "Firmware Rev: SIMFW100",
      "Capacity: 244198 MB",
      "Flash Vendor: TOSHIBA",
  };
  EXPECT_EQ(panel.lines, expected);
  EXPECT_FALSE(panel.romCodeMode);
}

// Bits 0..3 name CheckDummyRead, CheckDummyWrite, CheckInSataErr and CheckRdFromNop1 in that
// order. The upper nibble has no names, and when no named bit is set the parenthesised list is
// left out, as 0x00 and 0xF0 show.
TEST_F(DevicePanel, SystemOperationFlagNames) {
  const struct {
    uint8_t flag;
    const char* line;
  } cases[] = {
      {0x00, "System Operation Flag: 0x00"},
      {0xF0, "System Operation Flag: 0xF0"},
      {0x04, "System Operation Flag: 0x04 (@CheckInSataErr )"},
      {0x2F,
       "System Operation Flag: 0x2F (@CheckDummyRead@CheckDummyWrite@CheckInSataErr"
       "@CheckRdFromNop1 )"},
  };
  for (const auto& c : cases) {
    state.FlashIdTables[0][18] = c.flag;
    // Index 3 is the flag line, which follows the code-mode line.
    EXPECT_EQ(DeviceInfoLines(state, 0).lines.at(3), c.line);
  }
}

TEST_F(DevicePanel, CapacityWithoutFortyEightBitAddressingUsesWords60And61) {
  uint8_t* id = state.IdentifyTables[0].data();
  PutLe(id + 83 * 2, 0, 2);
  // 268435455 / 2048 = 131071.99, truncated to 131071.
  PutLe(id + 60 * 2, 0x0FFFFFFF, 4);  // 268435455 sectors >> 11
  EXPECT_EQ(DeviceInfoLines(state, 0).lines.at(8), "Capacity: 131071 MB");
  // A 64-bit count whose megabytes do not fit 31 bits prints as a signed number.
  PutLe(id + 83 * 2, 1u << 10, 2);
  // 2^31 * 2048 sectors >> 11 gives 2^31 MB, one more than the largest 32-bit signed value.
  PutLe(id + 100 * 2, uint64_t{0x80000000} * 2048, 8);
  EXPECT_EQ(DeviceInfoLines(state, 0).lines.at(8), "Capacity: -2147483648 MB");
}

TEST_F(DevicePanel, FlashVendorByMakerCode) {
  const struct {
    uint8_t code;
    const char* name;
  } cases[] = {{0xEC, "SAMSUNG"}, {0x98, "TOSHIBA"}, {0xC1, "INFINEON"}, {0x45, "SANDISK"},
               {0xAD, "HYNIX"},   {0x2C, "MICRON"},  {0x89, "INTEL"},    {0x20, "ST"},
               {0x07, "AGAND"},   {0x00, "Unknown"}, {0x9B, "Unknown"}};
  for (const auto& c : cases) {
    state.FlashIdTables[0][346] = c.code;
    // The vendor line is the panel's last line. Codes not in the table, 0x00 among them, print
    // Unknown.
    EXPECT_EQ(DeviceInfoLines(state, 0).lines.back(), std::string("Flash Vendor: ") + c.name);
  }
}

// Only mode 0 sets romCodeMode and raises the warning. Modes 2 and 9 both print ISP, so values
// other than 0, 1 and 3 fall to ISP here.
TEST_F(DevicePanel, CodeModesAndTheRomWarning) {
  const struct {
    uint8_t mode;
    const char* line;
    bool rom;
  } cases[] = {{0, "ROM Code Mode", true},
               {1, "MPISP Code Mode", false},
               {3, "ROM Debug Code Mode", false},
               {2, "ISP Code Mode", false},
               {9, "ISP Code Mode", false}};
  for (const auto& c : cases) {
    // The scripted UI keeps every call, so clearing it lets each case count only its own messages.
    ui.calls.clear();
    state.CodeModes[0] = c.mode;
    // RefreshDeviceInfo is the call that raises the ROM warning, and it returns the same panel as
    // DeviceInfoLines.
    DeviceInfoPanel panel = RefreshDeviceInfo(state);
    EXPECT_EQ(panel.lines.at(2), c.line);
    EXPECT_EQ(panel.romCodeMode, c.rom);
    // Only the ISP-like modes show the system operation flag line.
    const bool isp = c.mode == 2 || c.mode == 9;
    // Non-ISP panels have 9 lines because the flag line is absent, which moves every later line up
    // by one.
    EXPECT_EQ(panel.lines.size(), isp ? 10u : 9u);
    const auto messages = ui.Messages();
    if (c.rom) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, "ROM Code Mode Device!");
      EXPECT_EQ(messages[0].caption, "Warning");
      EXPECT_EQ(messages[0].icon, MsgIcon::Warning);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// With index -1 nothing is built and the ROM warning is not raised, even though the mode of entry
// 0 is ROM.
TEST_F(DevicePanel, NoSelectionGivesAnEmptyPanelAndNoMessage) {
  state.SelectedDeviceIndex = -1;
  state.CodeModes[0] = kCodeModeRom;
  EXPECT_TRUE(RefreshDeviceInfo(state).lines.empty());
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(DevicePanel, PopulationMapsFromTheSelectedDrive) {
  uint8_t* block = state.FlashIdTables[0].data();
  const uint8_t id[8] = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2, 0, 0};
  // other differs from id only in byte 5, so these entries count as absent.
  const uint8_t other[8] = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF1, 0, 0};
  for (int ce = 0; ce < 8; ++ce) {
    for (int ch = 0; ch < 4; ++ch) std::memcpy(FlashIdEntry(block, ce, ch), other, 8);
  }
  for (int ce : {0, 1, 4}) {
    for (int ch : {0, 2}) std::memcpy(FlashIdEntry(block, ce, ch), id, 8);
  }
  RefreshDeviceInfo(state);
  // CE mask 0x13 is bits 0, 1 and 4, and channel mask 0x05 is bits 0 and 2.
  EXPECT_EQ(state.PresentCeMask, 0x13);
  EXPECT_EQ(state.PresentChannelMask, 0x05);
  // Logical-to-physical lists the present units in ascending order and fills the rest with 0xFF.
  // Physical-to-logical is its inverse, with 0xFF for absent units.
  EXPECT_EQ(state.CeLogicalToPhysical,
            (std::array<uint8_t, 8>{0, 1, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(state.CePhysicalToLogical,
            (std::array<uint8_t, 8>{0, 1, 0xFF, 0xFF, 2, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(state.ChannelLogicalToPhysical, (std::array<uint8_t, 4>{0, 2, 0xFF, 0xFF}));
  EXPECT_EQ(state.ChannelPhysicalToLogical, (std::array<uint8_t, 4>{0, 0xFF, 1, 0xFF}));

  // A rebuild forgets what the previous drive had.
  for (int ce = 0; ce < 8; ++ce) {
    for (int ch = 0; ch < 4; ++ch) std::memcpy(FlashIdEntry(block, ce, ch), other, 8);
  }
  // Only CE 0 / channel 0 is left holding id.
  std::memcpy(FlashIdEntry(block, 0, 0), id, 8);
  RefreshDeviceInfo(state);
  // The masks and maps are rebuilt from scratch, not OR-ed with the previous result, so CE 1 and
  // channel 2 are gone.
  EXPECT_EQ(state.PresentCeMask, 0x01);
  EXPECT_EQ(state.PresentChannelMask, 0x01);
  EXPECT_EQ(state.CeLogicalToPhysical[1], 0xFF);
  EXPECT_EQ(state.ChannelPhysicalToLogical[2], 0xFF);
}

TEST(FlashIdModel, FlashIdAndMap) {
  // DeriveFlashMap reads a 2048-byte reply using the same 48 + ce*32 + channel*8 layout.
  std::vector<uint8_t> reply(2048, 0);
  const uint8_t id[6] = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00};
  // CE 0 / channel 0 has an empty middle word, which starts the search for a usable entry.
  const uint8_t broken[6] = {0x2C, 0x84, 0x00, 0x00, 0xA5, 0x08};
  std::memcpy(FlashIdEntry(reply.data(), 0, 0), broken, 6);
  // CE 0 / channel 1 is empty; CE 0 / channel 2 is the first complete entry.
  std::memcpy(FlashIdEntry(reply.data(), 0, 2), id, 6);
  std::memcpy(FlashIdEntry(reply.data(), 3, 1), id, 6);
  uint8_t flashId[8];
  uint32_t map = 0;
  QN4610RB::DeriveFlashMap(reply.data(), flashId, map);
  // The search takes the first entry that is not wholly empty: CE 0 / channel 0 itself.
  EXPECT_EQ(std::memcmp(flashId, broken, 6), 0);
  // Only bit 0 is set: no other entry equals broken in its first six bytes.
  EXPECT_EQ(map, 1u);

  // With CE 0 / channel 0 empty, the first non-empty entry wins and every copy is mapped.
  std::memset(FlashIdEntry(reply.data(), 0, 0), 0, 6);
  QN4610RB::DeriveFlashMap(reply.data(), flashId, map);
  EXPECT_EQ(std::memcmp(flashId, id, 6), 0);
  // The map bit is ce*4 + channel, so CE 0 / channel 2 is bit 2 and CE 3 / channel 1 is bit 13,
  // giving 0x2004.
  EXPECT_EQ(map, (1u << 2) | (1u << (3 * 4 + 1)));

  // No entry at all: the last examined (CE 7 / channel 3, all zero) matches every empty entry.
  std::fill(reply.begin(), reply.end(), 0);
  QN4610RB::DeriveFlashMap(reply.data(), flashId, map);
  // All 32 CE/channel bits are set.
  EXPECT_EQ(map, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace talvo::core
