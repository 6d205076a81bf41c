/*
 * Lets emulated time pass while no guest thread is ready. native_idle either switches to a ready
 * thread or takes the earlier of the next deliverable interrupt and the next native timer, and
 * hands it to advance_time_to. That moves the cycle clock at once or waits on the host counter,
 * then refreshes ctx->ticks.
 */
#include "runtime/os/idle.h"

#include <algorithm>
#include <cstdio>

#include "portable/sleep.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

void wait_host(CpuContext* ctx, uint64_t counter_ticks) {
  Os& os = os_of(ctx);
  if (os.wait_host) {
    os.wait_host(counter_ticks);
    return;
  }
  uint64_t ms = counter_ticks * 1000 / zarn_cpu_host_frequency();
  // Below 2 ms a sleep would overshoot: give up the time slice instead.
  if (ms < 2) sys::yield_thread();
  else sys::sleep_ms(uint32_t(ms - 1));
}

}  // namespace

uint64_t next_event_deadline(CpuContext* ctx) {
  return os_of(ctx).interrupts.deliverable_deadline(interrupt_mask(ctx));
}

void advance_time_to(CpuContext* ctx, uint64_t target) {
  if (target == kNoDeadline || target <= ctx->ticks) return;
  ++ctx->idle_advances;
  const uint64_t before = ctx->ticks;
  if (ctx->clock_mode == 1) {
    const uint64_t cycle_ticks = ctx->cycles / kUnitsPerTick;
    // Ticks are executed cycles plus this base, so the base makes up the gap: at cycle tick 1000 a
    // target of 60000 needs 59000. It is left alone when the cycles already reach the target, or
    // time would step back.
    if (cycle_ticks + ctx->cycle_tick_base < target) zarn_cpu_set_cycle_tick_base(ctx, target - cycle_ticks);
  } else {
    // At most 4 ms of host time per call, so the run loop keeps noticing what happens.
    const uint64_t goal = zarn_cpu_counter_at(ctx, target);
    uint64_t counter = zarn_cpu_host_counter(ctx);
    const uint64_t limit = std::min(goal, counter + zarn_cpu_host_frequency() / 250);
    while (counter < limit) {
      wait_host(ctx, limit - counter);
      counter = zarn_cpu_host_counter(ctx);
    }
  }
  zarn_cpu_update_time_base(ctx);
  ctx->idle_ticks_skipped += ctx->ticks - before;
}

bool native_idle(CpuContext* ctx, uint32_t) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  if (ram.read32(os.vars.run_queue_bits) != 0) {
    r.msr &= ~kMsrEe;
    uint32_t idle = os.vars.idle_context;
    ram.write16(idle + gctx::kMode, 0);
    ram.write16(idle + gctx::kState, 0);
    if (ram.read32(lowmem::kFpuOwner) == idle) ram.write32(lowmem::kFpuOwner, 0);
    switch_to_thread(ctx);
    return true;
  }
  // The deadline search ignores MSR.EE, so interrupts are enabled here before waiting for one. An
  // event already due returns at once, without moving time.
  r.msr |= kMsrEe;
  uint64_t e = next_event_deadline(ctx);
  if (ctx->ticks >= e) return true;
  uint64_t d = std::min(e, ctx->timer_deadline);
  if (d == kNoDeadline) {
    std::fprintf(stderr, "zarn native OS: idle without any upcoming event (the game waits forever)\n");
    zarn_cpu_set_stop(ctx, StopReason::halted);
    return true;
  }
  uint64_t before = ctx->ticks;
  advance_time_to(ctx, d);
  // Counts only calls that moved ctx->ticks; the counter in the context also counts an attempt
  // that ended on the same tick.
  if (ctx->ticks != before) ++os.idle_advances;
  return true;
}

}  // namespace zarn::os
