// CpuContext: the one guest machine of the process. PpcState comes first (the translated
// code's view); the rest is the runtime's: SPR file, locked cache, clock, hooks into the other
// subsystems, the native-call bridge, the subsystems' state pointers, statistics, run-loop
// bookkeeping. Natives work on it directly. Created once by the runtime main, in static
// storage, used only on the main thread: no field is locked. The one exception is
// `ticks_shared`, the copy of emulated time that other threads (the log clock) may read.
// Fields may be added; existing ones keep their names.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "runtime/cpu/bridge_state.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/modules.h"
#include "runtime/cpu/ppc_state.h"
#include "runtime/cpu/subsystems.h"

enum class StopReason : uint32_t {
  none = 0,
  block_limit = 1,
  time_limit = 2,
  pc_outside_code = 3,
  no_progress = 4,
  exception = 5,
  unhandled_io = 6,
  stop_requested = 7,
  halted = 8,
  // A stop requested because a module file the game loaded is not the one that was recompiled
  // (its code cannot match the translation); the run still ends with the error exit code.
  wrong_module = 9,
};
// "none", "block limit reached", ...; "?" for a value outside the table.
const char* zarn_stop_reason_name(uint32_t reason);
inline const char* zarn_stop_reason_name(StopReason reason) {
  return zarn_stop_reason_name(static_cast<uint32_t>(reason));
}

// Hooks into the rest of the runtime: plain function pointers, null when absent.
using MmioReadFn = bool (*)(void* user, uint32_t address, uint8_t width, uint64_t* value);
using MmioWriteFn = bool (*)(void* user, uint32_t address, uint8_t width, uint64_t value);
using HleDispatchFn = bool (*)(CpuContext* ctx, uint32_t pc);
using CpuHookFn = void (*)(CpuContext* ctx);
using NativeExceptionHookFn = bool (*)(CpuContext* ctx, uint32_t pending);
// The exception step after a block with pending exceptions: true continues, false stops
// (having set the stop reason).
using ExceptionStepFn = bool (*)(CpuContext* ctx);
// The busy-wait check before a main-executable block: true when it dealt with the block.
using BusyWaitCheckFn = bool (*)(CpuContext* ctx, uint32_t pc);
// The host's periodic profile line, given the time-stamp counter reading.
using ProfileLineFn = void (*)(CpuContext* ctx, uint64_t tsc);
// A host performance-counter source in place of the monotonic clock (tests script time).
using HostCounterFn = uint64_t (*)(void* user);

struct HwRegionStats {
  uint64_t reads;
  uint64_t writes;
  uint32_t first_pc;
  uint32_t first_lr;
  uint32_t first_address;
  uint8_t first_is_write;
};
inline constexpr int kHwRegionCount = 15;
inline constexpr int kHwRegionOther = 13;
inline constexpr int kHwRegionWgpipeOutside = 14;
// "CP", "PE", ..., "OTHER", "WGPIPE_OUTSIDE"; null outside 0-14.
const char* zarn_cpu_region_name(int region);

inline constexpr uint32_t kLockedCacheBase = 0xE0000000;
inline constexpr uint32_t kLockedCacheSize = 0x4000;
inline constexpr uint32_t kHistoryInline = 64;
inline constexpr uint64_t kNoDeadline = ~uint64_t{0};
inline constexpr uint32_t kBlockMemoSize = 1024;  // a power of two

// Delegated-instruction counters (the instruction fallback's statistics).
enum DelegatedIndex { kDelegatedTotal, kDelegatedMfspr, kDelegatedMtspr, kDelegatedDcbst,
                      kDelegatedDcbf, kDelegatedDcbi, kDelegatedIcbi, kDelegatedUnhandled };

struct CpuContext {
  PpcState state;  // must stay first: translated code casts CpuContext* to PpcState*

  uint32_t spr[1024];  // every SPR that PpcState does not hold, indexed by SPR number
  uint8_t locked_cache[kLockedCacheSize];

  // Clock (run_loop.h / clock.cc).
  uint32_t clock_mode;  // 0 real time, 1 guest cycles
  uint64_t cycles;      // executed budget units
  uint64_t ticks;       // emulated 40.5 MHz ticks, never decreasing
  uint64_t tb_offset;   // guest time base minus ticks
  uint64_t tb_last;     // tb value the runtime last stored
  uint64_t qpc_base;
  uint64_t ticks_at_qpc_base;
  uint64_t cycle_tick_base;
  // On the cycle clock: the cycle count below which the run loop's step only moves `ticks`
  // and the time base, with no timer or interrupt due (run_loop.cc). Zero: the whole step.
  // Whatever moves `ticks`, the time base, a deadline, a hook or the clock's bases zeroes it:
  // the setters below do (zarn_cpu_set_timer ...), other writers call zarn_cpu_clock_changed.
  uint64_t quiet_until;
  uint64_t idle_advances;
  uint64_t idle_ticks_skipped;
  uint32_t dec_value;
  uint64_t dec_ticks;

