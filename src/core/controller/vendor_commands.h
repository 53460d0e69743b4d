// The vendor command set as one table: each command's class, sub-opcode and parameter fields with
// their offsets and byte order. The builders of VrqSsdHba fill their blocks from it and the
// command trace names and decodes the blocks it sees with it, so a layout is written down once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace talvo::core {

enum class FieldCoding : uint8_t {
  U8,
  Be16,
  Be32,
  Le16,
  Le32,
  Nib3,     // the low 12 bits over three bytes, one nibble each (plane, CE, channel of a chce)
  Split16,  // low byte at offset, high byte at offset2
  Fixed,    // a constant byte at offset; the builder passes no value for it
};

struct CommandField {
  const char* name;
  uint8_t offset;
  FieldCoding coding;
  uint8_t offset2 = 0;  // Split16: the high byte
  uint8_t fixed = 0;    // Fixed: the byte
};

struct VendorCommand {
  const char* name;  // the builder's name
  uint8_t commandClass;
  uint8_t subOpcode;
  std::vector<CommandField> fields;
};

// Every vendor command the tool builds, one entry each.
enum class VendorOp {
  ReadFwInfo,
  ReadFlash,
  EraseFlashBlock,
  MergeSlcToTlc,
  ReadFlashId,
  ReadVariableTable,
  ReadDistribution,
  ReadMemory,
  ResetCpu,
  SmartCommand,
  ReadIdentify,
  TranslateLbaToPba,
  ReadEraseCount,
  ReadBadBlockInfo,
  ReadChunkEcc,
  ReadCidOption,
  ReadErrorLog,
  WriteFlash,
  LoadCode,
  JumpToCode,
  WriteMemory,
  ReadPmic,
  SetupPmic,
};

const VendorCommand& GetVendorCommand(VendorOp op);
std::span<const VendorCommand> VendorCommands();
// The entry of a block's class and sub-opcode; nullptr for a block no builder makes.
const VendorCommand* FindVendorCommand(uint8_t commandClass, uint8_t subOpcode);

// Clears the 512-byte block, sets class and sub-opcode and puts `values` into the command's
// fields in table order (Fixed fields take no value).
void FillVendorBlock(uint8_t* block512, const VendorCommand& command,
                     std::initializer_list<uint32_t> values);

// A block as the table reads it back: the command's name ("F0 C5" style for one the table does
// not know) and its parameters as "name", "0x..." pairs in table order. A block with non-zero
// bytes outside its fields (a raw command typed by hand) lists them as "byte N" parameters.
struct DecodedBlock {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
};
DecodedBlock DecodeVendorBlock(const uint8_t* block512);

}  // namespace talvo::core
