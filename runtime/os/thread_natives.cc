// Scheduler, thread and message natives on the game's own records.
#include <cstdio>

#include "runtime/cpu/native_args.h"
#include "runtime/log/log.h"
#include "runtime/os/busy_wait.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/messages.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

using native::rd;
using native::wr;

// Samples the caller's external-interrupt bit. The natives below take it on entry, before the
// scheduler can change the MSR, so that a call that blocks or switches can still hand back the
// caller's setting.
bool ee_of(CpuContext* ctx) { return (ctx->state.msr & kMsrEe) != 0; }
// The continuation of a call that returns `value` to LR when its thread runs again.
ThreadContinuation returning(CpuContext* ctx, uint32_t value) {
  // The value and the EE state are fixed here, so a native must build this before any step that
  // may switch threads. A call that does not switch uses only `interrupts_enabled` from it.
  return ThreadContinuation{0, ThreadContinuation::return_value, value, ee_of(ctx)};
}

// The helper's result goes out in r3. No continuation is needed, since nothing in this native
// selects another thread.
bool n_disable_scheduler(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  zarn_native_return(ctx, uint32_t(disable_scheduler_count(ctx)));
  return true;
}
bool n_enable_scheduler(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  zarn_native_return(ctx, uint32_t(enable_scheduler_count(ctx)));
  return true;
}
// Returns r3 unchanged. When select_thread returns true, the native must not write a return of its
// own: the register state is no longer the caller's, and `k` delivers the result once that thread
// runs again. The other natives that take a continuation follow the same rule.
bool n_reschedule(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  auto k = returning(ctx, ctx->state.gpr[3]);
  if (rd(ctx, os.vars.run_queue_hint) && select_thread(ctx, false, &k)) return true;
  return return_with_ee(ctx, ctx->state.gpr[3], k.interrupts_enabled);
}
// A nonzero r3 becomes the yield flag of select_thread. The result is 0 on both paths, through the
// continuation or directly.
bool n_select_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  auto k = returning(ctx, 0);
  if (select_thread(ctx, ctx->state.gpr[3] != 0, &k)) return true;
  return return_with_ee(ctx, 0, k.interrupts_enabled);
}
bool n_yield_thread(CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  return yield_thread_native(ctx, address);
}

