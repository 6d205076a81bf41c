/*
 * Tests the two list parsers, the verdict and the line helpers. Refusals are checked through
 * failure_of, which gives the exit code and the message as a pair, so the exact wording is part of
 * what is tested. Printed lines are collected with capture_lines between a call with a vector and
 * a call with null.
 */
#include "extractor/accepted.h"

#include <gtest/gtest.h>

#include "extractor/test_support.h"

namespace {

using ostrum::AcceptedImage;
using ostrum::testing::failure_of;

// The same digest in both cases: feeding kUpper to a parser and getting kSha back shows the
// folding.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF01234567";

std::vector<AcceptedImage> toml(const std::vector<std::string>& lines) {
  std::vector<AcceptedImage> out;
  ostrum::parse_game_toml("g.toml", lines, &out);
  return out;
}

TEST(OstrumGameToml, KeepsVersionsTablesWithTheirValues) {
  // Two of the four tables survive. The single-bracket header ends the first table, so the digest
  // after it changes nothing, and in the last table the second game_id overwrites the first.
  const auto list = toml({"iso_sha1 = \"" + kSha + "\"",  // before any table: ignored
                          "[[versions]]", "  game_id = \"GTTE01\"  # comment", "iso_sha1 = \"" + kUpper + "\"",
                          "region = NTSC-U # kept", "[versions]", "iso_sha1 = \"" + kSha + "\"",
                          "[[versions]]", "game_id = \"X\"",  // no sha1: dropped
                          "[[versions]]", "iso_sha1=\"" + kSha + "\"", "game_id = \"A\"", "game_id = \"B\""});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sha1, kSha);
  EXPECT_EQ(list[0].game_id, "GTTE01");
  // Only a quoted value loses its trailing comment; this one is unquoted and keeps it.
  EXPECT_EQ(list[0].label, "NTSC-U # kept");
  EXPECT_EQ(list[1].game_id, "B");
}

TEST(OstrumGameToml, RefusedFiles) {
  EXPECT_EQ(failure_of([] { toml({"[[versions]]", "game_id = \"A\""}); }),
            std::make_pair(2, std::string("g.toml: no [[versions]] table with an iso_sha1 key")));
  // The byte order mark is not trimmed, so the first line is not taken as a header and the digest
  // after it belongs to no table.
  EXPECT_EQ(failure_of([] { toml({"\xEF\xBB\xBF[[versions]]", "iso_sha1 = \"" + kSha + "\""}); }).first, 2);
  // Single quotes are not stripped: the value is 42 characters long and fails the digest check,
  // which quotes it as read.
  EXPECT_EQ(failure_of([] { toml({"[[versions]]", "iso_sha1 = '" + kSha + "'"}); }),
            std::make_pair(2, "g.toml: invalid iso_sha1 \"'" + kSha + "'\""));
  EXPECT_EQ(failure_of([] { toml({"[[versions]] # x", "iso_sha1 = \"" + kSha + "\""}); }).first, 2);
}

TEST(OstrumHashes, LinesWithIdsLabelsAndComments) {
  std::vector<AcceptedImage> list;
  ostrum::parse_hashes("h.txt", {"# header", "", kUpper + "\tGTTE01   USA  rev 1 # note", "  " + kSha + "  "}, &list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sha1, kSha);
  EXPECT_EQ(list[0].game_id, "GTTE01");
  EXPECT_EQ(list[0].label, "USA  rev 1");
  EXPECT_EQ(list[1].game_id, "");
  EXPECT_EQ(failure_of([&] { ostrum::parse_hashes("h.txt", {"", "# c", "abc"}, &list); }),
            std::make_pair(2, std::string("h.txt:3: expected a 40-digit SHA-1")));
}

TEST(OstrumVerdict, MatchWarningAndRefusals) {
  std::vector<std::string> lines;
  ostrum::capture_lines(&lines);
  ostrum::judge_image({}, kSha, "GTTE01");
  // Both entries match; the label "hashes" in the expected line shows that the last one is used.
  ostrum::judge_image({{kSha, "GTTE01", "toml"}, {kSha, "GTTE01", "hashes"}}, kSha, "GTTE01");
  ostrum::judge_image({{kSha, "", ""}}, kSha, "ANY001");
  // judge_image does not fold case, so kUpper is no match for kSha. In the message an entry is
  // named by its game ID, or by its digest text when it has none, hence "ff".
  const auto unknown = failure_of([] { ostrum::judge_image({{kUpper, "GTTE01", ""}, {"ff", "", ""}}, kSha, "GTTE01"); });
  const auto other = failure_of([] { ostrum::judge_image({{kSha, "GTTP01", ""}}, kSha, "GTTE01"); });
  ostrum::capture_lines(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO warning no list of accepted images: the image is not checked",
                                             "INFO match GTTE01 hashes", "INFO match " + kSha}));
  EXPECT_EQ(unknown, std::make_pair(5, "unknown disc image (game ID GTTE01, SHA-1 " + kSha +
                                           "). Accepted: GTTE01, ff. A modified, trimmed (NKit), patched or damaged "
                                           "dump is refused."));
  EXPECT_EQ(other, std::make_pair(5, std::string("the image's game ID GTTE01 differs from the expected GTTP01")));
}

TEST(OstrumLists, TrimAndMissingFile) {
  EXPECT_EQ(ostrum::trim(" \t a b \t"), "a b");
  EXPECT_EQ(ostrum::trim(" \t "), "");
  EXPECT_EQ(failure_of([] { ostrum::read_lines("/nonexistent/list", "--hashes"); }),
            std::make_pair(2, std::string("cannot read /nonexistent/list (--hashes): not found (No such file or directory)")));
  EXPECT_EQ(failure_of([] { ostrum::read_lines("/tmp", "--game-toml"); }),
            std::make_pair(2, std::string("cannot read /tmp (--game-toml): not a regular file (a folder)")));
}

}  // namespace
