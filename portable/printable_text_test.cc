#include "portable/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

struct Case {
  std::string name, shown;
};

TEST(PrintableText, LogTextCannotForgeALine) {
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
      {"csi \xC2\x9B" "2J next \xC2\x85 \xC2\xA0", "csi \\xc2\\x9b2J next \\xc2\\x85 \xC2\xA0"},  // C1 controls do not
  };
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.name), c.shown) << c.shown;
}

// Where a name is taken as it stands (ostrum's lines, a Windows path's backslashes), only what
// could break the line or drive the terminal is escaped; the shown text then passes unchanged.
TEST(PrintableText, AsTheyStandKeepsBackslashesAndQuotes) {
  const Case cases[] = {
      {"C:\\Games\\it's \"q\".iso", "C:\\Games\\it's \"q\".iso"},
      {"out\n[platform] forged\x1b[2J", "out\\x0a[platform] forged\\x1b[2J"},
      {"j\xFCrgen \xC3\xA9 \xC2\x9B", "j\\xfcrgen \xC3\xA9 \\xc2\\x9b"},
  };
  for (const Case& c : cases) {
    const std::string shown = printable_text(c.name, Quoting::as_they_stand);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(printable_text(shown, Quoting::as_they_stand), shown);
  }
}

}  // namespace
}  // namespace zarn
