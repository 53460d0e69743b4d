/*
 * Finds SLC blocks that can be merged and merges three of them into a TLC block. SearchSlc reads
 * the firmware's variable table, checks its "Variable" tag, takes a memory address from it, reads
 * memory there, and sorts the F-blocks below the first TLC block into three lists by their 2-bit
 * class. MergeToTlc parses the four block fields and the TLC start, refuses a TLC block below the
 * start, optionally confirms, sends the merge and names the reply's verdict.
 */
#include "core/flash/merge_s2t.h"

#include <charconv>
#include <cstring>

#include "core/dgisp/dg_isp_package.h"
#include "core/flash/sys_block.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

constexpr size_t kParameterTable = 336;  // flash parameter table inside the flash ID block
constexpr size_t kTableFirstTlcBlock = 0xBA;
constexpr size_t kTableFirstFblock = 0x30;
constexpr size_t kVariableTag = 0x3F8;
constexpr size_t kVariableSeedOffset = 0x18;

// The platform's string-to-integer conversion: decimal, or hexadecimal after "0x" / "$". A text
// it cannot read is reported as that conversion reports it, and nothing more happens.
bool StrToInt(AppState& state, const std::string& text, uint32_t& value) {
  std::string digits = text;
  int base = 10;
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.rfind("$", 0) == 0) {
    digits = digits.substr(1);
    base = 16;
  }
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
  if (digits.empty() || ec != std::errc() || ptr != end || value > 0x7FFFFFFF) {
    state.ui->MessageBox(format("'%s' is not a valid integer value", text.c_str()), "Error",
                         MsgIcon::Error);
    return false;
  }
  return true;
}

}  // namespace

// Each little-endian 32-bit word holds 16 two-bit classes; block i sits in word i / 16, bits 2 ×
// (i % 16). Block 0x25 uses word 2, bits 10-11. Class 3 goes into the third list together with
// class 2.
std::array<std::vector<std::string>, 3> SlcClassLists(uint16_t firstFblock, uint16_t firstTlcBlock,
                                                      const uint8_t* classMap, size_t mapBytes) {
  std::array<std::vector<std::string>, 3> lists;
  // Blocks past the map's end have no class to read.
  const uint32_t end = std::min<uint32_t>(
      {firstTlcBlock, kSlcClassMapBlocks, static_cast<uint32_t>(mapBytes / 4 * 16)});
  for (uint32_t i = firstFblock; i < end; ++i) {
    const uint8_t* w = classMap + (i / 16) * 4;
    const uint32_t word =
        w[0] | (uint32_t{w[1]} << 8) | (uint32_t{w[2]} << 16) | (uint32_t{w[3]} << 24);
    const uint32_t cls = (word >> (2 * (i % 16))) & 3;
    lists[std::min<uint32_t>(cls, 2)].push_back(format("%02X", i));
  }
  return lists;
}

// tlcStart is set before any read, so a failed search still fills it. The tag sits in the last 8
// bytes of the 1024-byte buffer. The memory read then reuses that same buffer after the seed has
// been taken out.
SlcSearch SearchSlc(AppState& state) {
  SlcSearch out;
  if (state.SelectedDeviceIndex < 0) return out;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  Ui& ui = *state.ui;
  const uint8_t* table = state.FlashIdTables[s].data() + kParameterTable;
  const uint16_t firstFblock = CardU16(table, kTableFirstFblock);
  const uint16_t firstTlc = CardU16(table, kTableFirstTlcBlock);
  out.tlcStart = format("0x%X", firstTlc);

  std::vector<uint8_t> buffer(1024, 0);
  int32_t r = kResultDgIspNotLoaded;
  if (LoadDgIspPackage(state, kVendorCmdPackage, s))
    r = controller.ReadVariableTable(buffer.data());
  if (r != kResultOk) {
    ui.SetStatus(format("Read Variable fail(SCSI:%d)", r));
  } else if (std::memcmp(buffer.data() + kVariableTag, "Variable", 8) != 0) {
    ui.SetStatus("Check Var string fail");
  } else {
    const uint8_t* p = buffer.data() + kVariableSeedOffset;
    const uint32_t seed =
        p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    out.seedOffset = format("0x%08X", seed);
    r = controller.ReadMemory(seed, 2, buffer.data());
    if (r != kResultOk) {
      ui.SetStatus(format("Read Offset fail(SCSI:%d)", r));
    } else {
      out.lists = SlcClassLists(firstFblock, firstTlc, buffer.data(), buffer.size());
    }
  }
  ui.StartStatusClearTimer();
  return out;
}

// Only the low nibble counts; values 3-15 all read as "FAIL".
std::string MergeVerdictText(uint8_t replyByte) {
  switch (replyByte & 0x0F) {
    case 0:
      return "Success";
    case 1:
      return "TLC block is unavailable";
    case 2:
      return "TLC program fail";
    default:
      return "FAIL";
  }
}

// Empty fields are reported before the device check. Block fields are hex digits and get "0x"
// prepended, while tlcStart is parsed as given, e.g. "0x400" from SearchSlc. A parse failure or a
// No answer returns with an empty result.
MergeOutcome MergeToTlc(AppState& state, const MergeFields& f, bool confirm) {
  MergeOutcome out;
  if (f.tlc.empty() || f.slc[0].empty() || f.slc[1].empty() || f.slc[2].empty()) {
    out.result = "Parameter Error";
    return out;
  }
  if (state.SelectedDeviceIndex < 0) return out;
  const int s = state.SelectedDeviceIndex;
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  Ui& ui = *state.ui;
  uint32_t tlc = 0, slc[3] = {}, tlcStart = 0;
  if (!StrToInt(state, "0x" + f.tlc, tlc)) return out;
  for (int i = 0; i < 3; ++i) {
    if (!StrToInt(state, "0x" + f.slc[i], slc[i])) return out;
  }
  if (!StrToInt(state, f.tlcStart, tlcStart)) return out;
  if (tlc < tlcStart) {
    out.result = "TLC Block Error";
    return out;
  }
  const std::string what =
      format("SLC blocks 0x%X, 0x%X, 0x%X into TLC block 0x%X", slc[0], slc[1], slc[2], tlc);
  if (confirm && ui.MessageBox(format("Merge %s on %s? The three SLC blocks are erased.",
                                      what.c_str(), controller.GetDeviceName().c_str()),
                               "Confirm", MsgIcon::Warning, MsgButtons::YesNo) != MsgAnswer::Yes) {
    return out;
  }
  int32_t r = kResultDgIspNotLoaded;
  uint8_t reply[kSectorSize] = {};
  if (LoadDgIspPackage(state, kMergeS2TPackage, s)) {
    r = controller.MergeSlcToTlc(static_cast<uint16_t>(tlc), static_cast<uint16_t>(slc[0]),
                                 static_cast<uint16_t>(slc[1]), static_cast<uint16_t>(slc[2]),
                                 reply);
    // Set whenever the command was sent, whatever code it returned; only a verdict of 0 colours
    // the result green.
    out.sent = true;
  }
  if (r != kResultOk) {
    out.result = "FAIL";
    ui.SetStatus(format("Merage SLC To TLC fail(SCSI:%d)", r));
  } else {
    out.result = MergeVerdictText(reply[0]);
    if ((reply[0] & 0x0F) == 0) out.colour = kMergeGreen;
    ui.SetStatus(format("Merge %s: %s", what.c_str(), out.result.c_str()));
  }
  ui.StartStatusClearTimer();
  return out;
}

}  // namespace talvo::core
