/*
 * Checks the manifest's string escaping, its exact text and the normalising of the output folder,
 * by direct calls that touch no disc image.
 */
#include "extractor/writer.h"

#include <gtest/gtest.h>

namespace {

TEST(OstrumManifest, JsonEscapeUsesOnlyUnicodeEscapes) {
  EXPECT_EQ(ostrum::json_escape("a\"b\\c/d"), "a\\\"b\\\\c/d");
  EXPECT_EQ(ostrum::json_escape(std::string("\n\x01\x1f\x7f\xc3\xa9", 6)), "\\u000a\\u0001\\u001f\x7f\xc3\xa9");
  EXPECT_EQ(ostrum::json_escape(std::string(1, '\0')), "\\u0000");
}

TEST(OstrumManifest, TextLayoutIsExact) {
  EXPECT_EQ(ostrum::manifest_text("GTTE01", "/d/my disc.iso", "ab", "/d/out\\x", 12),
            "{\n"
            "  \"game_id\": \"GTTE01\",\n"
            "  \"image\": \"/d/my disc.iso\",\n"
            "  \"iso_sha1\": \"ab\",\n"
            "  \"disc_root\": \"/d/out\\\\x\",\n"
            "  \"file_count\": 12,\n"
            "  \"extractor\": \"ostrum 1.0\"\n"
            "}\n");
}

TEST(OstrumOutputRoot, AbsoluteNormalWithoutTrailingSeparator) {
  EXPECT_EQ(ostrum::output_root("/a/b/../c/"), "/a/c");
  // The root keeps its slash, which is the whole path.
  EXPECT_EQ(ostrum::output_root("/"), "/");
  EXPECT_TRUE(ostrum::output_root("rel").is_absolute());
}

}  // namespace
