// corvane_demo: opens the platform's window and draws the test pattern and an ImGui window, so
// a person can see the platform work before any game renders. `--frames N` stops after N frames.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/entry/corvane.h"
#include "platform/entry/demo_scene.h"
#include "platform/window/efb.h"

int main(int argc, char** argv) {
  long frames = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::strtol(argv[i + 1], nullptr, 10);
  CorvaneConfig config{};
  config.app_name = "Corvane demo";
  config.window_x = config.window_y = -1;
  config.log_level = 1;
  config.software_fallback = true;
  corvane::gfx::request_scale_mode(0);  // fit: a 4:3 scene keeps its shape, as a game's EFB
  corvane_initialize(&config);
  bool quit = false;
  for (uint64_t frame = 0; !quit && (frames <= 0 || frame < static_cast<uint64_t>(frames));) {
    for (const CorvaneEvent* e = corvane_poll_events(); e && e->kind != 0; ++e)
      if (e->kind == corvane::CorvaneEvent_ExitRequested) quit = true;
    if (!corvane_begin_frame()) {
      SDL_Delay(10);  // hidden or minimised: nothing to draw
      continue;
    }
    corvane::demo::draw_demo_frame(frame++);
    corvane_end_frame();
  }
  corvane::demo::release_demo();
  corvane_shutdown();
  return 0;
}
