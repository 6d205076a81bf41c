/*
 * Switches guest threads on the host by editing the game's own scheduler records in RAM and the
 * CPU registers. Wake, sleep and priority changes move threads between queues and set
 * run_queue_hint; select_thread then decides whether the current thread keeps running, saves it if
 * not, and goes to switch_to_thread or go_idle. A thread switched out inside a native call leaves
 * a continuation, which load_thread_context finishes when the thread is loaded again. The
 * exception hook hands over the floating-point registers only when a context first needs them.
 */
#include "runtime/os/scheduler.h"

#include <bit>
#include <cstdio>

#include "runtime/cpu/native_args.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/messages.h"
#include "runtime/os/natives.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os {

namespace {

using native::rd;
using native::wr;

// Signed, and a smaller number is more urgent: 0 comes first, 31 last.
int32_t prio(CpuContext* ctx, uint32_t t) { return int32_t(rd(ctx, t + thr::kPriority)); }

// The top bit of run_queue_bits stands for priority 0, so the count of leading zeros is the most
// urgent ready priority: 0x00008000 gives 16. With no bit set the result is 32, which is greater
// than the priority of any run queue.
uint32_t leading_priority(CpuContext* ctx) {
  Os& os = os_of(ctx);
  uint32_t bits = rd(ctx, os.vars.run_queue_bits);
  return bits ? uint32_t(std::countl_zero(bits)) : 32;
}

// Each queue takes 8 bytes with its head in the first word, so priority 16 lies at run_queue +
// 0x80. The mask keeps the address inside the 32 queues.
uint32_t run_queue_of(CpuContext* ctx, int32_t priority) {
  Os& os = os_of(ctx);
  return os.vars.run_queue + 8 * uint32_t(priority & 31);
}

// Calls the game's switch-thread callback (from, to) unless it is unset or a bare blr.
void call_switch_callback(CpuContext* ctx, uint32_t from, uint32_t to) {
  // The arguments overwrite r3 and r4, so the outgoing thread has to be saved before this is
  // called.
  Os& os = os_of(ctx);
  if (!os.vars.switch_callback) return;
  uint32_t fn = rd(ctx, os.vars.switch_callback);
  if (!fn || rd(ctx, fn) == ppc::kBlr) return;
  ctx->state.gpr[3] = from;
  ctx->state.gpr[4] = to;
  call_guest(ctx, fn);
  ++os.sched.callbacks;
}

// Saves `t` as a native call that returns to LR (non-volatile registers only).
void save_native_call(CpuContext* ctx, uint32_t t) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  for (int i = 13; i < 32; ++i) wr(ctx, t + gctx::kGpr + 4 * i, r.gpr[i]);
  for (int i = 1; i < 8; ++i) wr(ctx, t + gctx::kGqr + 4 * i, r.gqr[i]);
  wr(ctx, t + gctx::kCr, r.cr);
  wr(ctx, t + gctx::kLr, r.lr);
  // The thread resumes at the native's return address, as if the call had just returned.
  wr(ctx, t + gctx::kSrr0, r.lr);
  // EE is cleared in the saved MSR, so the thread comes back with interrupts off unless its
  // continuation turns them on.
  wr(ctx, t + gctx::kSrr1, r.msr & ~kMsrEe);
  wr(ctx, t + gctx::kCtr, r.ctr);
  wr(ctx, t + gctx::kXer, r.xer);
  wr(ctx, t + gctx::kGpr + 4, r.gpr[1]);
  wr(ctx, t + gctx::kGpr + 8, r.gpr[2]);
  // This is the slot of r3: without a continuation the interrupted call appears to return 1.
  wr(ctx, t + gctx::kGpr + 12, 1);
  ++os.sched.saves;
}

