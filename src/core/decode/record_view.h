// Files of fixed-size records that each start with a small address header (the spare-area dumps)
// laid out as one row per record: an index memo with the column header, a record memo with rows.
#pragma once

#include <cstdint>
#include <istream>

#include "core/decode/sinks.h"

namespace talvo::core {

enum class RecordKind { Block = 1, Page = 2 };

// Reads records of headerSize + dataSize bytes from `file` (positioned anywhere; records are read
// at their own offsets) for `fileLength` bytes. Each header begins "AP", then block (u16), page
// (u16), plane, chip enable and channel bytes. A file length of 0, or a record size of 0, does
// nothing. A header shorter than 10 bytes, or one not starting "AP", ends the view with
// "Buffer error...." in the index memo; data bytes past the end of the file are left out of
// their row.
void RecordView(std::istream& file, LineSink& indexMemo, LineSink& recordMemo, uint64_t fileLength,
                int dataSize, int headerSize, RecordKind kind);

}  // namespace talvo::core
