// The emulated clock: 40.5 MHz ticks from the host counter or from executed budget units,
// the guest time base kept in step, and the host counters the profiler uses.
#include <x86intrin.h>

#include "portable/clock.h"
#include "runtime/cpu/clock_step.h"

namespace zarn::cpu::detail {
const uint64_t host_frequency = zarn::sys::monotonic_frequency();
uint64_t host_counter() { return zarn::sys::monotonic_ticks(); }
}  // namespace zarn::cpu::detail

uint64_t host_now(uint64_t* frequency) {
  if (frequency) *frequency = zarn::cpu::detail::host_frequency;
  return zarn::cpu::detail::host_counter();
}

uint64_t zarn_host_ticks() { return __rdtsc(); }

double host_tsc_frequency() {
  static const double kFrequency = [] {
    uint64_t f = 0;
    uint64_t c0 = host_now(&f);
    uint64_t t0 = zarn_host_ticks();
    uint64_t c1 = c0;
    while (c1 - c0 < f / 20) c1 = host_now(nullptr);  // spin at least 50 ms
    uint64_t t1 = zarn_host_ticks();
    return double(t1 - t0) / (double(c1 - c0) / double(f));
  }();
  return kFrequency;
}

void zarn_cpu_set_clock_mode(CpuContext* ctx, uint32_t mode) {
  ctx->clock_mode = mode;
  ctx->qpc_base = zarn::cpu::detail::host_counter(ctx);
  ctx->ticks_at_qpc_base = ctx->ticks;
  zarn_cpu_clock_changed(ctx);
}

uint64_t zarn_cpu_host_counter(const CpuContext* ctx) { return zarn::cpu::detail::host_counter(ctx); }
uint64_t zarn_cpu_host_frequency() { return zarn::cpu::detail::host_frequency; }

uint64_t zarn_cpu_counter_at(const CpuContext* ctx, uint64_t ticks) {
  const uint64_t f = zarn::cpu::detail::host_frequency;
  const uint64_t dt = ticks > ctx->ticks_at_qpc_base ? ticks - ctx->ticks_at_qpc_base : 0;
  // The inverse of counter_to_ticks, split the same way; rounded up so that the clock step at
  // that reading has reached `ticks`.
  return ctx->qpc_base + f * (dt / kTicksPerSecond) + (f * (dt % kTicksPerSecond) + kTicksPerSecond - 1) / kTicksPerSecond;
}

void zarn_cpu_update_time_base(CpuContext* ctx) { zarn::cpu::detail::clock_step(ctx); }