// Keeps at most one continuation per thread: an existing slot is overwritten, otherwise the first
// with thread 0 is taken. A null `k` drops an old one, which would otherwise be applied at the
// next load.
void store_continuation(CpuContext* ctx, uint32_t t, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  if (!k) {
    free_continuation(ctx, t);
    return;
  }
  ThreadContinuation* slot = find_continuation(ctx, t);
  for (uint32_t i = 0; !slot && i < Os::kContinuations; ++i)
    if (os.continuations[i].thread == 0) slot = &os.continuations[i];
  if (!slot) {
    // One slot per thread cannot run out unless the game has more live threads than slots.
    // The thread was saved as a call that returns 1 with interrupts off, so it resumes there
    // without the call's work done; the log says which call that was.
    std::fprintf(stderr, "zarn native OS: no room left for thread continuations (%u)\n",
                 Os::kContinuations);
    zarn_log(LogKind::os, "thread %08X will resume at %08X with r3 = 1 and interrupts off, its call unfinished",
             t, ctx->state.lr);
    return;
  }
  *slot = *k;
  // Must follow the copy, which overwrites the thread field with that of `k`; deferred_reschedule,
  // for one, leaves it 0, the mark of a free slot.
  slot->thread = t;
}

// Expects `t` to be saved already, since the callback and the idle state overwrite its registers.
// The callback gets 0 as the next thread and still sees `t` as current.
void go_idle(CpuContext* ctx, uint32_t t) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  call_switch_callback(ctx, t, 0);
  wr(ctx, lowmem::kCurrentThread, 0);
  uint32_t idle = os.vars.idle_context;
  set_current_context(ctx, idle);
  if (rd(ctx, lowmem::kFpuOwner) != idle) r.msr &= ~kMsrFp;
  // Idle runs with interrupts enabled, because no thread is left that could make another one
  // ready.
  r.msr |= kMsrEe | kMsrRi;
  r.pc = kNativeIdle;
  ++os.sched.idle_entries;
  clear_busy_wait_watch(ctx);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "idle (no thread ready)");
}

}  // namespace

uint32_t current_thread(const CpuContext* ctx) { return GuestRam(ctx).read32(lowmem::kCurrentThread); }

namespace {

// Returns the count before the change: from 0, disabling returns 0 and stores 1, and enabling then
// returns 1 and stores 0. Without a located variable nothing is written and the result is 0.
int32_t add_to_reschedule_count(CpuContext* ctx, int32_t delta) {
  const uint32_t at = os_of(ctx).vars.reschedule;
  if (!at) return 0;
  const int32_t old = int32_t(rd(ctx, at));
  wr(ctx, at, uint32_t(old + delta));
  return old;
}

}  // namespace

int32_t reschedule_count(const CpuContext* ctx) {
  const uint32_t at = os_of(ctx).vars.reschedule;
  return at ? int32_t(rd(ctx, at)) : 0;
}
int32_t disable_scheduler_count(CpuContext* ctx) { return add_to_reschedule_count(ctx, +1); }
int32_t enable_scheduler_count(CpuContext* ctx) { return add_to_reschedule_count(ctx, -1); }

ThreadContinuation* find_continuation(CpuContext* ctx, uint32_t thread) {
  Os& os = os_of(ctx);
  // Thread 0 marks a free slot, so looking it up would otherwise return an empty slot as a match.
  if (!thread) return nullptr;
  for (auto& c : os.continuations)
    if (c.thread == thread) return &c;
  return nullptr;
}

void free_continuation(CpuContext* ctx, uint32_t thread) {
  if (ThreadContinuation* c = find_continuation(ctx, thread)) *c = ThreadContinuation{};
}

void clear_context(CpuContext* ctx, uint32_t c) {
  GuestRam(ctx).write16(c + gctx::kMode, 0);
  GuestRam(ctx).write16(c + gctx::kState, 0);
  // Giving up FPU ownership keeps the next FPU switch from saving registers into a context that
  // has been cleared.
  if (rd(ctx, lowmem::kFpuOwner) == c) wr(ctx, lowmem::kFpuOwner, 0);
}

