/*
 * Calls the parser directly, without starting a process, and compares results, messages and the
 * filled Options. The last test covers the progress lines and hexadecimal text of the reporting
 * code, reading printed lines back through capture_lines.
 */
#include "extractor/options.h"

#include <gtest/gtest.h>

#include "extractor/report.h"

namespace {

using ostrum::Action;
using ostrum::Options;

// The message is compared whole, so a change of wording in the parser needs the same change here.
struct BadLine {
  std::vector<std::string> args;
  std::string message;
};

TEST(OstrumOptions, RefusedLinesGiveCode2AndTheirMessage) {
  // "--bogus" before "-h" shows that the first deciding argument wins. "--hashes=x" is refused
  // because option names are matched whole, with the value as a separate argument.
  const BadLine cases[] = {
      {{"--bogus", "-h"}, "unknown option --bogus (--help)"},
      {{"a", "b", "--LIST"}, "unknown option --LIST (--help)"},
      {{"a", "b", "--hashes=x"}, "unknown option --hashes=x (--help)"},
      {{"a", "b", "--"}, "unknown option -- (--help)"},
      {{"a", "b", "--manifest"}, "--manifest needs a value"},
      {{"a", "b", "--hashes"}, "--hashes needs a value"},
      {{"a", "--verify-only", "b"}, "expected one image path (--help)"},
      {{"--verify-only"}, "expected one image path (--help)"},
      {{}, "expected an image path and an output folder (--help)"},
      {{"a"}, "expected an image path and an output folder (--help)"},
      {{"a", "b", "c"}, "expected an image path and an output folder (--help)"},
  };
  for (const BadLine& c : cases) {
    // A fresh Options for each case: the parser sets flags but never clears them, so a verify_only
    // left over would change the count expected of the next line.
    Options options;
    try {
      ostrum::parse_command_line(c.args, &options);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ostrum::Failure& failure) {
      EXPECT_EQ(failure.code, ostrum::Exit::usage);
      EXPECT_EQ(failure.message, c.message);
    }
  }
}

TEST(OstrumOptions, HelpAndVersionStopTheWalk) {
  // One Options can serve all three calls, since each returns before anything is stored in it.
  Options options;
  EXPECT_EQ(ostrum::parse_command_line({"-h", "--bogus"}, &options), Action::kHelp);
  EXPECT_EQ(ostrum::parse_command_line({"x", "--help"}, &options), Action::kHelp);
  EXPECT_EQ(ostrum::parse_command_line({"--version", "--bogus"}, &options), Action::kVersion);
  EXPECT_EQ(ostrum::version_text(), "ostrum 1.0");
  EXPECT_TRUE(ostrum::usage_text().starts_with("ostrum 1.0: extracts an uncompressed GameCube disc image"));
  EXPECT_TRUE(ostrum::usage_text().ends_with("6 inconsistent disc data, 7 write error, 8 manifest path among the "
                                             "extracted files.\n"));
}

TEST(OstrumOptions, ValuesArePositionalOrTakenWhole) {
  Options options;
  ASSERT_EQ(ostrum::parse_command_line({"img", "out", "--hashes", "--list", "--u8", "files/a", "--u8", "files/a",
                                        "--manifest", "m1", "--manifest", "m2"},
                                       &options),
            Action::kRun);
  // --hashes took "--list" as its value, so the flag of that name stays unset.
  EXPECT_EQ(options.hashes, "--list");
  EXPECT_FALSE(options.list);
  EXPECT_EQ(options.u8_archives, (std::vector<std::string>{"files/a", "files/a"}));
  EXPECT_EQ(options.manifest, "m2");
  // "-" is the third positional: too many.
  Options three;
  EXPECT_THROW(ostrum::parse_command_line({"img", "out", "-"}, &three), ostrum::Failure);

  Options verify;
  // The option comes before the image, and "-v", with its single dash, is taken as the image path.
  ASSERT_EQ(ostrum::parse_command_line({"--verify-only", "-v"}, &verify), Action::kRun);
  EXPECT_EQ(verify.image, "-v");
  EXPECT_TRUE(verify.output.empty());
}

TEST(OstrumProgress, PrintsOncePerWholePercent) {
  std::vector<std::string> lines;
  // Printed lines go to this vector until the capture is ended with nullptr below, which must
  // happen while the vector still exists.
  ostrum::capture_lines(&lines);
  ostrum::Progress progress("verify", 1000);
  progress.advance(0);  // first call always prints
  progress.advance(5);  // still 0 %
  progress.advance(5);  // 1 %
  progress.advance(990);
  // A total of 0 has no percentage to compute, yet the first call still prints its line.
  ostrum::Progress empty("extract", 0);
  empty.advance(0);
  ostrum::capture_lines(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"PROGRESS verify 0 1000", "PROGRESS verify 10 1000",
                                             "PROGRESS verify 1000 1000", "PROGRESS extract 0 0"}));
  EXPECT_EQ(ostrum::hex_text(0), "0x0");
  EXPECT_EQ(ostrum::hex_text(0xABCDEF0123ull), "0xABCDEF0123");
}

}  // namespace
