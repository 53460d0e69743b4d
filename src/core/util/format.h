// Display texts use the system's printf formats; this is the one helper that produces them.
#pragma once

#include <string>

namespace talvo::core {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace talvo::core
