// The X11 connections beneath SDL 2: the one SDL reads its events from (which Vulkan's
// window-system code shares) and the one it sends wake-ups on from other threads. Xlib's own
// handlers end the process with exit() from inside whichever thread meets a protocol error or a
// broken connection, while the other threads run on into the static destructors; SDL 2 keeps
// them and reports neither a window that another program destroyed nor a lost display. This
// module takes Xlib's place:
// - a protocol error naming the watched window as gone (BadWindow, BadDrawable) marks it
//   destroyed, as its own DestroyNotify does (seen through SDL's window-system events, which
//   nothing else here uses and of which only that one reaches SDL's queue); any other protocol
//   error goes to `protocol_error`, and the program goes on as after an SDL call that failed;
// - a broken connection calls `display_lost`, which must not return: Xlib gives the connection up
//   for good, and SDL would then wait on it for ever or Xlib end the process itself.
// Without a display (SDL's offscreen driver) nothing here has any effect.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

namespace corvane::sdl {

struct X11Error {
  int code = 0;              // Xlib's error code (BadWindow, BadMatch, ...)
  int request = 0;           // major and minor opcode of the failed request
  int minor = 0;
  uint64_t resource = 0;     // the resource the request named
  const char* text = "";     // Xlib's name of the error
};

struct X11Handlers {
  // Any thread, inside Xlib: must not call Xlib.
  void (*protocol_error)(const X11Error& error) = nullptr;
  // Any thread, inside Xlib; must not return (if it does, the process ends with code 1 at once).
  void (*display_lost)(const char* display_name) = nullptr;
};

// Before SDL's video starts: SDL keeps the handlers it finds and puts them back when it quits.
void set_x11_handlers(const X11Handlers& handlers);
// After SDL's video started: SDL's window-system events on, and taken out of its queue.
void watch_x11_events();

// Main thread: the window whose destruction by another program is watched for (its X11
// window); null stops watching (before the program destroys it itself).
void watch_window(SDL_Window* window);
// Main thread: SDL 2 replaces the X11 window of an SDL window when a renderer needs another kind;
// the new one is watched from now on, and the old one's end is no loss.
void follow_watched_window();
// Whether the window system destroyed the watched window behind the program's back, as last
// seen (follow_watched_window corrects what failed on a window SDL replaced). Any thread.
bool watched_window_destroyed();
// Main thread: the same, asking the X server first over SDL's connection (one round trip), for a
// start-up that has no pump yet to see the window's DestroyNotify, and whose window may have
// gone before SDL could even ask for that event.
bool watched_window_destroyed_now();

// What became of the watched window, for a thread that meets a failure that the window's end or
// the display's may explain before the main thread's pump has seen either (Vulkan's presentation
// on the gone window).
enum class WindowFate {
  present,       // neither: the failure is a fault of its own
  destroyed,     // another program destroyed the window
  display_lost,  // the X server ended or closed SDL's connection, and the window went with it
  unknown,       // the server took no connection of the program's own while SDL's stands
};
// The watched window's fate, asking the X server over a connection of its own when nothing has
// said so yet (SDL's is read by the main thread's pump). `destroyed` is kept, as a DestroyNotify
// would be, and so is `unknown`: without the server's word the window counts as gone, so that a
// failure it may explain closes the program rather than leaving it to run on blind. A lost
// display is left to the main thread's next use of its connection, which ends the process with
// the display's line. Any thread.
WindowFate watched_window_fate();

}  // namespace corvane::sdl
