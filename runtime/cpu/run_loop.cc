// The run loop: one translated block after another until a stop reason is set.
#include "runtime/cpu/run_loop.h"

#include "runtime/cpu/clock_step.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline std::optional<uint32_t> cached_offset(const CpuContext* ctx, uint32_t pc) {
  return zarn::cpu::cached_offset(pc, 1, ctx->state.ram_size);
}

// Inside RAM by any of its addresses (the test that decides whether the stop is worth a line).
inline bool in_ram(const CpuContext* ctx, uint32_t pc) {
  return zarn::cpu::mirror_or_physical_offset(pc, 1, ctx->state.ram_size).has_value();
}

// Every module but `skip`, in list order; a hit becomes the last module.
zarn::exec::ChunkFn search_modules(CpuContext* ctx, uint32_t pc,
                                   const zarn::exec::ModuleRecord* skip,
                                   const zarn::exec::ModuleRecord** module) {
  const zarn::exec::ModuleList* list = ctx->modules;
  if (list) {
    for (uint64_t i = 0; i < list->count; ++i) {
      const zarn::exec::ModuleRecord* m = list->modules[i];
      if (!m || m == skip || !m->lookup) continue;
      if (zarn::exec::ChunkFn chunk = zarn::exec::module_lookup(m, pc)) {
        ctx->last_module = m;
        if (module) *module = m;
        return chunk;
      }
    }
  }
  if (module) *module = nullptr;
  return nullptr;
}

// Where a PC's bit lies in the bitmaps of one bit per word of the cached mirror (the
// replacement candidates, the busy-wait recognizer's record); `cached` false: outside them.
struct WordBit {
  bool cached;
  uint32_t byte, shift;
  WordBit(const CpuContext* ctx, uint32_t pc) {
    const std::optional<uint32_t> offset = cached_offset(ctx, pc);
    cached = offset.has_value();
    byte = offset.value_or(0) / 32;
    shift = (pc / 4) & 7;
  }
  bool in(const uint8_t* bits) const { return cached && ((bits[byte] >> shift) & 1); }
};

inline bool candidate(const CpuContext* ctx, const WordBit& at) {
  return !ctx->hle_candidates || !at.cached || at.in(ctx->hle_candidates);
}
inline bool candidate(const CpuContext* ctx, uint32_t pc) { return candidate(ctx, WordBit(ctx, pc)); }

inline void interrupt_step(CpuContext* ctx) {
  if ((ctx->state.msr & kMsrEe) && ctx->interrupt_hook && ctx->ticks >= ctx->interrupt_deadline) {
    ctx->interrupt_hook(ctx);
    if (!(ctx->state.msr & kMsrEe)) ctx->interrupts_delivered++;
  }
}

void profile_setup(CpuContext* ctx) {
  if (ctx->pc_histogram) return;
  uint32_t counters = (ctx->state.ram_size + 255) / 256;
  ctx->pc_histogram = static_cast<uint32_t*>(std::calloc(counters, sizeof(uint32_t)));
  ctx->sample_period = uint64_t(host_tsc_frequency() / 10000.0);
  if (ctx->sample_period == 0) ctx->sample_period = 1;
  ctx->next_sample = zarn_host_ticks();
}

void profile_sample(CpuContext* ctx, uint32_t pc) {
  uint64_t t = zarn_host_ticks();
  if (t < ctx->next_sample || !ctx->pc_histogram) return;
  uint64_t periods = (t - ctx->next_sample) / ctx->sample_period + 1;
  const std::optional<uint32_t> offset = cached_offset(ctx, pc);
  if (offset && ctx->ticks >= ctx->profile_from) {
    ctx->pc_histogram[*offset / 256] += uint32_t(periods > 64 ? 64 : periods);
  }
  ctx->next_sample = periods > 64 ? t + ctx->sample_period
                                  : ctx->next_sample + periods * ctx->sample_period;
}

// The chunk for a block: from the modules (the last one that answered first), else a physical
// PC's cached twin (which becomes pc). Null: no code there, with the line for a PC in RAM.
zarn::exec::ChunkFn find_code(CpuContext* ctx, uint32_t* p, const zarn::exec::ModuleRecord** module) {
  PpcState& s = ctx->state;
  const uint32_t pc = *p;
  zarn::exec::ChunkFn chunk = zarn_cpu_find_chunk(ctx, pc, module);
  if (!chunk && pc < s.ram_size) {
    chunk = zarn_cpu_find_chunk(ctx, pc | zarn::cpu::kCachedBase, module);
    if (chunk) s.pc = *p = pc | zarn::cpu::kCachedBase;
  }
  if (!chunk && in_ram(ctx, pc)) {
    std::fprintf(stderr, "zarn: pc %08X in RAM outside the recompiled modules (lr %08X): stop\n", pc, s.lr);
  }
  return chunk;
}

