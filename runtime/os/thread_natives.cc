// Scheduler, thread and message natives on the game's own records.
#include <cstdio>

#include "runtime/log/log.h"
#include "runtime/os/busy_wait.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/messages.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

uint32_t rd(Os& os, uint32_t a) { return os.m.ram.read32(a); }
void wr(Os& os, uint32_t a, uint32_t v) { os.m.ram.write32(a, v); }
bool ee_of(Os& os) { return (os.m.r.msr & kMsrEE) != 0; }
ThreadContinuation ret(Os& os, uint32_t value) {
  return ThreadContinuation{0, ThreadContinuation::return_value, value, ee_of(os)};
}
uint16_t state_of(Os& os, uint32_t t) { return os.m.ram.read16(t + thr::kState); }

// Ends a native that did not switch: r3 = value, EE as on entry, back to LR.
bool done(Os& os, const ThreadContinuation& k, uint32_t value) {
  os.m.r.msr = k.interrupts_enabled ? (os.m.r.msr | kMsrEE) : (os.m.r.msr & ~kMsrEE);
  os.m.native_return(value);
  return true;
}

bool n_disable_scheduler(Os& os, uint32_t) {
  os.m.native_return(uint32_t(enable_scheduler_count(os, +1)));
  return true;
}
bool n_enable_scheduler(Os& os, uint32_t) {
  os.m.native_return(uint32_t(enable_scheduler_count(os, -1)));
  return true;
}
bool n_reschedule(Os& os, uint32_t) {
  auto k = ret(os, os.m.r.gpr[3]);
  if (rd(os, os.vars.run_queue_hint) && select_thread(os, false, &k)) return true;
  return done(os, k, os.m.r.gpr[3]);
}
bool n_select_thread(Os& os, uint32_t) {
  auto k = ret(os, 0);
  if (select_thread(os, os.m.r.gpr[3] != 0, &k)) return true;
  return done(os, k, 0);
}
bool n_yield_thread(Os& os, uint32_t) { return yield_thread_native(os); }

bool n_create_thread(Os& os, uint32_t) {
  Machine& m = os.m;
  uint32_t t = m.r.gpr[3], entry = m.r.gpr[4], param = m.r.gpr[5], stack = m.r.gpr[6];
  uint32_t size = m.r.gpr[7], priority = m.r.gpr[8], attr = m.r.gpr[9];
  if (priority > 31 || !m.ram.contains(t, thr::kSize)) {
    if (priority <= 31) zarn_log(LogKind::os, "OSCreateThread: thread record %08X outside RAM", t);
    m.native_return(0);
    return true;
  }
  free_continuation(os, t);
  m.ram.write16(t + thr::kState, thr::ready);
  m.ram.write16(t + thr::kAttr, uint16_t(attr & 1));
  wr(os, t + thr::kBasePriority, priority);
  wr(os, t + thr::kPriority, priority);
  wr(os, t + thr::kSuspend, 1);
  wr(os, t + thr::kExitValue, 0xFFFFFFFFu);
  wr(os, t + thr::kMutex, 0);
  for (uint32_t o : {thr::kJoinQueue, thr::kJoinQueue + 4, thr::kMutexHead, thr::kMutexTail}) wr(os, t + o, 0);
  uint32_t p = stack & ~7u;
  wr(os, p - 8, 0);
  wr(os, p - 4, 0);
  for (int i = 0; i < 32; ++i) wr(os, t + ctx::kGpr + 4 * i, 0);
  wr(os, t + ctx::kSrr0, entry);
  wr(os, t + ctx::kGpr + 4, p - 8);
  wr(os, t + ctx::kSrr1, 0x9032);
  wr(os, t + ctx::kCr, 0);
  wr(os, t + ctx::kXer, 0);
  wr(os, t + ctx::kCtr, 0);
  wr(os, t + ctx::kGpr + 8, m.r.gpr[2]);
  wr(os, t + ctx::kGpr + 52, m.r.gpr[13]);
  for (int i = 0; i < 8; ++i) wr(os, t + ctx::kGqr + 4 * i, 0);
  m.ram.write16(t + ctx::kMode, 0);
  m.ram.write16(t + ctx::kState, 0);
  if (rd(os, lowmem::kFpuOwner) == t) wr(os, lowmem::kFpuOwner, 0);
  wr(os, t + ctx::kLr, os.vars.os_exit_thread);
  wr(os, t + ctx::kGpr + 12, param);
  wr(os, t + thr::kStackBase, stack);
  wr(os, t + thr::kStackEnd, stack - size);
  wr(os, stack - size, 0xDEADBABEu);
  wr(os, t + thr::kError, 0);
  wr(os, t + thr::kSpecific, 0);
  wr(os, t + thr::kSpecific + 4, 0);
  if (os.vars.fp_error_slot && rd(os, os.vars.fp_error_slot)) {
    wr(os, t + ctx::kSrr1, 0x9032 | 0x900);
    m.ram.write16(t + ctx::kState, ctx::kStateFpSaved);
    wr(os, t + ctx::kFpscr, (rd(os, os.vars.fpscr_enable) & 0xF8) | 4);
    for (int i = 0; i < 32; ++i) {
      m.ram.write64(t + ctx::kFpr + 8 * i, ~uint64_t{0});
      m.ram.write64(t + ctx::kPs1 + 8 * i, ~uint64_t{0});
    }
  }
  uint32_t tail = rd(os, lowmem::kActiveTail);
  if (tail) wr(os, tail + thr::kActiveNext, t); else wr(os, lowmem::kActiveHead, t);
  wr(os, t + thr::kActivePrev, tail);
  wr(os, t + thr::kActiveNext, 0);
  wr(os, lowmem::kActiveTail, t);
  if (zarn_trace_on(LogKind::os))
    zarn_log(LogKind::os, "OSCreateThread %08X: entry %08X, stack %08X (%u bytes), priority %d", t, entry,
             stack, size, int(priority));
  m.native_return(1);
  return true;
}

