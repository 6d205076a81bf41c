// The pipeline wait against the renderer's queued-pipeline count, moved here by a stand-in
// compile thread: it returns when the count drains, gives up after its bound with a log line,
// does not stall again on pipelines that outlived an abandoned wait, and keeps the wait out of
// emulated time.
#include "runtime/gx/pipeline_wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/gfx/shared.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

std::atomic<uint32_t>& queued() { return *corvane::gfx::queued_pipeline_count(); }

// Sets the count now and lowers it to `to` `ms` milliseconds after go(), as the compile thread
// would; go() comes right before the wait, so a slow start of the test cannot drain it early.
struct Compiler {
  std::atomic<bool> started{false};
  std::jthread thread;
  Compiler(uint32_t now, uint32_t to, int ms) {
    queued().store(now);
    thread = std::jthread([this, to, ms] {
      started.wait(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      queued().store(to, std::memory_order_release);
    });
  }
  void go() {
    started.store(true);
    started.notify_one();
  }
};

struct PipelineWaitTest : ::testing::Test {
  void TearDown() override {
    queued().store(0);
    zarn_trace_mask.store(saved_mask);
  }
  const uint32_t saved_mask = zarn_trace_mask.load();
  testing::BridgeRig rig;
  PipelineWait wait;
};

TEST_F(PipelineWaitTest, WithNothingQueuedOnlyTheFlushIsMade) {
  queued().store(0);
  EXPECT_EQ(wait_pipelines(kPipelineWaitLimit), 0.0);
  rig.feed(testing::GameStream().bp(0x41, 0x12));
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 0, true);
  EXPECT_EQ(rig.fifo.processed(), rig.fifo.published()) << "flushed";
  EXPECT_GT(rig.fifo.base(), 0u);
  EXPECT_EQ(wait.waits, 0u);
  EXPECT_EQ(wait.copy_flushes, 1u);
  EXPECT_EQ(wait.waited_ns, 0u);
}

TEST_F(PipelineWaitTest, AQueueThatDrainsEndsTheWaitAndIsCounted) {
  zarn::testing::LogCapture lines;
  zarn_trace_mask.store(zarn_trace_mask.load() | 1u << uint32_t(LogKind::platform));
  Compiler compiler(2, 0, 3);
  compiler.go();
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 4, false);
  EXPECT_EQ(queued().load(), 0u);
  EXPECT_EQ(wait.waits, 1u);
  EXPECT_GE(wait.wait_seconds, 0.003);
  EXPECT_LT(wait.wait_seconds, 5.0);
  EXPECT_EQ(wait.copy_waits, 0u);
  EXPECT_EQ(wait.waited_ns, uint64_t(wait.wait_seconds * 1e9));
  EXPECT_EQ(lines.count(" ms wait (image 5)"), 1) << lines.text();
  EXPECT_EQ(lines.count("abandoned"), 0);
}

TEST_F(PipelineWaitTest, APipelineThatNeverCompilesStallsOneImage) {
  zarn::testing::LogCapture lines;
  wait.limit_seconds = 0.05;
  queued().store(1);
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 0, false);
  EXPECT_EQ(lines.count("pipelines: wait abandoned after 0."), 1) << lines.text();
  EXPECT_EQ(lines.count("s (1 queued)"), 1);
  EXPECT_EQ(wait.waits, 1u);
  EXPECT_GE(wait.wait_seconds, 0.05);

  // The next images do not wait for it again, but still for what is queued beyond it.
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 1, false);
  EXPECT_EQ(wait.waits, 1u);
  {
    Compiler compiler(3, 1, 3);
    compiler.go();
    flush_and_wait_pipelines(rig.bridge, nullptr, wait, 2, true);
  }
  EXPECT_EQ(wait.waits, 2u);
  EXPECT_EQ(wait.copy_waits, 1u);
  EXPECT_EQ(lines.count("abandoned"), 1);

  // Once it has compiled, the wait is whole again.
  queued().store(0);
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 3, false);
  EXPECT_EQ(wait.stuck, 0u);
  Compiler compiler(1, 0, 3);
  compiler.go();
  flush_and_wait_pipelines(rig.bridge, nullptr, wait, 4, false);
  EXPECT_EQ(wait.waits, 3u);
}

TEST_F(PipelineWaitTest, TheWaitIsNotTakenAsEmulatedTime) {
  auto ctx = std::make_unique<CpuContext>();
  ASSERT_TRUE(zarn_cpu_create(ctx.get(), 0, nullptr));
  static uint64_t counter = 1000;
  ctx->host_counter = [](void*) { return counter; };
  zarn_cpu_set_clock_mode(ctx.get(), 0);
  const uint64_t ticks = ctx->ticks;
  counter += 5 * zarn_cpu_host_frequency();  // five host seconds pass in the wait
  Compiler compiler(1, 0, 2);
  compiler.go();
  flush_and_wait_pipelines(rig.bridge, ctx.get(), wait, 0, false);
  EXPECT_EQ(ctx->qpc_base, counter) << "the real-time clock starts again from now";
  EXPECT_EQ(ctx->ticks_at_qpc_base, ticks);
  zarn_cpu_destroy(ctx.get());
}

}  // namespace
}  // namespace zarn::gx
