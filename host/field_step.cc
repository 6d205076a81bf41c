/*
 * Does the host's work for one video field: it checks for stop signals, paces the field against
 * emulated time, updates the pad's clock and moves the frame bookkeeping on. Stop conditions end
 * in request_host_stop, whether they come from a signal, a closed window or the emulated time
 * limit. The pacer calls window_still_open during long waits, so a stop need not wait for the next
 * field.
 */
#include "host/field_step.h"

#include "host/host.h"
#include "host/host_report.h"
#include "host/image_step.h"
#include "host/present_step.h"
#include "host/timing_log.h"
#include "host/window_start.h"
#include "portable/stop_signals.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::platform {
namespace {

using ll = long long;

// SIGINT, SIGTERM or SIGHUP stops the game as a closed window does, with a line that names it.
bool stop_signal_stops(Host& host) {
  const int signal = sys::stop_signal_received();
  if (signal) request_host_stop(host, "%s received: stop requested", sys::stop_signal_name(signal));
  return signal != 0;
}

// Between the sleeps of a long pacing wait: a close request or a stop signal ends the wait
// and the game.
bool window_still_open(void* user) {
  Host& host = *static_cast<Host*>(user);
  if (stop_signal_stops(host)) return false;
  if (host_should_continue()) return true;
  request_host_stop(host, kWindowClosed);
  return false;
}

void write_field_line(Host& host, const zarn::host::FieldPace& pace, double e) {
  const int64_t host_us = pace.host_ns / 1000;
  // Both forms write five values after the F, so a reader can parse each line alike; outside
  // paced_cycles the last three are zeros.
  if (host.pacer.mode == zarn::host::PacingMode::paced_cycles)
    std::fprintf(host.timing_log, "F,%lld,%lld,%lld,%lld,%d\n", ll(host_us), ll(timing_us(e)), ll(timing_us(pace.ahead)),
                 ll(timing_us(pace.behind)), pace.dropped ? 1 : 0);
  else
    std::fprintf(host.timing_log, "F,%lld,%lld,0,0,0\n", ll(host_us), ll(timing_us(e)));
}

}  // namespace

void on_vi_field(void* user, uint64_t field, bool) {
  Host& host = *static_cast<Host*>(user);
  const double e = zarn::host::emulated_seconds(host.context);
  // The result is not used: after a stop request the rest of this field's work still runs.
  stop_signal_stops(host);
  const zarn::host::FieldPace pace = zarn::host::pace_field(&host.pacer, e, window_still_open, &host);
  if (host.timing_log) write_field_line(host, pace, e);
  host.pad.emulated_seconds = e;
  host.pad.vi_fields = field;

  if (!host.frame_open) {
    open_next_frame(host);
  } else if (++host.fields_in_frame >= kFieldsPerFrameWithoutCopy) {
    end_frame_without_copy(host);
  } else if (!host_should_continue()) {
    request_host_stop(host, kWindowClosed);
  }
  if (host.stop_time > 0 && e >= host.stop_time)
    request_host_stop(host, "emulated time reached (ZARN_STOP_AT=%.2f s): stop requested", host.stop_time);
  if (host.report_period > 0 && e >= host.next_report) {
    host_report(host, "report");
    // Moving the due time on keeps the following fields from reporting again at once.
    host.next_report = next_report_time(host.next_report, host.report_period, e);
  }
}

}  // namespace zarn::platform
