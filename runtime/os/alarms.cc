/*
 * Runs guest alarms natively: the records stay in guest memory, sorted by fire time, while
 * os.alarms holds the list address, the posted interrupt and counters. Setting an alarm works out
 * its fire time, links the record and posts an interrupt if it became the head. The interrupt pops
 * the head, relinks it if it is periodic, posts for the next alarm and then calls the guest
 * handler. Registration has to find the list address first, because the list routines reach the
 * list through os.alarms.queue.
 */
#include "runtime/os/alarms.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/cpu/native_args.h"
#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/hle/finders.h"
#include "runtime/hle/recognition.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os {

namespace {

using native::rd;
using native::wr;

int64_t rd64(const CpuContext* ctx, uint32_t a) { return int64_t(GuestRam(ctx).read64(a)); }
uint32_t head(const CpuContext* ctx) { return rd(ctx, os_of(ctx).alarms.queue); }

}  // namespace

// Stored fire and start times use this scale, so compare them with this value and not with the raw
// time base.
int64_t guest_time(const CpuContext* ctx) {
  return int64_t(ctx->state.tb) + rd64(ctx, lowmem::kSystemTimeOffset);
}

// An overdue alarm is posted one tick ahead. One beyond 0x7FFFFFFF ticks is posted at that limit,
// where alarm_interrupt finds it early and arms it again. With no offset, fire time 1100 at tick
// 1000 posts for tick 1101.
void arm_alarm_interrupt(CpuContext* ctx, uint32_t a) {
  Os& os = os_of(ctx);
  int64_t delay = rd64(ctx, a + alarm::kFire) - guest_time(ctx);
  if (delay < 0) delay = 0;
  if (delay > 0x7FFFFFFF) delay = 0x7FFFFFFF;
  // Only one handle is kept, so the old interrupt must go before a new one is posted.
  if (os.alarms.posted) cancel_native_interrupt(ctx, os.alarms.posted);
  os.alarms.posted = post_native_interrupt(ctx, kAlarmInterrupt, ctx->ticks + uint64_t(delay) + 1,
                                           alarm_interrupt, 0);
}

void insert_alarm(CpuContext* ctx, uint32_t a, int64_t fire, uint32_t handler) {
  Os& os = os_of(ctx);
  int64_t period = rd64(ctx, a + alarm::kPeriod);
  // A periodic alarm ignores the fire argument and derives its time from the stored start.
  if (period > 0) {
    int64_t now = guest_time(ctx);
    fire = rd64(ctx, a + alarm::kStart);
    // Picks the first boundary strictly after now. Start 97500, period 1000 and now 100000 give
    // 2500 / 1000 + 1 = 3 periods, so 100500.
    if (now - fire > 0) fire += period * ((now - fire) / period + 1);
  }
  wr(ctx, a + alarm::kHandler, handler);
  GuestRam(ctx).write64(a + alarm::kFire, uint64_t(fire));
  // Stopping at the first strictly later record keeps alarms with equal times in the order they
  // were set.
  if (!list_insert_sorted(ctx, os.alarms.queue, a, kAlarmLinks, "alarm list",
                          [&](uint32_t n) { return rd64(ctx, n + alarm::kFire) > fire; }))
    return;
  if (head(ctx) == a) arm_alarm_interrupt(ctx, a);
}

// A zero handler word means the record is not queued, so cancelling it changes nothing.
void cancel_alarm(CpuContext* ctx, uint32_t a) {
  Os& os = os_of(ctx);
  if (!rd(ctx, a + alarm::kHandler)) return;
  ++os.alarms.cancels;
  // The links must be read before removal; they tell afterwards whether this was the head.
  const uint32_t next = rd(ctx, a + alarm::kNext), prev = rd(ctx, a + alarm::kPrev);
  list_remove(ctx, os.alarms.queue, a, kAlarmLinks);
  if (!prev && next) arm_alarm_interrupt(ctx, next);  // a new head
  wr(ctx, a + alarm::kHandler, 0);
}

