// Where the game's window goes once the setup menu has settled its size: inside the display's
// usable area (the display less the desktop's panels and docks), centred, with the window
// manager's frame counted. A size that does not fit steps down to the largest 4:3 size the menu
// offers that does, else to the largest 4:3 size that fits at all. Pure functions; the window
// start-up applies them.
#pragma once
#include <cstdint>

namespace zarn::platform {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
// The window manager's decoration around the window's client area (0 without one).
struct FrameBorders {
  int top = 0, left = 0, bottom = 0, right = 0;
};
struct WindowPlace {
  int x = 0, y = 0;  // the client area's top-left corner
  uint32_t width = 0, height = 0;
  bool reduced = false;  // the size asked for did not fit
};

WindowPlace place_window(uint32_t width, uint32_t height, const ScreenRect& usable, const FrameBorders& borders);

}  // namespace zarn::platform
