// The "corvane.imgui" input layer: what Dear ImGui receives of the keyboard, text and mouse, and
// whether it wants them for itself. `register_layer` adds it to the program's input router
// (priority 200) with `handle_input` as its handler and `wants_capture` as its claim query: a
// source ImGui wants is taken from the layers below it. Main thread.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

namespace corvane::imgui {

// The layer's handler, with the router's source and event kinds (platform/input/router.h).
// `raw` is the SDL event being routed (null when there is none, as for a cancel). Returns true
// when ImGui consumes the event: the mouse while ImGui wants it, the keyboard while it wants
// keys or text. Gamepad and touch events are never consumed.
bool handle_input(uint32_t source_kind, uint32_t event_kind, const SDL_Event* raw);
// The layer's claim query: whether ImGui wants the source now.
bool wants_capture(uint32_t source_kind);

// Adds the layer to the router once; `unregister_layer` removes it.
void register_layer();
void unregister_layer();

}  // namespace corvane::imgui
