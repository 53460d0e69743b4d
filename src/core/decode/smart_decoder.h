// SMART READ DATA decoded into rows of "ID", "Current", "Worst", "Raw data"; attribute names come
// from the string table loaded from String.ini.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/decode/sinks.h"
#include "core/decode/string_table.h"

namespace talvo::core {

constexpr size_t kSmartSize = 512;

// Appends one row per non-empty attribute entry to `sink` (the Smart Info list, or the WPRO list
// when the WPRO page shows SMART data); it does not clear it. A record shorter than 512 bytes
// reads as zero-filled.
void DecodeSmart(std::span<const uint8_t> record, const StringTableArray& names, RowSink& sink);

// The raw value of each row DecodeSmart gives for `record`, in the same order: the six raw bytes
// as one little-endian number (what the "Raw data" column shows most significant byte first).
std::vector<uint64_t> SmartRawValues(std::span<const uint8_t> record);

}  // namespace talvo::core
