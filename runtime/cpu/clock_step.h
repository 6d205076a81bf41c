// The clock step as an inline function, shared by zarn_cpu_update_time_base and the run loop's
// per-block path. Private to the cpu library.
#pragma once
#include "runtime/cpu/run_loop.h"

namespace zarn::cpu::detail {

// The host counter's frequency, read once at start-up.
extern const uint64_t host_frequency;
uint64_t host_counter();

// The counter the real-time clock follows: the monotonic counter unless a test scripted one.
inline uint64_t host_counter(const CpuContext* ctx) {
  return ctx->host_counter ? ctx->host_counter(ctx->host_counter_user) : host_counter();
}

// Host counter units to 40.5 MHz ticks, split so that it neither overflows nor loses the
// fraction. A nanosecond counter (the usual case) divides by a constant, which is cheaper.
inline uint64_t counter_to_ticks(uint64_t c, uint64_t f) {
  constexpr uint64_t kNs = 1000000000;
  if (f == kNs) return (c / kNs) * kTicksPerSecond + ((c % kNs) * kTicksPerSecond) / kNs;
  return (c / f) * kTicksPerSecond + ((c % f) * kTicksPerSecond) / f;
}

// On the real-time clock the run loop reads the host counter again once the guest has run this
// many budget units since the last reading (the budget one chunk call may spend before it
// returns), and after any block that ran host code (a native, the exception step, the
// busy-wait check), which may have taken host time. In between, a step keeps `ticks`: a
// reading costs as much as the rest of the step, and timers and interrupts still fire within
// what one chunk call can already delay them.
inline constexpr uint64_t kHostReadUnits = 256;

// The due timer hook, timed with --profile.
[[gnu::noinline]] inline void run_timer(CpuContext* ctx) {
  if (ctx->profile) {
    uint64_t t0 = zarn_host_ticks();
    ctx->timer_hook(ctx);
    ctx->prof_timer_time += zarn_host_ticks() - t0;
    ctx->prof_timer_calls++;
  } else {
    ctx->timer_hook(ctx);
  }
}

// `read_host` false skips the host counter on the real-time clock (the run loop's choice above);
// everything else of the step happens.
[[gnu::always_inline]] inline void clock_step(CpuContext* ctx, bool read_host = true) {
  PpcState& s = ctx->state;
  // The common case of the run loop's steps on the real-time clock: no reading due, and since
  // the last step neither the guest's time base nor `ticks` moved (so `tb` and the published
  // count are current). Only a due timer is left to look at.
  if (!read_host && ctx->clock_mode == 0 && s.tb == ctx->tb_last &&
      ctx->ticks == ctx->ticks_shared.load(std::memory_order_relaxed)) [[likely]] {
    if (ctx->timer_hook && ctx->ticks >= ctx->timer_deadline) [[unlikely]] run_timer(ctx);
    return;
  }
  zarn_cpu_clock_changed(ctx);
  // A guest mttbl/mttbu since the last step moves the offset, not emulated time.
  if (s.tb != ctx->tb_last) [[unlikely]] ctx->tb_offset = s.tb - ctx->ticks;
  uint64_t candidate = ctx->ticks;
  if (ctx->clock_mode == 1) {
    candidate = ctx->cycles / kUnitsPerTick + ctx->cycle_tick_base;
  } else if (read_host) {
    const uint64_t c = host_counter(ctx) - ctx->qpc_base;
    candidate = counter_to_ticks(c, host_frequency) + ctx->ticks_at_qpc_base;
  }
  if (candidate > ctx->ticks) ctx->ticks = candidate;
  // Others may have moved ticks themselves (idle skips); publish whatever it is now.
  ctx->ticks_shared.store(ctx->ticks, std::memory_order_relaxed);
  s.tb = ctx->tb_last = ctx->ticks + ctx->tb_offset;
  if (ctx->timer_hook && ctx->ticks >= ctx->timer_deadline) [[unlikely]] run_timer(ctx);
}

}  // namespace zarn::cpu::detail
