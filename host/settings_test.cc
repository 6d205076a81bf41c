// The setting readers: empty values count as unset, paths arrive as UTF-8, and an unparsable
// number reads as 0 with one log line only where 0 would change what the setting does.
#include "host/settings.h"

#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

using zarn::platform::ZeroNote;
using zarn::testing::EnvGuard;

TEST(Settings, EmptyCountsAsUnsetAndPathsStayWhole) {
  {
    EnvGuard v("ZARN_TEST_SETTING", "");
    EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", "fallback"), "fallback");
    EXPECT_EQ(zarn::platform::env_path("ZARN_TEST_SETTING", "fallback"), "fallback");
  }
  {
    EnvGuard v("ZARN_TEST_SETTING", nullptr);
    EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", nullptr), "");
  }
  EnvGuard v("ZARN_TEST_SETTING", "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
  EXPECT_EQ(zarn::platform::env_path("ZARN_TEST_SETTING", "."), "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
  EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", "."), "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
}

TEST(Settings, NumbersAndTheLineForAnUnparsableOne) {
  zarn::testing::LogCapture log;
  EXPECT_DOUBLE_EQ(zarn::platform::setting_double("ZARN_A", "2.5s", ZeroNote::zero_matters), 2.5);
  EXPECT_EQ(zarn::platform::setting_unsigned("ZARN_B", "0x1F", 0, ZeroNote::zero_matters), 31u);
  EXPECT_EQ(zarn::platform::setting_unsigned("ZARN_B", "017", 0, ZeroNote::zero_matters), 15u);
  EXPECT_EQ(zarn::platform::setting_unsigned("ZARN_ADDRESS", "8000ABCD", 16, ZeroNote::zero_matters), 0x8000ABCDu);
  EXPECT_EQ(zarn::platform::setting_integer("width", "-12px", ZeroNote::zero_matters), -12);
  EXPECT_EQ(log.text(), "");

  EXPECT_DOUBLE_EQ(zarn::platform::setting_double("ZARN_STOP_AT", "soon", ZeroNote::zero_matters), 0);
  EXPECT_EQ(zarn::platform::setting_unsigned("ZARN_LANGUAGE", "english", 0, ZeroNote::silent), 0u);
  EXPECT_EQ(zarn::platform::setting_integer("ZARN_SETUP_MENU_AUTO", "", ZeroNote::zero_matters), 0);
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_STOP_AT: \"soon\" is not a number, read as 0\n"
            "[platform] setting ZARN_SETUP_MENU_AUTO: \"\" is not a number, read as 0\n");
}

}  // namespace
