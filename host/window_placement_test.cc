// The game window's size and place in the display's usable area.
#include "host/window_placement.h"

#include <gtest/gtest.h>

namespace {

using zarn::platform::FrameBorders;
using zarn::platform::place_window;
using zarn::platform::ScreenRect;

// The last row traced: the frame leaves 964 - 2 - 2 = 960 by 740 - 28 - 2 = 710, so 720 is too
// tall; min(960 / 4, 710 / 3) = 236 units give 944x708, at x = 2 + 16 / 2 = 10 and y = 28 + 2 / 2
// = 29.
TEST(WindowPlacement, FitsTheUsableAreaCentredAndStepsDownKeeping4By3) {
  struct Case {
    const char* what;
    uint32_t width, height;
    ScreenRect usable;
    // Filled in the order top, left, bottom, right: {28, 2, 2, 2} has its 28 on top.
    FrameBorders borders;
    int x, y;
    uint32_t placed_w, placed_h;
    bool reduced;
  } cases[] = {
      {"fits", 1280, 960, {0, 0, 1920, 1080}, {}, 320, 60, 1280, 960, false},
      {"fits exactly", 960, 720, {0, 0, 960, 720}, {}, 0, 0, 960, 720, false},
      {"too tall for 1280x720", 1280, 960, {0, 0, 1280, 720}, {}, 160, 0, 960, 720, true},
      {"16:9 steps down to 4:3", 1920, 1080, {0, 0, 1600, 1200}, {}, 0, 0, 1600, 1200, true},
      {"second display", 1280, 960, {1920, 0, 1280, 1024}, {}, 1920, 32, 1280, 960, false},
      // A panel of 30 and a title bar of 25: 1280x665 of room, smaller than every offered size.
      {"frame and panel", 1280, 960, {0, 30, 1280, 690}, {25, 0, 0, 0}, 198, 56, 884, 663, true},
      {"frame counted", 960, 720, {0, 0, 964, 750}, {28, 2, 2, 2}, 2, 28, 960, 720, false},
      {"frame makes it too big", 960, 720, {0, 0, 964, 740}, {28, 2, 2, 2}, 10, 29, 944, 708, true},
  };
  for (const Case& c : cases) {
    // A failed EXPECT does not end the loop, so the row's name goes into the failure message.
    SCOPED_TRACE(c.what);
    const auto p = place_window(c.width, c.height, c.usable, c.borders);
    EXPECT_EQ(p.width, c.placed_w);
    EXPECT_EQ(p.height, c.placed_h);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.reduced, c.reduced);
    // Frame and all, the window lies inside the usable area.
    EXPECT_GE(p.x - c.borders.left, c.usable.x);
    EXPECT_GE(p.y - c.borders.top, c.usable.y);
    EXPECT_LE(p.x + int(p.width) + c.borders.right, c.usable.x + c.usable.width);
    EXPECT_LE(p.y + int(p.height) + c.borders.bottom, c.usable.y + c.usable.height);
  }
}

TEST(WindowPlacement, NoRoomAtAllGivesTheSmallest4By3SizeAtTheCorner) {
  const auto p = place_window(1280, 960, {10, 20, 0, 0}, {});
  // Zero room still yields one unit of 4 by 3, so the size is never zero; the negative spare space
  // is clamped to 0, which leaves the corner unshifted.
  EXPECT_EQ(p.width, 4u);
  EXPECT_EQ(p.height, 3u);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  EXPECT_TRUE(p.reduced);
}

}  // namespace