// Makes `c` current and arranges lazy FPU switching. Only the FPU's owner keeps FP set in its
// saved MSR; for another context the bit is cleared, so its first floating-point instruction
// raises the exception that native_exception_hook handles. The physical copy drops the top two
// address bits: 0x80100000 becomes 0x00100000.
void set_current_context(CpuContext* ctx, uint32_t c) {
  wr(ctx, lowmem::kCurrentContext, c);
  wr(ctx, lowmem::kCurrentContextPhys, c & 0x3FFFFFFFu);
  uint32_t srr1 = rd(ctx, c + gctx::kSrr1);
  if (rd(ctx, lowmem::kFpuOwner) == c) {
    wr(ctx, c + gctx::kSrr1, srr1 | kMsrFp);
  } else {
    wr(ctx, c + gctx::kSrr1, srr1 & ~kMsrFp);
    ctx->state.msr &= ~kMsrFp;
  }
  ctx->state.msr |= kMsrRi;
}

// False means that the caller carries on as the same thread. After a switch the registers and pc
// belong to the chosen thread or to idle, so the caller must not write its own result into them;
// `k` holds that result or the call to repeat.
bool select_thread(CpuContext* ctx, bool yield, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  if (reschedule_count(ctx) >= 1) return false;
  uint32_t t = current_thread(ctx);
  // Refuses when the current context is not the current thread's own, as in idle, where the thread
  // word is 0 and the context word is not.
  if (rd(ctx, lowmem::kCurrentContext) != t) return false;
  if (zarn_cpu_nested_call_depth(ctx) > 0) {
    ++os.sched.refused;
    zarn_log(LogKind::os, "thread switch refused during a nested call (thread %08X, pc %08X, lr %08X)",
             t, r.pc, r.lr);
    return false;
  }
  if (t) {
    if (thread_state(ctx, t) == thr::running) {
      // Without `yield` a thread gives way only to a more urgent one: at priority 16 it stays if
      // the best ready is 16 and leaves if it is 15. With `yield` it joins the tail of its own
      // queue, so equals go first, and it is picked again if there are none.
      if (!yield && uint32_t(prio(ctx, t)) <= leading_priority(ctx)) return false;
      set_thread_state(ctx, t, thr::ready);
      enqueue_ready_thread(ctx, t);
    }
    // A context marked kStateExc already holds registers saved by an exception; saving a native
    // call over it would lose the point of interruption.
    if (!(GuestRam(ctx).read16(t + gctx::kState) & gctx::kStateExc)) {
      save_native_call(ctx, t);
      uint16_t st = thread_state(ctx, t);
      // A retired thread never runs again: a continuation would only hold a slot.
      store_continuation(ctx, t, st == thr::moribund || st == thr::none ? nullptr : k);
    }
  }
  if (rd(ctx, os.vars.run_queue_bits) != 0) {
    switch_to_thread(ctx);
    return true;
  }
  go_idle(ctx, t);
  return true;
}

// Takes the head of the most urgent non-empty queue and makes it the running thread. The hint is
// cleared first because this is the selection it asked for.
void switch_to_thread(CpuContext* ctx) {
  Os& os = os_of(ctx);
  wr(ctx, os.vars.run_queue_hint, 0);
  uint32_t p = leading_priority(ctx);
  if (p == 32) return;
  uint32_t q = run_queue_of(ctx, int32_t(p));
  uint32_t d = rd(ctx, q);
  if (!d) {  // bit set for an empty queue: the game's records disagree; repair the bit
    wr(ctx, os.vars.run_queue_bits, rd(ctx, os.vars.run_queue_bits) & ~(0x80000000u >> p));
    zarn_log(LogKind::os, "run queue %u marked ready but empty", p);
    // Each repair clears one of 32 bits, so the recursion ends.
    if (rd(ctx, os.vars.run_queue_bits)) switch_to_thread(ctx);
    return;
  }
  remove_from_queue(ctx, q, d, thr::kNext);
  if (!rd(ctx, q)) wr(ctx, os.vars.run_queue_bits, rd(ctx, os.vars.run_queue_bits) & ~(0x80000000u >> p));
  // A running thread is on no queue; unset_run relies on the 0 to leave it alone.
  wr(ctx, d + thr::kQueue, 0);
  set_thread_state(ctx, d, thr::running);
  uint32_t h = current_thread(ctx);
  call_switch_callback(ctx, h, d);
  wr(ctx, lowmem::kCurrentThread, d);
  set_current_context(ctx, d);
  // A thread that yields and is picked again does not count as a switch.
  if (d != h) ++os.sched.switches;
  clear_busy_wait_watch(ctx);
  if (zarn_trace_on(LogKind::os)) zarn_log(LogKind::os, "thread %08X -> %08X (priority %u)", h, d, p);
  // Comes last: it replaces the registers the callback used, and a retried message call may itself
  // select another thread.
  load_thread_context(ctx, d);
}

