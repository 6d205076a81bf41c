#include "platform/window/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/sdl/sdl.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/x11_map_wait.h"
#include "platform/sdl/x11_watch.h"
#include "platform/window/efb.h"
#include "platform/window/services.h"
#include "portable/printable_text.h"

namespace corvane::window {
namespace {

constexpr log::Module kLog{"corvane::window"};
constexpr uint32_t kNoUserEvents = 0xFFFFFFFFu;
// X protocol errors logged one by one; the rest are only counted.
constexpr uint32_t kXErrorsShown = 8;
// The end of the process when the display is lost and nobody took that over.
constexpr int kDisplayLostExit = 1;
// How long SDL may wait for the window system to map or unmap the window before the program ends
// the wait itself (x11_map_wait.h): a window manager maps a window at once, even a slow one.
constexpr std::chrono::milliseconds kMapWaitBound{5000};

struct State {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Read by `push_user_event` on other threads (the presentation on the render worker).
  std::atomic<uint32_t> first_user_event{kNoUserEvents};
  std::atomic<uint32_t> window_id{0};
  bool focus_seen = false;
  bool reported_inactive = false;
  bool reported_destroyed = false;
  WindowSize last_size{};
  std::vector<CorvaneEvent> events;
  std::deque<std::string> drop_texts;  // deque: the addresses handed out stay put
  InputServices input;
  SurfaceServices surface;
};

State& state() {
  static State s;
  return s;
}

std::atomic<uint32_t> g_x_errors{0};
std::atomic<void (*)(const char*)> g_display_lost_action{nullptr};

// Inside Xlib, on any thread: only logged.
void report_x_error(const sdl::X11Error& e) {
  const uint32_t n = ++g_x_errors;
  if (n <= kXErrorsShown)
    log::warn(kLog, "X error {} (request {}.{}, resource 0x{:X}): ignored{}", zarn::printable_text(e.text), e.request,
              e.minor, e.resource, n == kXErrorsShown ? "; further X errors are not logged" : "");
}

// Inside Xlib, on any thread: never returns.
void display_lost(const char* display_name) {
  if (auto action = g_display_lost_action.load()) action(display_name);
  log::error(kLog, "Connection to the X display {} lost: the process ends", zarn::printable_text(display_name));
  _exit(kDisplayLostExit);
}

void push(uint32_t kind) {
  CorvaneEvent e;
  e.kind = kind;
  state().events.push_back(e);
}

template <typename T>
void push(uint32_t kind, const T& value) {
  state().events.push_back(CorvaneEvent::make(kind, value));
}

bool belongs_to_window(const SDL_Event& event) {
  uint32_t id = sdl::event_window_id(event);
  if (id == 0) return true;
  SDL_Window* w = SDL_GetWindowFromID(id);
  return w == nullptr || w == state().window;
}

bool router_takes(const SDL_Event& event) {
  const InputServices& in = state().input;
  return in.handles_event ? in.handles_event(event) : sdl::is_input_event(event);
}

// Returns true when the scale changed (and was known before).
bool display_change_check() {
  State& s = state();
  WindowSize size = get_window_size();
  if (size == s.last_size) return false;
  bool scale_changed = s.last_size.scale > 0.0f && size.scale != s.last_size.scale;
  if (scale_changed) log::info(kLog, "Display scale changed to {}", size.scale);
  s.last_size = size;
  if (s.renderer) {
    SDL_RenderSetLogicalSize(s.renderer, 0, 0);
    SDL_RenderSetScale(s.renderer, size.scale, size.scale);
  }
  // A window that is gone has no surface to fit.
  if (s.surface.resize && is_presentable())
    s.surface.resize(size.fb_width, size.fb_height, size.pixel_width, size.pixel_height);
  return scale_changed;
}

void keep_drop_text(char*& text) {
  if (!text) return;
  State& s = state();
  s.drop_texts.emplace_back(text);
  SDL_free(text);  // SDL 2 hands the text over to the application
  text = s.drop_texts.back().data();
}

void dispatch(SDL_Event& event) {
  State& s = state();
  const bool ours = belongs_to_window(event);
  const bool routed = ours && router_takes(event);
  if (ours && !routed && s.input.imgui_event) s.input.imgui_event(event);

  if (ours) {
    switch (sdl::classify(event)) {
      case sdl::EventKind::WindowMoved: {
        int32_t xy[2] = {event.window.data1, event.window.data2};
        push(CorvaneEvent_WindowMoved, xy);
        break;
      }
      case sdl::EventKind::PixelSizeChanged: {
        bool scale_changed = display_change_check();
        push(CorvaneEvent_WindowResized, get_window_size());
        // SDL 2 has no display-scale event: a changed pixel-to-logical ratio is one.
        if (scale_changed) push(CorvaneEvent_DisplayScaleChanged, get_window_size());
        break;
      }
      case sdl::EventKind::DisplayChanged:
        if (display_change_check()) push(CorvaneEvent_DisplayScaleChanged, get_window_size());
        break;
      case sdl::EventKind::FocusLost:
        if (s.input.focus_lost) s.input.focus_lost();
        break;
      case sdl::EventKind::CloseRequested:
      case sdl::EventKind::Quit:
        push(CorvaneEvent_ExitRequested);
        break;
      case sdl::EventKind::GamepadAdded: {
        uint32_t id = s.input.controller_added ? s.input.controller_added(sdl::gamepad_added_index(event)) : 0xFFFFFFFFu;
        if (id != 0 && id != 0xFFFFFFFFu && s.input.add_gamepad) s.input.add_gamepad(id);
        push(CorvaneEvent_ControllerAdded, id);
        break;
      }
      case sdl::EventKind::GamepadRemoved: {
        const uint32_t id = sdl::event_joystick_id(event);
        if (s.input.remove_gamepad) s.input.remove_gamepad(id);
        if (s.input.controller_removed) s.input.controller_removed(id);
        push(CorvaneEvent_ControllerRemoved, id);
        break;
      }
      case sdl::EventKind::GamepadRemapped:
        if (s.input.release_gamepad) s.input.release_gamepad(sdl::event_joystick_id(event));
        break;
      case sdl::EventKind::User: {
        const uint32_t first = s.first_user_event.load();
        if (first != kNoUserEvents && event.type == first) {
          display_change_check();
          push(CorvaneEvent_WindowResized, get_window_size());
        } else if (first != kNoUserEvents && event.type == first + 1) {
          if (s.surface.recreate) s.surface.recreate(false);
        }
        break;
      }
      default:
        break;
    }
    if (routed && s.input.handle_event) s.input.handle_event(event);
    bool inactive = is_inactive();
    if (inactive != s.reported_inactive) {
      s.reported_inactive = inactive;
      push(inactive ? CorvaneEvent_BecameInactive : CorvaneEvent_ActiveAgain);
    }
  }
  if (sdl::classify(event) == sdl::EventKind::Drop) keep_drop_text(event.drop.file);
  push(CorvaneEvent_SdlEvent, event);
}

}  // namespace

void set_input_services(const InputServices& services) { state().input = services; }
void set_surface_services(const SurfaceServices& services) { state().surface = services; }

bool set_hint(const char* name, const char* value) {
  if (sdl::set_hint(name, value)) return true;
  // A player who keeps this variable for other SDL programs: SDL reads it, and their value
  // stands over ours.
  if (const char* own = sdl::hint_from_environment(name)) {
    log::warn(kLog, "{} is set by the environment (\"{}\"): that value stands", name, zarn::printable_text(own));
    return true;
  }
  log::error(kLog, "Error setting {}: {}", name, sdl::error());
  return false;
}

void set_display_lost_action(void (*action)(const char* display_name)) { g_display_lost_action = action; }

bool initialize_video() {
  if (!set_hint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight")) return false;
  sdl::set_x11_handlers({&report_x_error, &display_lost});
  if (!sdl::init_video()) {
    log::error(kLog, "Error initializing SDL: {}", sdl::error());
    return false;
  }
  sdl::watch_x11_events();
  const ConfigCopy& c = config();
  if (!set_hint("SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME", c.app_name.c_str())) return false;
  if (!set_hint("SDL_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE", "1")) return false;
  if (!set_hint("SDL_TOUCH_MOUSE_EVENTS", "0") || !set_hint("SDL_MOUSE_TOUCH_EVENTS", "0")) return false;
  SDL_DisableScreenSaver();  // SDL 2 reports no failure here
  if (c.record.background_input && !set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1")) return false;
  return true;
}

bool register_user_events() {
  uint32_t first = SDL_RegisterEvents(2);
  if (first == static_cast<uint32_t>(-1)) return false;
  state().first_user_event = first;
  return true;
}

uint32_t first_user_event() { return state().first_user_event; }

bool create_window(uint32_t backend) {
  const ConfigCopy& c = config();
  sdl::WindowProps props;
  props.title = c.app_name;
  props.undefined_position = c.record.window_x < 0 || c.record.window_y < 0;
  props.x = c.record.window_x;
  props.y = c.record.window_y;
  if (c.record.window_width == 0 || c.record.window_height == 0) {
    props.width = 1280;
    props.height = 960;
  } else {
    props.width = static_cast<int>(std::clamp<uint32_t>(c.record.window_width, 640, 16384));
    props.height = static_cast<int>(std::clamp<uint32_t>(c.record.window_height, 480, 16384));
  }
  props.fullscreen = c.record.start_fullscreen;
  props.external_graphics_context = backend != CorvaneBackend_Null;
  SDL_Window* window = sdl::create_window(props);
  if (!window) {
    log::error(kLog, "Failed to create window: {}", sdl::error());
    return false;
  }
  SDL_SetWindowMinimumSize(window, 640, 480);
  if (c.record.icon_pixels && c.record.icon_width > 0 && c.record.icon_height > 0 &&
      c.record.icon_width <= 4096 && c.record.icon_height <= 4096) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<void*>(c.record.icon_pixels), static_cast<int>(c.record.icon_width),
        static_cast<int>(c.record.icon_height), 32, static_cast<int>(c.record.icon_width * 4), SDL_PIXELFORMAT_RGBA32);
    if (!icon) log::fatal(kLog, "Failed to create icon surface: {}", sdl::error());
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
  }
  State& s = state();
  s.window = window;
  s.window_id = SDL_GetWindowID(window);
  sdl::watch_window(window);
  s.focus_seen = false;
  s.reported_inactive = false;
  s.reported_destroyed = false;
  s.last_size = {};
  return true;
}

bool create_sdl_renderer() {
  State& s = state();
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!s.renderer) {
    log::error(kLog, "Failed to create renderer: {}", sdl::error());
    return false;
  }
  return true;
}

