// The adapter over Debian's SDL 2 that offers what the platform layer needs of SDL 3: start-up
// of subsystems, window creation from one set of properties, the X11 handles of a window, window
// sizes and display scale (pixel size over logical size), event classification in SDL 3's terms,
// and IO streams. Call from the main thread except where a function says otherwise (SDL's event
// push and the IO streams are safe from any thread).
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::sdl {

// SDL's last error text on this thread.
std::string error();

// SDL's own call, silent when it refuses: the program sets its hints through window::set_hint,
// which says so.
bool set_hint(const char* name, const char* value);
// The value of the environment variable that bears a hint's name, null when it is not set. SDL 2
// refuses to set such a hint (even to the same value) and reads the variable instead.
const char* hint_from_environment(const char* name);

// Video and events. False with SDL's error set on failure.
bool init_video();
// What init_input started, and SDL's reason for each subsystem it could not start.
struct InputStart {
  std::string failed;     // "haptic: Could not initialize UDEV; ...", empty when all started
  bool gamepads = false;  // joystick and game controller: the gamepads and their rumble
  bool haptic = false;    // force-feedback devices of their own (wheels, rumble packs)
  bool sensors = false;
};
// Joystick, haptic, game controller and sensor, each on its own: one that cannot start (haptic
// without udev, in containers and sandboxes or at a low open-file limit) leaves the others
// running.
InputStart init_input();
void quit();

// ---- Windows -------------------------------------------------------------------------------
struct WindowProps {
  std::string title;
  bool undefined_position = true;
  int x = 0, y = 0;
  int width = 1280, height = 960;
  bool fullscreen = false;
  bool high_pixel_density = true;
  bool resizable = true;
  bool hidden = true;
  bool external_graphics_context = true;  // no SDL drawing context (SDL 2 creates none anyway)
};
SDL_Window* create_window(const WindowProps& props);

struct X11Handles {
  void* display = nullptr;
  uint64_t window = 0;
};
// Null when the window is not on X11 (e.g. SDL's offscreen driver).
std::optional<X11Handles> x11_handles(SDL_Window* window);

bool window_size(SDL_Window* window, int* width, int* height);
bool window_size_in_pixels(SDL_Window* window, int* width, int* height);
// SDL 2 has no display scale of its own: pixel width over logical width (1 when unknown).
float window_display_scale(SDL_Window* window);
// Hidden: not shown (created hidden, or hidden by the program). A minimised window is not
// hidden, though SDL 2 on X11 reports it so.
bool window_hidden(SDL_Window* window);
bool window_minimized(SDL_Window* window);
bool window_focused(SDL_Window* window);

// ---- Events in SDL 3's terms ----------------------------------------------------------------
enum class EventKind {
  Other,
  Quit,
  WindowMoved,         // data1, data2: position
  PixelSizeChanged,    // SDL 2's size-changed window event
  DisplayChanged,      // moved to another display: the scale may have changed
  FocusGained,
  FocusLost,
  CloseRequested,
  WindowStateChanged,  // shown, hidden, minimised, restored, maximised
  MouseWheel,
  GamepadAdded,        // `gamepad_added_index` (sdl_input.h): SDL 2 reports a device index
  GamepadRemoved,
  GamepadRemapped,
  Drop,                // file, text, begin, complete
  User,
};
EventKind classify(const SDL_Event& event);

// The window id of an event that names one; 0 when the event belongs to no window.
uint32_t event_window_id(const SDL_Event& event);

// Keyboard, text, mouse, gamepad axis and button and touch-finger events: what the input router
// converts.
bool is_input_event(const SDL_Event& event);

// ---- IO streams -----------------------------------------------------------------------------
using IOStream = SDL_RWops;
IOStream* io_from_file(const char* utf8_path, const char* mode);
bool io_close(IOStream* stream);
size_t io_read(IOStream* stream, void* dst, size_t size);
size_t io_write(IOStream* stream, const void* src, size_t size);
int64_t io_seek(IOStream* stream, int64_t offset, int whence);
int64_t io_size(IOStream* stream);
// Creates the folder and its missing parents; false with SDL's error set.
bool create_directory(const char* utf8_path);

}  // namespace corvane::sdl
