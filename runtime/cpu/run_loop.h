// The run loop and the emulated clock. `dispatch` runs translated blocks from pc until a stop
// reason is set; it is re-entrant (natives run nested dispatches through the native-call
// bridge). Emulated time is the never-decreasing 40.5 MHz tick count, from the host counter
// (mode 0) or from executed budget units / 12 (mode 1). Main thread only, except
// zarn_cpu_ticks_shared, which any thread may call.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

inline constexpr uint64_t kUnitsPerTick = 12;

struct RunLimits {
  uint64_t max_blocks;  // 0: no limit
  double max_seconds;   // <= 0: no limit; wall-clock seconds since this dispatch began
};

// Runs until a stop reason is set; returns it. limits may be null.
StopReason dispatch(CpuContext* ctx, const RunLimits* limits);

// Chunk for pc: last_module first, then the other modules in list order; a hit elsewhere
// becomes last_module. `module` (optional) receives the record that answered.
zarn::exec::ChunkFn zarn_cpu_find_chunk(CpuContext* ctx, uint32_t pc,
                                        const zarn::exec::ModuleRecord** module = nullptr);

// Voids the run loop's memo of the blocks it runs without a replacement or busy-wait test; for
// whoever adds a replacement candidate (a memo entry is a PC that had none). The loop itself
// notices changes of the hooks, bitmaps and modules it tests, at each dispatch.
void zarn_cpu_forget_blocks(CpuContext* ctx);

// True when a replacement may start at pc: no hle_dispatch -> false; a cached-mirror pc with a
// candidate bitmap -> its bit; anything else -> true.
bool zarn_hle_is_candidate(CpuContext* ctx, uint32_t pc);

// Clock step: follows guest time-base writes, advances ticks, refreshes tb, runs a due timer.
void zarn_cpu_update_time_base(CpuContext* ctx);
inline uint64_t zarn_cpu_ticks(const CpuContext* ctx) { return ctx->ticks; }
// Emulated time as last published by the clock step; safe from any thread.
inline uint64_t zarn_cpu_ticks_shared(const CpuContext* ctx) {
  return ctx->ticks_shared.load(std::memory_order_relaxed);
}
// 0 real time, 1 guest cycles. Also re-bases the real-time clock (host time spent since is not
// counted) when called with the current mode.
void zarn_cpu_set_clock_mode(CpuContext* ctx, uint32_t mode);

// The host counter the real-time clock follows (the monotonic counter unless the context's
// host_counter scripts one), its frequency, and the reading at which mode 0 reaches `ticks`.
uint64_t zarn_cpu_host_counter(const CpuContext* ctx);
uint64_t zarn_cpu_host_frequency();
uint64_t zarn_cpu_counter_at(const CpuContext* ctx, uint64_t ticks);

// Host clocks: the monotonic counter with its frequency, the time-stamp counter and its
// frequency (measured once, about 50 ms on first use).
uint64_t host_now(uint64_t* frequency);
uint64_t zarn_host_ticks();
double host_tsc_frequency();