// Builds the thread record and its initial context entirely in guest RAM. The new thread does not
// run yet: it is created suspended, and n_resume_thread makes it runnable.
bool n_create_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t t = r.gpr[3], entry = r.gpr[4], param = r.gpr[5], stack = r.gpr[6];
  uint32_t size = r.gpr[7], priority = r.gpr[8], attr = r.gpr[9];
  // The comparison is unsigned, so a negative priority such as -1 (0xFFFFFFFF) is refused as well
  // as 32 and above. Both refusals return 0 before the record is touched; only the bad address is
  // logged.
  if (priority > 31 || !ram.contains(t, thr::kSize)) {
    if (priority <= 31) zarn_log(LogKind::os, "OSCreateThread: thread record %08X outside RAM", t);
    zarn_native_return(ctx, 0);
    return true;
  }
  // The record may have belonged to an earlier thread, whose continuation must not be taken up by
  // the new one.
  free_continuation(ctx, t);
  ram.write16(t + thr::kState, thr::ready);
  ram.write16(t + thr::kAttr, uint16_t(attr & 1));
  wr(ctx, t + thr::kBasePriority, priority);
  wr(ctx, t + thr::kPriority, priority);
  // A suspend count of 1 keeps the ready thread off the run queue; the first resume brings it to 0
  // and enqueues it.
  wr(ctx, t + thr::kSuspend, 1);
  wr(ctx, t + thr::kExitValue, 0xFFFFFFFFu);
  wr(ctx, t + thr::kMutex, 0);
  for (uint32_t o : {thr::kJoinQueue, thr::kJoinQueue + 4, thr::kMutexHead, thr::kMutexTail}) wr(ctx, t + o, 0);
  // The stack top is rounded down to 8 bytes and two zero words are placed under it, with r1
  // pointing at the lower one. For example, stack 8040000C gives p = 80400008 and r1 = 80400000.
  uint32_t p = stack & ~7u;
  wr(ctx, p - 8, 0);
  wr(ctx, p - 4, 0);
  // This must come before the writes of r1, r2, r3 and r13 below, which would otherwise be cleared
  // again.
  for (int i = 0; i < 32; ++i) wr(ctx, t + gctx::kGpr + 4 * i, 0);
  wr(ctx, t + gctx::kSrr0, entry);
  wr(ctx, t + gctx::kGpr + 4, p - 8);
  wr(ctx, t + gctx::kSrr1, 0x9032);
  wr(ctx, t + gctx::kCr, 0);
  wr(ctx, t + gctx::kXer, 0);
  wr(ctx, t + gctx::kCtr, 0);
  // r2 and r13 are the small-data bases, shared by the whole program, so the new thread inherits
  // the creator's values.
  wr(ctx, t + gctx::kGpr + 8, r.gpr[2]);
  wr(ctx, t + gctx::kGpr + 52, r.gpr[13]);
  for (int i = 0; i < 8; ++i) wr(ctx, t + gctx::kGqr + 4 * i, 0);
  ram.write16(t + gctx::kMode, 0);
  ram.write16(t + gctx::kState, 0);
  // If the record is reused while still named as FPU owner, the registers left by the earlier
  // thread would count as the new thread's.
  if (rd(ctx, lowmem::kFpuOwner) == t) wr(ctx, lowmem::kFpuOwner, 0);
  // An entry function that simply returns lands in OSExitThread with its result still in r3, which
  // then becomes the exit value.
  wr(ctx, t + gctx::kLr, os.vars.os_exit_thread);
  wr(ctx, t + gctx::kGpr + 12, param);
  wr(ctx, t + thr::kStackBase, stack);
  // The stack's low end is computed from the unrounded top, and its lowest word gets a marker that
  // an overflow would overwrite. Stack 80400000 with size 1000 (hex) ends at 803FF000.
  wr(ctx, t + thr::kStackEnd, stack - size);
  wr(ctx, stack - size, 0xDEADBABEu);
  wr(ctx, t + thr::kError, 0);
  wr(ctx, t + thr::kSpecific, 0);
  wr(ctx, t + thr::kSpecific + 4, 0);
  // Both the slot's address and the word in it must be nonzero: the address is 0 when registration
  // did not find the slot. Only then does the thread start with a prepared floating-point state.
  if (os.vars.fp_error_slot && rd(ctx, os.vars.fp_error_slot)) {
    wr(ctx, t + gctx::kSrr1, 0x9032 | 0x900);
    ram.write16(t + gctx::kState, gctx::kStateFpSaved);
    // Only bits F8 of the game's enable word are taken, and bit 4 is added: an enable word of FF
    // gives FC. The registers are then filled with all ones, which is a NaN as a double.
    wr(ctx, t + gctx::kFpscr, (rd(ctx, os.vars.fpscr_enable) & 0xF8) | 4);
    for (int i = 0; i < 32; ++i) {
      ram.write64(t + gctx::kFpr + 8 * i, ~uint64_t{0});
      ram.write64(t + gctx::kPs1 + 8 * i, ~uint64_t{0});
    }
  }
  // The thread joins the active list even though it is suspended; a detached thread leaves that
  // list in retire.
  list_append(ctx, lowmem::kActiveHead, t, kActiveLinks);
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSCreateThread %08X: entry %08X, stack %08X (%u bytes), priority %d", t, entry,
             stack, size, int(priority));
  zarn_native_return(ctx, 1);
  return true;
}

// Returns 0 both when the thread waits on no mutex and when the mutex has no owner, so callers can
// skip the priority update with one test.
uint32_t mutex_owner_of_waiter(CpuContext* ctx, uint32_t t) {
  uint32_t mu = rd(ctx, t + thr::kMutex);
  return mu ? rd(ctx, mu + mtx::kOwner) : 0;
}

// Returns the suspend count from before the call and never stores one below 0. Only the step from
// 1 to 0 makes the thread runnable: a count of 3 becomes 2 and returns 3, and a count of 0 stays 0
// with nothing else done.
bool n_resume_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t t = ctx->state.gpr[3];
  int32_t c = int32_t(rd(ctx, t + thr::kSuspend));
  wr(ctx, t + thr::kSuspend, c - 1 < 0 ? 0 : uint32_t(c - 1));
  auto k = returning(ctx, uint32_t(c));
  if (c == 1) {
    if (thread_state(ctx, t) == thr::ready) {
      // The priority is recomputed before queueing, because mutexes may have changed it while the
      // thread was suspended and the run queue is chosen by it.
      wr(ctx, t + thr::kPriority, uint32_t(effective_priority(ctx, t)));
      enqueue_ready_thread(ctx, t);
    } else if (thread_state(ctx, t) == thr::waiting) {
      // The wait queue is ordered by priority, so the thread is taken out, given its real priority
      // in place of the 32 set by n_suspend_thread, and put back in order. The mutex owner is
      // updated last, since it may inherit from the new priority.
      uint32_t q = rd(ctx, t + thr::kQueue);
      if (q) remove_from_queue(ctx, q, t, thr::kNext);
      wr(ctx, t + thr::kPriority, uint32_t(effective_priority(ctx, t)));
      if (q) insert_by_priority(ctx, q, t);
      if (uint32_t owner = mutex_owner_of_waiter(ctx, t)) update_priority(ctx, owner);
    }
    if (rd(ctx, os.vars.run_queue_hint) && select_thread(ctx, false, &k)) return true;
  }
  return return_with_ee(ctx, uint32_t(c), k.interrupts_enabled);
}