void destroy_window() {
  State& s = state();
  sdl::watch_window(nullptr);  // its DestroyNotify is the program's own doing
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  // SDL hides the window first, and may wait for its unmap (for ever on a window already gone).
  if (s.window &&
      sdl::call_with_bounded_wait(s.window, sdl::AwaitedEvent::unmap, SDL_DestroyWindow, kMapWaitBound) ==
          sdl::MapWaitEnd::timed_out)
    log::warn(kLog, "The window system did not hide the window within {} s: it was closed without waiting for that",
              kMapWaitBound.count() / 1000);
  s.renderer = nullptr;
  s.window = nullptr;
  s.window_id = 0;
}

void show_window() {
  State& s = state();
  if (!s.window || sdl::watched_window_destroyed()) return;  // SDL would wait for its map
  if (sdl::call_with_bounded_wait(s.window, sdl::AwaitedEvent::map, SDL_ShowWindow, kMapWaitBound) ==
      sdl::MapWaitEnd::timed_out)
    log::warn(kLog, "The window system did not show the window within {} s: going on without waiting for it",
              kMapWaitBound.count() / 1000);
}

SDL_Window* get_sdl_window() { return state().window; }
SDL_Renderer* get_sdl_renderer() { return state().renderer; }

WindowSize get_window_size() {
  SDL_Window* w = state().window;
  WindowSize size{};
  if (!w) return size;
  if (!sdl::window_size(w, &size.width, &size.height)) log::fatal(kLog, "Failed to get window size: {}", sdl::error());
  if (!sdl::window_size_in_pixels(w, &size.pixel_width, &size.pixel_height))
    log::fatal(kLog, "Failed to get window size in pixels: {}", sdl::error());
  size.scale = sdl::window_display_scale(w);
  auto [fw, fh] = gfx::compute_framebuffer_size(
      {size.pixel_width, size.pixel_height, render_scale(), aspect_fit(), gfx::get_efb_size(), gfx::get_render_size()});
  size.fb_width = fw;
  size.fb_height = fh;
  return size;
}