uint32_t mutex_owner_of_waiter(Os& os, uint32_t t) {
  uint32_t mu = rd(os, t + thr::kMutex);
  return mu ? rd(os, mu + mtx::kOwner) : 0;
}

bool n_resume_thread(Os& os, uint32_t) {
  uint32_t t = os.m.r.gpr[3];
  int32_t c = int32_t(rd(os, t + thr::kSuspend));
  wr(os, t + thr::kSuspend, c - 1 < 0 ? 0 : uint32_t(c - 1));
  auto k = ret(os, uint32_t(c));
  if (c == 1) {
    if (state_of(os, t) == thr::ready) {
      wr(os, t + thr::kPriority, uint32_t(effective_priority(os, t)));
      enqueue_ready_thread(os, t);
    } else if (state_of(os, t) == thr::waiting) {
      uint32_t q = rd(os, t + thr::kQueue);
      if (q) remove_from_queue(os, q, t, thr::kNext);
      wr(os, t + thr::kPriority, uint32_t(effective_priority(os, t)));
      if (q) insert_by_priority(os, q, t);
      if (uint32_t owner = mutex_owner_of_waiter(os, t)) update_priority(os, owner);
    }
    if (rd(os, os.vars.run_queue_hint) && select_thread(os, false, &k)) return true;
  }
  return done(os, k, uint32_t(c));
}

bool n_suspend_thread(Os& os, uint32_t) {
  uint32_t t = os.m.r.gpr[3];
  int32_t c = int32_t(rd(os, t + thr::kSuspend));
  wr(os, t + thr::kSuspend, uint32_t(c + 1));
  auto k = ret(os, 0);
  if (c == 0) {
    switch (state_of(os, t)) {
      case thr::ready: unset_run(os, t); break;
      case thr::waiting: {
        uint32_t q = rd(os, t + thr::kQueue);
        if (q) remove_from_queue(os, q, t, thr::kNext);
        wr(os, t + thr::kPriority, 32);
        if (q) append_to_queue(os, q, t, thr::kNext);
        if (uint32_t owner = mutex_owner_of_waiter(os, t)) update_priority(os, owner);
        break;
      }
      case thr::running:
        os.m.ram.write16(t + thr::kState, thr::ready);
        wr(os, os.vars.run_queue_hint, 1);
        break;
      default: break;
    }
    if (rd(os, os.vars.run_queue_hint) && select_thread(os, false, &k)) return true;
  }
  return done(os, k, uint32_t(c));
}

bool n_sleep_thread(Os& os, uint32_t) {
  auto k = ret(os, os.m.r.gpr[3]);
  if (sleep_on_queue(os, os.m.r.gpr[3], &k)) return true;
  return done(os, k, os.m.r.gpr[3]);
}
bool n_wakeup_thread(Os& os, uint32_t) {
  auto k = ret(os, os.m.r.gpr[3]);
  if (wake_queue(os, os.m.r.gpr[3], &k)) return true;
  return done(os, k, os.m.r.gpr[3]);
}

