// The input router bound to SDL: what the window's event pump calls. It says which events are
// routed, turns them into router events (the built-in keyboard, mouse and touch sources, or the
// gamepad source of the event's joystick), registers and removes gamepad sources, releases the
// keyboard, mouse and touch on focus loss, and once per pump lets
// the layers choose how the mouse cursor is shown. Main thread only; all of it works on the
// program's one router (router.h).
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "platform/input/router.h"

namespace corvane::input {

// Key, text, mouse, gamepad axis and button, and touch-finger events.
bool handles_event(const SDL_Event& event);
// Translates and routes one of them. Mouse events SDL made from touch input are not routed.
void handle_event(const SDL_Event& event);
// The router event for an SDL event; false when it is not routed.
bool translate(const SDL_Event& event, Event* out);

// A gamepad source for the joystick (one per active joystick; every layer hears of a new one).
SourceRef add_gamepad(uint32_t joystick_id);
void remove_gamepad(uint32_t joystick_id);
// SDL remapped the gamepad: every layer hears of it; captures stay.
void release_gamepad(uint32_t joystick_id);
// The raw SDL event being routed; null outside a dispatch.
const SDL_Event* current_event();

void flush();
// The layers' cursor mode and the cursor policy, after each pump.
void update();

// Called with true when the cursor is hidden (and ImGui must leave it alone), false when shown.
void set_cursor_listener(void (*listener)(bool hidden));

namespace detail {
// Releases every keyboard, mouse and touch capture (after a running dispatch).
void focus_lost();
}  // namespace detail

}  // namespace corvane::input