// Restores a context and then sets MSR and pc as an rfi would. A continuation, if there is one, is
// applied on top of the restored registers.
void load_thread_context(CpuContext* ctx, uint32_t x) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  uint32_t a = os.vars.os_disable_interrupts;
  uint32_t srr0 = rd(ctx, x + gctx::kSrr0);
  // A thread stopped 4 or 8 bytes into the game's interrupt-disabling routine restarts it from the
  // beginning instead of continuing halfway through its steps.
  if (a && srr0 > a && srr0 < a + 12) {
    srr0 = a;
    wr(ctx, x + gctx::kSrr0, a);
  }
  for (int i = 0; i < 3; ++i) r.gpr[i] = rd(ctx, x + gctx::kGpr + 4 * i);
  uint16_t state = GuestRam(ctx).read16(x + gctx::kState);
  // A context saved as a call holds only r13 and up besides r0-r4, as volatile registers do not
  // survive a call. One saved by an exception needs r5-r12 as well, and its mark is used up here.
  int first = 13;
  if (state & gctx::kStateExc) {
    GuestRam(ctx).write16(x + gctx::kState, uint16_t(state & ~gctx::kStateExc));
    first = 5;
  }
  for (int i = first; i < 32; ++i) r.gpr[i] = rd(ctx, x + gctx::kGpr + 4 * i);
  for (int i = 1; i < 8; ++i) r.gqr[i] = rd(ctx, x + gctx::kGqr + 4 * i);
  r.cr = rd(ctx, x + gctx::kCr);
  r.lr = rd(ctx, x + gctx::kLr);
  r.ctr = rd(ctx, x + gctx::kCtr);
  r.xer = rd(ctx, x + gctx::kXer);
  r.gpr[4] = rd(ctx, x + gctx::kGpr + 16);
  r.gpr[3] = rd(ctx, x + gctx::kGpr + 12);
  r.msr &= ~(kMsrEe | kMsrRi);
  r.srr0 = srr0;
  r.srr1 = rd(ctx, x + gctx::kSrr1);
  r.msr = (r.msr & kMsrRfiKept) | (r.srr1 & kMsrSrr1Bits);
  r.pc = srr0 & ~3u;
  ++os.sched.loads;

  ThreadContinuation* slot = find_continuation(ctx, x);
  if (!slot) return;
  // The slot is copied and freed before it is acted on, because a retried send or receive may
  // block again and store a new continuation for this same thread.
  ThreadContinuation k = *slot;
  *slot = ThreadContinuation{};
  switch (k.kind) {
    case ThreadContinuation::return_value:
      r.gpr[3] = k.value;
      set_interrupts_enabled(ctx, k.interrupts_enabled);
      r.pc = r.lr;
      break;
    // Being woken does not prove that a message is still there, so the receive runs again with its
    // original arguments and interrupt state.
    case ThreadContinuation::retry_receive:
      receive_message(ctx, k.queue, k.message, k.flags, k.interrupts_enabled);
      break;
    case ThreadContinuation::retry_send:
      send_message(ctx, k.queue, k.message, k.flags, k.interrupts_enabled);
      break;
    default:
      break;
  }
}

// Copies the addresses of the three scheduler functions as they are now, so os.functions must be
// filled in before this runs.
void link_bridge_to_scheduler(CpuContext* ctx) {
  const Os& os = os_of(ctx);
  BridgeOsLinks links{};
  links.native_os_active = [](CpuContext* c) { return os_of(c).native_active; };
  links.disable_scheduler_count = [](CpuContext* c) { disable_scheduler_count(c); };
  links.enable_scheduler_count = [](CpuContext* c) { enable_scheduler_count(c); };
  links.deferred_reschedule = deferred_reschedule;
  links.os_disable_scheduler = os.functions[kOSDisableScheduler];
  links.os_enable_scheduler = os.functions[kOSEnableScheduler];
  links.os_reschedule = os.functions[kOSReschedule];
  zarn_bridge_set_os_links(ctx, links);
}

