#include "runtime/os/scheduler.h"

#include <bit>
#include <cstdio>

#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/messages.h"

namespace zarn::os {

namespace {

uint32_t rd(Os& os, uint32_t a) { return os.m.ram.read32(a); }
void wr(Os& os, uint32_t a, uint32_t v) { os.m.ram.write32(a, v); }
uint16_t state_of(Os& os, uint32_t t) { return os.m.ram.read16(t + thr::kState); }
void set_state(Os& os, uint32_t t, uint16_t s) { os.m.ram.write16(t + thr::kState, s); }
int32_t prio(Os& os, uint32_t t) { return int32_t(rd(os, t + thr::kPriority)); }

uint32_t leading_priority(Os& os) {
  uint32_t bits = rd(os, os.vars.run_queue_bits);
  return bits ? uint32_t(std::countl_zero(bits)) : 32;
}

uint32_t run_queue_of(Os& os, int32_t priority) {
  return os.vars.run_queue + 8 * uint32_t(priority & 31);
}

// Calls the game's switch-thread callback (from, to) unless it is unset or a bare blr.
void call_switch_callback(Os& os, uint32_t from, uint32_t to) {
  if (!os.vars.switch_callback) return;
  uint32_t fn = rd(os, os.vars.switch_callback);
  if (!fn || rd(os, fn) == kBlr) return;
  os.m.r.gpr[3] = from;
  os.m.r.gpr[4] = to;
  os.m.nested_call(fn);
  ++os.sched.callbacks;
}

// Saves `t` as a native call that returns to LR (non-volatile registers only).
void save_native_call(Os& os, uint32_t t) {
  Machine& m = os.m;
  for (int i = 13; i < 32; ++i) wr(os, t + ctx::kGpr + 4 * i, m.r.gpr[i]);
  for (int i = 1; i < 8; ++i) wr(os, t + ctx::kGqr + 4 * i, m.r.gqr[i]);
  wr(os, t + ctx::kCr, m.r.cr);
  wr(os, t + ctx::kLr, m.r.lr);
  wr(os, t + ctx::kSrr0, m.r.lr);
  wr(os, t + ctx::kSrr1, m.r.msr & ~kMsrEE);
  wr(os, t + ctx::kCtr, m.r.ctr);
  wr(os, t + ctx::kXer, m.r.xer);
  wr(os, t + ctx::kGpr + 4, m.r.gpr[1]);
  wr(os, t + ctx::kGpr + 8, m.r.gpr[2]);
  wr(os, t + ctx::kGpr + 12, 1);
  ++os.sched.saves;
}

void store_continuation(Os& os, uint32_t t, const ThreadContinuation* k) {
  if (!k) {
    free_continuation(os, t);
    return;
  }
  ThreadContinuation* slot = find_continuation(os, t);
  for (uint32_t i = 0; !slot && i < Os::kContinuations; ++i)
    if (os.continuations[i].thread == 0) slot = &os.continuations[i];
  if (!slot) {
    // One slot per thread cannot run out unless the game has more live threads than slots:
    // a call resumed without its result would be a silent fake success, so stop instead.
    std::fprintf(stderr, "zarn native OS: no room left for thread continuations (%u)\n",
                 Os::kContinuations);
    os.m.request_stop(Stop::fault, "no room left for thread continuations");
    return;
  }
  *slot = *k;
  slot->thread = t;
}

void go_idle(Os& os, uint32_t t) {
  Machine& m = os.m;
  call_switch_callback(os, t, 0);
  wr(os, lowmem::kCurrentThread, 0);
  uint32_t idle = os.vars.idle_context;
  set_current_context(os, idle);
  if (rd(os, lowmem::kFpuOwner) != idle) m.r.msr &= ~kMsrFP;
  m.r.msr |= kMsrEE | kMsrRI;
  m.r.pc = kNativeIdle;
  ++os.sched.idle_entries;
  clear_busy_wait_watch(os);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "idle (no thread ready)");
}

}  // namespace

