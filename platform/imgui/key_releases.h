// Key releases held back to the next ImGui frame. Debian's Dear ImGui (1.86) has no input queue:
// its SDL backend writes each key's state into io.KeysDown, and ImGui reads it once, at the
// frame start. A key pressed and released between two frame starts (a quick tap of Enter in the
// setup menu, whose passes sleep 10 ms) would never be seen down. So a release whose press came
// after the last frame start is held: the next frame start sees the key down, and the release
// is handed on after it, before the next event or at the next frame start. Main thread.
#pragma once
#include <SDL2/SDL.h>

#include <bitset>
#include <vector>

namespace corvane::imgui {

class DeferredKeyReleases {
 public:
  // Whether `event` goes to ImGui now; false for a release held back. A press drops a held
  // release of its key (pressed again within the frame: it is down).
  bool pass(const SDL_Event& event);
  // A frame has started: the releases held so far become due.
  void frame_started();
  // The due releases, each handed out once, in the order they came.
  std::vector<SDL_Event> take_due();

 private:
  std::bitset<SDL_NUM_SCANCODES> pressed_;  // went down since the last frame start
  std::vector<SDL_Event> held_, due_;
};

}  // namespace corvane::imgui
