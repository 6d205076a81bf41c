// The run loop: one translated block after another until a stop reason is set.
#include "runtime/cpu/run_loop.h"

#include "runtime/cpu/clock_step.h"
#include "runtime/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline bool in_cached_ram(const CpuContext* ctx, uint32_t pc) {
  return pc - 0x80000000u < ctx->state.ram_size;
}

// Inside RAM through either mirror (the test that decides whether the stop is worth a line).
inline bool in_ram_mirror(const CpuContext* ctx, uint32_t pc) {
  uint32_t offset = pc >= 0xC0000000u ? pc - 0xC0000000u : (pc & 0x7FFFFFFFu);
  return offset < ctx->state.ram_size;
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
      if (zarn::exec::ChunkFn chunk = m->lookup(pc)) {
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
  WordBit(const CpuContext* ctx, uint32_t pc)
      : cached(in_cached_ram(ctx, pc)), byte((pc - 0x80000000u) / 32), shift((pc / 4) & 7) {}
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
  if (in_cached_ram(ctx, pc) && ctx->ticks >= ctx->profile_from) {
    ctx->pc_histogram[(pc & 0x7FFFFFFFu) / 256] += uint32_t(periods > 64 ? 64 : periods);
  }
  ctx->next_sample = periods > 64 ? t + ctx->sample_period
                                  : ctx->next_sample + periods * ctx->sample_period;
}

template <bool kProfile>
StopReason run(CpuContext* ctx, const RunLimits* limits) {
  PpcState& s = ctx->state;
  const double start = wall_seconds();
  // No limit is the largest count: one compare per block.
  const uint64_t max_blocks = limits && limits->max_blocks ? limits->max_blocks : ~uint64_t{0};
  const double max_seconds = limits ? limits->max_seconds : 0.0;
  const bool timed = max_seconds > 0;
  // The main executable's record: its blocks are offered to the busy-wait check. The module
  // list is the context's for its whole life.
  const zarn::exec::ModuleRecord* const first_module =
      ctx->modules && ctx->modules->count > 0 ? ctx->modules->modules[0] : nullptr;
  StopReason leave = StopReason::none;
  bool ran_host = true;  // host code ran since the last step (at first: whatever ran before)
  uint64_t read_at = ctx->cycles;

  for (;;) {
    const bool read_host = ran_host || ctx->cycles - read_at >= zarn::cpu::detail::kHostReadUnits;
    if (read_host) read_at = ctx->cycles;
    ran_host = false;
    if constexpr (kProfile) {
      uint64_t t0 = zarn_host_ticks();
      uint64_t timer_before = ctx->prof_timer_time;
      zarn::cpu::detail::clock_step(ctx, read_host);
      ctx->prof_clock_time += (zarn_host_ticks() - t0) - (ctx->prof_timer_time - timer_before);
      ctx->prof_clock_calls++;
    } else {
      zarn::cpu::detail::clock_step(ctx, read_host);
    }
    interrupt_step(ctx);
    const uint32_t pc = s.pc;
    const WordBit at(ctx, pc);
    bool ran_native = false;

    if (ctx->hle_dispatch) {
      uint64_t t0 = kProfile ? zarn_host_ticks() : 0;
      if (candidate(ctx, at)) ran_native = ctx->hle_dispatch(ctx, pc);
      if constexpr (kProfile) {
        ctx->prof_host_call_time += zarn_host_ticks() - t0;
        if (ran_native) ctx->prof_host_call_hits++;
      }
    }

    if (ran_native) {
      ctx->blocks++;
      ran_host = true;
    } else {
      const zarn::exec::ModuleRecord* module = nullptr;
      const zarn::exec::ModuleRecord* last = ctx->last_module;
      zarn::exec::ChunkFn chunk = last ? last->lookup(pc) : nullptr;
      if (chunk) module = last;
      else chunk = search_modules(ctx, pc, last, &module);
      uint32_t p = pc;
      if (!chunk && pc < s.ram_size) {
        // A physical PC runs the code of its cached twin.
        chunk = zarn_cpu_find_chunk(ctx, pc | 0x80000000u, &module);
        if (chunk) s.pc = p = pc | 0x80000000u;
      }
      if (!chunk) {
        if (in_ram_mirror(ctx, p)) {
          std::fprintf(stderr, "zarn: pc %08X in RAM outside the recompiled modules (lr %08X): stop\n",
                       p, s.lr);
        }
        // Whatever a hook asked for earlier in this step, the run ends here because there is no
        // code: that is the reason.
        ctx->stop_reason = StopReason::pc_outside_code;
        break;
      }
      // The recognizer's own record spares the call where it has found no loop.
      if (ctx->busywait_enabled && module == first_module && ctx->busywait_check &&
          !(ctx->busywait_never && (p == pc ? at : WordBit(ctx, p)).in(ctx->busywait_never)) &&
          ctx->busywait_check(ctx, p)) {
        ctx->blocks++;
        ran_host = true;
      } else {
        ctx->history[ctx->history_count & ctx->history_mask] = p;
        ctx->history_count++;
        if (ctx->trace_file && ctx->blocks < ctx->trace_limit) {
          std::fprintf(ctx->trace_file, "%08X %08X %08X\n", p, s.lr, s.gpr[1]);
        }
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
        const int64_t spent = -s.budget;
        if (spent > 0) ctx->cycles += uint64_t(spent);  // zarn_cpu_add_cycles, inline
        ctx->blocks++;
        if (s.pending_exceptions != 0) {
          ran_host = true;
          if (!ctx->exception_step) {
            std::fprintf(stderr, "zarn: exception bits %X at pc %08X with no exception support: stop\n",
                         s.pending_exceptions, s.pc);
            ctx->stop_reason = StopReason::exception;
            break;
          }
          if (!ctx->exception_step(ctx)) {
            if (ctx->stop_reason == StopReason::none) ctx->stop_reason = StopReason::exception;
            break;
          }
        } else if (s.pc == p && spent <= 0) {
          // The chunk did not know its entry PC.
          leave = StopReason::no_progress;
          break;
        }
      }
    }

    if (ctx->stop_reason != StopReason::none) break;

    if constexpr (kProfile) {
      if (ctx->profile_period > 0 && (ctx->blocks & 0x3FF) == 0 && ctx->profile_line &&
          zarn_host_ticks() >= ctx->next_profile_line) {
        ctx->profile_line(ctx, zarn_host_ticks());
      }
    }
    if (ctx->blocks >= max_blocks) {
      leave = StopReason::block_limit;
      break;
    }
    if ((ctx->blocks & 0xFFF) == 0 && timed && wall_seconds() - start >= max_seconds) {
      leave = StopReason::time_limit;
      break;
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
    if (zarn::exec::ChunkFn chunk = last->lookup(pc)) {
      if (module) *module = last;
      return chunk;
    }
  }
  return search_modules(ctx, pc, last, module);
}

bool zarn_hle_is_candidate(CpuContext* ctx, uint32_t pc) {
  return ctx->hle_dispatch && candidate(ctx, pc);
}

void deliver_interrupts(CpuContext* ctx) { interrupt_step(ctx); }
