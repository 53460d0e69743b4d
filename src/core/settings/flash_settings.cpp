/*
 * Converts between the two flash access values and the settings dialog's selections.
 * LoadSetupSelection splits FlashChCe into its channel, CE and plane nibbles and FlashOption into
 * one radio item per bit. StoreSetupSelection rebuilds both values from the list texts and the
 * radio items. Both go through the same hex parsing and the same inverted-bit rule, so a store
 * followed by a load gives back the selection the lists showed.
 */
#include "core/settings/flash_settings.h"

#include <cctype>

namespace talvo::core {

const std::array<const char*, 4> kChannelItems = {"0", "1", "2", "3"};
const std::array<const char*, 16> kCeItems = {"0", "1", "2", "3", "4", "5", "6", "7",
                                              "8", "9", "A", "B", "C", "D", "E", "F"};
const std::array<const char*, 4> kPlaneItems = {"0", "1", "2", "3"};

// Bits 1, 2 and 3 are the EccModeSwitch, PlaneMode and ReadSpare groups.
bool OptionBitSetByFirstItem(int bit) { return bit == 1 || bit == 2 || bit == 3; }

namespace {

// Reads a whole text as a hexadecimal number; false when it is empty or holds a non-hex digit.
bool ParseHexText(const std::string& text, unsigned& value) {
  // Texts longer than four hex digits are refused too, so the value stays within 16 bits.
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int digit = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

// The index of the first item whose text reads as `nibble` in hex; for example, 0xA finds "A" at
// index 10 of kCeItems.
template <size_t N>
int ItemForNibble(const std::array<const char*, N>& items, unsigned nibble) {
  for (size_t i = 0; i < N; ++i) {
    unsigned value = 0;
    if (ParseHexText(items[i], value) && value == nibble) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

SetupSelection LoadSetupSelection(uint16_t flashChCe, uint8_t flashOption) {
  SetupSelection s;
  // Example: FlashChCe 0x1A2 gives CE item 10, channel item 2 and plane item 1.
  s.ceItem = ItemForNibble(kCeItems, (flashChCe >> 4) & 0x0F);
  s.channelItem = ItemForNibble(kChannelItems, flashChCe & 0x0F);
  s.planeItem = ItemForNibble(kPlaneItems, (flashChCe >> 8) & 0x0F);
  for (int bit = 0; bit < kOptionGroupCount; ++bit) {
    bool set = (flashOption >> bit) & 1;
    // Inverted groups show their first item for a set bit.
    s.optionItems[bit] = OptionBitSetByFirstItem(bit) ? (set ? 0 : 1) : (set ? 1 : 0);
  }
  return s;
}

bool StoreSetupSelection(const std::string& channelText, const std::string& ceText,
                         const std::string& planeText,
                         const std::array<int, kOptionGroupCount>& optionItems,
                         uint16_t& flashChCe, uint8_t& flashOption) {
  unsigned channel = 0, ce = 0, plane = 0;
  if (!ParseHexText(channelText, channel) || !ParseHexText(ceText, ce) ||
      !ParseHexText(planeText, plane)) {
    return false;
  }
  // Only the low nibble of each number survives the masks: channel in bits 0-3, CE in 4-7 and
  // plane in 8-11, so "2", "A" and "1" give 0x1A2. Nothing is written until all three texts have
  // parsed.
  flashChCe = static_cast<uint16_t>(((ce << 4) & 0xFF) | (channel & 0x0F) | ((plane << 8) & 0xFFF));
  uint8_t option = flashOption;
  for (int bit = 0; bit < kOptionGroupCount; ++bit) {
    bool set = OptionBitSetByFirstItem(bit) ? optionItems[bit] == 0 : optionItems[bit] == 1;
    option = static_cast<uint8_t>(set ? (option | (1u << bit)) : (option & ~(1u << bit)));
  }
  flashOption = option;
  return true;
}

}  // namespace talvo::core
