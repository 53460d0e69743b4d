/*
 * Keeps one table of vendor commands and uses it in both directions. Each command is a command
 * class, a sub-opcode and named fields, each with a byte offset and a coding. FillVendorBlock
 * writes a 512-byte command block from values given in field order. DecodeVendorBlock turns a
 * block back into a name and hex field values. Width, HexDigits, Put and Get hold the per-coding
 * rules that both directions share, so a new coding needs a case in all four.
 */
#include "core/controller/vendor_commands.h"

#include <cstring>

#include "core/util/format.h"

namespace talvo::core {

namespace {

using F = FieldCoding;

// In VendorOp order.
const std::vector<VendorCommand>& Table() {
  // Entries must stay in VendorOp order, since GetVendorCommand indexes this vector by the enum
  // value. A field lists its name, offset and coding, then a second offset for Split16 or a
  // constant for Fixed.
  static const std::vector<VendorCommand> table = {
      {"ReadFwInfo", 0xF0, 0x04, {}},
      {"ReadFlash",
       0xF0,
       0x0A,
       {{"block", 2, F::Be16},
        {"page", 4, F::Be16},
        {"chunk", 6, F::U8},
        {"chce", 7, F::Nib3},
        {"option", 10, F::U8}}},
      {"EraseFlashBlock", 0xF0, 0x0C, {{"block", 2, F::Be16}}},
      {"MergeSlcToTlc",
       0xF0,
       0x0D,
       {{"slcBlock0", 2, F::Le16},
        {"slcBlock1", 4, F::Le16},
        {"slcBlock2", 6, F::Le16},
        {"tlcBlock", 8, F::Le16}}},
      {"ReadFlashId", 0xF0, 0x20, {}},
      {"ReadVariableTable", 0xF0, 0x23, {}},
      {"ReadDistribution",
       0xF0,
       0x25,
       {{"block", 2, F::Be16}, {"page", 4, F::Be16}, {"chce", 7, F::Nib3}, {"option", 10, F::U8}}},
      {"ReadMemory", 0xF0, 0x2A, {{"address", 4, F::Be32}, {"sectors", 10, F::Be16}}},
      {"ResetCpu", 0xF0, 0x2C, {{"forceRomMode", 2, F::U8}}},
      {"SmartCommand", 0xF0, 0x3E, {{"feature", 3, F::U8}}},
      {"ReadIdentify", 0xF0, 0x3F, {}},
      {"TranslateLbaToPba", 0xF0, 0x41, {{"lba", 2, F::Le32}, {"mode", 15, F::Fixed, 0, 0x44}}},
      {"ReadEraseCount", 0xF0, 0x42, {}},
      {"ReadBadBlockInfo", 0xF0, 0x43, {}},
      {"ReadChunkEcc",
       0xF0,
       0x46,
       {{"block", 2, F::Be16},
        {"page", 4, F::Split16, 12},
        {"chunk", 5, F::U8},
        {"option", 8, F::U8},
        {"chce", 10, F::U8}}},
      {"ReadCidOption", 0xF0, 0x47, {}},
      {"ReadErrorLog", 0xF0, 0xA7, {}},
      {"WriteFlash",
       0xF1,
       0x0B,
       {{"block", 2, F::Be16}, {"page", 4, F::Be16}, {"chce", 7, F::Nib3}, {"option", 10, F::U8}}},
      {"LoadCode", 0xF1, 0x27, {{"address", 6, F::Le32}}},
      {"JumpToCode", 0xF1, 0x28, {{"address", 6, F::Le32}}},
      {"WriteMemory", 0xF1, 0x2B, {{"address", 4, F::Be32}, {"sectors", 10, F::Be16}}},
      // The PMIC pair carries everything in its data sector.
      {"ReadPmic", 0xF0, 0xC1, {}},
      {"SetupPmic", 0xF1, 0xC0, {}},
  };
  return table;
}

int Width(FieldCoding coding) {  // bytes a field covers at its offset
  switch (coding) {
    case F::U8:
    case F::Fixed:
    // Split16 counts one byte here; the decoder marks its high byte at offset2 separately.
    case F::Split16:
      return 1;
    case F::Be16:
    case F::Le16:
      return 2;
    case F::Nib3:
      return 3;
    case F::Be32:
    case F::Le32:
      return 4;
  }
  return 1;
}

// Zero-padded hex width of a decoded value; e.g. a U8 of 5 prints as 0x05 and a Nib3 of 0x123 as
// 0x123.
int HexDigits(FieldCoding coding) {
  switch (coding) {
    case F::U8:
    case F::Fixed:
      return 2;
    case F::Nib3:
      return 3;
    case F::Be16:
    case F::Le16:
    case F::Split16:
      return 4;
    case F::Be32:
    case F::Le32:
      return 8;
  }
  return 2;
}

void Put(uint8_t* b, const CommandField& f, uint32_t v) {
  uint8_t* p = b + f.offset;
  switch (f.coding) {
    case F::U8:
      p[0] = static_cast<uint8_t>(v);
      break;
    // Fixed writes its table constant, whatever value is passed in.
    case F::Fixed:
      p[0] = f.fixed;
      break;
    case F::Be16:
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
      break;
    case F::Le16:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case F::Be32:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      break;
    case F::Le32:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    // Nib3 spreads twelve bits over three bytes, one nibble each: 0x123 becomes 01 02 03.
    case F::Nib3:
      p[0] = static_cast<uint8_t>((v >> 8) & 0x0F);
      p[1] = static_cast<uint8_t>((v >> 4) & 0x0F);
      p[2] = static_cast<uint8_t>(v & 0x0F);
      break;
    // Split16 puts the low byte at offset and the high byte at offset2; ReadChunkEcc page 0x0102
    // gives byte 4 = 0x02 and byte 12 = 0x01.
    case F::Split16:
      p[0] = static_cast<uint8_t>(v);
      b[f.offset2] = static_cast<uint8_t>(v >> 8);
      break;
  }
}

uint32_t Get(const uint8_t* b, const CommandField& f) {
  const uint8_t* p = b + f.offset;
  switch (f.coding) {
    case F::U8:
    case F::Fixed:
      return p[0];
    case F::Be16:
      return uint32_t{p[0]} << 8 | p[1];
    case F::Le16:
      return uint32_t{p[1]} << 8 | p[0];
    case F::Be32:
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    case F::Le32:
      return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    case F::Nib3:
      // Bytes carrying more than a nibble show as they are rather than folded away.
      return uint32_t{p[0]} << 8 | uint32_t{p[1]} << 4 | p[2];
    case F::Split16:
      return uint32_t{b[f.offset2]} << 8 | p[0];
  }
  return 0;
}

}  // namespace

const VendorCommand& GetVendorCommand(VendorOp op) { return Table()[static_cast<size_t>(op)]; }

std::span<const VendorCommand> VendorCommands() { return Table(); }

// A linear search where the first match wins; nullptr means the pair is not in the table.
const VendorCommand* FindVendorCommand(uint8_t commandClass, uint8_t subOpcode) {
  for (const VendorCommand& c : Table()) {
    if (c.commandClass == commandClass && c.subOpcode == subOpcode) return &c;
  }
  return nullptr;
}

void FillVendorBlock(uint8_t* block512, const VendorCommand& command,
                     std::initializer_list<uint32_t> values) {
  // Every byte outside the class, the sub-opcode and the fields is left zero.
  std::memset(block512, 0, 512);
  block512[0] = command.commandClass;
  block512[1] = command.subOpcode;
  auto value = values.begin();
  // Values are taken in field order, skipping Fixed fields; missing values become 0 and extra
  // values are ignored. E.g. ReadFlash with {0x10, 0x20} puts block 00 10 at bytes 2-3 and page 00
  // 20 at bytes 4-5, and zeros chunk, chce and option.
  for (const CommandField& f : command.fields) {
    if (f.coding == F::Fixed) {
      Put(block512, f, 0);
    } else {
      Put(block512, f, value != values.end() ? *value++ : 0);
    }
  }
}

DecodedBlock DecodeVendorBlock(const uint8_t* block512) {
  DecodedBlock out;
  // Marks the bytes explained by the class, the sub-opcode or a field, so any other non-zero byte
  // is still shown as "byte N" rather than lost.
  bool covered[512] = {};
  covered[0] = covered[1] = true;
  const VendorCommand* command = FindVendorCommand(block512[0], block512[1]);
  if (command != nullptr) {
    out.name = command->name;
    for (const CommandField& f : command->fields) {
      out.params.emplace_back(f.name, format("0x%0*X", HexDigits(f.coding), Get(block512, f)));
      for (int i = 0; i < Width(f.coding); ++i) covered[f.offset + i] = true;
      if (f.coding == F::Split16) covered[f.offset2] = true;
    }
  } else {
    // An unknown pair is named by its two bytes in hex, e.g. "F0 99", and all its other non-zero
    // bytes are listed after it.
    out.name = format("%02X %02X", block512[0], block512[1]);
  }
  for (int i = 0; i < 512; ++i) {
    if (!covered[i] && block512[i] != 0) {
      out.params.emplace_back(format("byte %d", i), format("0x%02X", block512[i]));
    }
  }
  return out;
}

}  // namespace talvo::core
