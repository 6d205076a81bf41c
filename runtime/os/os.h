// The native OS of one guest machine: the timer and interrupt tables, the game's OS functions
// and scheduler variables found at start-up, thread continuations, alarm and idle state.
// Apart from the two tables and the continuations, every thread, queue and alarm lives in the
// game's own records in guest RAM, and every register, the clock and the stop reason are the
// CpuContext's. The object belongs to whoever built the machine and is reached through
// ctx->subsystems.os (os_of). Game thread only, no locks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/os/busy_wait.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/native_timers.h"

namespace zarn::os {

// Indices of the game's OS functions that the interrupt delivery may call.
enum OsFunction : uint32_t {
  kOSDisableScheduler = 0, kOSEnableScheduler, kOSReschedule, kOSLoadContext, kOSClearContext,
  kOSSetCurrentContext, kOSMaskInterrupts, kOSUnmaskInterrupts, kOsFunctionCount,
};

// The game's scheduler variables and the OS functions the natives call back into.
struct SchedulerVars {
  uint32_t r13 = 0;
  uint32_t run_queue = 0;         // 32 x {head, tail}
  uint32_t run_queue_bits = 0;
  uint32_t run_queue_hint = 0;
  uint32_t reschedule = 0;        // s32 scheduler-disable counter
  uint32_t idle_context = 0;
  uint32_t switch_callback = 0;   // variable holding the switch-thread callback
  uint32_t os_disable_interrupts = 0, os_exit_thread = 0, save_fpu = 0, load_fpu = 0;
  uint32_t send_message = 0, receive_message = 0;
  uint32_t fpscr_enable = 0;      // FPSCR enable-bits word
  uint32_t fp_error_slot = 0;     // floating-point error handler slot
};

struct ThreadContinuation {
  enum Kind : uint32_t { none = 0, return_value = 1, retry_receive = 2, retry_send = 3 };
  uint32_t thread = 0;
  uint32_t kind = none;
  uint32_t value = 0;
  bool interrupts_enabled = false;
  uint32_t queue = 0, message = 0, flags = 0;
};

struct InterruptStats {
  uint64_t delivered = 0;
  uint64_t per_number[33] = {};
};

struct SchedulerStats {
  uint64_t switches = 0, saves = 0, loads = 0, idle_entries = 0, refused = 0, callbacks = 0,
           fpu_switches = 0;
  uint64_t yields = 0;        // OSYieldThread calls (their skipped waits are the busy-wait state's)
  uint64_t system_calls = 0;  // sc exceptions answered by the native exception hook
};

// One native library's registration as its report line quotes it.
struct NativeGroup {
  bool installed = false;
  uint32_t replaced = 0;
  std::string missing;  // blank separated
  const char* missing_text() const { return missing.empty() ? "none" : missing.c_str(); }
};

// The cache natives, one slot per function in the report's order.
enum CacheFunction : uint32_t {
  kDCInvalidateRange = 0, kDCFlushRange, kDCStoreRange, kDCFlushRangeNoSync, kICInvalidateRange,
  kICFlashInvalidate, kDCZeroRange, kLCStore, kCacheFunctionCount,
};
struct CacheStats {
  uint64_t calls[kCacheFunctionCount] = {};
  uint64_t zeroed_bytes = 0, stored_bytes = 0;  // DCZeroRange, LCStoreBlocks and LCStoreData
};

// What the OS system natives did, for the final report.
struct SystemStats {
  uint64_t masks = 0, unmasks = 0;  // __OSMaskInterrupts, __OSUnmaskInterrupts
  uint64_t sram_writes = 0, rom_reads = 0, exi_probes = 0, restarts = 0;
};

struct AlarmState {
  uint32_t queue = 0;     // the game's AlarmQueue {head, tail}
  uint32_t posted = 0;    // id of the one pending interrupt 32
  // OSSetAlarm and OSSetPeriodicAlarm calls, cancellations, firings (handlers run) and the
  // deliveries that found the head not due yet or the queue empty.
  uint64_t set = 0, periodic = 0, cancels = 0, handlers = 0, early = 0, empty = 0;
};

struct ExiChannel {
  static constexpr uint32_t kLocked = 0x10;
  uint32_t state = 0, device = 0, callback = 0;
  uint32_t queued_callback[3] = {}, queued_device[3] = {};
  uint32_t queued = 0;
};

// What the OS system natives found at start-up and keep for the run.
struct SystemState {
  uint32_t sram = 0;          // the game's SRAM control block
  uint32_t reboot = 0;        // the game's reboot parameters
  uint32_t get_gbs_mode = 0, set_gbs_mode = 0;
  uint8_t language = 0;       // ZARN_LANGUAGE
  FILE* guest_log = nullptr;  // --guest-log
  ExiChannel exi[3];
  bool demo_reported = false;
  // __OSInitAudioSystem: the game's arena-top function and DSP bootstrap program; the audio
  // subsystem's ARAM writer (null: the bootstrap copy is skipped).
  uint32_t audio_arena_top_fn = 0, dsp_bootstrap = 0;
  void (*aram_write)(void* user, uint32_t offset, const uint8_t* bytes, uint32_t length) = nullptr;
  void* aram_user = nullptr;
  // What EXIInit and __OSInitMemoryProtection install and register (0 when not recognised):
  // the game's __OSSetInterruptHandler, its EXI, TC and EXT handlers and MEMIntrruptHandler,
  // OSRegisterResetFunction with the record __OSInitMemoryProtection passes it, OSRegisterVersion
  // with the version string EXIInit passes it, and the word EXIInit's EXIGetID call fills.
  uint32_t set_interrupt_handler = 0;
  uint32_t exi_handlers[3] = {}, mem_handler = 0;
  uint32_t register_reset_function = 0, memory_reset_info = 0;
  uint32_t register_version = 0, exi_version = 0, exi_id_word = 0;
};

struct Os {
  NativeTimers timers;
  NativeInterrupts interrupts;
  uint32_t functions[kOsFunctionCount] = {};
  bool interrupts_set_up = false;
  bool native_active = false;  // the thread natives are in charge
  bool no_reschedule = false;
  SchedulerVars vars;
  static constexpr uint32_t kContinuations = 64;
  ThreadContinuation continuations[kContinuations];
  InterruptStats stats;
  SchedulerStats sched;
  AlarmState alarms;
  BusyWait busy;
  uint64_t idle_advances = 0;
  // Found by the OS system natives' locators; 0 when unknown.
  uint32_t interrupt_table_var = 0, external_interrupt_handler = 0, set_exception_handler = 0;
  SystemState system;
  // The registrations and what the natives counted, read by the final report.
  NativeGroup threads, alarm_group, system_group, cache_group;
  SystemStats system_stats;
  CacheStats cache;
  // How the idle step waits for host time on the host clock, in host-counter units; unset, it
  // sleeps or yields. Tests script it together with the context's host counter.
  std::function<void(uint64_t counter_ticks)> wait_host;
};

// The native OS of the machine `ctx` belongs to; the machine must have one.
inline Os& os_of(const CpuContext* ctx) { return *ctx->subsystems.os; }

// The guest address of the game's OS function `index` (an OsFunction), found by signature when
// the OS natives were registered; 0 when it was not found or for any other index. The other
// subsystems' natives call the game's own functions through it.
inline uint32_t os_function_address(const CpuContext* ctx, uint32_t index) {
  return index < kOsFunctionCount ? os_of(ctx).functions[index] : 0;
}

// The native OS's lines of the final report, each printed only when its natives are in place:
// "native interrupts: ... delivered ...; nested calls ... (... failures)" (once set up);
// "native OS: ..." and "native OS (system): ..." (the thread natives in charge); "native
// alarms: ..." (the alarm natives registered); "native cache: ..." (always).
void print_interrupt_statistics(const CpuContext* ctx, FILE* stream);
void print_thread_statistics(const CpuContext* ctx, FILE* stream);
void print_alarm_statistics(const CpuContext* ctx, FILE* stream);
void print_system_statistics(const CpuContext* ctx, FILE* stream);
void print_cache_statistics(const CpuContext* ctx, FILE* stream);

}  // namespace zarn::os