bool list_walk_exceeded(Os& os, uint32_t steps, const char* what) {
  if (steps < kListWalkLimit) return false;
  zarn_log(LogKind::os, "guest list %s does not end (cycle or corrupted links): run stopped", what);
  os.m.request_stop(Stop::fault, "corrupted guest list");
  return true;
}

uint32_t current_thread(const Os& os) { return os.m.ram.read32(lowmem::kCurrentThread); }

int32_t enable_scheduler_count(Os& os, int32_t delta) {
  if (!os.vars.reschedule) return 0;
  int32_t old = int32_t(rd(os, os.vars.reschedule));
  wr(os, os.vars.reschedule, uint32_t(old + delta));
  return old;
}

ThreadContinuation* find_continuation(Os& os, uint32_t thread) {
  if (!thread) return nullptr;
  for (auto& c : os.continuations)
    if (c.thread == thread) return &c;
  return nullptr;
}

void free_continuation(Os& os, uint32_t thread) {
  if (ThreadContinuation* c = find_continuation(os, thread)) *c = ThreadContinuation{};
}

void clear_context(Os& os, uint32_t c) {
  os.m.ram.write16(c + ctx::kMode, 0);
  os.m.ram.write16(c + ctx::kState, 0);
  if (rd(os, lowmem::kFpuOwner) == c) wr(os, lowmem::kFpuOwner, 0);
}

void set_current_context(Os& os, uint32_t c) {
  wr(os, lowmem::kCurrentContext, c);
  wr(os, lowmem::kCurrentContextPhys, c & 0x3FFFFFFFu);
  uint32_t srr1 = rd(os, c + ctx::kSrr1);
  if (rd(os, lowmem::kFpuOwner) == c) {
    wr(os, c + ctx::kSrr1, srr1 | kMsrFP);
  } else {
    wr(os, c + ctx::kSrr1, srr1 & ~kMsrFP);
    os.m.r.msr &= ~kMsrFP;
  }
  os.m.r.msr |= kMsrRI;
}

bool select_thread(Os& os, bool yield, const ThreadContinuation* k) {
  Machine& m = os.m;
  if (enable_scheduler_count(os, 0) >= 1) return false;
  uint32_t t = current_thread(os);
  if (rd(os, lowmem::kCurrentContext) != t) return false;
  if (m.nested_depth > 0) {
    ++os.sched.refused;
    zarn_log(LogKind::os, "thread switch refused during a nested call (thread %08X, pc %08X, lr %08X)",
             t, m.r.pc, m.r.lr);
    return false;
  }
  if (t) {
    if (state_of(os, t) == thr::running) {
      if (!yield && uint32_t(prio(os, t)) <= leading_priority(os)) return false;
      set_state(os, t, thr::ready);
      enqueue_ready_thread(os, t);
    }
    if (!(os.m.ram.read16(t + ctx::kState) & ctx::kStateExc)) {
      save_native_call(os, t);
      uint16_t st = state_of(os, t);
      // A retired thread never runs again: a continuation would only hold a slot.
      store_continuation(os, t, st == thr::moribund || st == thr::none ? nullptr : k);
    }
  }
  if (rd(os, os.vars.run_queue_bits) != 0) {
    switch_to_thread(os);
    return true;
  }
  go_idle(os, t);
  return true;
}

void switch_to_thread(Os& os) {
  wr(os, os.vars.run_queue_hint, 0);
  uint32_t p = leading_priority(os);
  if (p == 32) return;
  uint32_t q = run_queue_of(os, int32_t(p));
  uint32_t d = rd(os, q);
  if (!d) {  // bit set for an empty queue: the game's records disagree; repair the bit
    wr(os, os.vars.run_queue_bits, rd(os, os.vars.run_queue_bits) & ~(0x80000000u >> p));
    zarn_log(LogKind::os, "run queue %u marked ready but empty", p);
    if (rd(os, os.vars.run_queue_bits)) switch_to_thread(os);
    return;
  }
  remove_from_queue(os, q, d, thr::kNext);
  if (!rd(os, q)) wr(os, os.vars.run_queue_bits, rd(os, os.vars.run_queue_bits) & ~(0x80000000u >> p));
  wr(os, d + thr::kQueue, 0);
  set_state(os, d, thr::running);
  uint32_t h = current_thread(os);
  call_switch_callback(os, h, d);
  wr(os, lowmem::kCurrentThread, d);
  set_current_context(os, d);
  if (d != h) ++os.sched.switches;
  clear_busy_wait_watch(os);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "thread %08X -> %08X (priority %u)", h, d, p);
  load_thread_context(os, d);
}

