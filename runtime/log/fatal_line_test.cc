/*
 * Feeds print_fatal_error_line a table of titles and texts, capturing stderr for each row, and
 * checks both the printed line and the one-line text it returns.
 */
#include "runtime/log/fatal_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FatalLine, OneLineWhateverTheTextHolds) {
  const struct {
    const char* title;
    const char* text;
    const char* line;
  } cases[] = {
      {"Tamblin! cannot start", "The disc image was not found.\n\nThe game looked for:\n/x/game.iso\n",
       "zarn: fatal error: Tamblin! cannot start: The disc image was not found. The game looked for: /x/game.iso\n"},
      {"T", "\r\nfirst\r\n\r\nsecond\n", "zarn: fatal error: T: first second\n"},
      {nullptr, "text", "zarn: fatal error: Error: text\n"},
      {"T", nullptr, "zarn: fatal error: T: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ::testing::internal::CaptureStderr();
    const std::string flat = zarn::print_fatal_error_line(c.title, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    // A null text makes flat empty, so the ending looked for is then just a colon, a blank and the
    // line feed.
    EXPECT_TRUE(std::string(c.line).ends_with(": " + flat + "\n")) << flat;  // what the log line takes
  }
}

}  // namespace
