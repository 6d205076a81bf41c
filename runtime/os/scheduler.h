// The scheduler core over the game's own thread records: selection, switch, context load,
// continuations of blocked natives, queue primitives, the lazy FPU switch. Guest threads are
// records, never host threads; everything runs on the game thread. No switch happens during a
// nested guest call or while the game's Reschedule counter is positive.
#pragma once
#include <cstdint>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/os/guest_list.h"
#include "runtime/os/os.h"

namespace zarn::os {

namespace thr {  // GuestThread offsets (the record starts with its GuestContext)
inline constexpr uint32_t kState = 712, kAttr = 714, kSuspend = 716, kPriority = 720,
                          kBasePriority = 724, kExitValue = 728, kQueue = 732, kNext = 736,
                          kPrev = 740, kJoinQueue = 744, kMutex = 752, kMutexHead = 756,
                          kMutexTail = 760, kActiveNext = 764, kActivePrev = 768,
                          kStackBase = 772, kStackEnd = 776, kError = 780, kSpecific = 784;
inline constexpr uint32_t kSize = 792;
enum State : uint16_t { none = 0, ready = 1, running = 2, waiting = 4, moribund = 8 };
}  // namespace thr

// A thread record's state halfword (thr::State).
inline uint16_t thread_state(const CpuContext* ctx, uint32_t thread) {
  return GuestRam(ctx).read16(thread + thr::kState);
}
inline void set_thread_state(CpuContext* ctx, uint32_t thread, uint16_t state) {
  GuestRam(ctx).write16(thread + thr::kState, state);
}

namespace mtx {  // mutex record
inline constexpr uint32_t kQueue = 0, kOwner = 8, kCount = 12, kLinkNext = 16, kLinkPrev = 20;
}
// The link words of a mutex in its owner's held list ({head, tail} at thr::kMutexHead).
inline constexpr ListLinks kHeldMutexLinks{mtx::kLinkNext, mtx::kLinkPrev};
static_assert(thr::kMutexTail == thr::kMutexHead + 4);
// The link words of a thread in the active-thread list ({head, tail} at lowmem::kActiveHead).
inline constexpr ListLinks kActiveLinks{thr::kActiveNext, thr::kActivePrev};
static_assert(lowmem::kActiveTail == lowmem::kActiveHead + 4);

inline constexpr uint32_t kNativeIdle = 0xF0000900;
// The link words of a thread in its run or wait queue.
inline constexpr ListLinks kQueueLinks{thr::kNext, thr::kPrev};

bool select_thread(CpuContext* ctx, bool yield, const ThreadContinuation* k);
void switch_to_thread(CpuContext* ctx);
void load_thread_context(CpuContext* ctx, uint32_t context);
void clear_context(CpuContext* ctx, uint32_t context);
void set_current_context(CpuContext* ctx, uint32_t context);
void reschedule_after_interrupt(CpuContext* ctx, uint32_t interrupted);
// The game's Reschedule counter (no switch while it is 1 or more; 0 when it was not located),
// and its raise and lower by 1, which return the old value.
int32_t reschedule_count(const CpuContext* ctx);
int32_t disable_scheduler_count(CpuContext* ctx);
int32_t enable_scheduler_count(CpuContext* ctx);
uint32_t current_thread(const CpuContext* ctx);

void enqueue_ready_thread(CpuContext* ctx, uint32_t thread);
void unset_run(CpuContext* ctx, uint32_t thread);
// A queue's link words are at `link` (next) and `link` + 4 (prev) of each record.
void remove_from_queue(CpuContext* ctx, uint32_t queue, uint32_t record, uint32_t link);
void append_to_queue(CpuContext* ctx, uint32_t queue, uint32_t record, uint32_t link);
// Before the first waiter of numerically greater priority: equal priorities keep arrival order.
void insert_by_priority(CpuContext* ctx, uint32_t queue, uint32_t thread);
bool wake_queue(CpuContext* ctx, uint32_t queue, const ThreadContinuation* k);
bool sleep_on_queue(CpuContext* ctx, uint32_t queue, const ThreadContinuation* k);
bool unlock_all_mutexes(CpuContext* ctx, uint32_t thread, const ThreadContinuation* k);
int32_t effective_priority(CpuContext* ctx, uint32_t thread);
void update_priority(CpuContext* ctx, uint32_t thread);

// Continuation slots: one per thread; 0 when none is held.
ThreadContinuation* find_continuation(CpuContext* ctx, uint32_t thread);
void free_continuation(CpuContext* ctx, uint32_t thread);

// Gives the native-call bridge its way to the scheduler for deferred reschedules: the native
// scheduler while it is in charge, the game's own OSDisableScheduler, OSEnableScheduler and
// __OSReschedule (from the OS function table) before. The interrupt set-up and the native OS's
// activation call it.
void link_bridge_to_scheduler(CpuContext* ctx);
// The reschedule a native's guest callbacks deferred, run by the outermost zarn_native_return:
// when RunQueueHint is set, a selection without yield whose continuation returns `result` to
// the native's caller with MSR.EE as it is now.
void deferred_reschedule(CpuContext* ctx, uint32_t result);

// Exception hook: floating-point unavailable (0x20) and system call (0x8); true when handled.
bool native_exception_hook(CpuContext* ctx, uint32_t pending);

}  // namespace zarn::os