void load_thread_context(Os& os, uint32_t x) {
  Machine& m = os.m;
  uint32_t a = os.vars.os_disable_interrupts;
  uint32_t srr0 = rd(os, x + ctx::kSrr0);
  if (a && srr0 > a && srr0 < a + 12) {
    srr0 = a;
    wr(os, x + ctx::kSrr0, a);
  }
  for (int i = 0; i < 3; ++i) m.r.gpr[i] = rd(os, x + ctx::kGpr + 4 * i);
  uint16_t state = os.m.ram.read16(x + ctx::kState);
  int first = 13;
  if (state & ctx::kStateExc) {
    os.m.ram.write16(x + ctx::kState, uint16_t(state & ~ctx::kStateExc));
    first = 5;
  }
  for (int i = first; i < 32; ++i) m.r.gpr[i] = rd(os, x + ctx::kGpr + 4 * i);
  for (int i = 1; i < 8; ++i) m.r.gqr[i] = rd(os, x + ctx::kGqr + 4 * i);
  m.r.cr = rd(os, x + ctx::kCr);
  m.r.lr = rd(os, x + ctx::kLr);
  m.r.ctr = rd(os, x + ctx::kCtr);
  m.r.xer = rd(os, x + ctx::kXer);
  m.r.gpr[4] = rd(os, x + ctx::kGpr + 16);
  m.r.gpr[3] = rd(os, x + ctx::kGpr + 12);
  m.r.msr &= ~(kMsrEE | kMsrRI);
  m.r.srr0 = srr0;
  m.r.srr1 = rd(os, x + ctx::kSrr1);
  m.r.msr = (m.r.msr & 0x783B0000u) | (m.r.srr1 & 0x87C0FFFFu);
  m.r.pc = srr0 & ~3u;
  ++os.sched.loads;

  ThreadContinuation* slot = find_continuation(os, x);
  if (!slot) return;
  ThreadContinuation k = *slot;
  *slot = ThreadContinuation{};
  auto set_ee = [&](bool on) { m.r.msr = on ? (m.r.msr | kMsrEE) : (m.r.msr & ~kMsrEE); };
  switch (k.kind) {
    case ThreadContinuation::return_value:
      m.r.gpr[3] = k.value;
      set_ee(k.interrupts_enabled);
      m.r.pc = m.r.lr;
      break;
    case ThreadContinuation::retry_receive:
      receive_message(os, k.queue, k.message, k.flags, k.interrupts_enabled);
      break;
    case ThreadContinuation::retry_send:
      send_message(os, k.queue, k.message, k.flags, k.interrupts_enabled);
      break;
    default:
      break;
  }
}

void reschedule_after_interrupt(Os& os, uint32_t c) {
  if (rd(os, os.vars.run_queue_hint) != 0 && select_thread(os, false, nullptr)) return;
  load_thread_context(os, c);
}

// ---- queue primitives -------------------------------------------------------------------

void enqueue_ready_thread(Os& os, uint32_t t) {
  int32_t p = prio(os, t) & 31;
  uint32_t q = run_queue_of(os, p);
  append_to_queue(os, q, t, thr::kNext);
  wr(os, t + thr::kQueue, q);
  wr(os, os.vars.run_queue_bits, rd(os, os.vars.run_queue_bits) | (0x80000000u >> p));
  wr(os, os.vars.run_queue_hint, 1);
}

