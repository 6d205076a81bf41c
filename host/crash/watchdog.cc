/*
 * Once a second a thread samples two progress counters and hands them to a tracker, which counts
 * the ticks since the watched value last changed and answers each with at most one action. The
 * thread turns a stall into a diagnostic event, a log line and, while the tracker's quota lasts, a
 * hang report request; progress after a reported stall gives one log line. The tracker is local to
 * that thread, so its state needs no lock.
 */
#include "host/crash/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/crash/crash_state.h"
#include "host/crash/report_request.h"
#include "host/progress.h"
#include "portable/fatal_signals.h"
#include "portable/sleep.h"
#include "portable/system_file.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr uint32_t kTickMs = 1000;

const char* phase_name(bool startup) { return startup ? "start-up" : "game loop"; }

}  // namespace

WatchdogTracker::Action WatchdogTracker::tick(uint64_t heartbeat, uint64_t startup, bool debugger) {
  Action a;
  const bool in_startup = heartbeat == 0;
  const uint64_t value = in_startup ? startup : heartbeat;
  if (in_startup && startup == 0) return a;  // nothing to watch yet
  // A change of phase counts as progress too: start-up standing at 1 and then a first heartbeat of
  // 1 would look unchanged by value alone.
  if (value != last_value_ || in_startup != last_startup_) {
    if (reported_ && !debugger_was_) {
      a.kind = Action::progressed;
      // Phase and seconds describe the stall that just ended, so they are taken before the reset
      // below.
      a.startup = last_startup_;
      a.seconds = seconds_;
    }
    seconds_ = 0;
    reported_ = false;
    debugger_was_ = false;
    last_value_ = value;
    last_startup_ = in_startup;
    return a;
  }
  ++seconds_;
  const uint32_t limit = in_startup ? startup_limit_ : game_loop_limit_;
  // Equality makes a stall fire once: with a limit of 2, the second unchanged tick. A limit of 0
  // never matches, since the count is already 1 here.
  if (seconds_ != limit || reported_) return a;
  reported_ = true;
  if (debugger) {
    debugger_was_ = true;
    return a;
  }
  a.kind = Action::stalled;
  a.startup = in_startup;
  a.seconds = seconds_;
  a.seen_value = value;
  // Progress does not refill this quota; later stalls are still logged, without a report.
  a.request_report = requests_ < kHangReportsMax;
  if (a.request_report) ++requests_;
  return a;
}

void log_stall(const WatchdogTracker::Action& a) {
  const char* suffix = !a.request_report ? ""
                       : a.startup ? ", writing a hang report, text only (the game is not killed; its threads are "
                                     "suspended while their state is copied)"
                                   : ", writing a hang report (the game is not killed; its threads are suspended "
                                     "while their state is copied; the minidump comes from those copies)";
  zarn_log(LogKind::platform, "watchdog: no progress of the %s for %u s%s",
           a.startup ? "start-up (window creation, setup menu, game boot)" : "game loop", a.seconds, suffix);
}

bool debugger_attached() {
  char status[4096];
  if (sys::read_system_file("/proc/self/status", status, sizeof status) <= 0) return false;
  const char* tracer = std::strstr(status, "TracerPid:");
  // Skips the 10 characters of the label; atoi passes over the tab, and 0 means no tracer.
  return tracer && std::atoi(tracer + 10) != 0;
}

void watchdog_thread(CrashHandlerState* s) {
  s->watchdog_thread_id.store(sys::current_thread_id());
  WatchdogTracker tracker(s->watchdog_limit, s->startup_limit);
  for (;;) {
    sys::sleep_ms(kTickMs);
    if (s->watchdog_stop.load()) return;
    const WatchdogTracker::Action a = tracker.tick(heartbeat.load(std::memory_order_relaxed),
                                                   startup_progress.load(std::memory_order_relaxed), debugger_attached());
    if (a.kind == WatchdogTracker::Action::progressed) {
      zarn_log(LogKind::platform, "watchdog: the %s progresses again after %u s", phase_name(a.startup), a.seconds);
    } else if (a.kind == WatchdogTracker::Action::stalled) {
      zarn_diag_event(DiagEventKind::watchdog, a.seconds, a.startup ? 1 : 0);
      log_stall(a);
      if (a.request_report) {
        s->hang_in_startup = a.startup;
        s->hang_seen_value = a.seen_value;
        request_report(nullptr, ReportCause::hang, s->game_thread_id, a.seconds, false);
      }
    }
  }
}

}  // namespace zarn::platform
