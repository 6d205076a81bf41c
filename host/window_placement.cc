#include "host/window_placement.h"

#include <algorithm>

#include "host/game_config.h"

namespace zarn::platform {
namespace {

bool fits(uint64_t width, uint64_t height, int64_t room_w, int64_t room_h) {
  return int64_t(width) <= room_w && int64_t(height) <= room_h;
}

}  // namespace

WindowPlace place_window(uint32_t width, uint32_t height, const ScreenRect& usable, const FrameBorders& borders) {
  const int64_t room_w = int64_t(usable.width) - borders.left - borders.right;
  const int64_t room_h = int64_t(usable.height) - borders.top - borders.bottom;
  WindowPlace place;
  place.width = width;
  place.height = height;
  if (!fits(width, height, room_w, room_h)) {
    place.reduced = true;
    place.width = place.height = 0;
    for (const WindowPreset& p : kWindowPresets) {
      const bool four_by_three = uint64_t(p.width) * 3 == uint64_t(p.height) * 4;
      if (four_by_three && fits(p.width, p.height, room_w, room_h) && p.width > place.width) {
        place.width = p.width;
        place.height = p.height;
      }
    }
    if (place.width == 0) {
      // Smaller than every offered size: the largest 4:3 size in whole multiples of 4 by 3.
      const int64_t units = std::max<int64_t>(1, std::min(room_w / 4, room_h / 3));
      place.width = uint32_t(units * 4);
      place.height = uint32_t(units * 3);
    }
  }
  // Centred in the room; a window larger than the room (no room at all) starts at its corner.
  const int64_t spare_w = std::max<int64_t>(0, room_w - int64_t(place.width));
  const int64_t spare_h = std::max<int64_t>(0, room_h - int64_t(place.height));
  place.x = int(usable.x + borders.left + spare_w / 2);
  place.y = int(usable.y + borders.top + spare_h / 2);
  return place;
}

}  // namespace zarn::platform
