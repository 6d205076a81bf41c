// The fatal-error routine's pieces: dialog modes, the one-line form of a message and the launch
// kinds that decide whether a dialog may show. (The routine itself ends the process: the runtime
// main's tests run it in the real program.)
#include "host/fatal_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zarn::platform::FatalDialogMode;

TEST(FatalError, DialogModes) {
  struct Case {
    const char* value;
    FatalDialogMode mode;
    bool recognised;
  } cases[] = {{nullptr, FatalDialogMode::automatic, true}, {"", FatalDialogMode::automatic, true},
               {"AUTO", FatalDialogMode::automatic, true},  {"Log", FatalDialogMode::log, true},
               {"off", FatalDialogMode::off, true},         {"0", FatalDialogMode::off, true},
               {"SHOW", FatalDialogMode::show, true},       {"1", FatalDialogMode::show, true},
               {"yes", FatalDialogMode::automatic, false},  {"00", FatalDialogMode::automatic, false},
               {"show ", FatalDialogMode::automatic, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    bool recognised = !c.recognised;
    EXPECT_EQ(zarn::platform::fatal_dialog_mode(c.value, &recognised), c.mode);
    EXPECT_EQ(recognised, c.recognised);
  }
}

TEST(FatalError, MessagesCollapseToOneLine) {
  using zarn::platform::collapse_newlines;
  EXPECT_EQ(collapse_newlines("first\r\n\r\nsecond"), "first second");
  EXPECT_EQ(collapse_newlines("\r\n\n\r"), "");
  EXPECT_EQ(collapse_newlines("\nmiddle\n"), "middle");
  EXPECT_EQ(collapse_newlines("a\nb\rc"), "a b c");
  EXPECT_EQ(collapse_newlines(nullptr), "");
  EXPECT_EQ(collapse_newlines(std::string(5000, 'x').c_str()).size(), 4094u);
  // A blank that would be the 4095th character still fits; the text after it does not.
  const std::string edge = std::string(4093, 'x') + "\nyz";
  EXPECT_EQ(collapse_newlines(edge.c_str()), std::string(4093, 'x') + " ");
}

TEST(FatalError, LaunchKinds) {
  const char* const kVariables[] = {"ZARN_WINDOW", "ZARN_USER_DIR", "ZARN_INPUT", "ZARN_INPUT_FRAMES",
                                    "ZARN_STOP_AT", "ZARN_STOP_FRAME", "ZARN_CAPTURE_DIR", "ZARN_RTC",
                                    "ZARN_NO_FOCUS", "ZARN_SETUP_MENU_AUTO"};
  struct Case {
    const char* name;
    const char* value;
    bool automated, no_focus, player;
  } cases[] = {
      {nullptr, nullptr, false, false, true},
      {"ZARN_STOP_AT", "", true, false, false},  // set, even to nothing
      {"ZARN_RTC", "0", true, false, false},
      {"ZARN_CAPTURE_DIR", "/tmp", true, false, false},
      {"ZARN_NO_FOCUS", "0", false, false, true},
      {"ZARN_NO_FOCUS", "00", false, true, false},
      {"ZARN_NO_FOCUS", "", false, false, true},
      {"ZARN_SETUP_MENU_AUTO", "", false, false, true},
      {"ZARN_SETUP_MENU_AUTO", "start", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "nothing") + "=" + (c.value ? c.value : ""));
    for (const char* v : kVariables) unsetenv(v);
    if (c.name) setenv(c.name, c.value, 1);
    EXPECT_EQ(zarn::platform::is_automated_launch(), c.automated);
    EXPECT_EQ(zarn::platform::no_focus_requested(), c.no_focus);
    EXPECT_EQ(zarn::platform::is_player_launch(), c.player);
  }
  for (const char* v : kVariables) unsetenv(v);
}

}  // namespace