void unset_run(Os& os, uint32_t t) {
  uint32_t q = rd(os, t + thr::kQueue);
  if (!q) return;
  remove_from_queue(os, q, t, thr::kNext);
  if (!rd(os, q) && q >= os.vars.run_queue && q < os.vars.run_queue + 256) {
    uint32_t p = (q - os.vars.run_queue) / 8;
    wr(os, os.vars.run_queue_bits, rd(os, os.vars.run_queue_bits) & ~(0x80000000u >> p));
  }
  wr(os, t + thr::kQueue, 0);
}

void remove_from_queue(Os& os, uint32_t q, uint32_t r, uint32_t link) {
  uint32_t next = rd(os, r + link), prev = rd(os, r + link + 4);
  if (next) wr(os, next + link + 4, prev); else wr(os, q + 4, prev);
  if (prev) wr(os, prev + link, next); else wr(os, q, next);
}

void append_to_queue(Os& os, uint32_t q, uint32_t r, uint32_t link) {
  uint32_t tail = rd(os, q + 4);
  if (tail) wr(os, tail + link, r); else wr(os, q, r);
  wr(os, r + link + 4, tail);
  wr(os, r + link, 0);
  wr(os, q + 4, r);
}

void insert_by_priority(Os& os, uint32_t q, uint32_t t) {
  int32_t p = prio(os, t);
  uint32_t steps = 0;
  for (uint32_t n = rd(os, q); n; n = rd(os, n + thr::kNext)) {
    if (list_walk_exceeded(os, ++steps, "wait queue")) return;
    if (prio(os, n) > p) {
      uint32_t prev = rd(os, n + thr::kPrev);
      wr(os, t + thr::kNext, n);
      wr(os, t + thr::kPrev, prev);
      wr(os, n + thr::kPrev, t);
      if (prev) wr(os, prev + thr::kNext, t); else wr(os, q, t);
      return;
    }
  }
  append_to_queue(os, q, t, thr::kNext);
}

// Makes every waiter of `q` ready without selecting; false when the list does not end.
static bool wake_all(Os& os, uint32_t q) {
  uint32_t steps = 0;
  while (uint32_t t = rd(os, q)) {
    if (list_walk_exceeded(os, ++steps, "wait queue")) return false;
    remove_from_queue(os, q, t, thr::kNext);
    wr(os, t + thr::kQueue, 0);
    set_state(os, t, thr::ready);
    if (int32_t(rd(os, t + thr::kSuspend)) <= 0) enqueue_ready_thread(os, t);
  }
  return true;
}

bool wake_queue(Os& os, uint32_t q, const ThreadContinuation* k) {
  wake_all(os, q);
  if (rd(os, os.vars.run_queue_hint)) return select_thread(os, false, k);
  return false;
}

bool sleep_on_queue(Os& os, uint32_t q, const ThreadContinuation* k) {
  uint32_t t = current_thread(os);
  if (t) {
    set_state(os, t, thr::waiting);
    wr(os, t + thr::kQueue, q);
    insert_by_priority(os, q, t);
  }
  wr(os, os.vars.run_queue_hint, 1);
  return select_thread(os, false, k);
}

// Releases every mutex `t` holds and readies their waiters, with no selection in between.
static void release_mutexes(Os& os, uint32_t t) {
  uint32_t steps = 0;
  while (uint32_t mu = rd(os, t + thr::kMutexHead)) {
    if (list_walk_exceeded(os, ++steps, "held mutexes")) return;
    uint32_t next = rd(os, mu + mtx::kLinkNext);
    if (next) wr(os, next + mtx::kLinkPrev, 0); else wr(os, t + thr::kMutexTail, 0);
    wr(os, t + thr::kMutexHead, next);
    wr(os, mu + mtx::kCount, 0);
    wr(os, mu + mtx::kOwner, 0);
    wake_all(os, mu + mtx::kQueue);
  }
}

