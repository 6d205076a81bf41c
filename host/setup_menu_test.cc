// The setup menu's automatic mode and its window-size presets.
#include "host/setup_menu.h"

#include <gtest/gtest.h>

#include "runtime/log/log_capture.h"

namespace {

using zarn::platform::SetupMenuAuto;

TEST(SetupMenu, AutomaticModes) {
  // Here "ignored" means that the word itself was refused. A bad count after a good word, as in
  // "start:2x", keeps the mode and falls back to 10 passes.
  struct Case {
    const char* value;
    SetupMenuAuto::Mode mode;
    int passes;
    bool ignored;
  } cases[] = {
      {nullptr, SetupMenuAuto::none, 10, false}, {"", SetupMenuAuto::none, 10, false},
      {"start", SetupMenuAuto::start, 10, false}, {"close:0", SetupMenuAuto::close, 0, false},
      {"start:3", SetupMenuAuto::start, 3, false}, {"close:-4", SetupMenuAuto::close, 10, false},
      {"start:2x", SetupMenuAuto::start, 10, false}, {"begin", SetupMenuAuto::none, 10, true},
      {"Start", SetupMenuAuto::none, 10, true},    {"start :1", SetupMenuAuto::none, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    zarn::testing::LogCapture log;
    const SetupMenuAuto a = zarn::platform::parse_setup_menu_auto(c.value);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.passes, c.passes);
    // The text matched includes the list of accepted words, so the separate line about a refused
    // count is not taken for a refused word.
    EXPECT_EQ(log.count("ignored (start|close[:N])"), c.ignored ? 1 : 0) << log.text();
  }
  // A count that is no number is a typo: the default count is used, and said.
  zarn::testing::LogCapture log;
  EXPECT_EQ(zarn::platform::parse_setup_menu_auto("start:ten").passes, 10);
  EXPECT_EQ(log.count("setting ZARN_SETUP_MENU_AUTO: \"ten\" is not a number: 10 passes"), 1);
}

TEST(SetupMenu, PresetOfASize) {
  EXPECT_EQ(zarn::platform::window_preset_index(960, 720), 0);
  EXPECT_EQ(zarn::platform::window_preset_index(1600, 1200), 2);
  EXPECT_EQ(zarn::platform::window_preset_index(1920, 1080), 3);
  EXPECT_EQ(zarn::platform::window_preset_index(1280, 960), 1);
  // A size that matches no preset is not moved to the nearest one: 1920x1200 shares its width with
  // 1920x1080, which is index 3, yet gives 1, the same as 1280x960.
  EXPECT_EQ(zarn::platform::window_preset_index(1920, 1200), 1);
}

}  // namespace
