// ASCII case folding: letters only, whole texts, and bytes past ASCII left alone.
#include "portable/ascii_case.h"

#include <gtest/gtest.h>

namespace {

using zarn::sys::equals_ignoring_ascii_case;
using zarn::sys::fold_ascii_case;

TEST(AsciiCase, OnlyAsciiLettersFold) {
  // The four signs are the ASCII neighbours of the letter ranges: @ and [ around A-Z, ` and {
  // around a-z. A bound off by one would change one of them.
  EXPECT_EQ(fold_ascii_case("Sys/Main.DOL @[`{"), "sys/main.dol @[`{");
  EXPECT_EQ(fold_ascii_case("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É keeps its bytes
  EXPECT_EQ(fold_ascii_case(""), "");
}

// "[" and "{" differ by 0x20, just as "A" and "a" do, so folding by that bit alone would wrongly
// match them.
TEST(AsciiCase, EqualityIsOfTheWholeTexts) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Vulkan", "vulkan", true}, {"SHOW", "show", true}, {"auto", "auto", true}, {"", "", true},
      {"vulkan ", "vulkan", false}, {"vulk", "vulkan", false}, {"[", "{", false}, {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    // Checked in both orders, so a shorter text is tried on each side.
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiCase, EndingsCompareTheirLastBytes) {
  EXPECT_TRUE(zarn::sys::ends_with_ignoring_ascii_case("SAVE.GCI", ".gci"));
  EXPECT_TRUE(zarn::sys::ends_with_ignoring_ascii_case("tex1_8x8.png", ".PNG"));
  EXPECT_TRUE(zarn::sys::ends_with_ignoring_ascii_case(".dds", ".dds"));
  // Shorter than the ending, so the size test must refuse it before any substring is taken.
  EXPECT_FALSE(zarn::sys::ends_with_ignoring_ascii_case("dds", ".dds"));
  EXPECT_FALSE(zarn::sys::ends_with_ignoring_ascii_case("a.gci.tmp", ".gci"));
}

}  // namespace
