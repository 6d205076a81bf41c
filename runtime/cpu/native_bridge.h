// The native-call bridge: how natives return to the guest (zarn_native_enter/return with the
// deferred reschedule), how natives run guest code (nested dispatch returning into one of 64
// return slots at 0xF0000000-0xF00000FC), the replacement table the host-call hook searches,
// and the hook-site entry of translated code. The state lives in the context (ctx->bridge,
// bridge_state.h); main thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

inline constexpr uint64_t kNestedCallBlockLimit = 200000000;

// ---- Natives -------------------------------------------------------------------------------
// The native convention: a native begins with zarn_native_enter and normally ends with
// zarn_native_return, which sets r3 = result and pc = LR and, when it is the outermost native,
// runs the reschedule that its guest callbacks (zarn_native_call_guest) deferred.
void zarn_native_enter(CpuContext* ctx);
void zarn_native_return(CpuContext* ctx, uint32_t result);
// Calls a native as the host call does: the native depth is what it was before, also when the
// native ended without zarn_native_return (it switched threads or declined).
bool zarn_native_run(CpuContext* ctx, NativeFn native, uint32_t address);

// ---- Registers kept across guest code ------------------------------------------------------
// The registers a native keeps while guest code runs under it: r0-r31, pc, lr, ctr, cr, xer,
// srr0, srr1, fpscr, msr, the floating-point and paired-single registers, the GQRs and the
// lwarx reservation. restore gives every one back (for a native that must not see the guest
// code's effect on any register; a reservation lost meanwhile stays lost). restore_call gives
// back what a called function keeps for its caller: the integer and branch registers and
// MSR.EE, with `whole_msr` also fpscr and the whole MSR; the rest stays as the guest left it.
class KeptRegisters {
 public:
  explicit KeptRegisters(const CpuContext* ctx);
  void restore(CpuContext* ctx) const;
  void restore_call(CpuContext* ctx, bool whole_msr) const;

 private:
  uint32_t gpr_[32], gqr_[8];
  double ps0_[32], ps1_[32];
  uint32_t pc_, lr_, ctr_, cr_, xer_, fpscr_, msr_, srr0_, srr1_, reservation_;
};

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
// Runs the guest function at `target` to its return within `budget` blocks, on a fresh stack
// frame 256 bytes below r1 (native code that needs a guest function's work done, such as REL
// linking). True when it returned (r3 gets its result). Every register, FPSCR and the whole MSR
// are the caller's again; the caller's stop reason is kept. A stop of the call's own (its return,
// its budget running out) ends with it; any other reason it stopped for is passed on. Both calls
// share one nested run.
bool zarn_hle_call_guest_sync(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count,
                              uint64_t budget, uint32_t* r3);

// ---- Return slots --------------------------------------------------------------------------
// Takes the lowest free slot; returns its guest address. When none is free: prints
// "zarn hle: no return slot left (64 in use)", requests a stop (reason 7 unless one is set)
// and returns `tag` (a slot it got is never the tag, which names another place): callers then
// leave the guest where it was, so that the run stops at the end of the block.
uint32_t zarn_hle_alloc_return_slot(CpuContext* ctx, uint32_t tag, ReturnContinuation fn,
                                    const void* data, uint32_t length);
bool zarn_is_return_slot(uint32_t address);
uint32_t zarn_return_slots_in_use(const CpuContext* ctx);

// Continuations the runtime uses; others may reuse them. zarn_cpu_call_guest_done's data is a
// pointer to the call's GuestCallResult.
void zarn_cpu_call_guest_done(CpuContext* ctx, uint32_t tag, void* data);
void zarn_native_restore_r3(CpuContext* ctx, uint32_t tag, void* data);

// ---- Replacement table and host calls ------------------------------------------------------
// Inserts or replaces the native for address (open addressing). False when the table is full
// or the address is 0.
bool zarn_hle_table_insert(CpuContext* ctx, uint32_t address, NativeFn native, const char* name);
HleReplacement* zarn_hle_table_find(CpuContext* ctx, uint32_t address);
uint32_t zarn_hle_table_count(const CpuContext* ctx);
// Empties the table and frees every return slot and the bridge state; before any native runs.
// The links to the native OS stay.
void zarn_hle_bridge_reset(CpuContext* ctx);

// The host call: return slots first, then the replacement table. True when a native or
// continuation ran and set pc. Reaching a slot that is not in use prints "zarn hle: return to
// %08X without a call in progress" and requests a stop (reason 7).
// zarn_hle_dispatch is the run loop's hle_dispatch, zarn_hle_host_call the PpcState::host_call
// of the hook sites. When the run loop's question was declined, the hook site of the same block
// is not asked again; every later call is, within one chunk too.
bool zarn_hle_dispatch(CpuContext* ctx, uint32_t pc);
bool zarn_hle_host_call(CpuContext* ctx, uint32_t pc);
// What translated code calls at a hook site: the host_call hook's answer, false without one.
bool zarn_cpu_host_call(CpuContext* ctx, uint32_t pc);

// Stack fill before each replacement: with size N, word BBBBBBBB from r1 - N up to r1.
void zarn_hle_set_stack_fill(CpuContext* ctx, uint32_t size, uint8_t byte);  // size 0: off
void zarn_hle_fill_stack(CpuContext* ctx);

// ---- Links to the native OS ----------------------------------------------------------------
void zarn_bridge_set_os_links(CpuContext* ctx, const BridgeOsLinks& links);

// Native interrupt delivery raises this around a guest handler: no depth counting, no deferred
// reschedule meanwhile.
void zarn_bridge_interrupt_enter(CpuContext* ctx);
void zarn_bridge_interrupt_leave(CpuContext* ctx);

struct BridgeStats {
  uint32_t native_depth;
  uint32_t interrupt_depth;
  uint32_t nested_depth;  // nested dispatches in progress: thread switches wait while > 0
  bool reschedule_pending;
  uint64_t nested_calls;
  uint64_t nested_failures;
  uint64_t deferred_reschedules;
};
BridgeStats zarn_bridge_stats(const CpuContext* ctx);
inline uint32_t zarn_cpu_nested_call_depth(const CpuContext* ctx) { return ctx->bridge.nested_depth; }
