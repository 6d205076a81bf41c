#include "portable/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace zarn::sys {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's store must be async-signal-safe");

void on_stop_signal(int signal) {
  int none = 0;
  g_received.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

}  // namespace

bool install_stop_signals() {
  bool ok = true;
  for (int signal : kStopSignals) {
    struct sigaction was {};
    if (sigaction(signal, nullptr, &was) != 0) {
      ok = false;
      continue;
    }
    // nohup's SIGHUP stays ignored: that launch asked to outlive its terminal. (Our own handler
    // from an earlier call is no ignored signal.)
    if (signal == SIGHUP && was.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // A wait or a write the signal interrupts goes on: nothing in the program has to expect EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ok &= sigaction(signal, &action, nullptr) == 0;
  }
  return ok;
}

int stop_signal_received() { return g_received.load(std::memory_order_relaxed); }

const char* stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace zarn::sys
