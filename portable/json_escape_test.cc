#include "portable/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::sys {
namespace {

TEST(JsonEscape, ControlBytesInLowerCaseHexQuoteAndBackslashEscapedAllElseAsItStands) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {std::string(1, '\0'), "\\u0000"},
      {"\n", "\\u000a"},  // no short escape, lower-case digits
      {"\x1a", "\\u001a"},
      {"\x1f", "\\u001f"},
      {"\t\r", "\\u0009\\u000d"},
      {" ", " "},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"C:\\games\\a.iso", "C:\\\\games\\\\a.iso"},  // a Windows path shows doubled backslashes
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},  // UTF-8 stays as it is
      {"\x80\xff", "\x80\xff"},
      {"", ""},
      {"a\"b\\c\x01!", "a\\\"b\\\\c\\u0001!"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace zarn::sys
