// The SMART attribute names of String.ini: 256 entries, entry n naming attribute n.
//
// The file is positional: after the "[QN5870RB]" header, line k names attribute k. Each line
// starts with a key ("0x1=" .. "0xF=" for lines 1 to 15, "0x10=" .. "0xFE=" after) whose text is
// ignored, only its width (4, then 5 characters) counts.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace talvo::core {

using StringTableArray = std::array<std::string, 256>;

// A missing or unreadable file gives a table of empty entries.
StringTableArray LoadStringTable(const std::string& path);
StringTableArray ParseStringTable(std::string_view text);

}  // namespace talvo::core
