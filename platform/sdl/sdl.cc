/*
 * Wraps SDL 2 calls in the adapter's interface and keeps no state of its own: windows, streams and
 * the error text all belong to SDL. Failures come back as false, null or an empty optional, and
 * the reason, where there is one, waits in SDL's error for error() to fetch before another failing
 * call replaces it. The three event functions switch on the event type independently, so support
 * for a further type may have to be added to each of them.
 */
#include "platform/sdl/sdl.h"

#include <SDL2/SDL_syswm.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "portable/printable_text.h"

namespace corvane::sdl {

std::string error() {
  // Copied into a string because SDL reuses its buffer for the next error.
  const char* text = SDL_GetError();
  return text ? text : "";
}

bool set_hint(const char* name, const char* value) { return SDL_SetHint(name, value) == SDL_TRUE; }

const char* hint_from_environment(const char* name) { return SDL_getenv(name); }

bool init_video() { return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }

InputStart init_input() {
  InputStart start;
  // Starts one subsystem and, on failure, takes SDL's reason at once, before the next start can
  // overwrite it. If haptic and sensor both fail, the text becomes "haptic: reason; sensor:
  // reason".
  const auto begin = [&start](uint32_t flag, const char* name) {
    if (SDL_InitSubSystem(flag) == 0) return true;
    if (!start.failed.empty()) start.failed += "; ";
    start.failed += std::string(name) + ": " + error();
    return false;
  };
  const bool joystick = begin(SDL_INIT_JOYSTICK, "joystick");
  start.haptic = begin(SDL_INIT_HAPTIC, "haptic");
  // begin stands to the left of && so that the controller start is tried, and its reason recorded,
  // even when joystick has failed.
  start.gamepads = begin(SDL_INIT_GAMECONTROLLER, "gamepad") && joystick;
  start.sensors = begin(SDL_INIT_SENSOR, "sensor");
  return start;
}

void quit() { SDL_Quit(); }

// Width and height are logical units; with high pixel density the window may have more pixels than
// that. x and y count only when undefined_position is false. The result is null on failure, with
// SDL's error set.
SDL_Window* create_window(const WindowProps& props) {
  uint32_t flags = 0;
  if (props.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  if (props.high_pixel_density) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (props.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (props.hidden) flags |= SDL_WINDOW_HIDDEN;
  int x = props.undefined_position ? SDL_WINDOWPOS_UNDEFINED : props.x;
  int y = props.undefined_position ? SDL_WINDOWPOS_UNDEFINED : props.y;
  return SDL_CreateWindow(props.title.c_str(), x, y, props.width, props.height, flags);
}

std::optional<X11Handles> x11_handles(SDL_Window* window) {
  if (!window) return std::nullopt;
  SDL_SysWMinfo info;
  // SDL reads this version to learn the layout of the struct and refuses the query if it is not
  // filled in.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return std::nullopt;
#if defined(SDL_VIDEO_DRIVER_X11)
  // info.info is a union, so its x11 member may be read only after this check. The display in the
  // result remains SDL's connection and must not be closed by the caller.
  if (info.subsystem != SDL_SYSWM_X11) {
    SDL_SetError("window is not an X11 window");
    return std::nullopt;
  }
  return X11Handles{info.info.x11.display, static_cast<uint64_t>(info.info.x11.window)};
#else
  SDL_SetError("SDL built without X11");
  return std::nullopt;
#endif
}

bool window_size(SDL_Window* window, int* width, int* height) {
  // SDL_SetError returns -1, which would convert to true; the comma discards it and returns false.
  if (!window) return SDL_SetError("Parameter 'window' is invalid"), false;
  SDL_GetWindowSize(window, width, height);
  return true;
}

bool window_size_in_pixels(SDL_Window* window, int* width, int* height) {
  if (!window) return SDL_SetError("Parameter 'window' is invalid"), false;
  SDL_GetWindowSizeInPixels(window, width, height);
  return true;
}

float window_display_scale(SDL_Window* window) {
  int w = 0, h = 0, pw = 0, ph = 0;
  // A width of 0 would divide by zero or give a scale of 0, so both cases fall back to 1.
  // Otherwise 2560 pixels over 1280 logical units give 2.0.
  if (!window_size(window, &w, &h) || !window_size_in_pixels(window, &pw, &ph) || w <= 0 || pw <= 0) return 1.0f;
  return static_cast<float>(pw) / static_cast<float>(w);
}

bool window_hidden(SDL_Window* window) {
  // No window counts as hidden, while the two queries below answer false for it.
  if (!window) return true;
  // A window manager's minimise unmaps the window on X11, and SDL 2 then sets the hidden flag
  // as well as the minimised one: such a window is minimised, not hidden.
  const Uint32 flags = SDL_GetWindowFlags(window);
  return (flags & SDL_WINDOW_HIDDEN) != 0 && (flags & SDL_WINDOW_MINIMIZED) == 0;
}
bool window_minimized(SDL_Window* window) {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}
bool window_focused(SDL_Window* window) {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

EventKind classify(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: return EventKind::Quit;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED: return EventKind::WindowMoved;
        // SDL 2 sends this for every size change, whether by the user or the program. Its RESIZED
        // event accompanies only some of them and falls to Other, so one change is not reported
        // twice.
        case SDL_WINDOWEVENT_SIZE_CHANGED: return EventKind::PixelSizeChanged;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: return EventKind::DisplayChanged;
        case SDL_WINDOWEVENT_FOCUS_GAINED: return EventKind::FocusGained;
        case SDL_WINDOWEVENT_FOCUS_LOST: return EventKind::FocusLost;
        case SDL_WINDOWEVENT_CLOSE: return EventKind::CloseRequested;
        // The five are folded into one kind, so a receiver has to query the window for its present
        // state.
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: return EventKind::WindowStateChanged;
        default: return EventKind::Other;
      }
    case SDL_MOUSEWHEEL: return EventKind::MouseWheel;
    case SDL_CONTROLLERDEVICEADDED: return EventKind::GamepadAdded;
    case SDL_CONTROLLERDEVICEREMOVED: return EventKind::GamepadRemoved;
    case SDL_CONTROLLERDEVICEREMAPPED: return EventKind::GamepadRemapped;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return EventKind::Drop;
    // Registered event types start at SDL_USEREVENT; the bound SDL_LASTEVENT itself is excluded.
    default: return event.type >= SDL_USEREVENT && event.type < SDL_LASTEVENT ? EventKind::User : EventKind::Other;
  }
}

// SDL_Event is a union, so the id must be read through the member that matches the type. SDL
// numbers windows from 1, which leaves 0 free to mean none.
uint32_t event_window_id(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return event.tfinger.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default:
      if (event.type >= SDL_USEREVENT && event.type < SDL_LASTEVENT) return event.user.windowID;
      return 0;
  }
}

bool is_input_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    // Only the axis and button events of gamepads count as input; devices coming and going are
    // left to classify.
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return true;
    default: return false;
  }
}

