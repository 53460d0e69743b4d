/*
 * Loads the FA command table from its INI script, turns a chosen command into the page's setting
 * text and editable rows, and sends it to the selected drive. The path runs from LoadFaScript and
 * ParseFaScript to FaSettingText and FaParameterRows, through EditFaParameter, which only rewrites
 * row text, to SendFaCommand. SendFaCommand parses the rows back into values, builds the 512-byte
 * block with BuildFaCommandBlock and passes it through SendRawCommand. The rows must stay in
 * FaParameterRows order, because row i is paired with parameter i. state.FlashPageBuffer carries
 * the data phase in both directions, and state.ui receives every status text and message box.
 */
#include "core/scripts/fa_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "core/decode/hex_dump_view.h"
#include "core/decode/ini_record_decoder.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/scripts/script_files.h"
#include "core/util/format.h"

namespace talvo::core {
namespace {

// The default string goes through the same conversion as a stored value, so a missing
// ItemDataLengthOffset yields -1 from its default "-1".
int64_t IniInteger(const IniFile& ini, const std::string& section, const std::string& key,
                   const char* def) {
  // A value the conversion cannot read counts as 0 rather than stopping the whole script.
  return ScriptInteger(ini.ReadString(section, key, def)).value_or(0);
}

int32_t IniInteger32(const IniFile& ini, const std::string& section, const std::string& key,
                     const char* def) {
  // The 64-bit result is narrowed, so a value outside the int32 range keeps only its low 32 bits;
  // for example 0x1FFFFFFFF becomes -1.
  return static_cast<int32_t>(IniInteger(ini, section, key, def));
}

// Every outcome of SendFaCommand, success or refusal, reports through here, so its status text is
// always cleared later by the timer.
void Status(AppState& state, const std::string& text) {
  state.ui->SetStatus(text);
  state.ui->StartStatusClearTimer();
}

}  // namespace

std::vector<FaCommand> ParseFaScript(const IniFile& ini) {
  // A count of 0, a negative count or an unreadable count gives an empty table; a count above
  // kFaMaxCommands is cut to that limit.
  const int64_t total = IniInteger(ini, "Setting", "TotalUnitItemNum", "0");
  std::vector<FaCommand> commands;
  for (int64_t i = 0; i < std::min<int64_t>(total, kFaMaxCommands); ++i) {
    // Sections are numbered from 0, so a total of 3 reads Item_0, Item_1 and Item_2; a missing
    // section leaves every field at its default.
    const std::string s = format("Item_%d", static_cast<int>(i));
    FaCommand c;
    c.name = ini.ReadString(s, "ItemDesc", kScriptUnknown);
    c.opcode = IniInteger32(ini, s, "ItemOPCode", "0");
    c.subOpcode = IniInteger32(ini, s, "ItemSubCode", "0");
    c.runMode = IniInteger32(ini, s, "ItemRunMode", "0");
    c.dataLengthSec = IniInteger32(ini, s, "ItemDataLengthSec", "0");
    // With the default -1, BuildFaCommandBlock writes no data-length byte.
    c.dataLengthOffset = IniInteger32(ini, s, "ItemDataLengthOffset", "-1");
    c.decodeFile = ini.ReadString(s, "ItemRawDataParsingFile", kScriptUnknown);
    // Parameter keys carry the suffixes _0 to count-1, and the count is cut to kFaMaxParameters.
    const int64_t count = IniInteger(ini, s, "ItemUnitCnt", "0");
    for (int64_t k = 0; k < std::min<int64_t>(count, kFaMaxParameters); ++k) {
      const int n = static_cast<int>(k);
      FaParameter p;
      p.offset = IniInteger32(ini, s, format("ItemUnitOffset_%d", n), "0");
      p.width = IniInteger32(ini, s, format("ItemUnitNum_%d", n), "0");
      p.bigEndian = IniInteger32(ini, s, format("ItemUnitBigEnd_%d", n), "0");
      p.name = ini.ReadString(s, format("ItemUnitName_%d", n), kScriptUnknown);
      p.defaultValue = IniInteger(ini, s, format("ItemUnitDefVal_%d", n), "0");
      c.parameters.push_back(std::move(p));
    }
    c.packageFile = ini.ReadString(s, "ItemDgISPFile", kScriptUnknown);
    commands.push_back(std::move(c));
  }
  return commands;
}

// The regular-file test comes first, so a missing path, a directory and a file that fails to load
// all lead to the same message box.
std::optional<std::vector<FaCommand>> LoadFaScript(AppState& state) {
  const std::string path = ScriptFilePath(state.programFolder, kFaFolder, kFaScriptName);
  std::optional<IniFile> ini;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) ini = IniFile::Load(path);
  if (!ini) {
    state.ui->MessageBox("Can't find out <FA_Tool.ini> file?", path, MsgIcon::Question);
    state.ui->StartStatusClearTimer();
    return std::nullopt;
  }
  std::vector<FaCommand> commands = ParseFaScript(*ini);
  state.ui->StartStatusClearTimer();
  return commands;
}

