// The one application window on the SDL adapter, its activity state and the event pump that
// turns SDL events into CorvaneEvent lists. Main thread only, except `request_resize` and
// `push_user_event`, which push an SDL event and are safe from any thread.
// Size changes never resize GPU objects here: they go through the deferred-resize user event
// and the surface services (services.h) during the next pump.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "platform/sdl/x11_watch.h"
#include "platform/window/events.h"

namespace corvane::window {

// Sets an SDL hint. SDL 2 refuses a hint whose environment variable is set (a player's own, kept
// for other SDL programs) and reads the variable instead: that value stands, said once as a
// warning, and the result is true. False only when SDL failed otherwise ("Error setting ...").
bool set_hint(const char* name, const char* value);
// Hints, SDL video and events, screen saver off; Xlib's error handlers replaced (x11_watch.h):
// X protocol errors are logged (the first few) and the program goes on. False on failure (logged).
bool initialize_video();
// What ends the process when the connection to the X display breaks: called inside Xlib on
// whichever thread met the break, it must not return. Without one the process ends with code 1
// after a line. Set it before initialize_video.
void set_display_lost_action(void (*action)(const char* display_name));
// Registers the two user events (+0 deferred resize, +1 surface re-creation).
bool register_user_events();
uint32_t first_user_event();

// Creates the hidden window from the configuration copy (size and position rules); the
// `backend` decides whether an external graphics context is asked for.
bool create_window(uint32_t backend);
bool create_sdl_renderer();
void destroy_window();
void show_window();
SDL_Window* get_sdl_window();
SDL_Renderer* get_sdl_renderer();

// Logical size, pixel size, display scale and the frame-buffer size of the EFB size model.
WindowSize get_window_size();
// False once the window is gone, whoever destroyed it.
bool is_presentable();
// Another program destroyed the window: each later pump reports a close request.
bool destroyed_from_outside();
// The same, asking the X server first (one round trip), for the start-up: before the window is
// shown no pump has seen its DestroyNotify, and one destroyed at once may never send it. Not
// logged: the start-up says what it does about it.
bool destroyed_from_outside_now();
// What was lost behind the program's back, if anything: the window watch's own fate of the
// window (`unknown`: the X server took no new connection to say, while the program's own still
// stands).
using Loss = sdl::WindowFate;
// Any thread: whether another program destroyed the window or the X display was lost (the X
// server ended, or closed the connection), asking the X server when no event has said so yet:
// for a thread whose use of the window's surface failed before the main thread's pump has seen
// either. A lost window (and an unknown loss) counts as destroyed from outside from now on; a
// lost display ends the process at the main thread's next use of its connection
// (set_display_lost_action).
Loss confirm_loss_from_outside();
// Updates the focus-seen flag as a side effect (see window.cc).
bool is_inactive();

// Pumps SDL's events; the list (ending in kind 0) and the drop texts it points to stay valid
// until the next call.
const CorvaneEvent* poll_events();

void request_resize();
int push_user_event(uint32_t n);
void shutdown();

}  // namespace corvane::window