// ---- The memo of plain blocks -----------------------------------------------------------------
// Most blocks of a game need nothing before they run but their chunk: no native can take them
// (no candidate bit) and the busy-wait recognizer has nothing to say there (another module,
// or its record says no loop). For such a PC the loop keeps the chunk and the module that
// answered, so the next run of the block skips the replacement test, the lookup and the
// busy-wait test. An entry is used only while its module is still the last module (so the
// lookup would answer from it first). Only modules whose records
// carry their ranges are memoised: those lookups are constant data, while a record that only
// has a function (hand-built test modules) is asked every time. Candidate bits only appear
// through zarn_hle_mark_candidate, and the busy-wait check is switched by busywait_enable,
// which both empty the memo; the recognizer's record only grows (a PC it spares stays
// spared); the hooks, bitmaps, modules and trace file themselves are compared with what the
// memo was made under at every dispatch.

// A multiplicative hash: code 4 KiB apart (a caller and its callee) lands apart.
inline uint32_t memo_index(uint32_t pc) { return (pc * 0x9E3779B1u) >> (32 - 10); }
static_assert(kBlockMemoSize == 1u << 10);

CpuContext::BlockMemoKey memo_key(const CpuContext* ctx) {
  return {ctx->hle_dispatch, ctx->hle_candidates, ctx->busywait_check, ctx->busywait_never,
          ctx->modules, ctx->trace_file, ctx->state.ram_size, ctx->busywait_enabled};
}

// What the loop does with a block whose PC the memo does not hold.
enum class Turn { run, replaced, absorbed, no_code };

// The replacement test, the lookup and the busy-wait test of a block, in that order; `p` and
// `chunk` receive where and what to run. A plain block goes into the memo.
template <bool kProfile>
[[gnu::noinline]] Turn resolve(CpuContext* ctx, const zarn::exec::ModuleRecord* first_module, uint32_t* p,
                               zarn::exec::ChunkFn* chunk) {
  const uint32_t pc = *p;
  const WordBit at(ctx, pc);
  bool plain = true;
  if (ctx->hle_dispatch) {
    uint64_t t0 = kProfile ? zarn_host_ticks() : 0;
    bool ran_native = false;
    if (candidate(ctx, at)) {
      plain = false;
      ran_native = ctx->hle_dispatch(ctx, pc);
    }
    if constexpr (kProfile) {
      ctx->prof_host_call_time += zarn_host_ticks() - t0;
      if (ran_native) ctx->prof_host_call_hits++;
    }
    if (ran_native) return Turn::replaced;
  }
  const zarn::exec::ModuleRecord* module = nullptr;
  *chunk = find_code(ctx, p, &module);
  // Whatever a hook asked for earlier in this step, the run ends here because there is no
  // code: that is the reason.
  if (!*chunk) return Turn::no_code;
  // The recognizer's own record spares the call where it has found no loop.
  if (module == first_module && ctx->busywait_enabled && ctx->busywait_check) {
    const uint8_t* never = ctx->busywait_never;
    if (!(never && (*p == pc ? at : WordBit(ctx, *p)).in(never))) {
      plain = false;
      if (ctx->busywait_check(ctx, *p)) return Turn::absorbed;
    }
  }
  if (plain && *p == pc && module && module->ranges && !ctx->trace_file) {
    CpuContext::BlockMemo& m = ctx->block_memo[memo_index(pc)];
    m = {pc, *chunk, module};
    ctx->block_memo_filled = true;
  }
  return Turn::run;
}

// After a block that spent nothing, raised an exception or asked for a stop: the exception
// step, the no-progress stop and the stop request, in that order. Negative: leave (with
// `leave` or the stop reason set); positive: continue after host code ran; 0: continue.
[[gnu::noinline]] int finish_unusual_block(CpuContext* ctx, uint32_t p, int64_t spent, StopReason* leave) {
  PpcState& s = ctx->state;
  if (spent > 0) ctx->cycles += uint64_t(spent);
  int result = 0;
  if (s.pending_exceptions != 0) {
    result = 1;
    if (!ctx->exception_step) {
      std::fprintf(stderr, "zarn: exception bits %X at pc %08X with no exception support: stop\n",
                   s.pending_exceptions, s.pc);
      ctx->stop_reason = StopReason::exception;
      return -1;
    }
    if (!ctx->exception_step(ctx)) {
      if (ctx->stop_reason == StopReason::none) ctx->stop_reason = StopReason::exception;
      return -1;
    }
  } else if (s.pc == p && spent <= 0) {
    // The chunk did not know its entry PC.
    *leave = StopReason::no_progress;
    return -1;
  }
  return ctx->stop_reason != StopReason::none ? -1 : result;
}

