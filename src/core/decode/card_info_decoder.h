// The controller's 1024-byte configuration record (CardInfo) decoded into the one-column Card
// Info list, with the runtime bad-block count taken from the flash ID block.
#pragma once

#include <cstdint>
#include <span>

#include "core/decode/sinks.h"

namespace talvo::core {

constexpr size_t kCardInfoSize = 1024;
constexpr size_t kFlashIdBlockSize = 2048;

// The rows' byte ranges name the card info record as record 0 and the flash ID block (the runtime
// bad-block count) as this record.
constexpr int kCardInfoFlashIdRecord = 1;

// Clears `sink` and appends one single-column row per line: 34 fixed lines plus one per set named
// bit (21 named bits, so at most 55). Records shorter than their size read as zero-filled.
void DecodeCardInfo(std::span<const uint8_t> flashIdBlock, std::span<const uint8_t> cardInfo,
                    RowSink& sink);

}  // namespace talvo::core
