// The native-call bridge: how natives return to the guest (zarn_native_enter/return with the
// deferred reschedule), how natives run guest code (nested dispatch returning into one of 64
// return slots at 0xF0000000-0xF00000FC), the replacement table the host-call hook searches,
// and the hook-site entry of translated code. All state is process-wide and main-thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

inline constexpr uint32_t kReturnSlotBase = 0xF0000000;
inline constexpr uint32_t kReturnSlotCount = 64;
inline constexpr uint32_t kReturnSlotData = 64;
inline constexpr uint64_t kNestedCallBlockLimit = 200000000;

// A return slot's continuation; its data is a copy of the slot's 64 saved bytes.
using ReturnContinuation = void (*)(CpuContext* ctx, uint32_t tag, void* data);

// ---- Natives -------------------------------------------------------------------------------
void zarn_native_enter(CpuContext* ctx);
// r3 = result, pc = LR; the outermost return runs a pending reschedule.
void zarn_native_return(CpuContext* ctx, uint32_t result);

// ---- Guest calls from native code ----------------------------------------------------------
// Runs the guest function at target with min(count, 8) arguments in r3 up, in a nested
// dispatch. True when it returned (result gets its r3); the caller's registers and stop reason
// are restored. False when it did not return or no return slot was free: the stop reason then
// stays set for the outer loop, and result gets 0.
bool zarn_cpu_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count,
                         uint32_t* result);
// The same for callbacks of interrupt, alarm and device code: keeps the game's scheduler off
// until the outermost native returns. A target of 0 returns true at once.
bool zarn_native_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args,
                            uint32_t count);

// ---- Return slots --------------------------------------------------------------------------
// Takes the lowest free slot; returns its guest address. When none is free: prints
// "zarn hle: no return slot left (64 in use)", stops the run with an error (reason 3 unless
// one is set) and returns 0, which callers must never use as a return address.
uint32_t zarn_hle_alloc_return_slot(CpuContext* ctx, uint32_t tag, ReturnContinuation fn,
                                    const void* data, uint32_t length);
bool zarn_is_return_slot(uint32_t address);
uint32_t zarn_return_slots_in_use();

// Continuations the runtime uses; others may reuse them.
void zarn_cpu_call_guest_done(CpuContext* ctx, uint32_t tag, void* data);
void zarn_hle_call_guest_sync_done(CpuContext* ctx, uint32_t tag, void* data);
void zarn_native_restore_r3(CpuContext* ctx, uint32_t tag, void* data);

// Result record of a guest call: set by the continuation when the guest reaches its slot.
struct GuestCallResult {
  uint32_t done;
  uint32_t value;
};
// The synchronous guest call of the native registry registers its record here before it runs
// the loop and clears it (null) afterwards.
void zarn_hle_set_sync_result(GuestCallResult* record);

// ---- Replacement table and host calls ------------------------------------------------------
inline constexpr uint32_t kHleTableSize = 1024;
struct HleReplacement {
  uint32_t address;  // 0: empty entry
  NativeFn native;
  const char* name;
  uint64_t calls;
};
// Inserts or replaces the native for address (open addressing). False when the table is full
// or the address is 0.
bool zarn_hle_table_insert(uint32_t address, NativeFn native, const char* name);
HleReplacement* zarn_hle_table_find(uint32_t address);
uint32_t zarn_hle_table_count();
// Empties the table and frees every return slot and the bridge state; before any native runs.
void zarn_hle_bridge_reset();

// The host-call hook (both hle_dispatch and PpcState::host_call): return slots first, then the
// replacement table. True when a native or continuation ran and set pc. Reaching a slot that is
// not in use prints "zarn hle: return to %08X without a call in progress" and stops the run
// with an error (reason 3).
bool zarn_hle_host_call(CpuContext* ctx, uint32_t pc);
// What translated code calls at a hook site: the host_call hook's answer, false without one.
bool zarn_cpu_host_call(CpuContext* ctx, uint32_t pc);

// Stack fill before each replacement: with size N, word BBBBBBBB from r1 - N up to r1.
void zarn_hle_set_stack_fill(uint32_t size, uint8_t byte);  // size 0: off
void zarn_hle_fill_stack(CpuContext* ctx);

// ---- Links to the native OS ----------------------------------------------------------------
// The bridge reaches the scheduler through these; the native OS fills them in (all optional).
// Guest addresses are 0 while not located.
struct BridgeOsLinks {
  bool (*native_os_active)();
  void (*disable_scheduler_count)(CpuContext* ctx);
  void (*enable_scheduler_count)(CpuContext* ctx);
  void (*deferred_reschedule)(CpuContext* ctx, uint32_t result);
  uint32_t os_disable_scheduler;
  uint32_t os_enable_scheduler;
  uint32_t os_reschedule;
};
void zarn_bridge_set_os_links(const BridgeOsLinks& links);
const BridgeOsLinks& zarn_bridge_os_links();

// Native interrupt delivery raises this around a guest handler: no depth counting, no deferred
// reschedule meanwhile.
void zarn_bridge_interrupt_enter();
void zarn_bridge_interrupt_leave();

struct BridgeStats {
  uint32_t native_depth;
  uint32_t interrupt_depth;
  uint32_t nested_depth;  // nested dispatches in progress: thread switches wait while > 0
  bool reschedule_pending;
  uint64_t nested_calls;
  uint64_t nested_failures;
  uint64_t deferred_reschedules;
};
BridgeStats zarn_bridge_stats();
uint32_t zarn_cpu_nested_call_depth();