// If the thread is switched out here, the continuation makes the native return `result` with the
// present interrupt state once the thread runs again. A zero hint means that nothing has asked for
// a selection.
void deferred_reschedule(CpuContext* ctx, uint32_t result) {
  if (rd(ctx, os_of(ctx).vars.run_queue_hint) == 0) return;
  const ThreadContinuation k{0, ThreadContinuation::return_value, result, (ctx->state.msr & kMsrEe) != 0};
  select_thread(ctx, false, &k);
}

// Either another thread takes over or the interrupted context `c` is loaded; a refused selection
// falls through to the load.
void reschedule_after_interrupt(CpuContext* ctx, uint32_t c) {
  Os& os = os_of(ctx);
  if (rd(ctx, os.vars.run_queue_hint) != 0 && select_thread(ctx, false, nullptr)) return;
  load_thread_context(ctx, c);
}

// ---- queue primitives -------------------------------------------------------------------

void enqueue_ready_thread(CpuContext* ctx, uint32_t t) {
  // Appending keeps threads of equal priority in order of arrival. The queue address, the
  // priority's bit and the queue itself must change together, or unset_run and switch_to_thread
  // would disagree about who is ready.
  Os& os = os_of(ctx);
  int32_t p = prio(ctx, t) & 31;
  uint32_t q = run_queue_of(ctx, p);
  append_to_queue(ctx, q, t, thr::kNext);
  wr(ctx, t + thr::kQueue, q);
  wr(ctx, os.vars.run_queue_bits, rd(ctx, os.vars.run_queue_bits) | (0x80000000u >> p));
  wr(ctx, os.vars.run_queue_hint, 1);
}

void unset_run(CpuContext* ctx, uint32_t t) {
  Os& os = os_of(ctx);
  uint32_t q = rd(ctx, t + thr::kQueue);
  if (!q) return;
  remove_from_queue(ctx, q, t, thr::kNext);
  // The thread may be on a wait queue, which has no bit. Only an address in the 256 bytes of run
  // queues is turned back into a priority: offset 0x80 is 16.
  if (!rd(ctx, q) && q >= os.vars.run_queue && q < os.vars.run_queue + 256) {
    uint32_t p = (q - os.vars.run_queue) / 8;
    wr(ctx, os.vars.run_queue_bits, rd(ctx, os.vars.run_queue_bits) & ~(0x80000000u >> p));
  }
  wr(ctx, t + thr::kQueue, 0);
}

void remove_from_queue(CpuContext* ctx, uint32_t q, uint32_t r, uint32_t link) {
  list_remove(ctx, q, r, {link, link + 4});
}

void append_to_queue(CpuContext* ctx, uint32_t q, uint32_t r, uint32_t link) {
  list_append(ctx, q, r, {link, link + 4});
}

// The strict comparison keeps equals in order of arrival: with waiters 10, 16 and 20, a new 16
// goes before the 20. The head is therefore the most urgent waiter, as effective_priority expects.
void insert_by_priority(CpuContext* ctx, uint32_t q, uint32_t t) {
  const int32_t p = prio(ctx, t);
  list_insert_sorted(ctx, q, t, kQueueLinks, "wait queue", [&](uint32_t n) { return prio(ctx, n) > p; });
}

// Makes every waiter of `q` ready without selecting; false when the list does not end.
static bool wake_all(CpuContext* ctx, uint32_t q) {
  uint32_t steps = 0;
  while (uint32_t t = rd(ctx, q)) {
    if (list_walk_exceeded(ctx, ++steps, "wait queue")) return false;
    remove_from_queue(ctx, q, t, thr::kNext);
    wr(ctx, t + thr::kQueue, 0);
    set_thread_state(ctx, t, thr::ready);
    // A suspended thread is marked ready but stays off the run queues, so it cannot be selected
    // yet.
    if (int32_t(rd(ctx, t + thr::kSuspend)) <= 0) enqueue_ready_thread(ctx, t);
  }
  return true;
}

