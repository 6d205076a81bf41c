// The window start-up and the thin glue through which the host reaches the platform layer:
// `start_window` fills the CorvaneConfig, installs the platform log callback, applies the
// no-activation and no-focus window policies, chooses the graphics backend, brings the
// platform layer up, reports which backend started, runs the setup menu, applies full screen,
// window size and render scale and runs the input set-up. Main thread only.
#pragma once
#include <cstdint>
#include <string>

class InputModule;

namespace zarn::platform {

enum WindowMode : uint32_t { kWindowNormal = 0, kWindowNoActivation = 1, kWindowMinimized = 2 };
// "normal", "no activation", "minimized".
const char* window_mode_name(uint32_t mode);

struct WindowSettings {
  std::string title;  // display name and game ID: the application name and the menu's title
  float render_scale = 1.0f;  // ZARN_RENDER_SCALE, used when the setup menu is off
  uint32_t window_mode = kWindowNormal;
  bool fit_viewport = false;
  std::string data_folder;  // the platform layer's configuration and cache folder
  bool setup_menu = false;  // run the setup menu and use game_config.ini
  std::string setup_menu_off;  // why it does not run ("" when it does), for the start-up line
  uint32_t window_width = 640, window_height = 480;
  InputModule* input = nullptr;  // its set-up runs once the window exists (may be null)
};

// The backend request that start-up derives from --backend, ZARN_BACKEND and game_config.ini.
struct BackendRequest {
  uint32_t desired = 0;    // backend index given to the platform layer (0: auto)
  std::string requested;   // "vulkan (--backend)" or "'metal' (--backend), using auto"
};
// The first present source decides even when its value is then refused (auto is used).
// Logs and prints the refusal.
BackendRequest choose_backend_request(bool setup_menu);

enum class WindowStart {
  ready,                // the game may start
  menu_closed,          // the setup menu's window was closed, or a stop signal closed the menu
  closed_before_shown,  // another program destroyed the window before it was shown
};
// Unless ready, the platform layer is shut down already.
WindowStart start_window(const WindowSettings& settings);

// The platform log callback: debug dropped, info to the gx trace, warnings and errors logged,
// fatal logged and flushed (the platform layer aborts after it).
void renderer_log_callback(uint32_t level, const char* module, const char* text, uint32_t length);

// Shuts the platform layer down once, only after a completed start_window.
void renderer_shutdown();
bool renderer_begin_frame();
void renderer_end_frame();
// One event pass; false once the window asked to close.
bool pump_host_events();
// False when SDL's queue holds a quit or close request (the events stay queued for the next
// pump), or another program destroyed the window.
bool host_should_continue();

}  // namespace zarn::platform
