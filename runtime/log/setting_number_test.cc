// The number reader on the values a player or a script actually types, the wrong ones above
// all: each is taken whole or refused with one line, never wrapped, cut or read as 0.
#include "runtime/log/setting_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "portable/printable_text.h"
#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

// As the upper bound it switches the range check off, leaving only the overflow check in
// digits_problem to refuse a large number.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Two kinds of excess get two wordings. 18446744073709551616 does not fit a uint64_t and is
// stopped while its digits are read; 4294968256 fits, so it is read whole and then fails the range
// test.
TEST(SettingNumber, UnsignedValuesAreTakenWholeOrRefused) {
  struct Case {
    const char* text;
    uint64_t min, max;
    int base;
    const char* problem;  // "" when taken
    uint64_t value;
  } cases[] = {
      {"960", 0, UINT32_MAX, 0, "", 960},
      {" 12\t", 0, 100, 0, "", 12},
      {"0x1F", 0, 100, 0, "", 31},
      {"017", 0, 100, 0, "", 17},  // decimal: a leading zero is no octal prefix
      {"8000ABCD", 0, kU64Max, 16, "", 0x8000ABCD},
      {"18446744073709551615", 0, kU64Max, 0, "", kU64Max},
      {"18446744073709551616", 0, kU64Max, 0, "is too large", 0},
      {"4294968256", 0, UINT32_MAX, 0, "is outside 0-4294967295", 0},  // 2^32 + 960, never 960
      {"-1", 0, kU64Max, 0, "is negative", 0},
      {"-5", 0, kU64Max, 0, "is negative", 0},
      {"+5", 0, kU64Max, 0, "has a sign", 0},
      {"", 0, 10, 0, "is not a number", 0},
      {"abc", 0, 10, 0, "is not a number", 0},
      {"5ms", 0, 10, 0, "is not a number", 0},
      {"1.5", 0, 10, 0, "is not a number", 0},
      {"0x", 0, 10, 0, "is not a number", 0},
      {"5", 10, 1000, 0, "is outside 10-1000", 0},
      {"1001", 10, 1000, 0, "is outside 10-1000", 0},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.text);
    uint64_t v = 0;
    EXPECT_EQ(zarn::unsigned_problem(c.text, c.min, c.max, c.base, &v), c.problem);
    // The value counts only for a row that is taken; a refusal leaves v untouched.
    if (!*c.problem) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(SettingNumber, SignedAndRealValues) {
  int64_t i = 0;
  EXPECT_EQ(zarn::signed_problem("-12", -100, 100, &i), "");
  EXPECT_EQ(i, -12);
  // The magnitude 2^63 is one more than INT64_MAX and passes only because of the minus sign.
  EXPECT_EQ(zarn::signed_problem("-9223372036854775808", INT64_MIN, INT64_MAX, &i), "");
  EXPECT_EQ(i, INT64_MIN);
  // The same digits without the minus exceed the limit before the range is looked at, hence "is
  // too large" and not "is outside".
  EXPECT_EQ(zarn::signed_problem("9223372036854775808", INT64_MIN, INT64_MAX, &i), "is too large");
  // The junk is found while reading digits, so it is refused although -12 alone lies in the range.
  EXPECT_EQ(zarn::signed_problem("-12px", -100, 100, &i), "is not a number");

  // These rows are all read against the range 0.5-4. As its lower bound is not below 0, a value
  // under 0 is called negative, and that test comes before the ones for overflow and underflow:
  // "-1e400" is negative, "1e400" too large.
  struct Case {
    const char* text;
    const char* problem;
    double value;
  } cases[] = {
      {"2.5", "", 2.5},
      {"1e0", "", 1},
      {"2.5s", "is not a number", 0},
      {"nan", "is not a finite number", 0},
      {"inf", "is not a finite number", 0},
      // Finite numbers all the same: said as what they are, one a double cannot hold.
      {"1e999", "is too large to represent", 0},
      {"1e400", "is too large to represent", 0},
      {"1e-400", "is too small to represent", 0},
      {"0x1p-1080", "is too small to represent", 0},
      // A subnormal is a number a double holds: below this range, and said so.
      {"4.9e-324", "is outside 0.5-4", 0},
      {"-1e400", "is negative", 0},
      {"-1e-400", "is negative", 0},
      {"1e9", "is outside 0.5-4", 0},
      {"100", "is outside 0.5-4", 0},
      {"-1", "is negative", 0},
      {"", "is not a number", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 0;
    EXPECT_EQ(zarn::real_problem(c.text, 0.5, 4, &v), c.problem);
    if (!*c.problem) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  // In a range from 0, a subnormal (however it is written, its digits exact or not) is within
  // the range but too small to compute with; the smallest normal double is taken, and a number
  // that underflows to 0 stays unrepresentable.
  const Case from_zero[] = {
      {"4.9e-324", "is too small to use (below 2.22507e-308)", 0},
      {"1e-320", "is too small to use (below 2.22507e-308)", 0},
      {"0x1p-1074", "is too small to use (below 2.22507e-308)", 0},
      {"0x1p-1022", "", 0x1p-1022},
      {"1e-400", "is too small to represent", 0},
      {"0", "", 0},
  };
  for (const Case& c : from_zero) {
    SCOPED_TRACE(c.text);
    // Starts at a value no row expects, so the "0" row proves that the parser stored its result;
    // starting from 0 it would pass without that.
    double v = -1;
    EXPECT_EQ(zarn::real_problem(c.text, 0, 3600, &v), c.problem);
    if (!*c.problem) {
      // Compares exactly. 0x1p-1022 is the smallest normal double, and the few units of tolerance
      // in EXPECT_DOUBLE_EQ would accept a subnormal neighbour.
      EXPECT_EQ(v, c.value);
    }
  }
}

// Five readings give four lines, in the order of the calls: the accepted "7" must add none.
TEST(SettingNumber, ARefusedValueGivesOneLineWithTheValueEscaped) {
  zarn::testing::LogCapture log;
  EXPECT_EQ(zarn::setting_unsigned_or("ZARN_AUDIO_LATENCY_MS", "1001", 10, 1000, 64), 64u);
  // The fallback goes through number_text, so 1.0 appears as "1 used" without decimals.
  EXPECT_EQ(zarn::setting_real_or("ZARN_RENDER_SCALE", "inf", 0.5, 4, 1), 1.0);
  EXPECT_EQ(zarn::setting_unsigned("ZARN_STOP_FRAME", "-1", 0, kU64Max, "no stop frame"), std::nullopt);
  // The trailing \r is trimmed for parsing, but the line quotes the text untrimmed, so it still
  // shows as \x0d. The null `instead` yields "ignored".
  EXPECT_EQ(zarn::setting_unsigned("X", "\x1b[2J\r", 0, 1, nullptr), std::nullopt);
  EXPECT_EQ(zarn::setting_unsigned("ZARN_STOP_FRAME", "7", 0, kU64Max, "no stop frame"), 7u);
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_AUDIO_LATENCY_MS: \"1001\" is outside 10-1000: 64 used\n"
            "[platform] setting ZARN_RENDER_SCALE: \"inf\" is not a finite number: 1 used\n"
            "[platform] setting ZARN_STOP_FRAME: \"-1\" is negative: no stop frame\n"
            "[platform] setting X: \"\\x1b[2J\\x0d\" is not a number: ignored\n");
}

// Unset and empty must behave alike in all three readers: nullopt or the fallback, and nothing
// logged. The guards sit in blocks of their own so that the first is gone before the second is
// made.
TEST(SettingNumber, AnUnsetOrEmptyVariableIsNoValueAndNoLine) {
  zarn::testing::LogCapture log;
  {
    zarn::testing::EnvGuard unset("ZARN_TEST_NUMBER", nullptr);
    EXPECT_EQ(zarn::env_unsigned("ZARN_TEST_NUMBER", 0, 9, "none"), std::nullopt);
    EXPECT_EQ(zarn::env_unsigned_or("ZARN_TEST_NUMBER", 0, 9, 3), 3u);
    EXPECT_EQ(zarn::env_real_or("ZARN_TEST_NUMBER", 0, 9, 2.5), 2.5);
  }
  {
    zarn::testing::EnvGuard empty("ZARN_TEST_NUMBER", "");
    EXPECT_EQ(zarn::env_unsigned("ZARN_TEST_NUMBER", 0, 9, "none"), std::nullopt);
    EXPECT_EQ(zarn::env_unsigned_or("ZARN_TEST_NUMBER", 0, 9, 3), 3u);
    EXPECT_EQ(zarn::env_real_or("ZARN_TEST_NUMBER", 0, 9, 2.5), 2.5);
  }
  // Checked before the refused values below add their lines to the same capture.
  EXPECT_EQ(log.text(), "");
  // The default base of 0 accepts the "0x" prefix, so this reads as 8, inside 0-9.
  zarn::testing::EnvGuard set("ZARN_TEST_NUMBER", "0x8");
  EXPECT_EQ(zarn::env_unsigned("ZARN_TEST_NUMBER", 0, 9, "none"), 8u);
  EXPECT_EQ(zarn::env_unsigned_or("ZARN_TEST_NUMBER", 0, 9, 3), 8u);
  // One text, two reasons. The unsigned reader sets the minus aside and then fails on the point in
  // "2.5", so it is not a number; the real reader parses -2.5 whole and finds it below a range
  // that starts at 0.
  zarn::testing::EnvGuard wrong("ZARN_TEST_NUMBER", "-2.5");
  EXPECT_EQ(zarn::env_unsigned("ZARN_TEST_NUMBER", 0, 9, "none"), std::nullopt);
  EXPECT_EQ(zarn::env_unsigned_or("ZARN_TEST_NUMBER", 0, 9, 3), 3u);
  EXPECT_EQ(zarn::env_real_or("ZARN_TEST_NUMBER", 0, 9, 2.5), 2.5);
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_TEST_NUMBER: \"-2.5\" is not a number: none\n"
            "[platform] setting ZARN_TEST_NUMBER: \"-2.5\" is not a number: 3 used\n"
            "[platform] setting ZARN_TEST_NUMBER: \"-2.5\" is negative: 2.5 used\n");
}

TEST(PrintableText, ControlBytesAndBrokenUtf8AreEscaped) {
  // The length is given because a view made from the bare literal would end at the zero byte.
  EXPECT_EQ(zarn::printable_text(std::string_view("a\0b", 3)), "a\\x00b");
  // Quotes and backslashes are escaped too, so a quoted value in a log line cannot seem to end
  // early.
  EXPECT_EQ(zarn::printable_text("\x1b[31mred\r\"q\"\\"), "\\x1b[31mred\\x0d\\\"q\\\"\\\\");
  // A valid two-byte sequence passes unchanged, while 0xFF, which occurs nowhere in UTF-8, is
  // escaped.
  EXPECT_EQ(zarn::printable_text("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \\xff");
}

}  // namespace
