// The firmware's table of blocks it marked bad in use: one row per entry, the grand total, the
// tint of "TLC Read ECC Fail" rows and the advance-mode password that unlocks hiding them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/decode/sinks.h"

namespace talvo::core {

constexpr int kMarkBadMaxRows = 448;
constexpr const char* kTlcReadEccFail = "TLC Read ECC Fail";
constexpr uint32_t kTlcReadEccFailTint = 0xDFFFDF;  // 0xRRGGBB, a light green

// The column headings of the list, in order.
constexpr const char* kMarkBadColumns[] = {
    "Block", "Page",         "Fail Reason",        "Intlv ref.CE(Log)", "CH (Log/Phy)",
    "Plane", "Erase Counts", "CE ref.CE(Phy)/Die", "Temperature"};

// Where the header holds the total.
constexpr ByteRange kMarkBadTotalBytes{0, 2};

struct MarkBadSummary {
  int total = 0;          // the header's total of marked-bad blocks
  std::string totalText;  // what the total edit shows ("%d")
};

// Clears `rows` and appends one row per block entry (at most 448), skipping "TLC Read ECC Fail"
// entries when `bypassTlcReadEccFail` is set. The record is an array of 16-byte entries, entry 0
// the header; entries that would lie past the end of `record` are not read.
MarkBadSummary DecodeMarkBadInfo(std::span<const uint8_t> record, bool bypassTlcReadEccFail,
                                 RowSink& rows);

// The fail-reason text of a code ("Unknow Fail" for codes without a name).
const char* MarkBadFailReason(uint8_t code);

// Plane masks name one plane each (1, 2, 4, 8 -> 0..3); anything else is shown as it is.
int PlaneNumber(int mask);

// Row tint by the row's "Fail Reason" text: the tint colour, or nullopt for the normal background.
std::optional<uint32_t> MarkBadRowTint(std::string_view failReason);

// The advance-mode password is a setting; this is its default.
constexpr const char* kDefaultAdvanceModePassword = "KWV";
constexpr const char* kAdvanceModeCaption = "PWD....";
constexpr const char* kAdvanceModePrompt = "Please input your password for advance mode:";

// The answer, trimmed of surrounding blanks, must equal the password exactly (case-sensitive).
bool CheckAdvanceModePassword(std::string_view answer,
                              std::string_view password = kDefaultAdvanceModePassword);

}  // namespace talvo::core