std::string FaSettingText(const FaCommand& c) {
  // Masking to the low byte keeps each code to two digits; an opcode of -1 prints as FF.
  return format("Setting: (%02X/%02X)", static_cast<unsigned>(c.opcode) & 0xFF,
                static_cast<unsigned>(c.subOpcode) & 0xFF);
}

std::vector<FaRow> FaParameterRows(const FaCommand& c) {
  std::vector<FaRow> rows;
  for (const FaParameter& p : c.parameters) {
    // The default is shown as hex of its low 32 bits, so 255 becomes "0xFF". SendFaCommand later
    // parses these same strings back through ScriptInteger32.
    rows.push_back({p.name, format("0x%X", static_cast<uint32_t>(p.defaultValue))});
  }
  // Only these two opcodes have a data phase, so only they get the data-length row, and it comes
  // after every parameter row.
  if (c.opcode == 0xF0 || c.opcode == 0xF1) {
    rows.push_back({kFaDataLengthRow, format("%d", c.dataLengthSec)});
  }
  return rows;
}

void EditFaParameter(Ui& ui, const FaCommand& c, std::vector<FaRow>& rows, int row, bool keyPress) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  std::string prompt;
  // A row counts as the data length only when it lies past the parameter rows, so a parameter with
  // the same caption still gets a maximum prompt.
  if (rows[row].caption == kFaDataLengthRow && row >= static_cast<int>(c.parameters.size())) {
    prompt = keyPress ? "Please change value...(Min:1 => 512 bytes)"
                      : "Please change value...(1 unit = 512 bytes)";
  } else {
    const int32_t width = row < static_cast<int>(c.parameters.size()) ? c.parameters[row].width : 0;
    // The largest value for the width in bytes: width 2 gives 0xFFFF (65535). Widths of 8 or more
    // are handled apart, because shifting a 64-bit value by 64 is undefined.
    const uint64_t max = width >= 8   ? ~uint64_t{0}
                         : width <= 0 ? 0
                                      : (uint64_t{1} << (8 * width)) - 1;
    const auto decimal = static_cast<unsigned long long>(max);
    // The hex part shows only the low 32 bits, so width 5 prompts "Max:1099511627775 or
    // 0xFFFFFFFF".
    const auto low = static_cast<unsigned>(max & 0xFFFFFFFFu);
    prompt = keyPress ? format("Please change value...(Max:%llu or 0x%X)", decimal, low)
                      : format("Max:%llu or 0x%X", decimal, low);
  }
  std::string value = rows[row].value;
  // Cancel leaves the row unchanged.
  if (!ui.InputBox(rows[row].caption, prompt, value)) return;
  // Accepted text is uppercased and its X turned back to x, so "0xab" is stored as "0xAB".
  if (ScriptInteger32(value)) {
    for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::replace(value.begin(), value.end(), 'X', 'x');
    rows[row].value = value;
  } else {
    // Text that does not parse is replaced by "0" before the message is shown.
    rows[row].value = "0";
    ui.MessageBox("Please input a valid dec number.", "Message", MsgIcon::Information);
  }
}

