// Cost of the support calls that translated floating-point code makes most often.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/cpu/cpu_context.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/paired.h"
#include "runtime/fpu/psq.h"

namespace {

// Each benchmark builds its own context before the timed loop, so setup is not measured and no
// register state leaks between benchmarks.
struct Bench {
  Bench() {
    ctx = std::make_unique<CpuContext>();
    zarn_cpu_create(ctx.get(), 0, nullptr);
    zarn_cpu_install_exception_support(ctx.get());
    PpcState& s = ctx->state;
    // Sevenths mostly have no exact binary form, so the arithmetic has to round: register 1 holds
    // 8/7 and register 2 holds 9/7.
    for (int i = 0; i < 32; ++i) s.ps0[i] = s.ps1[i] = 1.0 + i / 7.0;
    s.hid2 = kHid2Lsqe | kHid2Pse;
    s.gqr[2] = 0x00070007;  // signed 16-bit both ways
  }
  // Runs before the unique_ptr member frees the context, so the teardown call still sees a live
  // object.
  ~Bench() { zarn_cpu_destroy(ctx.get()); }
  std::unique_ptr<CpuContext> ctx;
};

void BM_fadds(benchmark::State& state) {
  Bench m;
  for (auto _ : state) {
    // The target differs from both sources, so every iteration adds the same operands.
    ppc_fadds(m.ctx.get(), 3, 1, 2);
    benchmark::DoNotOptimize(m.ctx->state.ps0[3]);
  }
}
BENCHMARK(BM_fadds);

void BM_fmadds(benchmark::State& state) {
  Bench m;
  double out = 0;
  for (auto _ : state) {
    // Operands go in as a, c, b, giving ps0[1] * ps0[2] + ps0[3], and the result comes back
    // through out.
    ppc_fmadd(m.ctx.get(), m.ctx->state.ps0[1], m.ctx->state.ps0[2], m.ctx->state.ps0[3], true, false,
              false, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_fmadds);

void BM_ps_madd(benchmark::State& state) {
  Bench m;
  for (auto _ : state) {
    ppc_ps_madd(m.ctx.get(), 4, 1, 2, 3, false, false);
    benchmark::DoNotOptimize(m.ctx->state.ps0[4]);
  }
}
BENCHMARK(BM_ps_madd);

void BM_psq_load_s16(benchmark::State& state) {
  Bench m;
  for (auto _ : state) {
    psq_load(m.ctx.get(), 5, 0x80001000, false, 2, false, 0);
    benchmark::DoNotOptimize(m.ctx->state.ps0[5]);
  }
}
BENCHMARK(BM_psq_load_s16);

}  // namespace

BENCHMARK_MAIN();
