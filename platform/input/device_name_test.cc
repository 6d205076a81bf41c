#include "platform/input/device_name.h"

#include <gtest/gtest.h>

#include "runtime/log/printable_text.h"

namespace corvane::input {
namespace {

TEST(DeviceName, LogTextCannotForgeALine) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"Xbox 360 Controller", "Xbox 360 Controller"},
      {"pad\n[info] forged", "pad\\x0a[info] forged"},
      {"it's \"q\" \\", "it\\'s \\\"q\\\" \\\\"},
      {"bell\x07\x7f", "bell\\x07\\x7f"},
      {"Manette é ✓", "Manette é ✓"},                   // UTF-8 stays
      {"bad \xC3 \xE2\x82 \xFF", "bad \\xc3 \\xe2\\x82 \\xff"},  // broken sequences do not
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                 // a surrogate is no character
      {"\xC0\xAF", "\\xc0\\xaf"},                          // nor an overlong '/'
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const Case& c : cases) EXPECT_EQ(zarn::printable_text(c.name), c.shown) << c.shown;
}

TEST(DeviceName, FileNamePartStaysInItsFolder) {
  EXPECT_EQ(file_name_part("a/b\\c:d\r"), std::optional<std::string>("a_b_c_d_"));
  EXPECT_EQ(file_name_part("ok name"), std::optional<std::string>("ok name"));
  EXPECT_EQ(file_name_part("."), std::optional<std::string>("."));
  EXPECT_FALSE(file_name_part(".."));
  EXPECT_FALSE(file_name_part("/../x"));
}

}  // namespace
}  // namespace corvane::input