std::array<uint8_t, 512> BuildFaCommandBlock(const FaCommand& c,
                                             const std::vector<uint32_t>& values, int32_t sectors) {
  // Zero-initialised, so every byte no parameter covers is sent as 0.
  std::array<uint8_t, 512> block{};
  block[0] = static_cast<uint8_t>(c.opcode);
  block[1] = static_cast<uint8_t>(c.subOpcode);
  // Drops writes outside the block, so a negative or too-large offset writes nothing for that
  // byte.
  auto put = [&](int64_t at, uint8_t byte) {
    if (at >= 0 && at < static_cast<int64_t>(block.size())) block[at] = byte;
  };
  for (size_t i = 0; i < c.parameters.size(); ++i) {
    const FaParameter& p = c.parameters[i];
    // A parameter without a matching value is sent as 0.
    const uint32_t v = i < values.size() ? values[i] : 0;
    // Bytes past the block end are never written, so a huge width stops there.
    const int64_t width = std::min<int64_t>(p.width, 512);
    for (int64_t k = 0; k < width; ++k) {
      // With width 2, value 0x1234 and offset 0, little-endian order puts 0x34 at byte 2 and 0x12
      // at byte 3; big-endian order puts them the other way round.
      const int64_t shift = p.bigEndian ? width - 1 - k : k;
      // v holds only 32 bits, so positions 4 and above get 0 and v is never shifted by 32 or more.
      const uint8_t byte = shift < 4 ? static_cast<uint8_t>(v >> (8 * shift)) : 0;
      // Bytes 0 and 1 hold the opcodes, so parameter offsets count from byte 2.
      put(2 + int64_t{p.offset} + k, byte);
    }
  }
  // Only the low 8 bits of the sector count fit in this byte.
  if (c.dataLengthOffset >= 0) put(2 + int64_t{c.dataLengthOffset}, static_cast<uint8_t>(sectors));
  return block;
}

