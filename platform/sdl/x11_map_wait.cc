#include "platform/sdl/x11_map_wait.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/sdl/sdl.h"
#include "platform/sdl/x11_own_connection.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace corvane::sdl {
#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// How often the watchdog asks whether the window still exists: each question is one round trip
// on its own connection, and a shown window's MapNotify takes about one itself.
constexpr std::chrono::milliseconds kProbeInterval{10};
// The event mask through which the synthetic event reaches SDL's connection alone: SDL's
// connection adds it to its selection on the root window for the call. Motion with the fifth
// button held, which a wheel's button never is, and which no window manager, compositor or
// desktop client selects on the root window. The root window, because no other program can
// destroy it: a client that destroys every new window would take a helper window of the
// program's own with it.
constexpr long kReleaseMask = Button5MotionMask;

struct Watch {
  std::string display_name;
  Display* sdl_display = nullptr;
  uint64_t window = 0, root = 0;
  AwaitedEvent awaited = AwaitedEvent::map;
  std::chrono::steady_clock::time_point deadline;

  std::mutex lock;
  std::condition_variable wake;
  bool done = false;  // the call returned
  MapWaitEnd end = MapWaitEnd::by_itself;
};

// The last resort when the X server takes no connection of the program's own: the same event
// over SDL's connection, from this thread. Xlib serializes its callers (libX11 turns its locks on
// when it loads, and the render worker's Vulkan presentation uses this connection from its thread
// too), and a thread waiting in XIfEvent leaves the connection unlocked while it waits.
void send_over_sdl_connection(const Watch& w) {
  XEvent event{};
  event.type = w.awaited == AwaitedEvent::map ? MapNotify : UnmapNotify;
  event.xany.display = w.sdl_display;
  event.xany.window = Window(w.root);
  if (w.awaited == AwaitedEvent::map)
    event.xmap.window = Window(w.window);
  else
    event.xunmap.window = Window(w.window);
  XSendEvent(w.sdl_display, Window(w.root), False, kReleaseMask, &event);
  XFlush(w.sdl_display);
}

void send_awaited_event(Watch& w, std::optional<OwnX11Connection>& own) {
  const bool sent = own && (w.awaited == AwaitedEvent::map ? own->send_map_notify(w.root, kReleaseMask, w.window)
                                                           : own->send_unmap_notify(w.root, kReleaseMask, w.window));
  if (!sent) send_over_sdl_connection(w);
}

// Until the call returns. Once the window is gone or the bound has passed, the event is sent
// again at every look, so that every wait of the call finds one, however many it comes to; the
// ones left over are reported on the root window, and SDL's pump drops them.
void run_watchdog(Watch& w) {
  pthread_setname_np(pthread_self(), "Corvane X wait");
  std::optional<OwnX11Connection> own;
  bool gone = false, late = false;
  std::unique_lock hold(w.lock);
  while (!w.done) {
    hold.unlock();
    // A server that refused the connection, or broke it, is asked again at the next look.
    if (!own || !own->connected()) own.emplace(w.display_name);
    if (!gone) {
      const std::optional<bool> exists = own->window_exists(w.window);
      gone = exists.has_value() && !*exists;
    }
    late = late || std::chrono::steady_clock::now() >= w.deadline;
    if (gone || late) send_awaited_event(w, own);
    hold.lock();
    if (gone || late) w.end = gone ? MapWaitEnd::window_gone : MapWaitEnd::timed_out;
    w.wake.wait_for(hold, kProbeInterval, [&] { return w.done; });
  }
}

// SDL's connection's own selection on the root window, which the call leaves as it found it.
long selection_on(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) ? attributes.your_event_mask : 0;
}

}  // namespace

MapWaitEnd call_with_bounded_wait(SDL_Window* window, AwaitedEvent awaited, void (*call)(SDL_Window*),
                                  std::chrono::milliseconds bound) {
  const std::optional<X11Handles> handles = x11_handles(window);
  if (!handles || !handles->display || !handles->window) {
    call(window);
    return MapWaitEnd::by_itself;
  }
  Watch w;
  w.sdl_display = static_cast<Display*>(handles->display);
  w.display_name = DisplayString(w.sdl_display);
  w.window = handles->window;
  w.root = DefaultRootWindow(w.sdl_display);
  w.awaited = awaited;
  const long selected = selection_on(w.sdl_display, Window(w.root));
  XSelectInput(w.sdl_display, Window(w.root), selected | kReleaseMask);
  // The selection is in force at the server before the watchdog can send.
  XSync(w.sdl_display, False);
  w.deadline = std::chrono::steady_clock::now() + bound;
  std::thread watchdog([&w] { run_watchdog(w); });
  call(window);
  {
    std::lock_guard hold(w.lock);
    w.done = true;
  }
  w.wake.notify_one();
  watchdog.join();
  XSelectInput(w.sdl_display, Window(w.root), selected);
  XFlush(w.sdl_display);
  return w.end;
}

#else
MapWaitEnd call_with_bounded_wait(SDL_Window* window, AwaitedEvent, void (*call)(SDL_Window*),
                                  std::chrono::milliseconds) {
  call(window);
  return MapWaitEnd::by_itself;
}
#endif
}  // namespace corvane::sdl
