#include "platform/sdl/x11_own_connection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace corvane::sdl {

OwnX11Connection::OwnX11Connection(const std::string& display_name) {
  connection_ = xcb_connect(display_name.c_str(), nullptr);
}

OwnX11Connection::~OwnX11Connection() {
  // xcb_connect returns an object that says its error even when it failed: it is freed the same way.
  if (connection_) xcb_disconnect(connection_);
}

bool OwnX11Connection::connected() const { return connection_ && xcb_connection_has_error(connection_) == 0; }

std::optional<bool> OwnX11Connection::window_exists(uint64_t window) {
  if (!connected()) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, xcb_window_t(window)), &error);
  const bool exists = reply != nullptr;
  std::free(reply);
  std::free(error);
  // A connection that broke meanwhile gives neither a reply nor an error.
  if (!exists && !connected()) return std::nullopt;
  return exists;
}

bool OwnX11Connection::send_structure_event(uint8_t type, uint64_t destination, uint32_t event_mask,
                                            uint64_t window) {
  if (!connected()) return false;
  // MapNotify and UnmapNotify share one layout; the protocol sends every event in 32 bytes.
  static_assert(sizeof(xcb_map_notify_event_t) == sizeof(xcb_unmap_notify_event_t));
  xcb_map_notify_event_t event{};
  event.response_type = type;
  event.event = xcb_window_t(destination);
  event.window = xcb_window_t(window);
  char bytes[32] = {};
  std::memcpy(bytes, &event, sizeof event);
  // Checked, and so answered before this returns: a server may drop what a client sent just before
  // it disconnected, and the caller may disconnect next.
  const xcb_void_cookie_t request =
      xcb_send_event_checked(connection_, 0, xcb_window_t(destination), event_mask, bytes);
  xcb_generic_error_t* error = xcb_request_check(connection_, request);
  const bool sent = error == nullptr && connected();
  std::free(error);
  return sent;
}

bool OwnX11Connection::send_map_notify(uint64_t destination, uint32_t event_mask, uint64_t window) {
  return send_structure_event(XCB_MAP_NOTIFY, destination, event_mask, window);
}

bool OwnX11Connection::send_unmap_notify(uint64_t destination, uint32_t event_mask, uint64_t window) {
  return send_structure_event(XCB_UNMAP_NOTIFY, destination, event_mask, window);
}

}  // namespace corvane::sdl