// After a whole step: the cycle count below which the cycle clock's step (clock_step with
// the interrupt test after it) would only set `ticks`, its published copy and the time base
// from the cycle count, with no timer or interrupt due: `ticks` is the cycle clock's
// reading now (so a later reading is never below it), the time base and the copy are current,
// and the nearer of the deadlines lies ahead. Zero where that is not the case.
inline uint64_t quiet_until(const CpuContext* ctx) {
  const uint64_t t = ctx->ticks;
  if (ctx->clock_mode != 1 || ctx->cycles / kUnitsPerTick + ctx->cycle_tick_base != t ||
      ctx->state.tb != ctx->tb_last || ctx->tb_last != t + ctx->tb_offset ||
      ctx->ticks_shared.load(std::memory_order_relaxed) != t) {
    return 0;
  }
  uint64_t due = ctx->interrupt_deadline;
  if (ctx->timer_hook && ctx->timer_deadline < due) due = ctx->timer_deadline;
  if (t >= due) return 0;
  // The reading stays below `due` while cycles / kUnitsPerTick < due - base.
  const uint64_t span = due - ctx->cycle_tick_base;
  return span > ~uint64_t{0} / kUnitsPerTick ? ~uint64_t{0} : span * kUnitsPerTick;
}

// The whole clock step and the interrupt test before a block.
template <bool kProfile>
[[gnu::noinline]] void whole_step(CpuContext* ctx, bool* ran_host, uint64_t* read_at) {
  // On the real-time clock the host counter is read at the start, after host code ran, and
  // once a chunk's budget has run since the last reading (clock_step.h).
  const bool read_host = *ran_host || ctx->cycles - *read_at >= zarn::cpu::detail::kHostReadUnits;
  if (read_host) *read_at = ctx->cycles;
  *ran_host = false;
  if constexpr (kProfile) {
    uint64_t t0 = zarn_host_ticks();
    uint64_t timer_before = ctx->prof_timer_time;
    zarn::cpu::detail::clock_step(ctx, read_host);
    ctx->prof_clock_time += (zarn_host_ticks() - t0) - (ctx->prof_timer_time - timer_before);
    ctx->prof_clock_calls++;
  } else {
    zarn::cpu::detail::clock_step(ctx, read_host);
  }
  if (ctx->ticks >= ctx->interrupt_deadline) [[unlikely]] interrupt_step(ctx);
  if constexpr (!kProfile) ctx->quiet_until = quiet_until(ctx);
}

// The block count at which the loop next looks at its limits: the block limit, and with a time
// limit the next multiple of 4096 blocks (where the wall clock is read). A nested guest call
// inside a block adds all of its own blocks at once, so the count may step over that multiple:
// the clock is read once the count is at or past it.
inline uint64_t next_limit_check(uint64_t blocks, uint64_t max_blocks, bool timed) {
  const uint64_t clock_check = timed ? (blocks | 0xFFF) + 1 : ~uint64_t{0};
  return max_blocks < clock_check ? max_blocks : clock_check;
}