// Tests the hint rather than whether a thread was woken, so a selection requested earlier is
// served here too.
bool wake_queue(CpuContext* ctx, uint32_t q, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  wake_all(ctx, q);
  if (rd(ctx, os.vars.run_queue_hint)) return select_thread(ctx, false, k);
  return false;
}

bool sleep_on_queue(CpuContext* ctx, uint32_t q, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  uint32_t t = current_thread(ctx);
  if (t) {
    // The state must change before select_thread, which would put a thread still marked running
    // back on a run queue.
    set_thread_state(ctx, t, thr::waiting);
    wr(ctx, t + thr::kQueue, q);
    insert_by_priority(ctx, q, t);
  }
  wr(ctx, os.vars.run_queue_hint, 1);
  return select_thread(ctx, false, k);
}

// Releases every mutex `t` holds and readies their waiters, with no selection in between.
static void release_mutexes(CpuContext* ctx, uint32_t t) {
  uint32_t steps = 0;
  while (rd(ctx, t + thr::kMutexHead)) {
    if (list_walk_exceeded(ctx, ++steps, "held mutexes")) return;
    const uint32_t mu = list_pop_front(ctx, t + thr::kMutexHead, kHeldMutexLinks);
    wr(ctx, mu + mtx::kCount, 0);
    wr(ctx, mu + mtx::kOwner, 0);
    wake_all(ctx, mu + mtx::kQueue);
  }
}

bool unlock_all_mutexes(CpuContext* ctx, uint32_t t, const ThreadContinuation* k) {
  Os& os = os_of(ctx);
  // Hold the scheduler while releasing: a wake that switched half-way would leave the rest
  // of the mutexes owned by a thread that no longer runs.
  disable_scheduler_count(ctx);
  release_mutexes(ctx, t);
  // The count has to be back down before the selection below, because select_thread refuses while
  // it is 1 or more.
  enable_scheduler_count(ctx);
  if (rd(ctx, os.vars.run_queue_hint)) return select_thread(ctx, false, k);
  return false;
}

// The base priority, raised to that of the most urgent waiter on a held mutex: base 16 with queue
// heads 12 and 20 gives 12. Only heads are read, since wait queues are sorted.
int32_t effective_priority(CpuContext* ctx, uint32_t t) {
  int32_t p = int32_t(rd(ctx, t + thr::kBasePriority));
  uint32_t steps = 0;
  for (uint32_t mu = rd(ctx, t + thr::kMutexHead); mu; mu = rd(ctx, mu + mtx::kLinkNext)) {
    if (list_walk_exceeded(ctx, ++steps, "held mutexes")) break;
    uint32_t w = rd(ctx, mu + mtx::kQueue);
    if (w && prio(ctx, w) < p) p = prio(ctx, w);
  }
  return p;
}

// Passes a changed priority along a chain of mutex owners. If `t` rises from 20 to 8 while waiting
// for a mutex, its owner is recomputed next and may rise to 8 too. The walk ends at an unchanged,
// suspended, ready or running thread.
void update_priority(CpuContext* ctx, uint32_t t) {
  Os& os = os_of(ctx);
  uint32_t steps = 0;
  while (t) {
    if (list_walk_exceeded(ctx, ++steps, "mutex owners")) return;
    if (int32_t(rd(ctx, t + thr::kSuspend)) > 0) return;
    int32_t p = effective_priority(ctx, t);
    if (p == prio(ctx, t)) return;
    switch (thread_state(ctx, t)) {
      case thr::waiting: {
        uint32_t q = rd(ctx, t + thr::kQueue);
        // The thread leaves the queue before its priority changes and is inserted again after,
        // which keeps the queue sorted.
        if (q) remove_from_queue(ctx, q, t, thr::kNext);
        wr(ctx, t + thr::kPriority, uint32_t(p));
        if (q) insert_by_priority(ctx, q, t);
        uint32_t mu = rd(ctx, t + thr::kMutex);
        t = mu ? rd(ctx, mu + mtx::kOwner) : 0;
        continue;
      }
      case thr::running:
        wr(ctx, t + thr::kPriority, uint32_t(p));
        // Only requests a selection; the running thread goes on until a caller selects.
        wr(ctx, os.vars.run_queue_hint, 1);
        return;
      case thr::ready:
        // Each priority has its own run queue, so a ready thread has to move to another one.
        unset_run(ctx, t);
        wr(ctx, t + thr::kPriority, uint32_t(p));
        enqueue_ready_thread(ctx, t);
        return;
      default:
        return;
    }
  }
}

