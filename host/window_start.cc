#include "host/window_start.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/backend_choice.h"
#include "host/crash/crash_state.h"
#include "host/display_loss.h"
#include "host/fatal_error.h"
#include "host/game_config.h"
#include "host/input_module.h"
#include "host/progress.h"
#include "host/settings.h"
#include "host/setup_menu.h"
#include "host/window_placement.h"
#include "platform/base/log.h"
#include "platform/entry/corvane.h"
#include "platform/input/gamepad.h"
#include "platform/input/pad.h"
#include "platform/sdl/sdl.h"
#include "platform/webgpu/loader.h"
#include "platform/window/efb.h"
#include "platform/window/window.h"
#include "portable/open_file_limit.h"
#include "portable/printable_text.h"
#include "runtime/boot/game_files.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr int32_t kSystemPlacement = -1;
constexpr int32_t kPlatformLogLevel = 1;  // info and above reach the callback
constexpr const char* kAdapterInfo = "Graphics adapter information";
// A Vulkan start holds about a dozen files open at once (the loader's manifests and libraries,
// the driver's, the device's): with fewer descriptors free than this, it fails for the limit.
constexpr int kGraphicsStartDescriptors = 16;
// Platform modules whose info lines are for the player, not the graphics trace: a gamepad's
// arrival and removal ("Added controller ...") is what tells why a pad is not seen.
constexpr const char* kPlayerInfoModules[] = {"corvane::gamepad"};

constexpr const char* kGraphicsLibraryAdvice =
    "Run scripts/setup.sh again (it installs the library), or set ZARN_DAWN_LIBRARY to the path of "
    "libwebgpu_wrapper.so.";

bool player_info(const char* module) {
  for (const char* name : kPlayerInfoModules)
    if (std::strcmp(module, name) == 0) return true;
  return false;
}

// Sub-kinds of the window's diagnostic events.
enum WindowEvent : uint64_t { kEventResized = 1, kEventScaleChanged = 2, kEventExitRequested = 3, kEventOpened = 4 };

using Clock = std::chrono::steady_clock;
double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct WindowStartState {
  // The platform layer keeps pointers to these texts: they live until the end of the process.
  std::string title, data_folder;
  bool started = false;
  bool no_focus_applied = false;
};

WindowStartState& state() {
  static WindowStartState s;
  return s;
}

uint64_t packed(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

// Makes the window unable to take the keyboard focus and puts it below the others, once.
void apply_no_focus_policy(SDL_Window* window, const char* when) {
  WindowStartState& s = state();
  if (!window || s.no_focus_applied) return;
  s.no_focus_applied = true;
  bool unfocusable = false, lowered = false;
  if (auto handles = corvane::sdl::x11_handles(window)) {
    Display* display = static_cast<Display*>(handles->display);
    const Window xwindow = Window(handles->window);
    XWMHints* hints = XGetWMHints(display, xwindow);
    if (!hints) hints = XAllocWMHints();
    if (hints) {
      hints->flags |= InputHint;
      hints->input = False;  // the window manager gives it no keyboard focus
      unfocusable = XSetWMHints(display, xwindow, hints) != 0;
      XFree(hints);
    }
    lowered = XLowerWindow(display, xwindow) != 0;
    XFlush(display);
  }
  zarn_log(LogKind::platform, "no focus: window %s, %s (%s)", unfocusable ? "not focusable" : "focusable (failed)",
           lowered ? "moved to the bottom of the Z order" : "Z order unchanged (failed)", when);
}

int no_focus_event_watch(void*, SDL_Event* event) {
  if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SHOWN)
    apply_no_focus_policy(SDL_GetWindowFromID(event->window.windowID), "when shown");
  return 1;
}

// "Vulkan could not be started", or "neither Direct3D 12 nor Vulkan could be started" where a
// build offers two.
std::string hardware_not_started() {
  const std::vector<uint32_t> offered = offered_hardware_backends();
  if (offered.empty()) return "no hardware backend could be started";
  if (offered.size() == 1) return std::string(backend_label(offered[0])) + " could not be started";
  return std::string("neither ") + backend_label(offered[0]) + " nor " + backend_label(offered[1]) +
         " could be started";
}

std::string build_backend_list() {
  size_t count = 0;
  const uint32_t* list = corvane_get_backends(&count);
  std::string names;
  for (size_t i = 0; i < count; ++i) {
    if (!backend_available(list[i])) continue;
    if (!names.empty()) names += ", ";
    names += backend_name(list[i]);
  }
  return names;
}

