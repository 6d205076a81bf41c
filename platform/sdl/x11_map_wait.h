// SDL 2's X11 backend waits in XIfEvent, without a bound, for the MapNotify of a window that it
// shows (SDL_ShowWindow) and for the UnmapNotify of one that it hides (SDL_HideWindow, and
// SDL_DestroyWindow, which hides the window first). Whether it waits at all it decides from the
// window's attributes, read without a look at the request's failure: for a window that another
// program has destroyed they are whatever its stack held, and about every other such call then
// waits for an event that never comes. A window manager that never maps the window (hung, or
// refusing it) holds the same wait. Only a matching event or a broken connection ends it, and
// breaking SDL's connection would end the program as a lost display.
//
// So such a call runs here beside a watchdog thread of the program's own. Over a connection of
// its own (x11_own_connection.h) the watchdog asks the X server every few milliseconds whether the
// window still exists; once it does not, or once the bound has passed, it sends the awaited event
// itself: a synthetic MapNotify or UnmapNotify naming the window, sent to the root window through
// an event mask that only SDL's connection selects there. SDL's wait takes it for the real one
// and returns, and the program learns the window's fate from the window watch (x11_watch.h) as
// usual. A synthetic event that arrives after SDL stopped waiting is reported on the root window,
// where SDL has no window of its own: its pump drops it. Main thread; without a display (SDL's
// offscreen driver) the call just runs.
#pragma once
#include <SDL2/SDL.h>

#include <chrono>

namespace corvane::sdl {

enum class AwaitedEvent { map, unmap };

enum class MapWaitEnd {
  by_itself,    // the call returned without help
  window_gone,  // the window no longer existed: its wait was ended for it
  timed_out,    // the window exists, but the event did not come within the bound: ended for it
};

// Runs `call` (SDL_ShowWindow, SDL_DestroyWindow, ...) on `window`, ending a wait of SDL's for the
// `awaited` event of its X11 window as said above.
MapWaitEnd call_with_bounded_wait(SDL_Window* window, AwaitedEvent awaited, void (*call)(SDL_Window*),
                                  std::chrono::milliseconds bound);

}  // namespace corvane::sdl
