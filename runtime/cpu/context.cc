// Creation and teardown of the CPU context, the PC history ring and the stop-request helpers.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/cpu/memory.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/cpu/run_loop.h"

namespace {

// Builds a context in place over zeroed fields: RAM first, as the only step that can make creation
// fail, then the hooks, deadlines, block memo, history ring and clock. Teardown also releases the
// histogram and trace file attached since. Creation overwrites the fields without freeing what
// they point to, so a used context must be destroyed before it is created again.
constexpr uint32_t kHistoryDefault = 1024;
constexpr uint32_t kHistoryMax = 1048576;

// Entries of the PC history ring: ZARN_GUEST_HISTORY (decimal, 0x hexadecimal or 0 octal, a
// 32-bit count; empty counts as unset, anything else keeps the default with the refusal line), at least
// 64, at most 1,048,576, rounded up to a power of two.
uint32_t history_entries() {
  uint64_t wanted = zarn::env_unsigned_or("ZARN_GUEST_HISTORY", 0, UINT32_MAX, kHistoryDefault, zarn::kPrefixedBase);
  if (wanted < kHistoryInline) wanted = kHistoryInline;
  if (wanted > kHistoryMax) wanted = kHistoryMax;
  // The clamps above keep this doubling within 2^20, so it cannot overflow; 1000 gives 1024 and
  // 1025 gives 2048.
  uint32_t entries = kHistoryInline;
  while (entries < wanted) entries <<= 1;
  return entries;
}

void setup_history(CpuContext* ctx) {
  uint32_t entries = history_entries();
  // The inline ring goes in first, so a failed allocation below still leaves a working one of 64
  // entries.
  ctx->history = ctx->history_inline;
  ctx->history_mask = kHistoryInline - 1;
  if (entries > kHistoryInline) {
    if (auto* ring = static_cast<uint32_t*>(std::calloc(entries, sizeof(uint32_t)))) {
      ctx->history = ring;
      ctx->history_mask = entries - 1;
    }
  }
}

}  // namespace

bool ppc_state_init(PpcState* state) {
  *state = PpcState{};
  state->ram_size = zarn::cpu::kConsoleRamSize;
  state->ram_base = static_cast<uint8_t*>(std::calloc(state->ram_size, 1));
  if (!state->ram_base) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", state->ram_size);
    state->ram_size = 0;
    return false;
  }
  return true;
}

void ppc_state_free(PpcState* state) {
  std::free(state->ram_base);
  state->ram_base = nullptr;
  state->ram_size = 0;
}

bool zarn_cpu_create(CpuContext* ctx, uint32_t ram_size, const zarn::exec::ModuleList* modules) {
  // Value-initialisation zeroes every field (the atomic included).
  new (ctx) CpuContext();
  if (!ppc_state_init(&ctx->state)) return false;
  if (ram_size < zarn::cpu::kConsoleRamSize) ram_size = zarn::cpu::kConsoleRamSize;
  if (ram_size != ctx->state.ram_size) {
    // A size above the default replaces the first block; on failure that block is freed too, so
    // the caller has nothing to release.
    auto* ram = static_cast<uint8_t*>(std::calloc(ram_size, 1));
    if (!ram) {
      std::fprintf(stderr, "zarn: cannot allocate %u bytes of RAM\n", ram_size);
      ppc_state_free(&ctx->state);
      return false;
    }
    std::free(ctx->state.ram_base);
    ctx->state.ram_base = ram;
    ctx->state.ram_size = ram_size;
  }
  ctx->state.self = ctx;
  ctx->state.slow_read = bus_read;
  ctx->state.slow_write = bus_write;
  ctx->modules = modules;
  ctx->unhandled_print_limit = 32;
  ctx->exception_report_limit = 16;
  ctx->trace_limit = 1000000;
  // A zero deadline would count as due at once, because the clock step tests ticks >= deadline.
  ctx->interrupt_deadline = kNoDeadline;
  ctx->timer_deadline = kNoDeadline;
  ctx->dec_value = 0xFFFFFFFF;
  zarn_cpu_forget_blocks(ctx);
  setup_history(ctx);
  // Takes the host counter as the base while ticks is 0, so emulated time starts here.
  zarn_cpu_set_clock_mode(ctx, 0);
  return true;
}

void zarn_cpu_destroy(CpuContext* ctx) {
  ppc_state_free(&ctx->state);
  std::free(ctx->pc_histogram);
  ctx->pc_histogram = nullptr;
  // The inline ring is part of the context and must not reach free.
  if (ctx->history != ctx->history_inline) std::free(ctx->history);
  ctx->history = ctx->history_inline;
  ctx->history_mask = kHistoryInline - 1;
  zarn_drop_failed_stream(&ctx->trace_file, "the block trace (--trace)");
  if (ctx->trace_file) std::fclose(ctx->trace_file);
  ctx->trace_file = nullptr;
}

void zarn_cpu_set_stop(CpuContext* ctx, StopReason reason) {
  // The first reason wins: a stop request after an exception still reports exception.
  if (ctx->stop_reason == StopReason::none) ctx->stop_reason = reason;
}

void zarn_cpu_request_stop(CpuContext* ctx) { zarn_cpu_set_stop(ctx, StopReason::stop_requested); }
