/*
 * Turns the card info record and the flash ID block into one-column text rows, each tagged with
 * the bytes it was read from. Both inputs are first copied into zero-filled fixed arrays, so short
 * input shows zeros. Local lambdas read little-endian fields and append rows. Bit tables add one
 * indented row per set bit, right under the row that shows their byte. The sink is cleared, then
 * the rows follow in a fixed order.
 */
#include "core/decode/card_info_decoder.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/util/format.h"

namespace talvo::core {
namespace {

// Pairs a bit position within one byte with the indented row text added when that bit is set.
struct Bit {
  int bit;
  const char* text;
};

// Bits 3 and 5 of byte 0x0B have no entry, so setting them adds no row.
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

// Bit 7 of byte 0x0D has no entry and adds no row.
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
  // Copies at most kCardInfoSize bytes; a 100-byte span leaves offsets 100 to 1023 at zero from
  // the value-initialized array.
  std::copy_n(cardInfo.begin(), std::min(cardInfo.size(), c.size()), c.begin());
  std::array<uint8_t, 0x12> f{};  // only the runtime bad-block count is read from it
  std::copy_n(flashIdBlock.begin(), std::min(flashIdBlock.size(), f.size()), f.begin());

  auto u8 = [&](int o) { return static_cast<unsigned>(c[o]); };
  // Little-endian: bytes 0x34 0x12 at offset o give 0x1234; the high byte is promoted to int
  // before the shift.
  auto u16 = [&](int o) { return static_cast<unsigned>(c[o] | c[o + 1] << 8); };
  // The high word is widened to unsigned long before shifting by 16, which matches the %lu in the
  // last row; word 0x5678 at o and 0x1234 at o + 2 give 0x12345678.
  auto u32 = [&](int o) { return u16(o) | static_cast<unsigned long>(u16(o + 2)) << 16; };
  auto at = [](int o, int n) { return ByteRanges{{size_t(o), size_t(n)}}; };
  auto line = [&](std::string text, ByteRanges bytes) {
    sink.AddRow({std::move(text)}, std::move(bytes));
  };
  // Adds one row per table entry whose bit is set in byte o, in table order, each pointing at that
  // one byte; 0x05 in byte 0x0B adds the internal interleave and Multi Die rows.
  auto bits = [&](int o, const auto& table) {
    for (const Bit& b : table) {
      if (c[o] & (1u << b.bit)) line(b.text, at(o, 1));
    }
  };

  // Clearing first means decoding again replaces the rows instead of appending to them.
  sink.Clear();
  line(format("Original Bad Block Count: %u", u16(0x3C)), at(0x3C, 2));
  line(format("Pretest Bad Block Count: %u", u16(0x3E)), at(0x3E, 2));
  // Read from bytes 0x10 and 0x11 of the flash ID block, little-endian; the range carries
  // kCardInfoFlashIdRecord so it marks those bytes in that block, not in the card info record.
  line(format("Runtime Bad Block Count: %u", static_cast<unsigned>(f[0x10] | f[0x11] << 8)),
       {{0x10, 2, kCardInfoFlashIdRecord}});
  line(format("Total F-Block Count: %u", u16(0x32)), at(0x32, 2));
  line(format("Card Mode 0: 0x%02X", u8(0x0B)), at(0x0B, 1));
  bits(0x0B, kCardModeBits);
  line(format("Flash Parameter: 0x%02X", u8(0x0C)), at(0x0C, 1));
  bits(0x0C, kFlashParameterBits);
  line(format("Flash Option: 0x%02X", u8(0x0D)), at(0x0D, 1));
  bits(0x0D, kFlashOptionBits);
  // A heading row with no byte ranges.
  line("Card Configuration ", {});
  line(format("      Ce map info: 0x%02X", u8(0x11)), at(0x11, 1));
  line(format("      Ce map info: 0x%02X", u8(0x10)), at(0x10, 1));
  line(format("      %u Way interleave", u8(0x12)), at(0x12, 1));
  line(format("      Total channel number: %u", u8(0x14)), at(0x14, 1));
  line(format("      Total Ce number: %u", u8(0x15)), at(0x15, 1));
  line(format("      Total plane number: %u", u8(0x13)), at(0x13, 1));
  line(format("      Total Die per Ce: %u", u8(0x17)), at(0x17, 1));
  line(format("      Data ECC Level for Register: %u", u8(0x18)), at(0x18, 1));
  line(format("      Spr ECC Level for Register: %u", u8(0x19)), at(0x19, 1));
  line(format("      Page Num for Register: %u", u8(0x1A)), at(0x1A, 1));
  // The record names no block-number register byte; like the controller's own tool this line
  // shows the page-number register byte, so screens compared side by side agree.
  line(format("      Block Num for Register: %u", u8(0x1A)), at(0x1A, 1));
  line(format("      Plane Num for Register: %u", u8(0x1B)), at(0x1B, 1));
  line(format("      First Fblock: 0x%04X", u16(0x30)), at(0x30, 2));
  line(format("      Total Fblock: 0x%04X", u16(0x32)), at(0x32, 2));
  line(format("      Total Hblock: 0x%04X", u16(0x34)), at(0x34, 2));
  line(format("      Fblock Per Ce: 0x%04X", u16(0x36)), at(0x36, 2));
  line(format("      Fblock Per Die: 0x%04X", u16(0x38)), at(0x38, 2));
  line(format("      Original Spare Block Count: 0x%04X", u16(0x3A)), at(0x3A, 2));
  // Bytes 0x3C and 0x3E repeat the first two rows in hex: a count of 10 reads 10 there and 0x000A
  // here.
  line(format("      Vendor Marked Bad Block: 0x%04X", u16(0x3C)), at(0x3C, 2));
  line(format("      Bad Block From Pretest: 0x%04X", u16(0x3E)), at(0x3E, 2));
  line(format("      Number of 1K Per Page: %u k", u8(0x40)), at(0x40, 1));
  line(format("      Number of 512Byte Per Page: %u", u8(0x41)), at(0x41, 1));
  line(format("      Number of 1K Per Plane: %u k", u8(0x42)), at(0x42, 1));
  line(format("      Number of 512Byte Per Plane: %u", u8(0x43)), at(0x43, 1));
  line(format("      Number of Page Per Block from Spec: %u", u16(0x44)), at(0x44, 2));
  // A four-byte little-endian field read through u32.
  line(format("      Number of 512Byte per Hblock: %lu", u32(0x4C)), at(0x4C, 4));
}

}  // namespace talvo::core
