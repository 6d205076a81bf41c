#include "host/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "host/options.h"
#include "platform/window/window.h"
#include "portable/printable_text.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

std::atomic<bool> g_in_game{false};
std::atomic<bool> g_ending{false};

// Inside Xlib, on whichever thread met the break first; a thread that meets it later waits for
// the end of the process there.
void end_on_display_loss(const char* display_name) {
  if (g_ending.exchange(true))
    for (;;) pause();
  const std::string shown = printable_text(display_name ? display_name : "");
  if (g_in_game) {
    zarn_log(LogKind::platform,
             "X display %s lost (the X server ended or closed the connection): the game ends at once, without its "
             "final report; the saves written so far are kept (exit code %d)",
             shown.c_str(), kExitGameStopped);
  } else {
    zarn_log(LogKind::platform,
             "X display %s lost (the X server ended or closed the connection) before the game started: exit at once "
             "(exit code %d)",
             shown.c_str(), kExitStartup);
  }
  std::fflush(nullptr);
  _exit(g_in_game ? kExitGameStopped : kExitStartup);
}

}  // namespace

void watch_for_display_loss() { corvane::window::set_display_lost_action(end_on_display_loss); }

void display_loss_ends_the_game() { g_in_game = true; }

}  // namespace zarn::platform
