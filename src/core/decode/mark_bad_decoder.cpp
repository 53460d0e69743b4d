/*
 * Decodes the firmware's marked-bad table. The 16-byte header holds the signed total at bytes 0-1
 * and the entry count, header included, at bytes 8-9. Each following 16-byte entry becomes one
 * nine-column row, tagged with the entry bytes it was read from. MarkBadFailReason names the fail
 * codes, and its "TLC Read ECC Fail" text is the same constant MarkBadRowTint matches, so only
 * those rows get tinted. CheckAdvanceModePassword stands apart: it compares a trimmed answer with
 * the password setting.
 */
#include "core/decode/mark_bad_decoder.h"

#include "core/util/format.h"

namespace talvo::core {
namespace {

constexpr size_t kEntrySize = 16;
// This code picks the row layout that has no page and reads bytes 14-15 differently from every
// other code.
constexpr uint8_t kEraseFail = 0x80;
constexpr uint8_t kTlcReadEccFailCode = 0xFE;

}  // namespace

// A mask with more than one bit set, such as 3, is returned unchanged.
int PlaneNumber(int mask) {
  switch (mask) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    default:
      return mask;
  }
}

const char* MarkBadFailReason(uint8_t code) {
  switch (code) {
    case 0x00:
      return "ECC Fail";
    case 0x80:
      return "Erase Fail";
    case 0xE0:
      return "SLC Fail";
    case 0xE1:
      return "TLC Fail";
    case 0xE2:
      return "H2F Fail";
    case 0xE3:
      return "GcDes Fail";
    case 0xE4:
      return "GcInfo Fail";
    case 0xE5:
      return "Cache Info Fail";
    case 0xEE:
      return "Other Fail";
    case 0xFE:
      return kTlcReadEccFail;
    default:
      return "Unknow Fail";
  }
}

MarkBadSummary DecodeMarkBadInfo(std::span<const uint8_t> record, bool bypassTlcReadEccFail,
                                 RowSink& rows) {
  // Reads a signed little-endian 16-bit value; an offset whose two bytes are not both in the
  // record reads as 0, so an empty record gives a total of 0 and no rows.
  auto i16 = [&](size_t o) -> int {
    return o + 1 < record.size() ? static_cast<int16_t>(record[o] | record[o + 1] << 8) : 0;
  };
  rows.Clear();
  MarkBadSummary summary;
  summary.total = i16(0);
  summary.totalText = format("%d", summary.total);

  int n = i16(8);  // entries including the header
  // For example, a count of 5 gives entries 1..4 at offsets 16..79; a zero or negative count gives
  // no rows.
  if (n > 0) n -= 1;
  // At 448 entries the last one lies at offset 7168, so a full table spans 7184 bytes.
  if (n > kMarkBadMaxRows) n = kMarkBadMaxRows;
  for (int i = 1; i <= n; ++i) {
    const size_t at = kEntrySize * static_cast<size_t>(i);
    // The reader hands over whole sectors, so this only stops a short buffer from being overrun.
    if (at + kEntrySize > record.size()) break;
    const uint8_t* e = &record[at];
    const uint8_t code = e[7];
    // Skipped entries still use up the count, so the list can show fewer rows than the header
    // announces.
    if (bypassTlcReadEccFail && code == kTlcReadEccFailCode) continue;
    const unsigned block = e[0] | e[1] << 8;
    // Only the low 12 bits are the page: the bytes 0x34 0xF2 give 0x234.
    const unsigned page = (e[2] | e[3] << 8) & 0x0FFF;
    const int eraseCount = static_cast<int16_t>(e[4] | e[5] << 8);
    // Byte 6 packs two nibbles: 0x25 gives interleave 5 and logical channel 2.
    const int interleave = e[6] & 0x0F;
    const int logicalChannel = e[6] >> 4;
    const int physicalChannel = e[12];
    const int physicalCe = e[13];
    // %04X of a negative erase count shows its 16 bits, as the field holds them.
    const std::string erase = format("%d(0x%04X)", eraseCount, eraseCount & 0xFFFF);
    // Here byte 15 is the plane mask and byte 14 fills the CE/Die column, with no temperature;
    // other entries pack plane (low nibble) and die (high nibble) into byte 14 and show byte 15 as
    // the temperature.
    if (code == kEraseFail) {
      rows.AddRow({format("0x%04X", block), "N/A", MarkBadFailReason(code),
                   format("%d/%d", interleave, physicalCe),
                   format("%d/%d", logicalChannel, physicalChannel),
                   format("%d", PlaneNumber(e[15])), erase, format("%d", e[14]), "N/A"},
                  // An erase failure has no page: bytes 2-3 are not shown.
                  {{at, 2}, {at + 4, 4}, {at + 12, 4}});
    } else {
      // Bytes 8-11 of an entry appear in no column, so the ranges leave them out.
      rows.AddRow({format("0x%04X", block), format("0x%04X", page), MarkBadFailReason(code),
                   format("%d", interleave), format("%d/%d", logicalChannel, physicalChannel),
                   format("%d", PlaneNumber(e[14] & 0x0F)), erase,
                   format("%d/%d", physicalCe, e[14] >> 4), format("%d", e[15])},
                  {{at, 8}, {at + 12, 4}});
    }
  }
  return summary;
}

// The tint follows the row's text rather than the code, so it can be applied to rows already in
// the list.
std::optional<uint32_t> MarkBadRowTint(std::string_view failReason) {
  if (failReason == kTlcReadEccFail) return kTlcReadEccFailTint;
  return std::nullopt;
}

// Every byte up to 0x20 counts as blank, so an answer ending in "\r\n" or a tab still matches.
bool CheckAdvanceModePassword(std::string_view answer, std::string_view password) {
  // Trimmed like the dialog's text: every control character and space at either end.
  while (!answer.empty() && static_cast<unsigned char>(answer.front()) <= ' ')
    answer.remove_prefix(1);
  while (!answer.empty() && static_cast<unsigned char>(answer.back()) <= ' ')
    answer.remove_suffix(1);
  return answer == password;
}

}  // namespace talvo::core