// Fires at most one alarm per delivery; others already due follow through their own posts.
void alarm_interrupt(CpuContext* ctx, uint32_t, uint32_t c, uint64_t) {
  Os& os = os_of(ctx);
  // This post is used up, so its handle is cleared before anything below can arm again.
  os.alarms.posted = 0;
  uint32_t b = head(ctx);
  if (!b) {
    ++os.alarms.empty;
    mark_no_reschedule(ctx);
    return;
  }
  if (guest_time(ctx) < rd64(ctx, b + alarm::kFire)) {
    ++os.alarms.early;
    arm_alarm_interrupt(ctx, b);
    mark_no_reschedule(ctx);
    return;
  }
  list_pop_front(ctx, os.alarms.queue, kAlarmLinks);
  uint32_t h = rd(ctx, b + alarm::kHandler);
  wr(ctx, b + alarm::kHandler, 0);
  // Relinking before the handler runs lets the handler cancel its own periodic alarm.
  if (rd64(ctx, b + alarm::kPeriod) > 0) insert_alarm(ctx, b, 0, h);
  // If b is the head again, insert_alarm has already armed it.
  if (uint32_t n = head(ctx); n && n != b) arm_alarm_interrupt(ctx, n);
  ++os.alarms.handlers;
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "alarm %08X due: handler %08X", b, h);
  disable_scheduler_count(ctx);
  uint32_t x = enter_interrupt_frame(ctx);
  if (h) {
    ctx->state.gpr[3] = b;
    ctx->state.gpr[4] = c;
    call_guest(ctx, h);
  }
  leave_interrupt_frame(ctx, x, c);
  enable_scheduler_count(ctx);
}

namespace {

// The high word comes first: r5 = 1 and r6 = 0 make 0x100000000.
int64_t pair(const PpcState& r, int hi) { return int64_t(uint64_t(r.gpr[hi]) << 32 | r.gpr[hi + 1]); }

bool n_set_alarm(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t a = r.gpr[3], h = r.gpr[7];
  int64_t ticks = pair(r, 5);
  if (!ram.contains(a, alarm::kSize)) {
    zarn_log(LogKind::os, "OSSetAlarm: alarm record %08X outside RAM: ignored", a);
    zarn_native_return(ctx, r.gpr[3]);
    return true;
  }
  cancel_alarm(ctx, a);  // an alarm set again while queued must not be linked twice
  // A period left from earlier use would make insert_alarm ignore the requested time.
  ram.write64(a + alarm::kPeriod, 0);
  ++os.alarms.set;
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSSetAlarm %08X: in %" PRIu64 " ticks, handler %08X", a, uint64_t(ticks), h);
  insert_alarm(ctx, a, guest_time(ctx) + ticks, h);
  zarn_native_return(ctx, r.gpr[3]);
  return true;
}

bool n_set_periodic_alarm(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t a = r.gpr[3], h = r.gpr[9];
  int64_t start = pair(r, 5), period = pair(r, 7);
  if (!ram.contains(a, alarm::kSize)) {
    zarn_log(LogKind::os, "OSSetPeriodicAlarm: alarm record %08X outside RAM: ignored", a);
    zarn_native_return(ctx, r.gpr[3]);
    return true;
  }
  cancel_alarm(ctx, a);
  ram.write64(a + alarm::kPeriod, uint64_t(period));
  // The start arrives as a time-base value; adding the offset makes it comparable with guest_time.
  ram.write64(a + alarm::kStart, uint64_t(start + rd64(ctx, lowmem::kSystemTimeOffset)));
  ++os.alarms.periodic;
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSSetPeriodicAlarm %08X: period %" PRIu64 " ticks, handler %08X", a,
             uint64_t(period), h);
  insert_alarm(ctx, a, 0, h);
  zarn_native_return(ctx, r.gpr[3]);
  return true;
}

bool n_cancel_alarm(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  cancel_alarm(ctx, ctx->state.gpr[3]);
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

bool n_decrementer_ignored(CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  std::fprintf(stderr,
               "zarn native OS: decrementer function called at %08X (lr %08X) while the alarms are native: ignored\n",
               address, ctx->state.lr);
  zarn_native_return(ctx, ctx->state.gpr[3]);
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

void register_alarm_natives(CpuContext* ctx) {
  Os& os = os_of(ctx);
  os.alarms = AlarmState{};
  if (!os.native_active) return;
  const uint32_t insert = zarn_hle_find_unique(ctx, "InsertAlarm", nullptr);
  // The list address is taken from an r13-relative load in the guest's InsertAlarm; without it the
  // guest's functions stay in place.
  os.alarms.queue = os.vars.r13 ? zarn_hle_sda_var(ctx, insert, "InsertAlarm", ppc::kLwz, 0) : 0;
  if (!os.alarms.queue) {
    std::fprintf(stderr, "zarn native OS: alarm queue not found (InsertAlarm): alarms not replaced\n");
    return;
  }
  const NativeGroup& group = os.alarm_group = register_native_group(ctx, alarm_natives());
  zarn_log(LogKind::native, "native alarms: %u functions replaced, missing: %s; AlarmQueue %08X", group.replaced,
           group.missing_text(), os.alarms.queue);
}

}  // namespace zarn::os
