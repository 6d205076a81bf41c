/*
 * Keeps a fixed-size queue of pending interrupts and delivers them into the guest as exceptions.
 * Posting, cancelling and delivery each refresh the deadline cached in the CPU context. Delivery
 * picks one due entry, saves the interrupted context, builds a small stack frame, runs the
 * callback, and then resumes through the native scheduler or the game's own, depending on
 * os.native_active. The frame helpers at the end give code a temporary context of its own and must
 * be used as a pair.
 */
#include "runtime/os/native_interrupts.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/cpu/native_bridge.h"
#include "runtime/log/log.h"
#include "runtime/log/timeline.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/os.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

// A smaller result wins. The rank is scaled by 32 so that the number only decides within a rank:
// 23 gives 23, 25 gives 57, and 24 gives 4 * 32 + 24 = 152. Two entries below 32 therefore tie
// only when they have the same number.
uint32_t interrupt_priority_class(uint32_t n) {
  uint32_t rank;
  if (n == 23) rank = 0;
  else if (n == 25) rank = 1;
  else if (n <= 4) rank = 2;
  else if (n == 22) rank = 3;
  else if (n == 24) rank = 4;
  else if (n == 18 || n == 19) rank = 5;
  else if (n == 26) rank = 6;
  else if ((n >= 6 && n <= 16) || n == 20 || n == 21) rank = 7;
  else if (n == 5) rank = 8;
  else if (n == 17) rank = 9;
  else rank = 10;
  return rank * 32 + n;
}

uint32_t NativeInterrupts::post(uint32_t number, uint64_t deadline, InterruptFn callback,
                                uint64_t data) {
  if (count_ == kCapacity) {
    std::fprintf(stderr, "zarn native: native interrupt queue full (%u)\n", kCapacity);
    return 0;
  }
  uint32_t id = next_id_;
  // Skips 0 on wrapping, because 0 is the answer for a full queue and the id that cancel and find
  // never match.
  next_id_ = next_id_ == 0xFFFFFFFFu ? 1 : next_id_ + 1;
  entries_[count_++] = NativeInterrupt{id, number > 32 ? 32 : number, deadline, callback, data};
  return id;
}

bool NativeInterrupts::cancel(uint32_t id) {
  for (uint32_t i = 0; i < count_ && id != 0; ++i) {
    if (entries_[i].id == id) {
      take(int(i));
      return true;
    }
  }
  return false;
}

const NativeInterrupt* NativeInterrupts::find(uint32_t id) const {
  for (uint32_t i = 0; i < count_ && id != 0; ++i)
    if (entries_[i].id == id) return &entries_[i];
  return nullptr;
}

// Fills the gap with the last entry, so queue order is not posting order and choose has to compare
// ids to break ties. The index must be a valid one, and a pointer obtained from find may refer to
// another entry afterwards.
NativeInterrupt NativeInterrupts::take(int index) {
  NativeInterrupt e = entries_[index];
  entries_[index] = entries_[count_ - 1];
  --count_;
  return e;
}

static bool masked(uint32_t number, uint32_t mask) {
  // Number 0 is the top bit, so 24 tests 0x80. Number 32 has no bit and is never masked; the range
  // test also keeps the shift below 32.
  return number < 32 && (mask & (0x80000000u >> number)) != 0;
}

// Keeps two candidates among the due entries, one for alarms and one for unmasked numbers below
// 32. The alarm is returned only if the other is absent, even when its deadline is older. Equal
// classes go to the earlier deadline, then to the lower id.
int NativeInterrupts::choose(uint64_t now, uint32_t mask) const {
  int best = -1, best_event = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    const NativeInterrupt& e = entries_[i];
    if (e.deadline > now) continue;
    if (e.number == kAlarmInterrupt) {
      if (best_event < 0) { best_event = int(i); continue; }
      const NativeInterrupt& b = entries_[best_event];
      if (e.deadline < b.deadline || (e.deadline == b.deadline && e.id < b.id)) best_event = int(i);
      continue;
    }
    if (masked(e.number, mask)) continue;
    if (best < 0) { best = int(i); continue; }
    const NativeInterrupt& b = entries_[best];
    uint32_t ce = interrupt_priority_class(e.number), cb = interrupt_priority_class(b.number);
    if (ce < cb || (ce == cb && (e.deadline < b.deadline || (e.deadline == b.deadline && e.id < b.id))))
      best = int(i);
  }
  return best >= 0 ? best : best_event;
}

