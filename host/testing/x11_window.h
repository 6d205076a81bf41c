// Test support for the program's window on an X display (a private Xvfb): finding it by its
// title, the close request a window manager sends, and its pixels as the X server holds them
// (what the program presented). Test threads only.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::testing {

// Makes a request about a window that has just gone (the program's, a window manager's frame,
// destroyed while the test walks the tree) fail as a request about no window does, instead of
// ending the test program through Xlib's default error handler.
inline XErrorHandler& default_x_error_handler() {
  static XErrorHandler handler = nullptr;
  return handler;
}
inline void tolerate_vanished_windows() {
  const XErrorHandler previous = XSetErrorHandler([](Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    return default_x_error_handler() ? default_x_error_handler()(d, e) : 0;
  });
  if (!default_x_error_handler()) default_x_error_handler() = previous;
}

// The window whose name starts with `title`, searched from `w` down; 0 when there is none.
inline Window find_window(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::string(name).rfind(title, 0) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// What a window manager sends when the player clicks the close box.
inline void send_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// The window's contents as RGB bytes, rows top to bottom; empty when it cannot be read.
inline std::vector<uint8_t> window_rgb(Display* d, Window w, uint32_t* width, uint32_t* height) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
  XImage* image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return {};
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return uint8_t(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.push_back(channel(p, image->red_mask));
      rgb.push_back(channel(p, image->green_mask));
      rgb.push_back(channel(p, image->blue_mask));
    }
  XDestroyImage(image);
  *width = uint32_t(a.width);
  *height = uint32_t(a.height);
  return rgb;
}

}  // namespace zarn::testing
