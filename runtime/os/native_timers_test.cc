#include "runtime/os/native_timers.h"

#include <gtest/gtest.h>

#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

std::vector<uint64_t> fired;
void record(CpuContext*, uint64_t data) { fired.push_back(data); }
void add_due_timer(CpuContext* ctx, uint64_t data) {
  fired.push_back(data);
  add_native_timer(ctx, ctx->ticks, record, data + 100);
}

TEST(NativeTimers, RunInDeadlineOrderAndKeepTheCachedDeadline) {
  testing::TestMachine t;
  CpuContext* os = t.ctx;
  fired.clear();
  add_native_timer(os, 300, record, 3);
  uint32_t cancelled = add_native_timer(os, 100, record, 1);
  add_native_timer(os, 200, record, 2);
  add_native_timer(os, 200, record, 22);  // equal deadlines: the earlier table entry first
  EXPECT_EQ(t.ctx->timer_deadline, 100u);
  cancel_native_timer(os, cancelled);
  EXPECT_EQ(t.ctx->timer_deadline, 200u);
  t.ctx->ticks = 250;
  service_native_timers(os);
  // The cancel moved the last entry (22) into the freed slot, ahead of 2.
  EXPECT_EQ(fired, (std::vector<uint64_t>{22, 2}));
  EXPECT_EQ(t.ctx->timer_deadline, 300u);
  t.ctx->ticks = 1000;
  service_native_timers(os);
  EXPECT_EQ(t.ctx->timer_deadline, kNoDeadline);
  EXPECT_EQ(t.os->timers.count(), 0u);
}

TEST(NativeTimers, CallbackAddingADueTimerRunsItInTheSamePass) {
  testing::TestMachine t;
  fired.clear();
  add_native_timer(t.ctx, 10, add_due_timer, 1);
  t.ctx->ticks = 10;
  service_native_timers(t.ctx);
  EXPECT_EQ(fired, (std::vector<uint64_t>{1, 101}));
}

TEST(NativeTimers, FullTableRefusesAndIdsWrapPastZero) {
  testing::TestMachine t;
  CpuContext* os = t.ctx;
  t.os->timers.set_next_id(0xFFFFFFFE);
  EXPECT_EQ(add_native_timer(os, 5, record, 0), 0xFFFFFFFEu);
  EXPECT_EQ(add_native_timer(os, 5, record, 0), 0xFFFFFFFFu);
  EXPECT_EQ(add_native_timer(os, 5, record, 0), 1u);
  for (uint32_t i = 3; i < NativeTimers::kCapacity; ++i) EXPECT_NE(add_native_timer(os, 5, record, 0), 0u);
  EXPECT_EQ(add_native_timer(os, 1, record, 0), 0u);  // 17th
  EXPECT_EQ(t.ctx->timer_deadline, 5u);                  // the refused one left no trace
}

}  // namespace
}  // namespace zarn::os

namespace zarn::os {
namespace {

// A device that only adds a timer (no interrupt set-up, no VI) still gets it run by the run
// loop's clock step: the add installs the timer hook.
TEST(NativeTimers, AddingATimerInstallsTheRunLoopsTimerHook) {
  testing::TestMachine t;
  ASSERT_EQ(t.ctx->timer_hook, nullptr);
  fired.clear();
  add_native_timer(t.ctx, 120, record, 7);
  EXPECT_EQ(t.ctx->timer_hook, service_native_timers);
  t.ctx->cycles = 12 * 119;
  zarn_cpu_update_time_base(t.ctx);
  EXPECT_TRUE(fired.empty());
  t.ctx->cycles = 12 * 120;
  zarn_cpu_update_time_base(t.ctx);
  EXPECT_EQ(fired, (std::vector<uint64_t>{7}));
}

}  // namespace
}  // namespace zarn::os
