#include "platform/sdl/x11_watch.h"

#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sdl/x11_own_connection.h"

namespace corvane::sdl {
#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// From what was seen: whether a server took a connection of the program's own and answered
// whether the window exists, and whether SDL's connection had been closed by the server by the
// time that answer came (or, without an answer, soon after). A server kills a client (xdotool's
// windowkill, XKillClient) by closing its connection and destroying its windows in one go: seen
// from outside the window is gone, but it was the display that was lost.
WindowFate decide_window_fate(bool server_answered, bool window_exists, bool connection_closed) {
  if (connection_closed) return WindowFate::display_lost;
  if (!server_answered) return WindowFate::unknown;
  return window_exists ? WindowFate::present : WindowFate::destroyed;
}

// What happens when the program's own handler for a lost display returns: Xlib would end the
// process from here with exit(), so it ends here, without the destructors.
constexpr int kReturnedFromDisplayLost = 1;
// A server that took no connection of the program's own may be ending: its end closes SDL's
// connection within this time (a killed process's sockets close one after the other).
constexpr std::chrono::milliseconds kServerEndWait{250};
constexpr std::chrono::milliseconds kCloseLook{5};

// The handlers are set before SDL opens its connections, and read inside Xlib on any thread.
std::atomic<void (*)(const X11Error&)> g_protocol_error{nullptr};
std::atomic<void (*)(const char*)> g_display_lost{nullptr};
// The watched window and its X11 window as the main thread last saw it (SDL 2 replaces the X11
// window of an SDL window when a renderer needs another kind), read inside Xlib.
SDL_Window* g_window = nullptr;  // main thread only
std::atomic<uint64_t> g_watched{0};
std::atomic<bool> g_destroyed{false};
// The last window found destroyed: the program's own requests to get rid of it fail as well.
std::atomic<uint64_t> g_gone{0};
// The display of the watched window, for a question of the X server from another thread, and
// the socket of SDL's connection to it, to see whether the server has closed it.
std::mutex g_display_name_lock;
std::string g_display_name;
std::atomic<int> g_connection_fd{-1};

int on_protocol_error(Display* display, XErrorEvent* e) {
  const uint64_t watched = g_watched.load(), resource = uint64_t(e->resourceid);
  // The requests made on a window that another program destroyed fail until the program has
  // noticed and stopped: such an error is the window's end, not a fault of the program's.
  if (e->error_code == BadWindow || e->error_code == BadDrawable) {
    if (watched != 0 && resource == watched) {
      g_destroyed = true;
      return 0;
    }
    if (resource != 0 && resource == g_gone.load()) return 0;
  }
  if (auto report = g_protocol_error.load()) {
    char text[128] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    report(X11Error{e->error_code, e->request_code, e->minor_code, resource, text});
  }
  return 0;
}

int on_io_error(Display* display) {
  if (auto lost = g_display_lost.load()) lost(DisplayString(display));
  _exit(kReturnedFromDisplayLost);
}

uint64_t x11_window_of(SDL_Window* window, Display** display = nullptr) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  if (display) *display = info.info.x11.display;
  return uint64_t(info.info.x11.window);
}

// Whether the server has closed the socket, or does within `wait`: nothing is read, so the
// connection's reader (the main thread's pump) still meets the break itself and ends the process
// as a lost display.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Data to read wakes the poll as well: it is looked at again until the deadline.
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kCloseLook);
  }
}

// SDL's window-system events serve only to see the watched window's DestroyNotify. That one is
// queued, so that a pump waiting for an event (the window was hidden already) wakes; no other is.
// Called by SDL's pump on the main thread.
int window_system_events(void*, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT) return 1;
  const SDL_SysWMmsg* msg = event->syswm.msg;
  if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != DestroyNotify) return 0;
  follow_watched_window();  // the end of an X11 window that SDL replaced is SDL's own doing
  const uint64_t watched = g_watched.load();
  if (watched == 0 || uint64_t(msg->msg.x11.event.xdestroywindow.window) != watched) return 0;
  g_destroyed = true;
  return 1;
}

}  // namespace

void set_x11_handlers(const X11Handlers& handlers) {
  g_protocol_error = handlers.protocol_error;
  g_display_lost = handlers.display_lost;
  XSetErrorHandler(on_protocol_error);
  XSetIOErrorHandler(on_io_error);
}

void watch_x11_events() {
  SDL_SetEventFilter(window_system_events, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void watch_window(SDL_Window* window) {
  if (g_destroyed) g_gone = g_watched.load();
  g_window = window;
  g_destroyed = false;
  Display* display = nullptr;
  g_watched = x11_window_of(window, &display);
  g_connection_fd = display ? ConnectionNumber(display) : -1;
  std::lock_guard<std::mutex> hold(g_display_name_lock);
  g_display_name = display ? DisplayString(display) : "";
}

void follow_watched_window() {
  const uint64_t now = x11_window_of(g_window);
  if (now == g_watched.load()) return;
  // SDL made a new X11 window for it: what failed on the old one (or the old one's end) is no
  // loss of the window's.
  g_gone = g_watched.load();
  g_watched = now;
  g_destroyed = false;
}

bool watched_window_destroyed() { return g_destroyed.load(); }

bool watched_window_destroyed_now() {
  Display* display = nullptr;
  const uint64_t watched = x11_window_of(g_window, &display);
  if (g_destroyed || watched == 0 || watched != g_watched.load()) return g_destroyed;
  XWindowAttributes attributes;
  // A window that is gone fails with BadWindow, which on_protocol_error takes as its end.
  XGetWindowAttributes(display, Window(watched), &attributes);
  return g_destroyed;
}

WindowFate watched_window_fate() {
  const uint64_t watched = g_watched.load();
  if (g_destroyed) return WindowFate::destroyed;
  if (watched == 0) return WindowFate::present;
  std::string display_name;
  {
    std::lock_guard<std::mutex> hold(g_display_name_lock);
    display_name = g_display_name;
  }
  // A connection of its own: SDL's is read by the main thread's pump, which may not have come
  // to the window's DestroyNotify yet. SDL's socket is looked at after the answer: whatever the
  // server did before it answered (closing that connection among it) is done by then.
  OwnX11Connection own(display_name);
  const std::optional<bool> exists = own.window_exists(watched);
  const bool closed = closed_by_server(g_connection_fd.load(), exists ? std::chrono::milliseconds(0) : kServerEndWait);
  const WindowFate fate = decide_window_fate(exists.has_value(), exists.value_or(false), closed);
  if ((fate == WindowFate::destroyed || fate == WindowFate::unknown) && g_watched.load() == watched)
    g_destroyed = true;
  return fate;
}

#else
void set_x11_handlers(const X11Handlers&) {}
void watch_x11_events() {}
void watch_window(SDL_Window*) {}
void follow_watched_window() {}
bool watched_window_destroyed() { return false; }
bool watched_window_destroyed_now() { return false; }
WindowFate watched_window_fate() { return WindowFate::present; }
#endif
}  // namespace corvane::sdl