// ---- exceptions -------------------------------------------------------------------------

namespace {

// The registers the console's FP-unavailable handler saves into the current context on entry
// and loads back from it on return: r3-r5, CR, LR, CTR, XER, SRR0 and SRR1. The save/load
// helpers it calls touch only the floating-point part of a context, so the values loaded back
// are the ones saved; they are kept here as well, so that a current context outside RAM
// cannot turn them into zeros.
struct HandlerRegisters {
  uint32_t gpr[3], cr, lr, ctr, xer, srr0, srr1;

  HandlerRegisters(CpuContext* ctx, uint32_t c) {
    const PpcState& r = ctx->state;
    for (int i = 0; i < 3; ++i) gpr[i] = r.gpr[3 + i];
    cr = r.cr, lr = r.lr, ctr = r.ctr, xer = r.xer, srr0 = r.srr0, srr1 = r.srr1;
    for (int i = 0; i < 3; ++i) wr(ctx, c + gctx::kGpr + 4 * (3 + i), gpr[i]);
    wr(ctx, c + gctx::kCr, cr);
    wr(ctx, c + gctx::kLr, lr);
    wr(ctx, c + gctx::kCtr, ctr);
    wr(ctx, c + gctx::kXer, xer);
    wr(ctx, c + gctx::kSrr0, srr0);
    wr(ctx, c + gctx::kSrr1, srr1);
  }
  void load(CpuContext* ctx) const {
    PpcState& r = ctx->state;
    for (int i = 0; i < 3; ++i) r.gpr[3 + i] = gpr[i];
    r.cr = cr, r.lr = lr, r.ctr = ctr, r.xer = xer, r.srr0 = srr0, r.srr1 = srr1;
  }
};

}  // namespace

// Handles one exception per call, FPU-unavailable before system call, and returns false for
// anything else. For the FPU, the previous owner's registers are saved if there is one, then those
// of the current context are loaded; if it already owns the FPU, neither helper runs.
bool native_exception_hook(CpuContext* ctx, uint32_t pending) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  if (pending & 0x20) {
    uint32_t c = rd(ctx, lowmem::kCurrentContext);
    const HandlerRegisters saved(ctx, c);
    r.msr |= 0x2030;
    uint32_t owner = rd(ctx, lowmem::kFpuOwner);
    wr(ctx, lowmem::kFpuOwner, c);
    if (c != owner) {
      if (owner) {
        r.gpr[5] = owner;
        call_guest(ctx, os.vars.save_fpu);
      }
      r.gpr[4] = c;
      call_guest(ctx, os.vars.load_fpu);
    }
    // The helpers took their arguments in r4 and r5 and left a result in r3: the instruction
    // runs again with the thread's own.
    saved.load(ctx);
    // With FP set in the restored MSR, the instruction at SRR0 can run again without raising the
    // same exception.
    r.srr1 |= kMsrFp;
    r.msr = (r.msr & kMsrRfiKept) | (r.srr1 & kMsrSrr1Bits) | kMsrFp;
    r.pc = r.srr0 & ~3u;
    ++os.sched.fpu_switches;
    if (zarn_trace_on(LogKind::os))
      zarn_log(LogKind::os, "FPU: owner %08X -> %08X (pc %08X)", owner, c, r.srr0);
    return true;
  }
  // A system call does no work of its own here: execution just continues at SRR0 with the MSR from
  // SRR1.
  if (pending & 0x8) {
    r.msr = (r.msr & kMsrRfiKept) | (r.srr1 & kMsrSrr1Bits);
    r.pc = r.srr0 & ~3u;
    ++os.sched.system_calls;
    return true;
  }
  return false;
}

}  // namespace zarn::os