uint64_t NativeInterrupts::deliverable_deadline(uint32_t mask) const {
  uint64_t d = kNoDeadline;
  for (uint32_t i = 0; i < count_; ++i) {
    if (masked(entries_[i].number, mask)) continue;
    if (entries_[i].deadline < d) d = entries_[i].deadline;
  }
  return d;
}

uint32_t interrupt_mask(const CpuContext* ctx) {
  const GuestRam ram(ctx);
  return ram.read32(lowmem::kOsMask) | ram.read32(lowmem::kUserMask);
}

// Uses an empty mask, so the cached deadline covers masked entries too. The real masks are applied
// when delivery calls choose, which may then find nothing to deliver.
void update_interrupt_deadline(CpuContext* ctx) {
  zarn_cpu_set_interrupt_deadline(ctx, os_of(ctx).interrupts.deliverable_deadline(0));
}

uint32_t post_native_interrupt(CpuContext* ctx, uint32_t number, uint64_t deadline, InterruptFn callback,
                               uint64_t data) {
  uint32_t id = os_of(ctx).interrupts.post(number, deadline, callback, data);
  update_interrupt_deadline(ctx);
  if (!id) return 0;
  const uint32_t stored = number > 32 ? 32 : number;
  if (zarn_trace_on(LogKind::nirq))
    zarn_log(LogKind::nirq, "native interrupt %u posted (#%u, deadline %" PRIu64 ", now %" PRIu64 ")", stored, id,
             deadline, ctx->ticks);
  if (zarn_timeline_is_open()) zarn_timeline_event("nirq posted %u n%u due %" PRIu64, stored, id, deadline);
  return id;
}

bool cancel_native_interrupt(CpuContext* ctx, uint32_t id) {
  Os& os = os_of(ctx);
  // Logged before the removal, since cancel overwrites the slot that e points to.
  if (const NativeInterrupt* e = os.interrupts.find(id); e && zarn_timeline_is_open())
    zarn_timeline_event("nirq cancelled %u n%u due %" PRIu64, e->number, e->id, e->deadline);
  bool found = os.interrupts.cancel(id);
  update_interrupt_deadline(ctx);
  return found;
}

// Changes the OS mask only. The user mask word stays as it is and still blocks its numbers,
// because interrupt_mask combines both.
uint32_t mask_interrupts(CpuContext* ctx, uint32_t mask) {
  GuestRam ram(ctx);
  uint32_t old = ram.read32(lowmem::kOsMask);
  ram.write32(lowmem::kOsMask, old | mask);
  update_interrupt_deadline(ctx);
  return old;
}

uint32_t unmask_interrupts(CpuContext* ctx, uint32_t mask) {
  GuestRam ram(ctx);
  uint32_t old = ram.read32(lowmem::kOsMask);
  ram.write32(lowmem::kOsMask, old & ~mask);
  update_interrupt_deadline(ctx);
  return old;
}

// For use by a callback during native delivery: the flag is cleared just before the callback and
// read just after it, and makes delivery reload the interrupted context instead of choosing a
// thread.
void mark_no_reschedule(CpuContext* ctx) { os_of(ctx).no_reschedule = true; }

