/*
 * Connects SDL to the router: turns SDL events into router events, registers gamepads as sources,
 * and shows or hides the cursor as the layers ask. `handle_event` translates an event, notes mouse
 * activity and routes it. The cursor state is shared: `update` stores the mode the layers want,
 * mouse events store the time of the last activity, and `apply_cursor_policy` turns both into SDL
 * calls. `update` has to be called regularly, since an idle cursor is hidden only when the policy
 * runs again.
 */
#include "platform/input/router_sdl.h"

#include <algorithm>

// The cursor state and its policy at a chosen time are the tests' seams, declared there.
#include "platform/input/testing/router_inspection.h"
#include "platform/sdl/gamepad_numbers.h"
#include "platform/sdl/sdl.h"
#include "platform/sdl/sdl_input.h"
#include "platform/window/window.h"

namespace corvane::input {
namespace {

// A cursor in mode 2 stays shown this long after the last mouse activity.
constexpr uint64_t kCursorShowNs = 2'000'000'000;
constexpr int kTriggerAxisFirst = 4;

struct BindingState {
  CursorState cursor;
  void (*cursor_listener)(bool hidden) = nullptr;
};

BindingState& state() {
  static BindingState s;
  return s;
}

// Half of full travel gives 0.5. A negative reading gives a negative value on axes 0 to 3 but 0
// from axis 4 on, and anything past full travel stops at the limit.
float axis_value(int axis, int16_t raw) {
  const float v = float(raw) / float(kFullTravel);
  return std::clamp(v, axis >= kTriggerAxisFirst ? 0.0f : -1.0f, 1.0f);
}

// Reads what is held at this moment, so a pad connected with a button down starts with that button
// in its snapshot. Without a pad everything is at rest.
InputState read_gamepad(SDL_GameController* pad) {
  InputState s;
  if (!pad) return s;
  for (int b = 0; b < kGamepadButtons; ++b)
    if (sdl::gamepad_button(pad, b)) s.gamepad_buttons |= 1u << b;
  for (int a = 0; a < kGamepadAxes; ++a) s.axes[size_t(a)] = axis_value(a, sdl::gamepad_axis(pad, a));
  return s;
}

// 0 for a joystick that was not added; `route_event` then ignores the event.
uint64_t gamepad_source(uint32_t joystick) {
  const SourceRecord* s = router().find_gamepad(joystick);
  return s ? s->ref.id : 0;
}

// Mouse events count as activity; a cursor shown on movement shows at once.
void mouse_activity(uint64_t timestamp) {
  CursorState& c = state().cursor;
  c.last_mouse_activity = timestamp;
  // The activity time is also passed as the current time, so the time limit cannot have run out.
  if (c.mode == kCursorShownWhenMoved) apply_cursor_policy(timestamp);
}

// SDL 2 gives finger positions as fractions of the window: 0.5 across a width of 800 becomes 400.
// Without a window the size stays 0, and so do all positions and movements.
PointerEvent finger(const SDL_TouchFingerEvent& f, int32_t pointer_state) {
  int w = 0, h = 0;
  if (SDL_Window* window = window::get_sdl_window()) sdl::window_size(window, &w, &h);
  PointerEvent p;
  p.pointer = uint64_t(f.fingerId);
  p.state = pointer_state;
  p.x = f.x * float(w);
  p.y = f.y * float(h);
  p.dx = f.dx * float(w);
  p.dy = f.dy * float(h);
  p.pressure = f.pressure;
  return p;
}

}  // namespace

bool handles_event(const SDL_Event& event) { return sdl::is_input_event(event); }

bool translate(const SDL_Event& e, Event* out) {
  Router& r = router();
  Event ev;
  ev.timestamp = sdl::event_timestamp_ns(e);
  // SDL's mouse events carry no modifiers, so the current ones are read; key events bring their
  // own.
  const uint16_t mods = uint16_t(SDL_GetModState());
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      ev.source = r.keyboard();
      ev.payload = KeyEvent{uint32_t(sdl::scancode_from_sdl2(e.key.keysym.scancode)), uint32_t(e.key.keysym.sym),
                            uint16_t(e.key.keysym.mod), e.type == SDL_KEYDOWN, e.key.repeat != 0};
      break;
    case SDL_TEXTEDITING:
      ev.source = r.keyboard();
      ev.payload = TextEditingEvent{e.edit.text, e.edit.start, e.edit.length};
      break;
    case SDL_TEXTINPUT:
      ev.source = r.keyboard();
      ev.payload = TextInputEvent{e.text.text};
      break;
    case SDL_MOUSEMOTION: {
      // SDL can also report touches as mouse events under this id. The finger events already cover
      // them, so letting these through would route a touch twice.
      if (e.motion.which == SDL_TOUCH_MOUSEID) return false;
      ev.source = r.mouse();
      PointerEvent p;
      p.x = float(e.motion.x), p.y = float(e.motion.y);
      p.dx = float(e.motion.xrel), p.dy = float(e.motion.yrel);
      p.modifiers = mods;
      ev.payload = p;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) return false;
      ev.source = r.mouse();
      PointerEvent p;
      p.state = e.type == SDL_MOUSEBUTTONDOWN ? kPointerDown : kPointerUp;
      p.x = float(e.button.x), p.y = float(e.button.y);
      p.button = e.button.button;
      p.modifiers = mods;
      ev.payload = p;
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) return false;
      ev.source = r.mouse();
      // A flipped wheel reports both directions negated, which `f` undoes. The vertical sign is
      // then turned round: `preciseY` 1 becomes -1, or 1 when flipped.
      const float f = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      ev.payload = WheelEvent{float(e.wheel.mouseX), float(e.wheel.mouseY), e.wheel.preciseX * f,
                              -e.wheel.preciseY * f, mods};
      break;
    }
    case SDL_CONTROLLERAXISMOTION:
      ev.source.id = gamepad_source(sdl::event_joystick_id(e));
      ev.payload = GamepadAxisEvent{e.caxis.axis, axis_value(e.caxis.axis, e.caxis.value)};
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      ev.source.id = gamepad_source(sdl::event_joystick_id(e));
      ev.payload = GamepadButtonEvent{e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN};
      break;
    // SDL 2 has no finger-cancel event.
    case SDL_FINGERDOWN:
      ev.source = r.touch();
      ev.payload = finger(e.tfinger, kPointerDown);
      break;
    case SDL_FINGERUP:
      ev.source = r.touch();
      ev.payload = finger(e.tfinger, kPointerUp);
      break;
    case SDL_FINGERMOTION:
      ev.source = r.touch();
      ev.payload = finger(e.tfinger, kPointerMove);
      break;
    default:
      return false;
  }
  *out = std::move(ev);
  return true;
}