bool is_presentable() { return state().window != nullptr && !sdl::watched_window_destroyed(); }

bool destroyed_from_outside() {
  State& s = state();
  if (!s.window) return false;
  sdl::follow_watched_window();
  if (!sdl::watched_window_destroyed()) return false;
  // Said once, whoever asks first (the pump, or the host's check between two pumps).
  if (!s.reported_destroyed) log::warn(kLog, "The window was destroyed by another program: closing");
  s.reported_destroyed = true;
  return true;
}

bool destroyed_from_outside_now() {
  if (!state().window) return false;
  sdl::follow_watched_window();
  return sdl::watched_window_destroyed_now();
}

Loss confirm_loss_from_outside() { return sdl::watched_window_fate(); }

// Inactive: no window, a hidden window, or (once the window has had focus and the host asks
// for it) an unfocused or minimised one. A launch in the background keeps running until the
// window has been focused once.
bool is_inactive() {
  State& s = state();
  if (!s.window || sdl::window_hidden(s.window)) return true;
  bool focused = sdl::window_focused(s.window) && !sdl::window_minimized(s.window);
  if (!s.focus_seen) {
    if (focused) s.focus_seen = true;
    return false;
  }
  return config().record.pause_when_unfocused && !focused;
}

const CorvaneEvent* poll_events() {
  State& s = state();
  s.events.clear();
  s.drop_texts.clear();
  SDL_Event event;
  // A destroyed window is hidden as well: the pump must not wait for it to come back.
  if (!destroyed_from_outside() && is_inactive()) {
    if (SDL_WaitEvent(&event))
      dispatch(event);
    else
      log::warn(kLog, "SDL_WaitEvent failed: {}", sdl::error());
  }
  while (SDL_PollEvent(&event)) dispatch(event);
  // Another program destroyed the window (a window manager's forced close, xdotool's
  // windowclose): nothing can be shown any more, so it is a close request, said in every pump
  // until the program stops.
  if (destroyed_from_outside()) push(CorvaneEvent_ExitRequested);
  if (s.input.flush) s.input.flush();
  if (s.input.update) s.input.update();
  push(CorvaneEvent_End);
  return s.events.data();
}

int push_user_event(uint32_t n) {
  State& s = state();
  const uint32_t first = s.first_user_event.load();
  if (first == kNoUserEvents) return SDL_SetError("user events not registered");
  SDL_Event e{};
  e.type = first + n;
  e.user.windowID = s.window_id.load();
  return SDL_PushEvent(&e);
}

void request_resize() {
  if (!state().window) return;
  if (push_user_event(0) < 0) log::warn(kLog, "Failed to push SDL event for future resize: {}", sdl::error());
}

void shutdown() {
  destroy_window();
  SDL_EnableScreenSaver();
  State& s = state();
  s.events.clear();
  s.drop_texts.clear();
  s.first_user_event = kNoUserEvents;
  sdl::quit();
}

}  // namespace corvane::window
