// What the window's event pump calls outside itself: the controller layer and input router
// (gamepad table, router dispatch) and the GPU surface (resize, re-creation). Each is a plain
// function pointer installed by its owner at start-up; until then a no-op stands in, so the
// window works alone (tests, early start-up). Main thread only.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

namespace corvane::window {

struct InputServices {
  // SDL 2 reports an added gamepad by device index; the controller layer opens it and returns
  // its joystick id (SDL 3 numbering, never 0: sdl_input.h), or 0xFFFFFFFF when it cannot be
  // opened or is ignored.
  uint32_t (*controller_added)(int32_t device_index) = nullptr;
  void (*controller_removed)(uint32_t instance_id) = nullptr;
  bool (*handles_event)(const SDL_Event& event) = nullptr;  // null: sdl::is_input_event
  void (*handle_event)(const SDL_Event& event) = nullptr;
  void (*add_gamepad)(uint32_t instance_id) = nullptr;
  void (*remove_gamepad)(uint32_t instance_id) = nullptr;
  void (*release_gamepad)(uint32_t instance_id) = nullptr;
  void (*focus_lost)() = nullptr;
  void (*flush)() = nullptr;
  void (*update)() = nullptr;
  void (*imgui_event)(const SDL_Event& event) = nullptr;  // events the router does not take
};

struct SurfaceServices {
  // Waits for the render worker and reconfigures surface and targets (not forced).
  void (*resize)(int32_t fb_width, int32_t fb_height, int32_t pixel_width, int32_t pixel_height) = nullptr;
  // Re-creates the surface; `force_new` replaces an existing one.
  bool (*recreate)(bool force_new) = nullptr;
};

void set_input_services(const InputServices& services);
void set_surface_services(const SurfaceServices& services);

}  // namespace corvane::window