// Returns the old suspend count. Only the step from 0 to 1 changes scheduling; deeper suspensions
// just count up.
bool n_suspend_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t t = ctx->state.gpr[3];
  int32_t c = int32_t(rd(ctx, t + thr::kSuspend));
  wr(ctx, t + thr::kSuspend, uint32_t(c + 1));
  // The value 0 is also the old count here, because the only select_thread call that uses this
  // continuation is in the `c == 0` branch.
  auto k = returning(ctx, 0);
  if (c == 0) {
    switch (thread_state(ctx, t)) {
      case thr::ready: unset_run(ctx, t); break;
      // A suspended waiter stays on its queue, but at priority 32, one past the lowest valid 31,
      // and at the tail. It then no longer lends its priority to the mutex owner, which is why the
      // owner is updated afterwards.
      case thr::waiting: {
        uint32_t q = rd(ctx, t + thr::kQueue);
        if (q) remove_from_queue(ctx, q, t, thr::kNext);
        wr(ctx, t + thr::kPriority, 32);
        if (q) append_to_queue(ctx, q, t, thr::kNext);
        if (uint32_t owner = mutex_owner_of_waiter(ctx, t)) update_priority(ctx, owner);
        break;
      }
      // The thread is marked ready without being queued, so that a later resume finds it ready and
      // enqueues it. The hint forces the selection below, which takes the processor away from it.
      case thr::running:
        GuestRam(ctx).write16(t + thr::kState, thr::ready);
        wr(ctx, os.vars.run_queue_hint, 1);
        break;
      default: break;
    }
    if (rd(ctx, os.vars.run_queue_hint) && select_thread(ctx, false, &k)) return true;
  }
  return return_with_ee(ctx, uint32_t(c), k.interrupts_enabled);
}

// r3 is the wait queue and is returned unchanged, on the direct path as well as through the
// continuation.
bool n_sleep_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  auto k = returning(ctx, ctx->state.gpr[3]);
  if (sleep_on_queue(ctx, ctx->state.gpr[3], &k)) return true;
  return return_with_ee(ctx, ctx->state.gpr[3], k.interrupts_enabled);
}
bool n_wakeup_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  auto k = returning(ctx, ctx->state.gpr[3]);
  if (wake_queue(ctx, ctx->state.gpr[3], &k)) return true;
  return return_with_ee(ctx, ctx->state.gpr[3], k.interrupts_enabled);
}

// Exit and cancel: the thread's record is retired, its mutexes released and its joiners
// woken, all under one held scheduler so that a wake cannot switch half-way.
bool retire(CpuContext* ctx, uint32_t t, bool store_value, uint32_t value, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  clear_context(ctx, t);
  free_continuation(ctx, t);
  // Bit 0 of the attributes means detached: nobody will join, so the record leaves the active list
  // at once. Otherwise it stays as moribund with its exit value, for a joiner to collect.
  if (GuestRam(ctx).read16(t + thr::kAttr) & 1) {
    list_remove(ctx, lowmem::kActiveHead, t, kActiveLinks);
    GuestRam(ctx).write16(t + thr::kState, thr::none);
  } else {
    GuestRam(ctx).write16(t + thr::kState, thr::moribund);
    if (store_value) wr(ctx, t + thr::kExitValue, value);
  }
  disable_scheduler_count(ctx);
  unlock_all_mutexes(ctx, t, nullptr);  // cannot switch while held
  wake_queue(ctx, t + thr::kJoinQueue, nullptr);
  enable_scheduler_count(ctx);
  // The unlock and the wake were given no continuation, so this is the one place where the switch
  // may happen, with the caller's `k`. It must follow the release of the scheduler count.
  if (rd(ctx, os.vars.run_queue_hint)) return select_thread(ctx, false, k);
  return false;
}

bool n_exit_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t v = ctx->state.gpr[3];
  uint32_t t = current_thread(ctx);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "OSExitThread %08X (value %08X)", t, v);
  auto k = returning(ctx, v);
  if (t && retire(ctx, t, true, v, &k)) return true;
  // Reached when there was no current thread or when retiring did not switch. The hint is set so
  // that a selection takes place even if no joiner or mutex waiter was woken.
  wr(ctx, os.vars.run_queue_hint, 1);
  if (select_thread(ctx, false, &k)) return true;
  return return_with_ee(ctx, v, k.interrupts_enabled);
}

