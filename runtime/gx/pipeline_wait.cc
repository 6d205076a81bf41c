/*
 * Blocks the calling thread while the renderer still has pipelines to compile, and books how long
 * that took. flush_and_wait_pipelines flushes the bridge, lowers w.stuck to the present count, and
 * polls through wait_pipelines with that number as the target. The flush has to come first, since
 * the draws it passes on can queue further pipelines. A wait of zero leaves the wait counters, the
 * log and the clock of ctx untouched.
 */
#include "runtime/gx/pipeline_wait.h"

#include <algorithm>

#include "platform/gfx/shared.h"
#include "portable/clock.h"
#include "portable/sleep.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

constexpr int64_t kPollNs = 200'000;

double seconds_since(int64_t start_ns) { return double(sys::monotonic_ns() - start_ns) / 1e9; }

}  // namespace

uint32_t queued_pipelines() { return corvane::gfx::queued_pipeline_count()->load(std::memory_order_acquire); }

double wait_pipelines(double limit, uint32_t target) {
  const int64_t start = sys::monotonic_ns();
  double waited = 0;
  while (queued_pipelines() > target) {
    const int64_t until = sys::monotonic_ns() + kPollNs;
    // Sleeps again for the remainder when a sleep ends early, so two looks at the count are at
    // least kPollNs apart.
    for (int64_t now = sys::monotonic_ns(); now < until; now = sys::monotonic_ns()) sys::sleep_ns(uint64_t(until - now));
    waited = seconds_since(start);
    if (waited >= limit) {
      zarn_log(LogKind::platform, "pipelines: wait abandoned after %.1f s (%u queued)", waited,
               corvane::gfx::queued_pipeline_count()->load(std::memory_order_seq_cst));
      return waited;
    }
  }
  return waited;
}

void flush_and_wait_pipelines(FifoBridge& bridge, CpuContext* ctx, PipelineWait& w, uint64_t image, bool at_efb_copy) {
  if (at_efb_copy) {
    const int64_t start = sys::monotonic_ns();
    bridge.flush_frame();
    ++w.copy_flushes;
    w.copy_flush_seconds += seconds_since(start);
  } else {
    bridge.flush_frame();
  }
  // Pipelines that outlived an abandoned wait are not waited for again; once the queue falls
  // below their number they have compiled (or left), and the wait is whole again.
  w.stuck = std::min(w.stuck, queued_pipelines());
  const double waited = wait_pipelines(w.limit_seconds, w.stuck);
  if (!(waited > 0)) return;
  const uint32_t queued = queued_pipelines();
  // Both tests are needed, as the queue may have drained since the last poll. With a target of 1
  // and 3 still queued at the limit, stuck becomes 3 and the next image waits only while more than
  // 3 are queued.
  if (waited >= w.limit_seconds && queued > w.stuck) {
    w.stuck = queued;
    ++w.abandoned;
  }
  ++w.waits;
  w.wait_seconds += waited;
  zarn_diag_event(DiagEventKind::pipeline_wait, uint64_t(waited * 1e6), queued);
  if (at_efb_copy) {
    ++w.copy_waits;
    w.copy_wait_seconds += waited;
  }
  if (ctx) zarn_cpu_set_clock_mode(ctx, ctx->clock_mode);
  w.waited_ns += uint64_t(waited * 1e9);
  if (zarn_trace_on(LogKind::platform))
    zarn_log(LogKind::platform, "pipelines: %.1f ms wait (image %llu%s)", waited * 1000,
             static_cast<unsigned long long>(image + 1), at_efb_copy ? ", EFB -> texture copy" : "");
}

}  // namespace zarn::gx
