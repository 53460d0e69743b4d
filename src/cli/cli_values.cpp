/*
 * Builds CLI11 validators that only decide whether option text is allowed and never convert it.
 * Each returns an empty string to accept, or a message quoting the value and the allowed range to
 * reject. Each also carries a short label such as HEX(4) for the help output.
 */
#include "cli/cli_values.h"

#include <string>

namespace talvo::cli {

CLI::Validator HexField(int maxDigits) {
  return CLI::Validator(
      [maxDigits](std::string& text) -> std::string {
        const bool digitsOnly =
            !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        // Empty text fails the digit test, so "" and an over-long value such as "12345" for
        // HexField(4) both get this message.
        if (!digitsOnly || text.size() > static_cast<size_t>(maxDigits)) {
          return "'" + text + "' is not 1 to " + std::to_string(maxDigits) + " hex digits";
        }
        return {};
      },
      "HEX(" + std::to_string(maxDigits) + ")");
}

CLI::Validator DecimalField(uint64_t min, uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::string range = std::to_string(min) + " to " + std::to_string(max);
        // 19 digits always fit 64 bits; more is out of every range these options have.
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
          return "'" + text + "' is not a whole number from " + range;
        }
        const unsigned long long value = std::stoull(text);
        // The range is checked on the parsed value, so leading zeros are allowed: "007" passes
        // DecimalField(0, 7).
        if (value < min || value > max) {
          return "'" + text + "' is not a whole number from " + range;
        }
        return {};
      },
      "NUMBER(" + std::to_string(min) + "-" + std::to_string(max) + ")");
}

}  // namespace talvo::cli