void handle_event(const SDL_Event& e) {
  Event ev;
  if (!translate(e, &ev)) return;
  // Noted before routing, so mouse activity counts whatever the layers do with the event. The
  // wheel counts as well.
  if (ev.source.id != 0 && ev.source.id == router().mouse().id) mouse_activity(ev.timestamp);
  router().route_event(std::move(ev), &e);
}

SourceRef add_gamepad(uint32_t joystick) {
  Router& r = router();
  SDL_GameController* pad = sdl::gamepad_from_id(joystick);
  const char* sdl_name = pad ? SDL_GameControllerName(pad) : nullptr;
  const InputState snapshot = read_gamepad(pad);
  // Adding the same joystick twice returns the existing source and announces nothing.
  if (const SourceRecord* s = r.find_gamepad(joystick)) return s->ref;
  const SourceRef ref = r.create_source(kGamepadSource, sdl_name ? sdl_name : "Controller", joystick, snapshot);
  // The notice is only queued, and the flush sends it after a claim pass has given each live layer
  // its state for the new source. Inside a handler both wait until the dispatch is over.
  r.notify_source_state(ref.id, kSourceAdded);
  r.flush();
  return ref;
}

void remove_gamepad(uint32_t joystick) {
  if (const SourceRecord* s = router().find_gamepad(joystick)) router().remove_source(s->ref.id);
}

// Tells the live layers that the pad was remapped; its source, id and captures stay as they are.
void release_gamepad(uint32_t joystick) {
  if (const SourceRecord* s = router().find_gamepad(joystick)) {
    router().notify_source_state(s->ref.id, kSourceRemapped);
    router().flush();
  }
}

const SDL_Event* current_event() { return router().current_raw(); }

void flush() {
  if (!router().dispatching()) router().flush();
}

void detail::focus_lost() {
  Router& r = router();
  // Releases made while another window has the focus may not arrive here, so whatever is held is
  // cancelled now. Gamepad sources are left alone. As one command, the three releases share a
  // single flush, or wait together when called from a handler.
  r.run_or_defer([&r] {
    r.release_source_captures(r.keyboard().id);
    r.release_source_captures(r.mouse().id);
    r.release_source_captures(r.touch().id);
  });
}

void update() {
  const uint64_t now = sdl::ticks_ns();
  state().cursor.mode = router().cursor_mode();
  apply_cursor_policy(now);
}

void apply_cursor_policy(uint64_t now) {
  // Returning before any state changes leaves the difference in place, so the first call with a
  // window applies it.
  if (!window::get_sdl_window()) return;
  BindingState& s = state();
  CursorState& c = s.cursor;
  const bool relative = c.mode == kCursorRelative;
  // In mode 2, activity at 5 s keeps the cursor visible up to, but not at, 7 s. Relative mode and
  // unknown modes hide it.
  const bool visible =
      c.mode == kCursorShown || (c.mode == kCursorShownWhenMoved && now < c.last_mouse_activity + kCursorShowNs);
  if (relative != c.relative) {
    // SDL 2's relative mode is global: the program has one window.
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    c.relative = relative;
  }
  // Acting only on a change keeps the listener from being called on each update.
  if (visible != c.visible) {
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    c.visible = visible;
    if (s.cursor_listener) s.cursor_listener(!visible);
  }
}

// The listener first hears of the next change; it is not told the current state.
void set_cursor_listener(void (*listener)(bool hidden)) { state().cursor_listener = listener; }
CursorState cursor_state() { return state().cursor; }

}  // namespace corvane::input
