#include "portable/clock.h"

#include <time.h>

#include "portable/system_file.h"
#include "portable/tsc_clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ZARN_HAVE_TSC 1
#endif

namespace zarn::sys {
namespace {

uint64_t system_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

#ifdef ZARN_HAVE_TSC
// The counter runs at one rate in every power state (invariant TSC), and the kernel still
// uses it as its own clock source, which it gives up when it finds the cores out of step.
bool tsc_trusted() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
  __get_cpuid(0x80000007u, &a, &b, &c, &d);
  if (!(d & (1u << 8))) return false;
  return read_system_line("/sys/devices/system/clocksource/clocksource0/current_clocksource") == "tsc";
}

// A counter reading paired with the system time, the tightest of a few tries.
void paired_reading(uint64_t* tsc, uint64_t* ns) {
  uint64_t best = ~0ull;
  for (int i = 0; i < 5; ++i) {
    uint64_t t0 = __rdtsc(), n = system_ns(), t1 = __rdtsc();
    if (t1 - t0 < best) {
      best = t1 - t0;
      *tsc = t0 + (t1 - t0) / 2;
      *ns = n;
    }
  }
}

struct Source {
  bool tsc = false;
  detail::TscScale scale;
};

// Measured on first use: 10 ms of the system clock against the counter.
const Source& source() {
  static const Source s = [] {
    Source r;
    if (!tsc_trusted()) return r;
    uint64_t t0, n0, t1, n1;
    paired_reading(&t0, &n0);
    while (system_ns() - n0 < 10000000ull) {
    }
    paired_reading(&t1, &n1);
    r.scale = detail::make_tsc_scale(t0, n0, t1, n1);
    r.tsc = r.scale.mult != 0;
    return r;
  }();
  return s;
}

// The last value this thread saw, so that a reading on a core whose counter lags a little
// never goes back.
thread_local uint64_t t_last [[gnu::tls_model("initial-exec")]] = 0;
#endif

}  // namespace

uint64_t monotonic_ticks() {
#ifdef ZARN_HAVE_TSC
  const Source& s = source();
  if (s.tsc) [[likely]] {
    uint64_t v = detail::tsc_to_ns(s.scale, __rdtsc());
    if (v < t_last) return t_last;
    t_last = v;
    return v;
  }
#endif
  return system_ns();
}

uint64_t monotonic_frequency() { return 1000000000ull; }

int64_t monotonic_ns() {
  return int64_t(static_cast<unsigned __int128>(monotonic_ticks()) * 1000000000u / monotonic_frequency());
}

double ticks_to_seconds(int64_t ticks) { return double(ticks) / double(monotonic_frequency()); }

}  // namespace zarn::sys