  uint64_t interrupts_delivered;
  NativeExceptionHookFn native_exception_hook;

  const zarn::exec::ModuleList* modules;
  const zarn::exec::ModuleRecord* last_module;

  MmioReadFn mmio_read;
  MmioWriteFn mmio_write;
  void* mmio_user;

  HleDispatchFn hle_dispatch;

  uint8_t stop_on_io;
  uint8_t stop_on_exception;
  uint8_t stop_on_fault;

  uint32_t unhandled_print_limit;
  uint64_t unhandled_count;
  uint32_t first_unhandled_addr;
  uint32_t first_unhandled_pc;
  uint8_t first_unhandled_is_write;
  // Of unhandled_count, the accesses outside RAM and outside every hardware-register and EFB
  // range (a stray pointer rather than a device the natives do not cover).
  uint64_t unhandled_outside_count;

  uint64_t delegated[8];

  HwRegionStats hw_stats[kHwRegionCount];
  HwRegionStats hw_stats_boot[kHwRegionCount];
  uint8_t hw_stats_boot_marked;

  // Written through their setters (zarn_cpu_set_timer, zarn_cpu_set_interrupt_hook, ...).
  CpuHookFn interrupt_hook;
  uint64_t interrupt_deadline;
  CpuHookFn timer_hook;
  uint64_t timer_deadline;

  // Busy-wait recognizer: the run loop calls busywait_check only while busywait_enabled is set
  // and the block belongs to the first module; busywait_state is the recognizer's own.
  // busywait_never (one bit per word of the cached mirror, or null) marks the PCs where the
  // recognizer found no loop and will answer false for ever: the run loop does not ask there.
  uint8_t busywait_enabled;
  BusyWaitCheckFn busywait_check;
  void* busywait_state;
  const uint8_t* busywait_never;

  const uint8_t* hle_candidates;  // one bit per word of the cached mirror, or null

  // Profiling (--profile); times are time-stamp counter units.
  uint8_t profile;
  uint64_t prof_code_time, prof_host_call_time, prof_mmio_time, prof_timer_time, prof_clock_time;
  uint64_t prof_chunk_calls, prof_host_call_hits, prof_mmio_calls, prof_timer_calls,
      prof_clock_calls;
  uint64_t mmio_time_in_code;
  uint32_t in_code;
  uint32_t* pc_histogram;  // one counter per 256 bytes of RAM
  uint64_t next_sample;
  uint64_t sample_period;
  double profile_period;
  uint64_t profile_from;
  uint64_t next_profile_line;
  ProfileLineFn profile_line;
  void* profile_snapshot;  // the host's previous-period snapshot

  uint64_t icbi_count;
  uint64_t blocks;
  uint64_t exception_counts[24];
  uint32_t exception_report_limit;
  uint32_t exceptions_reported;

  StopReason stop_reason;

  FILE* trace_file;
  uint64_t trace_limit;

  uint32_t* history;
  uint32_t history_mask;
  uint32_t history_count;
  uint32_t history_inline[kHistoryInline];

  uint32_t last_exception_bits;
  uint32_t last_exception_srr0;

  // The exception step of the run loop and the other system-instruction support; installed by
  // the exception support. Without an exception step a pending exception stops the run (5).
  ExceptionStepFn exception_step;

  // Emulated time published for other threads (log time stamps); written by the clock step.
  std::atomic<uint64_t> ticks_shared;

  // The native-call bridge (native_bridge.h).
  NativeBridge bridge;
  // Each native subsystem's state for this machine (subsystems.h).
  zarn::Subsystems subsystems;
  // Null: the clock reads the host's monotonic counter. Set by tests that script host time.
  HostCounterFn host_counter;
  void* host_counter_user;

