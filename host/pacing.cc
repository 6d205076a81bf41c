#include "host/pacing.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/settings.h"
#include "portable/sleep.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/log.h"
#include "runtime/os/busy_wait.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace zarn::host {

namespace {

int64_t host_ns() { return platform::host_now_ns(); }

double emulated_seconds(const CpuContext* ctx) { return double(zarn_cpu_ticks(ctx)) / double(kTicksPerSecond); }

// An environment value, or `fallback` when unset or empty.
const char* setting(const char* name, char* buffer, size_t size, const char* fallback) {
  return zarn_getenv_utf8(name, buffer, size) && buffer[0] ? buffer : fallback;
}

void pace_hook(void* user, uint64_t, bool) { pace_field(static_cast<Pacer*>(user)); }

}  // namespace

const char* pacing_mode_name(PacingMode mode) {
  switch (mode) {
    case PacingMode::host_clock: return "host clock";
    case PacingMode::paced_cycles: return "cycles paced on real time";
    default: return "free cycles";
  }
}

void start_pacing(CpuContext* ctx, Pacer* pacer, bool cycle_clock_chosen) {
  pacer->ctx = ctx;
  char value[64];
  if (cycle_clock_chosen) {
    pacer->mode = PacingMode::free_cycles;
  } else if (std::strcmp(setting("ZARN_PACING", value, sizeof value, "throttle"), "throttle") == 0) {
    pacer->mode = PacingMode::paced_cycles;
    zarn_cpu_set_clock_mode(ctx, 1);
  } else {
    pacer->mode = PacingMode::host_clock;
  }
  // A typo would read as 0, which drops every lag: said once.
  pacer->max_lag = platform::setting_double("ZARN_MAX_LAG", setting("ZARN_MAX_LAG", value, sizeof value, "0.1"),
                                            platform::ZeroNote::zero_matters);
  const bool skip = std::strcmp(setting("ZARN_IDLE_SKIP", value, sizeof value, "1"), "0") != 0;
  const bool waits = skip && pacer->mode == PacingMode::paced_cycles && os::busywait_enable(ctx, true);
  zarn_log(LogKind::platform, "game busy waits: host wait %s", waits ? "active" : "inactive");
  pacer->host_anchor = host_ns();
  pacer->emulated_anchor = emulated_seconds(ctx);
  vi::add_retrace_hook(ctx, pace_hook, pacer);
}

void stop_pacing(Pacer* pacer) { vi::remove_retrace_hook(pacer->ctx, pace_hook, pacer); }

void pace_field(Pacer* pacer) {
  if (pacer->mode != PacingMode::paced_cycles) return;
  const double e = emulated_seconds(pacer->ctx);
  const int64_t now = host_ns();
  const double d = (e - pacer->emulated_anchor) - double(now - pacer->host_anchor) / 1e9;
  if (d > 0) {
    const int64_t target = now + int64_t(d * 1e9);
    if (d > 0.002) sys::sleep_ns(uint64_t((d - 0.0015) * 1e9));
    while (host_ns() < target) sys::yield_thread();
    pacer->throttle_seconds += d;
  } else if (-d > pacer->max_lag) {
    ++pacer->lag_drops;
    pacer->dropped_seconds += -d;
    pacer->host_anchor = now;
    pacer->emulated_anchor = e;
  }
}

}  // namespace zarn::host