bool unlock_all_mutexes(Os& os, uint32_t t, const ThreadContinuation* k) {
  // Hold the scheduler while releasing: a wake that switched half-way would leave the rest
  // of the mutexes owned by a thread that no longer runs.
  enable_scheduler_count(os, +1);
  release_mutexes(os, t);
  enable_scheduler_count(os, -1);
  if (rd(os, os.vars.run_queue_hint)) return select_thread(os, false, k);
  return false;
}

int32_t effective_priority(Os& os, uint32_t t) {
  int32_t p = int32_t(rd(os, t + thr::kBasePriority));
  uint32_t steps = 0;
  for (uint32_t mu = rd(os, t + thr::kMutexHead); mu; mu = rd(os, mu + mtx::kLinkNext)) {
    if (list_walk_exceeded(os, ++steps, "held mutexes")) break;
    uint32_t w = rd(os, mu + mtx::kQueue);
    if (w && prio(os, w) < p) p = prio(os, w);
  }
  return p;
}

void update_priority(Os& os, uint32_t t) {
  uint32_t steps = 0;
  while (t) {
    if (list_walk_exceeded(os, ++steps, "mutex owners")) return;
    if (int32_t(rd(os, t + thr::kSuspend)) > 0) return;
    int32_t p = effective_priority(os, t);
    if (p == prio(os, t)) return;
    switch (state_of(os, t)) {
      case thr::waiting: {
        uint32_t q = rd(os, t + thr::kQueue);
        if (q) remove_from_queue(os, q, t, thr::kNext);
        wr(os, t + thr::kPriority, uint32_t(p));
        if (q) insert_by_priority(os, q, t);
        uint32_t mu = rd(os, t + thr::kMutex);
        t = mu ? rd(os, mu + mtx::kOwner) : 0;
        continue;
      }
      case thr::running:
        wr(os, t + thr::kPriority, uint32_t(p));
        wr(os, os.vars.run_queue_hint, 1);
        return;
      case thr::ready:
        unset_run(os, t);
        wr(os, t + thr::kPriority, uint32_t(p));
        enqueue_ready_thread(os, t);
        return;
      default:
        return;
    }
  }
}

// ---- exceptions -------------------------------------------------------------------------

bool native_exception_hook(Os& os, uint32_t pending) {
  Machine& m = os.m;
  if (pending & 0x20) {
    uint32_t c = rd(os, lowmem::kCurrentContext);
    wr(os, c + ctx::kGpr + 12, m.r.gpr[3]);
    wr(os, c + ctx::kGpr + 16, m.r.gpr[4]);
    wr(os, c + ctx::kGpr + 20, m.r.gpr[5]);
    wr(os, c + ctx::kCr, m.r.cr);
    wr(os, c + ctx::kLr, m.r.lr);
    wr(os, c + ctx::kCtr, m.r.ctr);
    wr(os, c + ctx::kXer, m.r.xer);
    wr(os, c + ctx::kSrr0, m.r.srr0);
    wr(os, c + ctx::kSrr1, m.r.srr1);
    m.r.msr |= 0x2030;
    uint32_t owner = rd(os, lowmem::kFpuOwner);
    wr(os, lowmem::kFpuOwner, c);
    if (c != owner) {
      if (owner) {
        m.r.gpr[5] = owner;
        m.nested_call(os.vars.save_fpu);
      }
      m.r.gpr[4] = c;
      m.nested_call(os.vars.load_fpu);
    }
    m.r.srr1 |= kMsrFP;
    m.r.msr = (m.r.msr & 0x783B0000u) | (m.r.srr1 & 0x87C0DFFFu) | kMsrFP;
    m.r.pc = m.r.srr0 & ~3u;
    ++os.sched.fpu_switches;
    if (zarn_trace_on(LogKind::os))
      zarn_log(LogKind::os, "FPU: owner %08X -> %08X (pc %08X)", owner, c, m.r.srr0);
    return true;
  }
  if (pending & 0x8) {
    m.r.msr = (m.r.msr & 0x783B0000u) | (m.r.srr1 & 0x87C0FFFFu);
    m.r.pc = m.r.srr0 & ~3u;
    return true;
  }
  return false;
}

}  // namespace zarn::os