  // The run loop's memo of plain blocks (run_loop.cc): PCs of generated modules where neither
  // a replacement nor the busy-wait check can apply, with the chunk and the module that
  // answered. The entries go when what they were tested for changes (zarn_cpu_forget_blocks);
  // an empty entry names a module no lookup answers from.
  struct BlockMemo {
    uint32_t pc;
    zarn::exec::ChunkFn chunk;
    const zarn::exec::ModuleRecord* module;
  };
  // What the memo's entries were made under: checked at each dispatch.
  struct BlockMemoKey {
    HleDispatchFn hle_dispatch;
    const uint8_t* hle_candidates;
    BusyWaitCheckFn busywait_check;
    const uint8_t* busywait_never;
    const zarn::exec::ModuleList* modules;
    FILE* trace_file;  // a trace keeps the memo empty: the loop traces only blocks it looks up
    uint32_t ram_size;
    uint8_t busywait_enabled;
    bool operator==(const BlockMemoKey&) const = default;
  };
  BlockMemoKey block_memo_key;
  bool block_memo_filled;  // an entry was made since the memo was last emptied
  BlockMemo block_memo[kBlockMemoSize];
};
static_assert(offsetof(CpuContext, state) == 0);

// For whoever moves `ticks`, the guest time base, the timer or interrupt deadline or hook, or
// the clock's bases while the run loop may be running: its next step is a whole one.
inline void zarn_cpu_clock_changed(CpuContext* ctx) { ctx->quiet_until = 0; }

// The writers of the timer and interrupt hooks and deadlines, the cycle clock's base and the
// guest time base, for code that may run inside the run loop (natives, hooks, instructions):
// each ends the quiet span, so that the next step sees what it wrote. (A field set before a
// dispatch needs none: dispatch starts with a whole step.)
inline void zarn_cpu_set_timer(CpuContext* ctx, CpuHookFn hook, uint64_t deadline) {
  ctx->timer_hook = hook;
  ctx->timer_deadline = deadline;
  zarn_cpu_clock_changed(ctx);
}
inline void zarn_cpu_set_timer_deadline(CpuContext* ctx, uint64_t deadline) {
  ctx->timer_deadline = deadline;
  zarn_cpu_clock_changed(ctx);
}
inline void zarn_cpu_set_interrupt_hook(CpuContext* ctx, CpuHookFn hook) {
  ctx->interrupt_hook = hook;
  zarn_cpu_clock_changed(ctx);
}
inline void zarn_cpu_set_interrupt_deadline(CpuContext* ctx, uint64_t deadline) {
  ctx->interrupt_deadline = deadline;
  zarn_cpu_clock_changed(ctx);
}
inline void zarn_cpu_set_cycle_tick_base(CpuContext* ctx, uint64_t base) {
  ctx->cycle_tick_base = base;
  zarn_cpu_clock_changed(ctx);
}
// mttbl/mttbu: the next clock step moves the offset so that the time base runs on from `tb`.
inline void zarn_cpu_set_time_base(CpuContext* ctx, uint64_t tb) {
  ctx->state.tb = tb;
  zarn_cpu_clock_changed(ctx);
}

// Builds the context: zeroes it, allocates zeroed RAM (at least 24 MiB; ram_size above that
// is taken as given), installs the default slow paths, keeps `modules`, sets up the PC
// history ring from ZARN_GUEST_HISTORY and the real-time clock. False when RAM cannot be had.
// The instruction, SPR and cache hooks and the exception step stay null here: the exception
// support installs them (zarn_cpu_install_exception_support) right after creation.
bool zarn_cpu_create(CpuContext* ctx, uint32_t ram_size, const zarn::exec::ModuleList* modules);
// Frees RAM, the profile histogram, a heap history ring; closes the trace file.
void zarn_cpu_destroy(CpuContext* ctx);

// The hardware-register handlers of the host; null handlers remove them.
void zarn_cpu_set_mmio_handler(CpuContext* ctx, MmioReadFn read, MmioWriteFn write, void* user);
// Region index 0-13 of a hardware or EFB address, -1 outside them (counted as 13).
int zarn_cpu_mmio_region(uint32_t address);
// Counts one access in its region's statistics.
void zarn_cpu_count_mmio(CpuContext* ctx, uint32_t address, bool is_write);
// Counts one access in an explicit region (0-14; anything above is ignored).
void zarn_cpu_count_region(CpuContext* ctx, int region, uint32_t address, bool is_write);
// The unhandled-access report: first access noted, a line while under the print limit,
// stop reason 6 under --stop-on-io.
void zarn_cpu_report_unhandled(CpuContext* ctx, uint32_t address, uint8_t width, bool is_write,
                               uint64_t value);

// Sets stop reason 7 ("stop requested") unless a reason is already set.
void zarn_cpu_request_stop(CpuContext* ctx);
// Sets `reason` unless a reason is already set.
void zarn_cpu_set_stop(CpuContext* ctx, StopReason reason);
