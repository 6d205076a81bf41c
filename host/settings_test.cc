// The setting readers: empty values count as unset and paths arrive as UTF-8 (numbers:
// runtime/log/setting_number_test.cc).
#include "host/settings.h"

#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

using zarn::testing::EnvGuard;

TEST(Settings, EmptyCountsAsUnsetAndPathsStayWhole) {
  {
    // The inner blocks end each guard before the next one sets the same variable.
    EnvGuard v("ZARN_TEST_SETTING", "");
    EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", "fallback"), "fallback");
    EXPECT_EQ(zarn::platform::env_path("ZARN_TEST_SETTING", "fallback"), "fallback");
  }
  {
    EnvGuard v("ZARN_TEST_SETTING", nullptr);
    // A null fallback must become an empty string here, as building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", nullptr), "");
  }
  // The path mixes two-byte and three-byte UTF-8 sequences, and both readers must return it byte
  // for byte.
  EnvGuard v("ZARN_TEST_SETTING", "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
  EXPECT_EQ(zarn::platform::env_path("ZARN_TEST_SETTING", "."), "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
  EXPECT_EQ(zarn::platform::env_string("ZARN_TEST_SETTING", "."), "/home/r\xC3\xA9mi/\xE6\x97\xA5\xE6\x9C\xAC/capture");
}

}  // namespace
