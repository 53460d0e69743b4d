#include "core/util/format.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::core {
namespace {

// Every byte value at every position of texts from 1 to 19 bytes (the word-wise part and the
// tail): a JSON string must escape control characters, '"' and '\', and the streamed output also
// hands everything outside printable ASCII to the JSON library.
TEST(PlainJsonText, EveryByteAtEveryPosition) {
  for (size_t length = 1; length < 20; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        const bool plain = byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\';
        ASSERT_EQ(IsPlainJsonText(text), plain)
            << "length " << length << " at " << at << " byte " << byte;
      }
    }
  }
  EXPECT_TRUE(IsPlainJsonText(""));
  EXPECT_TRUE(IsPlainJsonText("FW: 0x1234 ~ {ok} [pass] 'q' `x`"));
  EXPECT_FALSE(IsPlainJsonText("tab\there"));
}

}  // namespace
}  // namespace talvo::core
