#include "runtime/os/alarms.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

uint32_t rd(const Os& os, uint32_t a) { return os.m.ram.read32(a); }
void wr(Os& os, uint32_t a, uint32_t v) { os.m.ram.write32(a, v); }
int64_t rd64(const Os& os, uint32_t a) { return int64_t(os.m.ram.read64(a)); }
uint32_t head(const Os& os) { return rd(os, os.alarms.queue); }
uint32_t tail_addr(const Os& os) { return os.alarms.queue + 4; }

}  // namespace

int64_t guest_time(const Os& os) {
  return int64_t(os.m.clock.time_base) + rd64(os, lowmem::kSystemTimeOffset);
}

void arm_alarm_interrupt(Os& os, uint32_t a) {
  int64_t delay = rd64(os, a + alarm::kFire) - guest_time(os);
  if (delay < 0) delay = 0;
  if (delay > 0x7FFFFFFF) delay = 0x7FFFFFFF;
  if (os.alarms.posted) cancel_native_interrupt(os, os.alarms.posted);
  os.alarms.posted = post_native_interrupt(os, kAlarmInterrupt, os.m.clock.now + uint64_t(delay) + 1,
                                           alarm_interrupt, 0);
}

void insert_alarm(Os& os, uint32_t a, int64_t fire, uint32_t handler) {
  int64_t period = rd64(os, a + alarm::kPeriod);
  if (period > 0) {
    int64_t now = guest_time(os);
    fire = rd64(os, a + alarm::kStart);
    if (now - fire > 0) fire += period * ((now - fire) / period + 1);
  }
  wr(os, a + alarm::kHandler, handler);
  os.m.ram.write64(a + alarm::kFire, uint64_t(fire));
  uint32_t steps = 0;
  for (uint32_t n = head(os); n; n = rd(os, n + alarm::kNext)) {
    if (list_walk_exceeded(os, ++steps, "alarm list")) return;
    if (rd64(os, n + alarm::kFire) > fire) {
      uint32_t prev = rd(os, n + alarm::kPrev);
      wr(os, a + alarm::kPrev, prev);
      wr(os, n + alarm::kPrev, a);
      wr(os, a + alarm::kNext, n);
      if (prev) wr(os, prev + alarm::kNext, a); else wr(os, os.alarms.queue, a);
      if (head(os) == a) arm_alarm_interrupt(os, a);
      return;
    }
  }
  uint32_t tail = rd(os, tail_addr(os));
  wr(os, a + alarm::kNext, 0);
  wr(os, a + alarm::kPrev, tail);
  if (tail) wr(os, tail + alarm::kNext, a); else wr(os, os.alarms.queue, a);
  wr(os, tail_addr(os), a);
  if (head(os) == a) arm_alarm_interrupt(os, a);
}

void cancel_alarm(Os& os, uint32_t a) {
  if (!rd(os, a + alarm::kHandler)) return;
  ++os.alarms.cancels;
  uint32_t next = rd(os, a + alarm::kNext), prev = rd(os, a + alarm::kPrev);
  if (next) wr(os, next + alarm::kPrev, prev); else wr(os, tail_addr(os), prev);
  if (prev) {
    wr(os, prev + alarm::kNext, next);
  } else {
    wr(os, os.alarms.queue, next);
    if (next) arm_alarm_interrupt(os, next);
  }
  wr(os, a + alarm::kHandler, 0);
}