FaSendResult SendFaCommand(AppState& state, const FaCommand& c, const std::vector<FaRow>& rows) {
  FaSendResult result;
  Ui& ui = *state.ui;
  // Returns the result built so far, so a preview hex view already set for 0xF1 still reaches the
  // page after a later refusal.
  auto stop = [&](const char* text) {
    Status(state, text);
    return result;
  };
  int32_t sectors = 0;
  // The last data-length row wins and unparsable text counts as 0; commands without that row keep
  // 0 sectors.
  for (const FaRow& row : rows) {
    if (row.caption == kFaDataLengthRow) sectors = ScriptInteger32(row.value).value_or(0);
  }
  const int s = state.SelectedDeviceIndex;
  // No drive selected: an empty result comes back with no status text.
  if (s < 0 || s >= kMaxDevices) return result;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;

  // mode starts as ROM, which is neither of the two accepted modes, so unless GetCodeMode reports
  // ISP or ROM-debug the command is refused.
  uint8_t mode = kCodeModeRom;
  controller.GetCodeMode(mode);
  // runMode 3 allows both modes, 1 allows only ISP and 2 allows only ROM-debug.
  if (mode == kCodeModeIsp) {
    if (!(c.runMode & 1)) return stop("ISP mode can't support this CMD");
  } else if (mode == kCodeModeRomDebug) {
    if (!(c.runMode & 2)) return stop("ROM-Debug mode can't support this CMD");
  } else {
    return stop("Unsupport Card Mode");
  }

  // A package is loaded only when the command names one, and before any data is prepared or sent.
  if (c.packageFile != kScriptUnknown) {
    // A package name that would leave the firmware's folder counts as a package that is missing.
    if (!IsPlainFileName(c.packageFile) || !LoadDgIspPackage(state, c.packageFile, s)) {
      return stop("Load DgISP file Fail");
    }
  }

  // The whole exchange must fit the shared page buffer.
  if (sectors < 0 || sectors > kFaMaxSectors) return stop("Data Length Fail....");
  std::vector<uint8_t>& buffer = state.FlashPageBuffer;
  // Zeroing first means a short file, or a reply shorter than the buffer, leaves zeros behind
  // rather than an earlier command's bytes.
  std::fill(buffer.begin(), buffer.end(), 0);
  // For example, 4 sectors give 2048 bytes; the kFaMaxSectors check above caps this at 2048 × 512.
  const uint32_t length = (c.opcode == 0xF0 || c.opcode == 0xF1) ? sectors * 512u : 0;
  if (c.opcode == 0xF1) {
    std::string path;
    if (!ui.OpenFileDialog("All Files (*.*)|*.*", path)) {
      return stop("Load File Fail....");
    }
    // A file that cannot be read must not turn into a block of zeros written to the drive.
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in) return stop("Load File Fail....");
    // At most length bytes are read; a shorter file leaves the rest zero, and the preview still
    // covers the full length.
    in.read(reinterpret_cast<char*>(buffer.data()), length);
    result.hexView = std::string(HexDumpView(buffer.data(), length));
  }
  // This check comes after the file dialog, so with 0 sectors a file is still chosen and previewed
  // before the refusal.
  if (c.opcode == 0xF1 && length == 0) return stop("Data Length Fail....");
  if (c.opcode == 0xF1) {
    const std::string question =
        format("Send %s (%02X/%02X) with %u bytes of data to %s?", c.name.c_str(),
               static_cast<unsigned>(c.opcode) & 0xFF, static_cast<unsigned>(c.subOpcode) & 0xFF,
               length, controller.GetDeviceName().c_str());
    // Only 0xF1, which sends file data to the drive, asks for confirmation.
    if (ui.MessageBox(question, "Message", MsgIcon::Question, MsgButtons::YesNo) !=
        MsgAnswer::Yes) {
      return stop("Command cancelled");
    }
  }

  std::vector<uint32_t> values;
  // Values are paired with rows by index, so only the parameter rows are read; the data-length row
  // after them is not.
  for (size_t i = 0; i < c.parameters.size() && i < rows.size(); ++i) {
    values.push_back(static_cast<uint32_t>(ScriptInteger32(rows[i].value).value_or(0)));
  }
  const std::array<uint8_t, 512> block = BuildFaCommandBlock(c, values, sectors);
  // The sector count passed on is length / 512, which is 0 for every opcode other than 0xF0 and
  // 0xF1.
  if (controller.SendRawCommand(block.data(), buffer.data(), length / 512, c.name.c_str()) !=
      kResultOk) {
    return stop("VRQ CMD Pass Through Fail");
  }
  result.sent = true;
  if (block[0] == 0xF0) {
    // An empty string clears the hex view when the command had no data phase.
    result.hexView = length > 0 ? std::string(HexDumpView(buffer.data(), length)) : std::string();
    if (c.decodeFile != kScriptUnknown) {
      const std::string shown = ScriptFilePath(state.programFolder, kFaFolder, c.decodeFile);
      std::optional<IniFile> ini;
      // FindScriptFile turns down names that are not plain, so such a name is reported like a
      // missing file, with the path built from it.
      if (auto path = FindScriptFile(state.programFolder, kFaFolder, c.decodeFile)) {
        ini = IniFile::Load(*path);
      }
      if (ini) {
        RowList rows;
        // The whole buffer is decoded and kept as the record, not only the length bytes of the
        // reply.
        IniRecordDecoder(buffer, *ini, kIniTargetFaData, rows);
        result.decoded = std::move(rows.rows);
        result.record.assign(buffer.begin(), buffer.end());
        result.decodedBytes = std::move(rows.bytes);
      } else {
        ui.MessageBox("Can't find out setting file?", shown, MsgIcon::Question);
      }
    }
  }
  Status(state, "Command Successful");
  return result;
}

}  // namespace talvo::core