IOStream* io_from_file(const char* utf8_path, const char* mode) { return SDL_RWFromFile(utf8_path, mode); }

bool io_close(IOStream* stream) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  // The stream is gone after this call even when it returns false, for instance because the last
  // data could not be flushed; it must not be closed again.
  return SDL_RWclose(stream) == 0;
}

// With an element size of 1 the count returned is in bytes, here and in io_write; a short count
// can mean the end of the data or an error.
size_t io_read(IOStream* stream, void* dst, size_t size) { return SDL_RWread(stream, dst, 1, size); }
size_t io_write(IOStream* stream, const void* src, size_t size) { return SDL_RWwrite(stream, src, 1, size); }
int64_t io_seek(IOStream* stream, int64_t offset, int whence) { return SDL_RWseek(stream, offset, whence); }
int64_t io_size(IOStream* stream) { return SDL_RWsize(stream); }

bool create_directory(const char* utf8_path) {
  // SDL 2 has no folder creation; SDL 3's creates missing parents, as this does.
  std::error_code ec;
  // The char8_t cast makes the path be read as UTF-8 whatever the native narrow encoding. With the
  // error_code overload a failure on disk does not throw, and a folder that already exists counts
  // as success.
  std::filesystem::create_directories(std::filesystem::path(reinterpret_cast<const char8_t*>(utf8_path)), ec);
  // The path is passed as an argument and not as the format, so a percent sign in it is harmless.
  if (ec) return SDL_SetError("Couldn't create directory '%s': %s", zarn::printable_text(utf8_path).c_str(),
                          ec.message().c_str()), false;
  return true;
}

}  // namespace corvane::sdl
