#include "portable/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

TEST(PrintableText, LogTextCannotForgeALine) {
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
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace zarn
