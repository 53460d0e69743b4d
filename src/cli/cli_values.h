// Checks for the values typed on the command line, so a malformed or out-of-range value is a usage
// error (exit 2) naming its option before anything reaches a drive. Field texts that the core
// converts itself (hex block, page, fill) keep their text form; these only decide what is allowed.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

namespace talvo::cli {

// 1 to maxDigits hexadecimal digits, no prefix (what the window's field of that width takes).
CLI::Validator HexField(int maxDigits);

// A decimal whole number from min to max (digits only, no sign).
CLI::Validator DecimalField(uint64_t min, uint64_t max);

}  // namespace talvo::cli