// Exit and cancel: the thread's record is retired, its mutexes released and its joiners
// woken, all under one held scheduler so that a wake cannot switch half-way.
bool retire(Os& os, uint32_t t, bool store_value, uint32_t value, const ThreadContinuation* k) {
  clear_context(os, t);
  free_continuation(os, t);
  if (os.m.ram.read16(t + thr::kAttr) & 1) {
    uint32_t next = rd(os, t + thr::kActiveNext), prev = rd(os, t + thr::kActivePrev);
    if (next) wr(os, next + thr::kActivePrev, prev); else wr(os, lowmem::kActiveTail, prev);
    if (prev) wr(os, prev + thr::kActiveNext, next); else wr(os, lowmem::kActiveHead, next);
    os.m.ram.write16(t + thr::kState, thr::none);
  } else {
    os.m.ram.write16(t + thr::kState, thr::moribund);
    if (store_value) wr(os, t + thr::kExitValue, value);
  }
  enable_scheduler_count(os, +1);
  unlock_all_mutexes(os, t, nullptr);  // cannot switch while held
  wake_queue(os, t + thr::kJoinQueue, nullptr);
  enable_scheduler_count(os, -1);
  if (rd(os, os.vars.run_queue_hint)) return select_thread(os, false, k);
  return false;
}

bool n_exit_thread(Os& os, uint32_t) {
  uint32_t v = os.m.r.gpr[3];
  uint32_t t = current_thread(os);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "OSExitThread %08X (value %08X)", t, v);
  auto k = ret(os, v);
  if (t && retire(os, t, true, v, &k)) return true;
  wr(os, os.vars.run_queue_hint, 1);
  if (select_thread(os, false, &k)) return true;
  return done(os, k, v);
}

bool n_cancel_thread(Os& os, uint32_t) {
  uint32_t t = os.m.r.gpr[3];
  auto k = ret(os, t);
  switch (state_of(os, t)) {
    case thr::waiting: {
      uint32_t q = rd(os, t + thr::kQueue);
      if (q) remove_from_queue(os, q, t, thr::kNext);
      wr(os, t + thr::kQueue, 0);
      if (int32_t(rd(os, t + thr::kSuspend)) <= 0)
        if (uint32_t owner = mutex_owner_of_waiter(os, t)) update_priority(os, owner);
      break;
    }
    case thr::running: wr(os, os.vars.run_queue_hint, 1); break;
    case thr::ready:
      if (int32_t(rd(os, t + thr::kSuspend)) <= 0) unset_run(os, t);
      break;
    default: return done(os, k, t);
  }
  zarn_log(LogKind::os, "OSCancelThread %08X", t);
  if (retire(os, t, false, 0, &k)) return true;
  if (rd(os, os.vars.run_queue_hint) && select_thread(os, false, &k)) return true;
  return done(os, k, t);
}

bool n_unlock_all_mutex(Os& os, uint32_t) {
  auto k = ret(os, os.m.r.gpr[3]);
  if (unlock_all_mutexes(os, os.m.r.gpr[3], &k)) return true;
  return done(os, k, os.m.r.gpr[3]);
}
bool n_load_context(Os& os, uint32_t) {
  load_thread_context(os, os.m.r.gpr[3]);
  return true;
}
bool n_send_message(Os& os, uint32_t) {
  send_message(os, os.m.r.gpr[3], os.m.r.gpr[4], os.m.r.gpr[5], ee_of(os));
  return true;
}
bool n_receive_message(Os& os, uint32_t) {
  receive_message(os, os.m.r.gpr[3], os.m.r.gpr[4], os.m.r.gpr[5], ee_of(os));
  return true;
}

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

bool activate_native_os(Os& os) {
  const SchedulerVars& v = os.vars;
  if (!v.r13 || !v.run_queue || !v.run_queue_bits || !v.run_queue_hint || !v.reschedule ||
      !v.idle_context) {
    std::fprintf(stderr,
                 "zarn native OS: FATAL ERROR: SDK OS not recognized (scheduler variables not found);\n"
                 "this game cannot run without the native OS. See notes/hle.md (recognition by signature).\n");
    return false;
  }
  for (auto& c : os.continuations) c = ThreadContinuation{};
  os.m.ram.write_watch = nullptr;
  os.native_active = true;
  return true;
}

}  // namespace zarn::os
