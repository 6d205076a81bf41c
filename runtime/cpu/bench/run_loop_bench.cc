// Cost of the run loop per block with trivial chunks on modules with ranges, as the generated
// ones are: the clock step, the interrupt test, the memo of plain blocks (the replacement test,
// the module lookup and the busy-wait test when it misses), the history store and the indirect
// call; and the real-time clock's cost beside the cycle clock's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"

namespace {

// The executable's first text page as the translator emits it: one chunk for the 16 KiB page,
// entered at either of two one-instruction blocks that branch to each other.
constexpr uint32_t kBlockA = 0x80003100, kBlockB = 0x80003104;
uint32_t chunk_dol_page(CpuContext* ctx) {
  PpcState& s = ctx->state;
  switch (s.pc) {
    case kBlockA: s.pc = kBlockB; break;
    case kBlockB: s.pc = kBlockA; break;
    default: return 0;  // not an entry of this page
  }
  s.budget -= 1;
  return 0;
}
uint32_t chunk_rel_page(CpuContext*) { return 0; }  // never entered

// Records with their ranges, as the generated module tables have them: the run loop looks
// blocks up without a call and keeps them in its memo, as it does for the game.
const zarn::exec::ChunkFn kDolPages[] = {chunk_dol_page};
const zarn::exec::ChunkRange kDolRanges[] = {{0x80003100, 0x4000, kDolPages}};
const zarn::exec::ChunkFn kRelPages[] = {chunk_rel_page};
const zarn::exec::ChunkRange kRelRanges[] = {{0x81800000, 0x4000, kRelPages}};
zarn::exec::ChunkFn lookup_dol(uint32_t pc) { return zarn::exec::ranges_lookup(kDolRanges, 1, pc); }
zarn::exec::ChunkFn lookup_rel(uint32_t pc) { return zarn::exec::ranges_lookup(kRelRanges, 1, pc); }
const zarn::exec::ModuleRecord kDol{"dol", 0x80003100, lookup_dol, kDolRanges, 1};
const zarn::exec::ModuleRecord kRel{"rel_1", 0x81800000, lookup_rel, kRelRanges, 1};
const zarn::exec::ModuleRecord* const kModules[] = {&kDol, &kRel};
const zarn::exec::ModuleList kList{kModules, 2};

void run_blocks(benchmark::State& state, uint32_t clock_mode, bool with_hle) {
  auto ctx = std::make_unique<CpuContext>();
  if (!zarn_cpu_create(ctx.get(), 0x1900000, &kList)) {
    state.SkipWithError("no RAM");
    return;
  }
  zarn_cpu_set_clock_mode(ctx.get(), clock_mode);
  std::unique_ptr<uint8_t[]> bitmap;
  if (with_hle) {
    // A candidate bitmap with no bit set: the usual case of a block that is not replaced.
    bitmap = std::make_unique<uint8_t[]>(ctx->state.ram_size / 32);
    ctx->hle_candidates = bitmap.get();
    ctx->hle_dispatch = zarn_hle_dispatch;
  }
  ctx->state.pc = kBlockA;
  const uint64_t kBlocks = 1 << 20;
  for (auto _ : state) {
    RunLimits limits{ctx->blocks + kBlocks, 0};
    benchmark::DoNotOptimize(dispatch(ctx.get(), &limits));
  }
  // The figures are for the loop the game runs only if its blocks came from the memo.
  if (!ctx->block_memo_filled) state.SkipWithError("the blocks were not memoised");
  state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
  state.counters["ns_per_block"] = benchmark::Counter(
      double(state.iterations() * kBlocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  zarn_cpu_destroy(ctx.get());
}

// Both clocks in one benchmark, alternating, so the ratio compares runs made under the same load
// of this shared machine: real_per_cycle is the real-time clock's cost per block over the cycle
// clock's.
void BM_RunLoopClockRatio(benchmark::State& state) {
  std::unique_ptr<CpuContext> ctx[2] = {std::make_unique<CpuContext>(), std::make_unique<CpuContext>()};
  auto bitmap = std::make_unique<uint8_t[]>(0x1900000 / 32);
  for (uint32_t mode = 0; mode < 2; ++mode) {
    if (!zarn_cpu_create(ctx[mode].get(), 0x1900000, &kList)) {
      state.SkipWithError("no RAM");
      return;
    }
    zarn_cpu_set_clock_mode(ctx[mode].get(), mode);
    ctx[mode]->hle_candidates = bitmap.get();
    ctx[mode]->hle_dispatch = zarn_hle_dispatch;
    ctx[mode]->state.pc = kBlockA;
  }
  const uint64_t kBlocks = 1 << 20;
  double seconds[2] = {1e9, 1e9};  // the best batch of each clock
  for (auto _ : state) {
    for (uint32_t mode = 0; mode < 2; ++mode) {
      RunLimits limits{ctx[mode]->blocks + kBlocks, 0};
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(dispatch(ctx[mode].get(), &limits));
      seconds[mode] = std::min(seconds[mode], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  if (!ctx[0]->block_memo_filled || !ctx[1]->block_memo_filled) state.SkipWithError("the blocks were not memoised");
  state.counters["real_ns"] = seconds[0] * 1e9 / kBlocks;
  state.counters["cycle_ns"] = seconds[1] * 1e9 / kBlocks;
  state.counters["real_per_cycle"] = seconds[0] / seconds[1];
  for (auto& c : ctx) zarn_cpu_destroy(c.get());
}

void BM_RunLoopCycleClock(benchmark::State& state) { run_blocks(state, 1, true); }
void BM_RunLoopRealClock(benchmark::State& state) { run_blocks(state, 0, true); }
void BM_RunLoopNoHle(benchmark::State& state) { run_blocks(state, 1, false); }
BENCHMARK(BM_RunLoopCycleClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoopRealClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoopNoHle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoopClockRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
