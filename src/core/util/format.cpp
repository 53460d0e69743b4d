#include "core/util/format.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvo::core {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(copy);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(copy);
  return out;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The high bit of each byte of x that is zero (exact for every byte, not only the first).
uint64_t ZeroBytes(uint64_t x) { return ~(((x & ~kHighs) + ~kHighs) | x | ~kHighs); }

// Eight bytes at a time: a byte below 0x20 or from 0x7F on, a '"' or a '\\' sets its high bit.
uint64_t SpecialBytes(uint64_t x) {
  const uint64_t below20 = ZeroBytes(x & (0xE0 * kOnes));          // top three bits clear
  const uint64_t from7F = (((x & ~kHighs) + kOnes) | x) & kHighs;  // 0x7F..0xFF
  return below20 | from7F | ZeroBytes(x ^ ('"' * kOnes)) | ZeroBytes(x ^ ('\\' * kOnes));
}

bool IsSpecial(unsigned char u) { return u < 0x20 || u >= 0x7F || u == '"' || u == '\\'; }

}  // namespace

// Texts of streamed logs are short and nearly always plain: checked a word at a time.
bool IsPlainJsonText(std::string_view text) {
  size_t i = 0;
  uint64_t special = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    special |= SpecialBytes(word);
  }
  if (special) return false;
  for (; i < text.size(); ++i) {
    if (IsSpecial(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace talvo::core