void report_started_backend(const BackendRequest& request, const CorvaneInfo& info) {
  const uint32_t used = info.backend;
  if (info.software_adapter) {
    zarn_log(LogKind::platform, "graphics backend: no usable GPU, %s on a CPU (software) adapter: the game will be slow",
             backend_label(used));
    std::fprintf(stderr, "zarn: no usable GPU: using the software renderer (%s), the game will be slow\n",
                 backend_label(used));
  }
  zarn_log(LogKind::platform, "graphics backend: %s in use (Corvane %d), requested %s; this build: %s",
           backend_label(used), int(used), request.requested.c_str(), build_backend_list().c_str());
  if (request.desired != kBackendAuto && used != request.desired) {
    zarn_log(LogKind::platform, "graphics backend: %s could not be started, Corvane fell back to %s",
             backend_label(request.desired), backend_label(used));
    std::fprintf(stderr, "zarn: graphics backend %s could not be started; using %s instead\n",
                 backend_label(request.desired), backend_label(used));
  } else if (request.desired == kBackendAuto && (used == 8 || used == 1)) {
    std::string hardware = hardware_not_started();
    // Too few descriptors were left to start the driver with (it gave back what it had opened
    // when it failed): the limit, not the GPU, is the cause.
    if (sys::fewer_descriptors_free_than(kGraphicsStartDescriptors)) hardware += ": " + sys::open_file_limit_problem();
    zarn_log(LogKind::platform, "graphics backend: %s, Corvane fell back to %s", hardware.c_str(), backend_label(used));
    std::fprintf(stderr, "zarn: %s; using %s\n", hardware.c_str(), backend_label(used));
  }
}

// The platform layer cannot start without Dawn's library, on any backend: a missing or broken
// one ends the start-up as the game files' checks do (dialog, exit code 1), not in an abort.
void require_webgpu_library() {
  const char* source = "";
  const std::string path = corvane::webgpu::default_library(&source);
  std::string error;
  if (corvane::webgpu::load(path, &error)) {
    zarn_log(LogKind::platform, "graphics: WebGPU library %s (%s)", printable_text(path).c_str(), source);
    return;
  }
  zarn_boot_fatal("The graphics library (Dawn's WebGPU) could not be loaded:\n%s (%s)\n\n%s",
                  printable_text(error).c_str(), source, kGraphicsLibraryAdvice);
}

// Desktop full screen on the window's display. Without a window manager SDL only marks the
// window as full screen and reports the display's size, while the window keeps its own: it is
// first moved and sized to cover the display, so that the picture fills the screen whoever
// carries the request out.
void enter_fullscreen(SDL_Window* window) {
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) == 0) {
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
  }
  if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
    zarn_log(LogKind::platform, "fullscreen: not applied (%s)", SDL_GetError());
  else
    zarn_log(LogKind::platform, "fullscreen: %dx%d at (%d, %d)", bounds.w, bounds.h, bounds.x, bounds.y);
}

// The chosen size, or the largest that fits, centred in the display's usable area.
void place_in_usable_area(SDL_Window* window, uint32_t width, uint32_t height) {
  SDL_SetWindowFullscreen(window, 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 && SDL_GetDisplayBounds(display, &usable) != 0) {
    SDL_SetWindowSize(window, int(width), int(height));
    return;
  }
  FrameBorders borders;
  if (SDL_GetWindowBordersSize(window, &borders.top, &borders.left, &borders.bottom, &borders.right) != 0)
    borders = {};  // no window manager, or one that does not say
  const WindowPlace place = place_window(width, height, {usable.x, usable.y, usable.w, usable.h}, borders);
  if (place.reduced)
    zarn_log(LogKind::platform, "window: %ux%u does not fit the display's usable area of %dx%d: %ux%u used",
             unsigned(width), unsigned(height), usable.w, usable.h, unsigned(place.width), unsigned(place.height));
  SDL_SetWindowSize(window, int(place.width), int(place.height));
  if (w != int(place.width) || h != int(place.height)) SDL_SetWindowPosition(window, place.x, place.y);
}

// Full screen, window size and render scale once the menu (if any) has settled them.
float apply_window_choices(const WindowSettings& settings, SDL_Window* window) {
  if (!settings.setup_menu) return settings.render_scale;
  const GameConfig& config = game_config();
  const bool fullscreen = config.fullscreen && !no_focus_requested();
  if (config.fullscreen && !fullscreen) zarn_log(LogKind::platform, "fullscreen not applied (ZARN_NO_FOCUS)");
  if (window) {
    if (fullscreen)
      enter_fullscreen(window);
    else
      place_in_usable_area(window, config.width, config.height);
  }
  return config.render_scale;
}

}  // namespace

