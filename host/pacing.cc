#include "host/pacing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/settings.h"
#include "portable/sleep.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/log.h"
#include "runtime/os/busy_wait.h"
#include "runtime/vi/vi.h"

namespace zarn::host {

double emulated_seconds(const CpuContext* ctx) { return double(zarn_cpu_ticks(ctx)) / double(kTicksPerSecond); }

const PacingClock& real_pacing_clock() {
  static const PacingClock clock{[](void*) { return platform::host_now_ns(); },
                                 [](void*, uint64_t ns) { sys::sleep_ns(ns); }, [](void*) { sys::yield_thread(); },
                                 nullptr};
  return clock;
}

const char* pacing_mode_name(PacingMode mode) {
  switch (mode) {
    case PacingMode::host_clock: return "host clock";
    case PacingMode::paced_cycles: return "cycles paced on real time";
    default: return "free cycles";
  }
}

void start_pacing(CpuContext* ctx, Pacer* pacer, bool cycle_clock_chosen) {
  pacer->ctx = ctx;
  if (cycle_clock_chosen) {
    pacer->mode = PacingMode::free_cycles;
  } else if (platform::env_string("ZARN_PACING", "throttle") == "throttle") {
    pacer->mode = PacingMode::paced_cycles;
    zarn_cpu_set_clock_mode(ctx, 1);
  } else {
    pacer->mode = PacingMode::host_clock;
  }
  // A typo would drop every lag: refused, and said once.
  pacer->max_lag = platform::setting_real_or("ZARN_MAX_LAG", platform::env_string("ZARN_MAX_LAG", "0.1"), 0, 3600, 0.1);
  const bool skip = platform::env_choice_or("ZARN_IDLE_SKIP", kSwitchWords, 1) == 1;
  const bool waits = skip && pacer->mode == PacingMode::paced_cycles && os::busywait_enable(ctx, true);
  zarn_log(LogKind::platform, "game busy waits: host wait %s", waits ? "active" : "inactive");
}

void anchor_pacing(Pacer* pacer) {
  // The real-time clock counts from its last base, the context's creation: re-based here, the
  // start-up and the setup menu are no emulated time on the host clock either (the cycle
  // clock has counted nothing of them).
  zarn_cpu_set_clock_mode(pacer->ctx, pacer->ctx->clock_mode);
  pacer->host_anchor = pacer->clock->now_ns(pacer->clock->user);
  pacer->emulated_anchor = emulated_seconds(pacer->ctx);
}

FieldPace pace_field(Pacer* pacer, double e, bool (*keep_waiting)(void*), void* user) {
  const PacingClock& clock = *pacer->clock;
  FieldPace out;
  out.host_ns = clock.now_ns(clock.user);
  if (pacer->mode != PacingMode::paced_cycles) return out;
  const double d = (e - pacer->emulated_anchor) - double(out.host_ns - pacer->host_anchor) / 1e9;
  if (d > 0) {
    out.ahead = d;
    const int64_t target = out.host_ns + int64_t(d * 1e9);
    for (;;) {
      const double lead = double(target - clock.now_ns(clock.user)) / 1e9;
      if (lead <= kPacingSleepThreshold) break;
      clock.sleep_ns(clock.user, uint64_t(std::min(lead - kPacingSleepMargin, kMaxPacingSleep) * 1e9));
      if (keep_waiting && !keep_waiting(user)) {
        // Only the time waited counts: the rest of the lead is left to the stop.
        pacer->throttle_seconds += double(clock.now_ns(clock.user) - out.host_ns) / 1e9;
        return out;
      }
    }
    while (clock.now_ns(clock.user) < target) clock.yield(clock.user);
    pacer->throttle_seconds += d;
  } else {
    out.behind = -d;
    if (-d > pacer->max_lag) {
      out.dropped = true;
      ++pacer->lag_drops;
      pacer->dropped_seconds += -d;
      pacer->host_anchor = out.host_ns;
      pacer->emulated_anchor = e;
    }
  }
  return out;
}

}  // namespace zarn::host