// Undoes whatever queueing the thread's state implies, then retires it. Unlike an exit, it leaves
// the exit value in the record as it was.
bool n_cancel_thread(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t t = ctx->state.gpr[3];
  auto k = returning(ctx, t);
  switch (thread_state(ctx, t)) {
    case thr::waiting: {
      uint32_t q = rd(ctx, t + thr::kQueue);
      if (q) remove_from_queue(ctx, q, t, thr::kNext);
      wr(ctx, t + thr::kQueue, 0);
      // A suspended waiter stopped lending its priority when it was suspended, so the owner needs
      // an update only for a count of 0 or below.
      if (int32_t(rd(ctx, t + thr::kSuspend)) <= 0)
        if (uint32_t owner = mutex_owner_of_waiter(ctx, t)) update_priority(ctx, owner);
      break;
    }
    case thr::running: wr(ctx, os.vars.run_queue_hint, 1); break;
    case thr::ready:
      // A ready thread that is suspended is on no run queue, so it must not be removed from one.
      if (int32_t(rd(ctx, t + thr::kSuspend)) <= 0) unset_run(ctx, t);
      break;
    // In the remaining states there is nothing to cancel, so cancelling an already retired thread
    // simply returns r3.
    default: return return_with_ee(ctx, t, k.interrupts_enabled);
  }
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "OSCancelThread %08X", t);
  if (retire(ctx, t, false, 0, &k)) return true;
  if (rd(ctx, os.vars.run_queue_hint) && select_thread(ctx, false, &k)) return true;
  return return_with_ee(ctx, t, k.interrupts_enabled);
}

bool n_unlock_all_mutex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  auto k = returning(ctx, ctx->state.gpr[3]);
  // Here the continuation is passed, so waking a waiter may switch at once, unlike the call in
  // retire.
  if (unlock_all_mutexes(ctx, ctx->state.gpr[3], &k)) return true;
  return return_with_ee(ctx, ctx->state.gpr[3], k.interrupts_enabled);
}
// No return step follows: execution goes on from the loaded context, not at the caller's LR.
bool n_load_context(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  load_thread_context(ctx, ctx->state.gpr[3]);
  return true;
}
bool n_send_message(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  // Nothing here writes a result, so send_message completes the call itself and needs the caller's
  // EE for that. The receive native works the same way.
  send_message(ctx, ctx->state.gpr[3], ctx->state.gpr[4], ctx->state.gpr[5], ee_of(ctx));
  return true;
}
bool n_receive_message(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  receive_message(ctx, ctx->state.gpr[3], ctx->state.gpr[4], ctx->state.gpr[5], ee_of(ctx));
  return true;
}

// The names are the keys by which the game's functions are found, so they must match the
// recognised names exactly.
constexpr NativeEntry kThreadNatives[] = {
    {"OSDisableScheduler", "OS", n_disable_scheduler}, {"OSEnableScheduler", "OS", n_enable_scheduler},
    {"__OSReschedule", "OS", n_reschedule},            {"SelectThread", "OS", n_select_thread},
    {"OSYieldThread", "OS", n_yield_thread},           {"OSCreateThread", "OS", n_create_thread},
    {"OSExitThread", "OS", n_exit_thread},             {"OSCancelThread", "OS", n_cancel_thread},
    {"OSResumeThread", "OS", n_resume_thread},         {"OSSuspendThread", "OS", n_suspend_thread},
    {"OSSleepThread", "OS", n_sleep_thread},           {"OSWakeupThread", "OS", n_wakeup_thread},
    {"OSLoadContext", "OS", n_load_context},           {"OSSendMessage", "OS", n_send_message},
    {"OSReceiveMessage", "OS", n_receive_message},     {"__OSUnlockAllMutex", "OS", n_unlock_all_mutex},
};

}  // namespace

std::span<const NativeEntry> thread_natives() { return kThreadNatives; }

void report_native_os_missing() { std::fprintf(stderr, "zarn native OS: FATAL ERROR: %s\n", kNativeOsMissing); }

// Needs the scheduler addresses to be filled in first; a 0 means not found, and then nothing is
// changed. Success sets `native_active`, without which register_system_natives does nothing.
bool activate_native_os(CpuContext* ctx) {
  Os& os = os_of(ctx);
  const SchedulerVars& v = os.vars;
  if (!v.r13 || !v.run_queue || !v.run_queue_bits || !v.run_queue_hint || !v.reschedule ||
      !v.idle_context) {
    report_native_os_missing();
    return false;
  }
  // Continuations and the write watch from earlier use are dropped before the scheduler is marked
  // active and linked to the bridge.
  for (auto& c : os.continuations) c = ThreadContinuation{};
  zarn_cpu_set_write_watch(nullptr, nullptr);
  os.native_active = true;
  link_bridge_to_scheduler(ctx);
  return true;
}

}  // namespace zarn::os
