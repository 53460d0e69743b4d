#include "core/decode/card_info_decoder.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/util/format.h"

namespace talvo::core {
namespace {

struct Bit {
  int bit;
  const char* text;
};

constexpr Bit kCardModeBits[] = {
    {0, "      Internal interleave mode"}, {1, "      External interleave mode"},
    {2, "      Multi Die mode"},           {4, "      With SLC mode"},
    {6, "      Sandisk Parameter change"}, {7, "      Sandisk Dynamic Read"}};

constexpr Bit kFlashParameterBits[] = {{0, "      MLC"},
                                       {1, "      TLC"},
                                       {2, "      Synchronous mode"},
                                       {3, "      Manual to toggle"},
                                       {4, "      Reliable mode"},
                                       {5, "      Multiple plane mode"},
                                       {6, "      With Primary Cmd"},
                                       {7, "      LsbPlaneBit"}};

constexpr Bit kFlashOptionBits[] = {{0, "      Enable multiple plane read"},
                                    {1, "      Enable multiple plane program"},
                                    {2, "      Enable copy back"},
                                    {3, "      Enable cache read"},
                                    {4, "      Enable cache program"},
                                    {5, "      ONFI mode"},
                                    {6, "      Power of two"}};

}  // namespace

void DecodeCardInfo(std::span<const uint8_t> flashIdBlock, std::span<const uint8_t> cardInfo,
                    RowSink& sink) {
  std::array<uint8_t, kCardInfoSize> c{};
  std::copy_n(cardInfo.begin(), std::min(cardInfo.size(), c.size()), c.begin());
  std::array<uint8_t, 0x12> f{};  // only the runtime bad-block count is read from it
  std::copy_n(flashIdBlock.begin(), std::min(flashIdBlock.size(), f.size()), f.begin());

  auto u8 = [&](int o) { return static_cast<unsigned>(c[o]); };
  auto u16 = [&](int o) { return static_cast<unsigned>(c[o] | c[o + 1] << 8); };
  auto u32 = [&](int o) { return u16(o) | static_cast<unsigned long>(u16(o + 2)) << 16; };
  auto line = [&](std::string text) { sink.AddRow({std::move(text)}); };
  auto bits = [&](unsigned value, const auto& table) {
    for (const Bit& b : table) {
      if (value & (1u << b.bit)) line(b.text);
    }
  };

  sink.Clear();
  line(format("Original Bad Block Count: %u", u16(0x3C)));
  line(format("Pretest Bad Block Count: %u", u16(0x3E)));
  line(format("Runtime Bad Block Count: %u", static_cast<unsigned>(f[0x10] | f[0x11] << 8)));
  line(format("Total F-Block Count: %u", u16(0x32)));
  line(format("Card Mode 0: 0x%02X", u8(0x0B)));
  bits(u8(0x0B), kCardModeBits);
  line(format("Flash Parameter: 0x%02X", u8(0x0C)));
  bits(u8(0x0C), kFlashParameterBits);
  line(format("Flash Option: 0x%02X", u8(0x0D)));
  bits(u8(0x0D), kFlashOptionBits);
  line("Card Configuration ");
  line(format("      Ce map info: 0x%02X", u8(0x11)));
  line(format("      Ce map info: 0x%02X", u8(0x10)));
  line(format("      %u Way interleave", u8(0x12)));
  line(format("      Total channel number: %u", u8(0x14)));
  line(format("      Total Ce number: %u", u8(0x15)));
  line(format("      Total plane number: %u", u8(0x13)));
  line(format("      Total Die per Ce: %u", u8(0x17)));
  line(format("      Data ECC Level for Register: %u", u8(0x18)));
  line(format("      Spr ECC Level for Register: %u", u8(0x19)));
  line(format("      Page Num for Register: %u", u8(0x1A)));
  // The record names no block-number register byte; like the controller's own tool this line
  // shows the page-number register byte, so screens compared side by side agree.
  line(format("      Block Num for Register: %u", u8(0x1A)));
  line(format("      Plane Num for Register: %u", u8(0x1B)));
  line(format("      First Fblock: 0x%04X", u16(0x30)));
  line(format("      Total Fblock: 0x%04X", u16(0x32)));
  line(format("      Total Hblock: 0x%04X", u16(0x34)));
  line(format("      Fblock Per Ce: 0x%04X", u16(0x36)));
  line(format("      Fblock Per Die: 0x%04X", u16(0x38)));
  line(format("      Original Spare Block Count: 0x%04X", u16(0x3A)));
  line(format("      Vendor Marked Bad Block: 0x%04X", u16(0x3C)));
  line(format("      Bad Block From Pretest: 0x%04X", u16(0x3E)));
  line(format("      Number of 1K Per Page: %u k", u8(0x40)));
  line(format("      Number of 512Byte Per Page: %u", u8(0x41)));
  line(format("      Number of 1K Per Plane: %u k", u8(0x42)));
  line(format("      Number of 512Byte Per Plane: %u", u8(0x43)));
  line(format("      Number of Page Per Block from Spec: %u", u16(0x44)));
  line(format("      Number of 512Byte per Hblock: %lu", u32(0x4C)));
}

}  // namespace talvo::core
