// The ATA IDENTIFY DEVICE record as the drive returned it during the scan, decoded into the
// Identify Table list ("Item", "Description").
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/decode/sinks.h"
#include "core/util/ini_file.h"

namespace talvo::core {

constexpr size_t kIdentifySize = 512;

// Clears `sink` and fills it. A record whose word 2 is not a valid specific-configuration value
// gives the single row "Invalid data or no data found.". Otherwise, when `ecTable` is given, its
// description replaces the built-in layout. A record shorter than 512 bytes reads as zero-filled.
void DecodeIdentify(std::span<const uint8_t> record, const IniFile* ecTable, RowSink& sink);

// The same, looking for the description file at `ecTablePath` (the program folder's ECTable.ini)
// on every call: when the file exists it is used even if it yields no rows; only a missing file
// (or an empty path) selects the built-in layout.
void DecodeIdentify(std::span<const uint8_t> record, const std::string& ecTablePath, RowSink& sink);

}  // namespace talvo::core
