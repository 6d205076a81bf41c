// Cost of the run loop per block with trivial chunks: the clock step, the interrupt test, the
// replacement test, the cached module lookup, the history store and the indirect call.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"

namespace {

uint32_t chunk_a(CpuContext* ctx) {
  ctx->state.budget -= 1;
  ctx->state.pc = 0x80003104;
  return 0;
}
uint32_t chunk_b(CpuContext* ctx) {
  ctx->state.budget -= 1;
  ctx->state.pc = 0x80003100;
  return 0;
}
zarn::exec::ChunkFn lookup_dol(uint32_t pc) {
  if (!zarn::exec::in_range(pc, 0x80003100, 8)) return nullptr;
  return pc == 0x80003100 ? chunk_a : chunk_b;
}
zarn::exec::ChunkFn lookup_rel(uint32_t pc) { return nullptr; }
const zarn::exec::ModuleRecord kDol{"dol", 0x80003100, lookup_dol};
const zarn::exec::ModuleRecord kRel{"rel_1", 0x81800000, lookup_rel};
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
    ctx->hle_dispatch = zarn_hle_host_call;
  }
  ctx->state.pc = 0x80003100;
  const uint64_t kBlocks = 1 << 20;
  for (auto _ : state) {
    RunLimits limits{ctx->blocks + kBlocks, 0};
    benchmark::DoNotOptimize(dispatch(ctx.get(), &limits));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
  state.counters["ns_per_block"] = benchmark::Counter(
      double(state.iterations() * kBlocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  zarn_cpu_destroy(ctx.get());
}

void BM_RunLoopCycleClock(benchmark::State& state) { run_blocks(state, 1, true); }
void BM_RunLoopRealClock(benchmark::State& state) { run_blocks(state, 0, true); }
void BM_RunLoopNoHle(benchmark::State& state) { run_blocks(state, 1, false); }
BENCHMARK(BM_RunLoopCycleClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoopRealClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoopNoHle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
