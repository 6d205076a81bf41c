#include "portable/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::sys {
namespace {

TEST(Utf8, WellFormedSequencesDecodeAndEveryOtherIsRefused) {
  const struct {
    std::string bytes;
    size_t length;  // of the first sequence, 0 for none
    uint32_t code_point;
  } cases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x8E\xAE", 4, 0x1F3AE},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"", 0, 0},
      {"\xFF", 0, 0},                // never a lead byte
      {"\x80", 0, 0},                // a continuation byte alone
      {"\xC0\x80", 0, 0},            // overlong NUL
      {"\xE0\x80\xAF", 0, 0},        // overlong '/'
      {"\xED\xA0\x80", 0, 0},        // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},    // past U+10FFFF
      {"\xE2\x82", 0, 0},            // cut short
      {"\xC3\x28", 0, 0},            // not followed by a continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    uint32_t code_point = 0;
    EXPECT_EQ(decode_utf8(c.bytes, &code_point), c.length);
    if (c.length) {
      EXPECT_EQ(code_point, c.code_point);
    }
    EXPECT_EQ(is_utf8(c.bytes), c.length == c.bytes.size());
  }
  EXPECT_TRUE(is_utf8("/home/j\xC3\xBCrgen/game.iso"));
  EXPECT_FALSE(is_utf8("/home/j\xFCrgen/game.iso"));
}

}  // namespace
}  // namespace zarn::sys
