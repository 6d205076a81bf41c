// An X connection of the program's own beside SDL's, over xcb: its errors come back with its
// replies instead of through Xlib's process-wide handlers (x11_watch.h), and it shares nothing with
// SDL's connection, so a thread may use it while the main thread waits inside Xlib. It asks the
// X server what SDL's connection cannot tell while that thread waits (whether a window still
// exists) and sends events to SDL's connection through the server. One thread at a time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace corvane::sdl {

class OwnX11Connection {
 public:
  // Connects to `display_name` (as DISPLAY names it); `connected` says whether that worked.
  explicit OwnX11Connection(const std::string& display_name);
  ~OwnX11Connection();
  OwnX11Connection(const OwnX11Connection&) = delete;
  OwnX11Connection& operator=(const OwnX11Connection&) = delete;

  // False when the server took no connection, or the connection broke since.
  bool connected() const;
  // Whether the window exists, one round trip; nullopt when the connection failed.
  std::optional<bool> window_exists(uint64_t window);
  // Sends a synthetic MapNotify or UnmapNotify that names `window` to the clients that selected
  // any of `event_mask` on `destination`, as reported on `destination`, once the server has taken
  // it (one round trip); false when it refused it or the connection failed.
  bool send_map_notify(uint64_t destination, uint32_t event_mask, uint64_t window);
  bool send_unmap_notify(uint64_t destination, uint32_t event_mask, uint64_t window);

 private:
  bool send_structure_event(uint8_t type, uint64_t destination, uint32_t event_mask, uint64_t window);
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace corvane::sdl
