#include "runtime/os/idle.h"

#include <algorithm>
#include <cstdio>

#include "portable/clock.h"
#include "portable/sleep.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

uint64_t read_counter(Clock& c) { return c.read_counter ? c.read_counter() : sys::monotonic_ticks(); }

void wait_counter(Clock& c, uint64_t ticks) {
  if (c.wait_counter) {
    c.wait_counter(ticks);
    return;
  }
  uint64_t ms = ticks * 1000 / c.counter_frequency;
  // Below 2 ms a sleep would overshoot: give up the time slice instead.
  if (ms < 2) sys::yield_thread();
  else sys::sleep_ms(uint32_t(ms - 1));
}

// Picks up a time base written by the game, then makes the time base follow now.
void sync_time_base(Clock& c, uint64_t previous_now) {
  if (c.time_base != c.time_base_stored) c.time_base_offset = int64_t(c.time_base - previous_now);
  c.time_base = c.now + uint64_t(c.time_base_offset);
  c.time_base_stored = c.time_base;
}

uint64_t host_now(const Clock& c, uint64_t counter) {
  uint64_t d = counter >= c.counter_ref ? counter - c.counter_ref : 0;
  uint64_t f = c.counter_frequency;
  return c.ticks_ref + d / f * kTicksPerSecond + d % f * kTicksPerSecond / f;
}

}  // namespace

uint64_t next_event_deadline(Os& os) { return os.interrupts.deliverable_deadline(interrupt_mask(os)); }

void update_time(Os& os) {
  Clock& c = os.m.clock;
  uint64_t previous = c.now;
  uint64_t t = c.mode == ClockMode::cycles ? c.executed_cycles / kCyclesPerTick + c.cycle_offset
                                           : host_now(c, read_counter(c));
  c.now = std::max(c.now, t);
  sync_time_base(c, previous);
  if (c.now >= os.m.timer_deadline) service_native_timers(os);
}

void advance_time_to(Os& os, uint64_t target) {
  Clock& c = os.m.clock;
  if (target == kNoDeadline || target <= c.now) return;
  ++c.advances;
  uint64_t before = c.now;
  if (c.mode == ClockMode::cycles) {
    uint64_t cyc = c.executed_cycles / kCyclesPerTick;
    if (cyc + c.cycle_offset < target) c.cycle_offset = target - cyc;
    update_time(os);
  } else {
    uint64_t f = c.counter_frequency, dt = target - c.ticks_ref;
    uint64_t p = f * (dt / kTicksPerSecond) + c.counter_ref + f * (dt % kTicksPerSecond) / kTicksPerSecond;
    uint64_t counter = read_counter(c);
    uint64_t limit = std::min(p, counter + f / 250);
    while (counter < limit) {
      wait_counter(c, limit - counter);
      counter = read_counter(c);
    }
    update_time(os);
  }
  c.advanced_ticks += c.now - before;
}

bool native_idle(Os& os) {
  Machine& m = os.m;
  if (m.ram.read32(os.vars.run_queue_bits) != 0) {
    m.r.msr &= ~kMsrEE;
    uint32_t idle = os.vars.idle_context;
    m.ram.write16(idle + ctx::kMode, 0);
    m.ram.write16(idle + ctx::kState, 0);
    if (m.ram.read32(lowmem::kFpuOwner) == idle) m.ram.write32(lowmem::kFpuOwner, 0);
    switch_to_thread(os);
    return true;
  }
  m.r.msr |= kMsrEE;
  uint64_t e = next_event_deadline(os);
  if (m.clock.now >= e) return true;
  uint64_t d = std::min(e, m.timer_deadline);
  if (d == kNoDeadline) {
    std::fprintf(stderr, "zarn native OS: idle without any upcoming event (the game waits forever)\n");
    m.request_stop(Stop::halted, "idle without any upcoming event");
    return true;
  }
  uint64_t before = m.clock.now;
  advance_time_to(os, d);
  if (m.clock.now != before) ++os.idle_advances;
  return true;
}

}  // namespace zarn::os