void deliver_native_interrupt(CpuContext* ctx) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t c = ram.read32(lowmem::kCurrentContext);
  if (!(c & 0x80000000u) || !ram.contains(c, gctx::kSize) || os.interrupts.count() == 0) return;
  int index = os.interrupts.choose(ctx->ticks, interrupt_mask(ctx));
  if (index < 0) {
    update_interrupt_deadline(ctx);
    return;
  }
  // Removed and copied before the callback runs, so the callback may post or cancel entries
  // without disturbing this one.
  NativeInterrupt e = os.interrupts.take(index);
  update_interrupt_deadline(ctx);

  // Has to come before the register changes below, which replace MSR, r1, r3 and r4 of the
  // interrupted code.
  save_exception_context(ctx, c);
  r.srr0 = r.pc;
  r.srr1 = r.msr;
  r.msr = (r.msr & ~kMsrInterruptEntryClear) | kMsrIr | kMsrDr;
  r.reservation_valid = 0;
  r.gpr[3] = e.number < 32 ? 4 : 8;
  r.gpr[4] = c;
  uint32_t s = r.gpr[1];
  // Builds two linked frames below the old stack pointer s: s - 24 points to s - 8, which points
  // to s. The context goes to s - 16, which is r1 + 8 once r1 is s - 24, the place
  // return_from_reschedule reads it from.
  ram.write32(s - 8, s);
  ram.write32(s - 24, s - 8);
  ram.write32(s - 16, c);
  r.gpr[1] = s - 24;

  ++os.stats.delivered;
  ++os.stats.per_number[e.number];
  if (zarn_timeline_is_open()) zarn_timeline_event("nirq delivered %u n%u due %" PRIu64, e.number, e.id, e.deadline);
  if (zarn_trace_on(LogKind::nirq))
    zarn_log(LogKind::nirq, "native interrupt %u delivered (#%u): pc=%08X, context %08X, delay %" PRIu64 " ticks",
             e.number, e.id, r.srr0, c, ctx->ticks - e.deadline);

  if (os.native_active) {
    clear_busy_wait_watch(ctx);
    zarn_bridge_interrupt_enter(ctx);
    os.no_reschedule = false;
    if (e.number < 32) {
      // Holds off thread switches while the callback runs, so a thread it wakes is only considered
      // in the reschedule below. Number 32 runs without this bracket.
      disable_scheduler_count(ctx);
      if (ctx->stop_reason == StopReason::none && e.callback) e.callback(ctx, e.number, c, e.data);
      enable_scheduler_count(ctx);
    } else if (ctx->stop_reason == StopReason::none && e.callback) {
      e.callback(ctx, e.number, c, e.data);
    }
    zarn_bridge_interrupt_leave(ctx);
    r.gpr[1] = s - 24;
    if (os.no_reschedule) {
      os.no_reschedule = false;
      load_thread_context(ctx, c);
    } else {
      reschedule_after_interrupt(ctx, c);
    }
    return;
  }
  // The game's own scheduler is in charge: bracket the handler with its disable/enable and let
  // its __OSReschedule pick the thread, returning through the host call to OSLoadContext.
  call_guest(ctx, os.functions[kOSDisableScheduler]);
  zarn_bridge_interrupt_enter(ctx);
  if (ctx->stop_reason == StopReason::none && e.callback) e.callback(ctx, e.number, c, e.data);
  zarn_bridge_interrupt_leave(ctx);
  if (ctx->stop_reason == StopReason::none) call_guest(ctx, os.functions[kOSEnableScheduler]);
  r.gpr[1] = s - 24;
  // When the game's __OSReschedule returns without switching, it lands in return_from_reschedule,
  // which loads the interrupted context from the frame and continues in OSLoadContext. r1 must
  // therefore point to that frame again here.
  r.lr = kReturnFromReschedule;
  r.pc = os.functions[kOSReschedule];
}

bool return_from_reschedule(CpuContext* ctx, uint32_t) {
  ctx->state.gpr[3] = GuestRam(ctx).read32(ctx->state.gpr[1] + 8);
  ctx->state.pc = os_of(ctx).functions[kOSLoadContext];
  return true;
}

// Reserves 736 bytes below the stack pointer rounded down to 32 and returns the address of a
// cleared context inside them. With r1 = 0x80005014 the new r1 is 0x80004D20 and the context is at
// 0x80004D30. The old r1 is stored twice, as the back chain and at x - 8.
uint32_t enter_interrupt_frame(CpuContext* ctx) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t s = r.gpr[1];
  uint32_t b = s & ~31u;
  ram.write32(b - 736, s);
  ram.write32(b - 728, s);
  r.gpr[1] = b - 736;
  uint32_t x = b - 720;
  for (uint32_t i = 0; i < gctx::kSize; i += 4) ram.write32(x + i, 0);
  if (os.native_active) {
    clear_context(ctx, x);
    set_current_context(ctx, x);
  } else if (os.functions[kOSClearContext] && os.functions[kOSSetCurrentContext]) {
    r.gpr[3] = x;
    call_guest(ctx, os.functions[kOSClearContext]);
    // Loaded again because r3 is a volatile register that the first guest call may have changed.
    r.gpr[3] = x;
    call_guest(ctx, os.functions[kOSSetCurrentContext]);
  }
  return x;
}

// Takes the x returned by enter_interrupt_frame and the context c to make current again. After a
// stop the guest calls are skipped, but r1 is still restored from x - 8.
void leave_interrupt_frame(CpuContext* ctx, uint32_t x, uint32_t c) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  if (os.native_active) {
    clear_context(ctx, x);
    set_current_context(ctx, c);
  } else if (os.functions[kOSClearContext] && os.functions[kOSSetCurrentContext] && ctx->stop_reason == StopReason::none) {
    r.gpr[3] = x;
    call_guest(ctx, os.functions[kOSClearContext]);
    r.gpr[3] = c;
    call_guest(ctx, os.functions[kOSSetCurrentContext]);
  }
  r.gpr[1] = ram.read32(x - 8);
}

}  // namespace zarn::os