const char* window_mode_name(uint32_t mode) {
  switch (mode) {
    case kWindowNoActivation: return "no activation";
    case kWindowMinimized: return "minimized";
    default: return "normal";
  }
}

BackendRequest choose_backend_request(bool setup_menu) {
  std::string text, source;
  const std::string env = env_string("ZARN_BACKEND", "");
  if (const char* option = backend_option()) {
    text = option, source = "--backend";
  } else if (!env.empty()) {
    text = env, source = "ZARN_BACKEND";
  } else if (setup_menu) {
    text = backend_name(game_config().backend), source = "game_config.ini";
  } else {
    text = "auto", source = "default";
  }
  BackendRequest request;
  const int index = parse_backend_name(text.c_str());
  if (index >= 0 && backend_available(uint32_t(index))) {
    request.desired = uint32_t(index);
    request.requested = std::string(backend_name(request.desired)) + " (" + source + ")";
    return request;
  }
  const std::string reason =
      index < 0 ? "unknown name (" + offered_backend_names("|") + ")" : std::string("not available in this build");
  const std::string shown = printable_text(text);
  zarn_log(LogKind::platform, "graphics backend: %s \"%s\" ignored, %s: auto used", source.c_str(), shown.c_str(),
           reason.c_str());
  std::fprintf(stderr, "zarn: graphics backend \"%s\" (%s) ignored, %s; using auto\n", shown.c_str(), source.c_str(),
               reason.c_str());
  request.requested = "'" + shown + "' (" + source + "), using auto";
  return request;
}

WindowStart start_window(const WindowSettings& settings) {
  WindowStartState& s = state();
  raise_startup_progress();
  const Clock::time_point started = Clock::now();
  s.title = settings.title;
  s.data_folder = settings.data_folder;

  // The platform's lines reach the log from here on, the hints' among them.
  corvane::log::configure(renderer_log_callback, kPlatformLogLevel);
  if (settings.window_mode != kWindowNormal)
    corvane::window::set_hint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  const bool no_focus = no_focus_requested();
  if (no_focus) SDL_AddEventWatch(no_focus_event_watch, nullptr);
  if (settings.setup_menu) load_game_config();
  const BackendRequest request = choose_backend_request(settings.setup_menu);

  CorvaneConfig config{};
  config.app_name = s.title.c_str();
  config.config_dir = s.data_folder.empty() ? nullptr : s.data_folder.c_str();
  config.cache_dir = config.config_dir;
  config.backend = request.desired;
  config.window_x = config.window_y = kSystemPlacement;
  config.window_width = settings.window_width;
  config.window_height = settings.window_height;
  config.log_callback = renderer_log_callback;
  config.log_level = kPlatformLogLevel;
  config.software_fallback = true;
  require_webgpu_library();
  watch_for_display_loss();
  const CorvaneInfo info = corvane_initialize(&config);
  if (info.closed) {
    if (no_focus) SDL_DelEventWatch(no_focus_event_watch, nullptr);
    return WindowStart::closed_before_shown;
  }
  set_backend_in_use(info.backend);
  report_started_backend(request, info);
  raise_startup_progress();

  if (no_focus) {
    SDL_DelEventWatch(no_focus_event_watch, nullptr);
    apply_no_focus_policy(info.window, "after corvane_initialize");
  }
  if (settings.window_mode == kWindowMinimized && info.window) {
    SDL_MinimizeWindow(info.window);
    if (no_focus) {
      int x = 0, y = 0;
      SDL_GetWindowPosition(info.window, &x, &y);
      zarn_log(LogKind::platform, "no focus: window minimized without activation, at (%d, %d)", x, y);
    }
  }
  const WindowSize size = info.window_size;
  zarn_diag_event(DiagEventKind::window, kEventOpened, packed(uint32_t(size.fb_width), uint32_t(size.fb_height)));
  const Clock::time_point window_ready = Clock::now();
  zarn_log(LogKind::platform, "Corvane window opened: backend %d (%s), %ux%u, %s, in %.2f s (host)", int(info.backend),
           backend_name(info.backend), unsigned(size.fb_width), unsigned(size.fb_height),
           window_mode_name(settings.window_mode), seconds_between(started, window_ready));

  if (settings.setup_menu && !run_setup_menu(s.title.c_str())) {
    corvane_shutdown();
    return WindowStart::menu_closed;
  }
  const Clock::time_point menu_done = Clock::now();
  const float scale = apply_window_choices(settings, info.window);
  if (scale > 0) {
    corvane::gfx::request_scale_mode(settings.fit_viewport ? 0 : 1);
    corvane::gfx::set_render_scale(scale);
  }
  raise_startup_progress();
  // The platform's own bindings and its pad layer come before controls.ini; they read
  // keyboard_bindings.dat from the platform layer's configuration folder, which it has now.
  corvane::pad::initialize();
  // The game probes its ports before its first event pump: the pads plugged in at launch must
  // be in the gamepad table by then.
  corvane::gamepad::open_connected();
  if (settings.input) {
    settings.input->init();
    // The key that started the game from the menu is still down: it is not the game's.
    if (settings.setup_menu) settings.input->hold_back_keys_down();
  }
  raise_startup_progress();
  const Clock::time_point done = Clock::now();
  zarn_log(LogKind::platform,
           "start-up: window and input ready in %.2f s (host): window %.2f s, setup menu %s%.2f s, input %.2f s",
           seconds_between(started, done), seconds_between(started, window_ready),
           settings.setup_menu ? "" : ("none (" + settings.setup_menu_off + "), ").c_str(),
           seconds_between(window_ready, menu_done), seconds_between(menu_done, done));
  s.started = true;
  return WindowStart::ready;
}

