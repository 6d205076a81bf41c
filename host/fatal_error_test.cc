#include "host/fatal_error.h"

#include <gtest/gtest.h>

namespace {

using zarn::platform::FatalDialogMode;

TEST(FatalError, DialogModesAndLogText) {
  struct Case {
    const char* value;
    FatalDialogMode mode;
    bool recognised;
  } cases[] = {{nullptr, FatalDialogMode::automatic, true}, {"", FatalDialogMode::automatic, true},
               {"AUTO", FatalDialogMode::automatic, true},  {"Log", FatalDialogMode::log, true},
               {"off", FatalDialogMode::off, true},         {"0", FatalDialogMode::off, true},
               {"SHOW", FatalDialogMode::show, true},       {"1", FatalDialogMode::show, true},
               {"2", FatalDialogMode::automatic, false},    {"never", FatalDialogMode::automatic, false}};
  for (const Case& c : cases) {
    bool recognised = !c.recognised;
    EXPECT_EQ(zarn::platform::fatal_dialog_mode(c.value, &recognised), c.mode) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(recognised, c.recognised) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(zarn::platform::flatten_for_log("a\r\n\r\nb\nc\r"), "a b c ");
  EXPECT_EQ(zarn::platform::flatten_for_log(nullptr), "");
  EXPECT_EQ(zarn::platform::flatten_for_log(std::string(5000, 'x').c_str()).size(), 4095u);
}

}  // namespace