template <bool kProfile>
StopReason run(CpuContext* ctx, const RunLimits* limits) {
  PpcState& s = ctx->state;
  const double start = wall_seconds();
  // No limit is the largest count.
  const uint64_t max_blocks = limits && limits->max_blocks ? limits->max_blocks : ~uint64_t{0};
  const double max_seconds = limits ? limits->max_seconds : 0.0;
  const bool timed = max_seconds > 0;
  uint64_t check_at = next_limit_check(ctx->blocks, max_blocks, timed);
  // The main executable's record: its blocks are offered to the busy-wait check. The module
  // list is the context's for its whole life.
  const zarn::exec::ModuleRecord* const first_module =
      ctx->modules && ctx->modules->count > 0 ? ctx->modules->modules[0] : nullptr;
  if (const CpuContext::BlockMemoKey key = memo_key(ctx); !(key == ctx->block_memo_key)) {
    ctx->block_memo_key = key;
    zarn_cpu_forget_blocks(ctx);
  }
  StopReason leave = StopReason::none;
  bool ran_host = true;  // host code ran since the last step (at first: whatever ran before)
  uint64_t read_at = ctx->cycles;

  zarn_cpu_clock_changed(ctx);  // fields may have been set directly since the last dispatch

  for (;;) {
    if (!kProfile && ctx->cycles < ctx->quiet_until) [[likely]] {
      // The step as quiet_until found it: the reading, with nothing due.
      const uint64_t t = ctx->cycles / kUnitsPerTick + ctx->cycle_tick_base;
      ctx->ticks = t;
      ctx->ticks_shared.store(t, std::memory_order_relaxed);
      s.tb = ctx->tb_last = t + ctx->tb_offset;
    } else {
      whole_step<kProfile>(ctx, &ran_host, &read_at);
    }

    uint32_t p = s.pc;  // where the block runs: pc, or its cached twin
    zarn::exec::ChunkFn chunk;
    const CpuContext::BlockMemo& memo = ctx->block_memo[memo_index(p)];
    if (memo.pc == p && memo.module == ctx->last_module) [[likely]] {
      chunk = memo.chunk;
    } else {
      // Copies for the call, so that the usual path keeps p and chunk in registers.
      uint32_t where = p;
      zarn::exec::ChunkFn found = nullptr;
      const Turn turn = resolve<kProfile>(ctx, first_module, &where, &found);
      p = where;
      chunk = found;
      if (turn == Turn::no_code) [[unlikely]] {
        ctx->stop_reason = StopReason::pc_outside_code;
        break;
      }
      if (turn != Turn::run) {
        // A native ran in place of the block, or the busy-wait check dealt with it.
        ctx->blocks++;
        ran_host = true;
        zarn_cpu_clock_changed(ctx);  // it may have set the clock's fields directly
        if (ctx->stop_reason != StopReason::none) break;
        goto limits;
      }
      // With a trace the memo stays empty, so only blocks that come this way are traced.
      if (ctx->trace_file && ctx->blocks < ctx->trace_limit) [[unlikely]] {
        std::fprintf(ctx->trace_file, "%08X %08X %08X\n", p, s.lr, s.gpr[1]);
      }
    }

    ctx->history[ctx->history_count & ctx->history_mask] = p;
    ctx->history_count++;
    s.budget = 0;
    if constexpr (kProfile) {
      ctx->in_code = 1;
      uint64_t t0 = zarn_host_ticks();
      chunk(ctx);
      ctx->prof_code_time += zarn_host_ticks() - t0;
      ctx->prof_chunk_calls++;
      ctx->in_code = 0;
      profile_sample(ctx, p);
    } else {
      chunk(ctx);
    }
    {
      const int64_t spent = -s.budget;
      ctx->blocks++;
      // One test for the usual block: it spent budget, raised nothing, and no stop is asked.
      if (spent > 0 && (s.pending_exceptions | static_cast<uint32_t>(ctx->stop_reason)) == 0) [[likely]] {
        ctx->cycles += uint64_t(spent);
      } else {
        const int r = finish_unusual_block(ctx, p, spent, &leave);
        if (r < 0) break;
        if (r > 0) {
          ran_host = true;
          zarn_cpu_clock_changed(ctx);
        }
      }
    }

  limits:
    if constexpr (kProfile) {
      if (ctx->profile_period > 0 && (ctx->blocks & 0x3FF) == 0 && ctx->profile_line &&
          zarn_host_ticks() >= ctx->next_profile_line) {
        ctx->profile_line(ctx, zarn_host_ticks());
      }
    }
    if (ctx->blocks >= check_at) [[unlikely]] {
      if (ctx->blocks >= max_blocks) {
        leave = StopReason::block_limit;
        break;
      }
      if (timed && wall_seconds() - start >= max_seconds) {
        leave = StopReason::time_limit;
        break;
      }
      check_at = next_limit_check(ctx->blocks, max_blocks, timed);
    }
  }

  // A reason already set by a hook or native wins over the loop's own.
  if (ctx->stop_reason == StopReason::none) ctx->stop_reason = leave;
  zarn_drop_failed_stream(&ctx->trace_file, "the block trace (--trace)");
  return ctx->stop_reason;
}

}  // namespace

StopReason dispatch(CpuContext* ctx, const RunLimits* limits) {
  ctx->stop_reason = StopReason::none;
  if (ctx->profile) {
    profile_setup(ctx);
    return run<true>(ctx, limits);
  }
  return run<false>(ctx, limits);
}

zarn::exec::ChunkFn zarn_cpu_find_chunk(CpuContext* ctx, uint32_t pc,
                                        const zarn::exec::ModuleRecord** module) {
  const zarn::exec::ModuleRecord* last = ctx->last_module;
  if (last) {
    if (zarn::exec::ChunkFn chunk = zarn::exec::module_lookup(last, pc)) {
      if (module) *module = last;
      return chunk;
    }
  }
  return search_modules(ctx, pc, last, module);
}

bool zarn_hle_is_candidate(CpuContext* ctx, uint32_t pc) {
  return ctx->hle_dispatch && candidate(ctx, pc);
}

void zarn_cpu_forget_blocks(CpuContext* ctx) {
  // Not the last module of any context: an empty entry never matches, whatever the PC. Rare
  // (candidates are marked when natives are registered, mostly before the first run, when
  // there is nothing to clear).
  static const zarn::exec::ModuleRecord kNoModule{};
  if (ctx->block_memo[0].module == &kNoModule && !ctx->block_memo_filled) return;
  for (CpuContext::BlockMemo& m : ctx->block_memo) m = {0, nullptr, &kNoModule};
  ctx->block_memo_filled = false;
}
