// Records whose layout changes with the firmware (CID option block, register window, IDENTIFY as
// the firmware fills it, replies of scripted commands) are described by INI files beside the
// program; this decoder turns a record plus such a description into list rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/decode/sinks.h"
#include "core/util/ini_file.h"

namespace talvo::core {

// Target selectors: which list the rows are meant for. Target 1 has one column ("Item"), the others
// two ("Item", "Description"); 16-byte values are shown only for targets 4 and 5.
constexpr int kIniTargetCidOption = 1;   // LV_CidOption, CIDTable.ini
constexpr int kIniTargetIdentify = 2;    // LV_IdentifyTable, ECTable.ini
constexpr int kIniTargetHwRegister = 3;  // LV_HWRegOption, HWReg.ini
constexpr int kIniTargetFaData = 4;      // LV_ShowFAData
constexpr int kIniTargetWproInfo = 5;    // LV_ShowWPROInfo_Data

// Appends the rows described by `ini` for `record` to `sink` (it does not clear it). A selector
// outside 1..5 appends nothing.
void IniRecordDecoder(std::span<const uint8_t> record, const IniFile& ini, int selector,
                      RowSink& sink);

// Display text of INI-supplied strings: the characters from the start while they lie in
// 0x20..0x7F, at most 128.
std::string SanitizeText(std::string_view text);

}  // namespace talvo::core
