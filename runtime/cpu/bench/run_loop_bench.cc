// Cost of the run loop per block with trivial chunks: the clock step, the interrupt test, the
// replacement test, the cached module lookup, the history store and the indirect call; and the
// real-time clock's cost beside the cycle clock's.
#include <benchmark/benchmark.h>

#include <chrono>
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
  return pc == 0x80003100 ? chunk_a : pc == 0x80003104 ? chunk_b : nullptr;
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
    ctx->hle_dispatch = zarn_hle_dispatch;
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
    ctx[mode]->state.pc = 0x80003100;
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
