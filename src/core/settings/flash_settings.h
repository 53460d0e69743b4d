// The two flash access values every raw flash command takes, and how the settings dialog maps
// them onto its controls: FlashChCe (channel, chip enable and plane nibbles) and the FlashOption
// byte, one radio group per bit.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvo::core {

constexpr uint8_t kInitialFlashOption = 0xB5;
constexpr uint16_t kInitialFlashChCe = 0;

// Radio groups of the dialog in FlashOption bit order (bit 0 first).
enum class OptionGroup : int {
  Randomizer = 0,
  EccModeSwitch,
  PlaneMode,
  ReadSpare,
  StrongPage,
  ReadRetry,
  SandiskDummy,
  EnMaxEcc,
};
constexpr int kOptionGroupCount = 8;

// True for the groups whose bit is set by their first item ("Disable"/"Force one plane"); the
// others set their bit with the second item ("Enable").
bool OptionBitSetByFirstItem(int bit);

// Item texts of the three lists.
extern const std::array<const char*, 4> kChannelItems;  // "0".."3"
extern const std::array<const char*, 16> kCeItems;      // "0".."9", "A".."F"
extern const std::array<const char*, 4> kPlaneItems;    // "0".."3"

// What the dialog shows for a pair of values: the selected item index of each list and of each
// radio group (0 or 1). A nibble no list item matches selects item 0.
struct SetupSelection {
  int channelItem = 0;
  int ceItem = 0;
  int planeItem = 0;
  std::array<int, kOptionGroupCount> optionItems{};
};

SetupSelection LoadSetupSelection(uint16_t flashChCe, uint8_t flashOption);

// Builds the values from the list texts (each read as a hexadecimal number) and the radio items.
// A list text that is not a hexadecimal number cannot be converted: the values are left as they
// were and false is returned, so the dialog can refuse to close on it.
bool StoreSetupSelection(const std::string& channelText, const std::string& ceText,
                         const std::string& planeText,
                         const std::array<int, kOptionGroupCount>& optionItems,
                         uint16_t& flashChCe, uint8_t& flashOption);

}  // namespace talvo::core
