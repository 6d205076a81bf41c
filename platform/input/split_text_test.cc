/*
 * Runs each text through both modes, so the two results can be compared side by side.
 */
#include "platform/input/split_text.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitText, EmptyPartsAreDroppedOrKeptAsAsked) {
  using V = std::vector<std::string>;
  // The rows cover delimiters at either end, runs of them, an empty text and several delimiter
  // characters at once.
  const struct {
    const char* text;
    const char* delimiters;
    V dropped, kept;
  } cases[] = {
      {"A+B", "+", {"A", "B"}, {"A", "B"}},
      {"+", "+", {}, {"", ""}},
      {"a;;b;", ";", {"a", "b"}, {"a", "", "b", ""}},
      {"", ";", {}, {""}},
      {";;", ";", {}, {"", "", ""}},
      {"a,;b c", ",; ", {"a", "b", "c"}, {"a", "", "b", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zarn_split_text(c.text, c.delimiters, EmptyParts::drop), c.dropped) << c.text;
    EXPECT_EQ(zarn_split_text(c.text, c.delimiters, EmptyParts::keep), c.kept) << c.text;
  }
}

}  // namespace
