// The "corvane.imgui" input layer: what Dear ImGui receives of the keyboard, text and mouse, and
// whether it wants them for itself. The input router calls `handle_input` and `wants_capture` as
// the layer's handler and capture query (priority 200), with its own source and event numbers;
// until the router is part of the program, `deliver_without_router` stands in for it and hands
// every routed SDL event of the window straight to the layer. Main thread.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

namespace corvane::imgui {

// Source kinds and event kinds as the router numbers them.
enum InputSource : uint32_t { kKeyboardSource = 0, kMouseSource = 1, kGamepadSource = 2, kTouchSource = 3 };
enum InputEventKind : uint32_t {
  kKeyEvent = 0,
  kGamepadButtonEvent = 1,
  kGamepadAxisEvent = 2,
  kPointerEvent = 3,
  kWheelEvent = 4,
  kTextInputEvent = 5,
  kTextEditingEvent = 6,
  kCancelEvent = 7,  // the router takes back what the layer held from the source
  kSourceStateEvent = 8,
};

// The layer's handler. `raw` is the SDL event being routed (null when there is none, as for a
// cancel). Returns true when ImGui consumes the event: the mouse while ImGui wants it, the
// keyboard while it wants keys or text. Gamepad and touch events are never consumed.
bool handle_input(uint32_t source, uint32_t event_kind, const SDL_Event* raw);
// The layer's capture query: whether ImGui wants the source now.
bool wants_capture(uint32_t source);

// The source kind and event kind of a routed SDL event; false for events the router does not
// take (and for mouse events SDL made from touch input).
bool classify_input(const SDL_Event& event, uint32_t* source, uint32_t* event_kind);
// Stand-in for the router: the layer gets the event as the router would hand it over.
void deliver_without_router(const SDL_Event& event);
// Stand-in for the router's focus loss: the keyboard and the mouse are cancelled.
void cancel_without_router();

}  // namespace corvane::imgui
