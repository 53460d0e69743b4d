// Display texts use the system's printf formats; this is the one helper that produces them.
#pragma once

#include <string>
#include <string_view>

namespace talvo::core {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when a JSON string can carry the text as it is between its quotes: printable ASCII only
// (0x20..0x7E) and no '"' or '\\'. Streamed JSON output copies such texts and escapes the others.
bool IsPlainJsonText(std::string_view text);

}  // namespace talvo::core