void alarm_interrupt(Os& os, uint32_t, uint32_t c, uint64_t) {
  os.alarms.posted = 0;
  uint32_t b = head(os);
  if (!b) {
    ++os.alarms.empty;
    mark_no_reschedule(os);
    return;
  }
  if (guest_time(os) < rd64(os, b + alarm::kFire)) {
    ++os.alarms.early;
    arm_alarm_interrupt(os, b);
    mark_no_reschedule(os);
    return;
  }
  uint32_t next = rd(os, b + alarm::kNext);
  wr(os, os.alarms.queue, next);
  if (next) wr(os, next + alarm::kPrev, 0); else wr(os, tail_addr(os), 0);
  uint32_t h = rd(os, b + alarm::kHandler);
  wr(os, b + alarm::kHandler, 0);
  if (rd64(os, b + alarm::kPeriod) > 0) insert_alarm(os, b, 0, h);
  if (uint32_t n = head(os); n && n != b) arm_alarm_interrupt(os, n);
  ++os.alarms.handlers;
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "alarm %08X due: handler %08X", b, h);
  enable_scheduler_count(os, +1);
  uint32_t x = enter_interrupt_frame(os);
  if (h) {
    os.m.r.gpr[3] = b;
    os.m.r.gpr[4] = c;
    os.m.nested_call(h);
  }
  leave_interrupt_frame(os, x, c);
  enable_scheduler_count(os, -1);
}

namespace {

int64_t pair(const Machine& m, int hi) { return int64_t(uint64_t(m.r.gpr[hi]) << 32 | m.r.gpr[hi + 1]); }

bool n_set_alarm(Os& os, uint32_t) {
  Machine& m = os.m;
  uint32_t a = m.r.gpr[3], h = m.r.gpr[7];
  int64_t ticks = pair(m, 5);
  if (!m.ram.contains(a, alarm::kSize)) {
    zarn_log(LogKind::os, "OSSetAlarm: alarm record %08X outside RAM: ignored", a);
    m.r.pc = m.r.lr;
    return true;
  }
  cancel_alarm(os, a);  // an alarm set again while queued must not be linked twice
  m.ram.write64(a + alarm::kPeriod, 0);
  ++os.alarms.set;
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSSetAlarm %08X: in %" PRIu64 " ticks, handler %08X", a, uint64_t(ticks), h);
  insert_alarm(os, a, guest_time(os) + ticks, h);
  m.r.pc = m.r.lr;
  return true;
}

bool n_set_periodic_alarm(Os& os, uint32_t) {
  Machine& m = os.m;
  uint32_t a = m.r.gpr[3], h = m.r.gpr[9];
  int64_t start = pair(m, 5), period = pair(m, 7);
  if (!m.ram.contains(a, alarm::kSize)) {
    zarn_log(LogKind::os, "OSSetPeriodicAlarm: alarm record %08X outside RAM: ignored", a);
    m.r.pc = m.r.lr;
    return true;
  }
  cancel_alarm(os, a);
  m.ram.write64(a + alarm::kPeriod, uint64_t(period));
  m.ram.write64(a + alarm::kStart, uint64_t(start + rd64(os, lowmem::kSystemTimeOffset)));
  ++os.alarms.set;
  ++os.alarms.periodic;
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSSetPeriodicAlarm %08X: period %" PRIu64 " ticks, handler %08X", a,
             uint64_t(period), h);
  insert_alarm(os, a, 0, h);
  m.r.pc = m.r.lr;
  return true;
}

bool n_cancel_alarm(Os& os, uint32_t) {
  cancel_alarm(os, os.m.r.gpr[3]);
  os.m.r.pc = os.m.r.lr;
  return true;
}

bool n_decrementer_ignored(Os& os, uint32_t address) {
  std::fprintf(stderr,
               "zarn native OS: decrementer function called at %08X (lr %08X) while the alarms are native: ignored\n",
               address, os.m.r.lr);
  os.m.r.pc = os.m.r.lr;
  return true;
}

constexpr NativeEntry kAlarmNatives[] = {
    {"OSSetAlarm", "OS", n_set_alarm},
    {"OSSetPeriodicAlarm", "OS", n_set_periodic_alarm},
    {"OSCancelAlarm", "OS", n_cancel_alarm},
    {"PPCMtdec", "PPC", n_decrementer_ignored},
    {"InsertAlarm", "OS", n_decrementer_ignored},
};

}  // namespace

std::span<const NativeEntry> alarm_natives() { return kAlarmNatives; }

}  // namespace zarn::os
