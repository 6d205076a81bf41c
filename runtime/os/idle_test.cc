/*
 * Drives native_idle on a test machine and checks the clock, the stop reason and the registers
 * afterwards. The fixture starts with an empty ready mask and both time values at 1000, so each
 * test only adds the interrupts, timers or threads it needs. Nothing sleeps for real: the
 * host-clock test supplies its own counter and wait function.
 */
#include "runtime/os/idle.h"

#include <gtest/gtest.h>

#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

void nothing(CpuContext*, uint32_t, uint32_t, uint64_t) {}
void no_timer(CpuContext*, uint64_t) {}

struct Fixture : testing::TestMachine {
  Fixture() {
    os->vars.run_queue_bits = 0x80001000;  // stays 0: nobody is ready
    os->vars.idle_context = 0x80002000;
    ctx->ticks = 1000;
    r.tb = ctx->tb_last = 1000;
  }
};

TEST(Idle, OnlyAMaskedInterruptMeansTheGameWaitsForever) {
  Fixture f;
  // Sets the mask bit of number 21, so its deadline of 2000 does not count as an upcoming event.
  // Idle must then halt instead of advancing to 2000.
  mask_interrupts(f.ctx, 0x80000000u >> 21);
  post_native_interrupt(f.ctx, 21, 2000, nothing, 0);
  EXPECT_TRUE(native_idle(f.ctx, kNativeIdle));
  EXPECT_EQ(f.ctx->stop_reason, StopReason::halted);
  EXPECT_EQ(f.ctx->ticks, 1000u);
}

TEST(Idle, DueInterruptMovesNoTime) {
  Fixture f;
  post_native_interrupt(f.ctx, 24, 900, nothing, 0);
  native_idle(f.ctx, kNativeIdle);
  EXPECT_EQ(f.ctx->ticks, 1000u);
  EXPECT_EQ(f.ctx->stop_reason, StopReason::none);
  EXPECT_TRUE(f.r.msr & kMsrEe);
}

TEST(Idle, CycleClockJumpsToTheNextEventAndKeepsTheGamesTimeBase) {
  Fixture f;
  f.ctx->cycles = 12 * 1000;
  f.r.tb = 5000;  // written by the game: 4000 ahead of now
  // The timer is later than the interrupt, so the jump must stop at 60000. The time base moves by
  // the same 59000 ticks, from 5000 to 64000.
  add_native_timer(f.ctx, 90'000, no_timer, 0);
  post_native_interrupt(f.ctx, 24, 60'000, nothing, 0);
  native_idle(f.ctx, kNativeIdle);
  EXPECT_EQ(f.ctx->ticks, 60'000u);
  EXPECT_EQ(f.r.tb, 64'000u);
  EXPECT_EQ(f.os->idle_advances, 1u);
  // A few more cycles later the run loop's clock step still reads from the jumped time.
  f.ctx->cycles += 120;
  zarn_cpu_update_time_base(f.ctx);
  EXPECT_EQ(f.ctx->ticks, 60'010u);
  EXPECT_EQ(f.r.tb, 64'010u);
}

TEST(Idle, HostClockWaitsAtMostFourMillisecondsPerAdvance) {
  Fixture f;
  uint64_t counter = 0;  // a scripted host counter; each wait moves it by at most 0.5 ms
  const uint64_t frequency = zarn_cpu_host_frequency();
  f.ctx->host_counter = [](void* user) { return *static_cast<uint64_t*>(user); };
  f.ctx->host_counter_user = &counter;
  zarn_cpu_set_clock_mode(f.ctx, 0);  // the host clock from tick 1000 on
  f.os->wait_host = [&](uint64_t n) { counter += std::min(n, frequency / 2000); };
  // One fiftieth of a second at 4 ms per call takes at least five calls, which is the lower bound
  // on idle_advances below. The limit of 100 steps ends the loop if time stops moving.
  uint64_t target = 1000 + kTicksPerSecond / 50;  // 20 ms
  post_native_interrupt(f.ctx, 24, target, nothing, 0);
  int steps = 0;
  uint64_t last = counter;
  while (f.ctx->ticks < target && steps < 100) {
    native_idle(f.ctx, kNativeIdle);
    EXPECT_LE(counter - last, frequency / 250);
    last = counter;
    ++steps;
  }
  EXPECT_EQ(f.ctx->ticks, target);
  EXPECT_GE(f.ctx->idle_advances, 5u);
  EXPECT_EQ(f.ctx->idle_ticks_skipped, target - 1000);
}

TEST(Idle, ReadyThreadEndsIdle) {
  Fixture f;
  f.os->vars.run_queue = 0x80003000;
  f.os->vars.run_queue_hint = 0x80001004;
  uint32_t t = 0x80010000;
  // Bit 3 from the top marks priority 3 as ready. Queue records are 8 bytes, so that queue lies at
  // 3 * 8 = 24 from the base, and both of its words name the only thread.
  f.ram().write32(0x80001000, 0x80000000u >> 3);
  f.ram().write32(0x80003000 + 24, t);
  f.ram().write32(0x80003000 + 28, t);
  f.ram().write32(t + gctx::kSrr0, 0x80004000);
  // The idle context owns the FPU here, so ending idle must clear the owner word.
  f.ram().write32(lowmem::kFpuOwner, 0x80002000);
  native_idle(f.ctx, kNativeIdle);
  EXPECT_EQ(f.r.pc, 0x80004000u);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentThread), t);
  EXPECT_EQ(f.ram().read32(lowmem::kFpuOwner), 0u);
  EXPECT_EQ(f.ram().read32(0x80001000), 0u);
}

}  // namespace
}  // namespace zarn::os