void renderer_log_callback(uint32_t level, const char* module, const char* text, uint32_t) {
  using corvane::log::Level;
  if (!module) module = "";
  if (!text) text = "";
  switch (Level(level)) {
    case Level::Debug: return;
    case Level::Info:
      if (std::strncmp(text, kAdapterInfo, std::strlen(kAdapterInfo)) == 0)
        set_gpu_description(text + std::strlen(kAdapterInfo));
      if (player_info(module)) {
        zarn_log(LogKind::platform, "Corvane (%s): %s", module, text);
      } else if (zarn_trace_on(LogKind::gx)) {
        zarn_log(LogKind::gx, "Corvane (%s): %s", module, text);
      }
      return;
    case Level::Warning: zarn_log(LogKind::platform, "Corvane %s (%s): %s", "warning", module, text); return;
    default:
      zarn_log(LogKind::platform, "Corvane %s (%s): %s", "error", module, text);
      if (level >= uint32_t(Level::Fatal)) {
        std::fflush(zarn_log_file());
        zarn_flush_stdout();
      }
      return;
  }
}

void renderer_shutdown() {
  WindowStartState& s = state();
  if (!s.started) return;
  s.started = false;
  corvane_shutdown();
}

bool renderer_begin_frame() { return corvane_begin_frame(); }
void renderer_end_frame() { corvane_end_frame(); }

bool pump_host_events() {
  bool keep_running = true;
  for (const CorvaneEvent* e = corvane_poll_events(); e && e->kind != corvane::CorvaneEvent_End; ++e) {
    if (e->kind == corvane::CorvaneEvent_ExitRequested) {
      zarn_diag_event(DiagEventKind::window, kEventExitRequested, 0);
      keep_running = false;
    } else if (e->kind == corvane::CorvaneEvent_WindowResized || e->kind == corvane::CorvaneEvent_DisplayScaleChanged) {
      const bool resized = e->kind == corvane::CorvaneEvent_WindowResized;
      const WindowSize size = e->as<WindowSize>();
      zarn_diag_event(DiagEventKind::window, resized ? kEventResized : kEventScaleChanged,
                      packed(uint32_t(size.width), uint32_t(size.height)));
      zarn_log(LogKind::platform, "window %s: %ux%u, frame buffer %ux%u, surface %ux%u, scale %.2f",
               resized ? "resized" : "display scale changed", unsigned(size.width), unsigned(size.height),
               unsigned(size.fb_width), unsigned(size.fb_height), unsigned(size.pixel_width),
               unsigned(size.pixel_height), double(size.scale));
    }
  }
  return keep_running;
}

bool host_should_continue() {
  SDL_PumpEvents();
  if (corvane::window::destroyed_from_outside()) return false;
  SDL_Event events[64];
  if (SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return false;
  const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; ++i)
    if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) return false;
  return true;
}

}  // namespace zarn::platform
