// Test support: another X client on a display that acts on the program's windows before they are
// shown, on a thread of its own with a connection of its own, until it is destroyed:
// - destroy_when_created: destroys each new top-level window the moment the server has made it
//   (it listens for the root window's CreateNotify), which reaches it before anything else does;
// - destroy_at_map: a window manager that destroys each window at its map request, so that the
//   window goes while its program waits for the map (a window manager's forced close there);
// - never_map: a window manager that takes the map requests and carries none of them out, as a
//   hung one does.
// As a window manager it carries out the programs' configure requests (moves, sizes). The
// windows it acts on are counted. Test threads only; include after the test framework (Xlib's
// macros).
#pragma once
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/testing/x11_window.h"

namespace zarn::testing {

class EarlyWindowClient {
 public:
  enum Act { destroy_when_created, destroy_at_map, never_map };

  EarlyWindowClient(const std::string& display_name, Act act) : act_(act) {
    tolerate_vanished_windows();  // a window it destroys may be gone already
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_),
                 act == destroy_when_created ? SubstructureNotifyMask : SubstructureRedirectMask);
    XSync(display_, False);  // listening before the first program starts
    thread_ = std::thread([this] { serve(); });
  }
  ~EarlyWindowClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  EarlyWindowClient(const EarlyWindowClient&) = delete;
  EarlyWindowClient& operator=(const EarlyWindowClient&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Windows destroyed, or map requests held back.
  int acted() const { return acted_; }

 private:
  void serve() {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      if (XPending(display_) == 0) {
        poll(&fd, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (act_ == destroy_when_created && e.type == CreateNotify) {
        XDestroyWindow(display_, e.xcreatewindow.window);
        ++acted_;
      } else if (e.type == MapRequest) {
        if (act_ == destroy_at_map) XDestroyWindow(display_, e.xmaprequest.window);
        ++acted_;
      } else if (e.type == ConfigureRequest) {
        // Place and size only: a stacking request names a sibling that may not be one here.
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, 0, 0};
        XConfigureWindow(display_, r.window, unsigned(r.value_mask) & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth),
                         &changes);
      }
      XFlush(display_);
    }
  }

  Act act_;
  Display* display_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> acted_{0};
};

}  // namespace zarn::testing
