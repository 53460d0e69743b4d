// The controller's error counters (reply of ReadErrorLog) as "Item", "Value" rows.
#pragma once

#include <cstdint>
#include <span>

#include "core/decode/sinks.h"

namespace talvo::core {

// Clears `sink` and appends the six counters. A record shorter than the counters reads as
// zero-filled.
void DecodeErrorLog(std::span<const uint8_t> record, RowSink& sink);

}  // namespace talvo::core
