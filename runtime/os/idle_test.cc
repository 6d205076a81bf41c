#include "runtime/os/idle.h"

#include <gtest/gtest.h>

#include "runtime/os/natives.h"
#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

void nothing(Os&, uint32_t, uint32_t, uint64_t) {}
void no_timer(Os&, uint64_t) {}

struct Fixture : testing::TestMachine {
  Fixture() {
    os->vars.run_queue_bits = 0x80001000;  // stays 0: nobody is ready
    os->vars.idle_context = 0x80002000;
    m.clock.now = 1000;
    m.clock.time_base = m.clock.time_base_stored = 1000;
  }
};

TEST(Idle, OnlyAMaskedInterruptMeansTheGameWaitsForever) {
  Fixture f;
  mask_interrupts(*f.os, 0x80000000u >> 21);
  post_native_interrupt(*f.os, 21, 2000, nothing, 0);
  EXPECT_TRUE(native_idle(*f.os));
  EXPECT_EQ(f.m.stop, Stop::halted);
  EXPECT_EQ(f.m.clock.now, 1000u);
}

TEST(Idle, DueInterruptMovesNoTime) {
  Fixture f;
  post_native_interrupt(*f.os, 24, 900, nothing, 0);
  native_idle(*f.os);
  EXPECT_EQ(f.m.clock.now, 1000u);
  EXPECT_EQ(f.m.stop, Stop::none);
  EXPECT_TRUE(f.m.r.msr & kMsrEE);
}

TEST(Idle, CycleClockJumpsToTheNextEventAndKeepsTheGamesTimeBase) {
  Fixture f;
  f.m.clock.executed_cycles = 12 * 1000;
  f.m.clock.time_base = 5000;  // written by the game: 4000 ahead of now
  add_native_timer(*f.os, 90'000, no_timer, 0);
  post_native_interrupt(*f.os, 24, 60'000, nothing, 0);
  native_idle(*f.os);
  EXPECT_EQ(f.m.clock.now, 60'000u);
  EXPECT_EQ(f.m.clock.time_base, 64'000u);
  EXPECT_EQ(f.os->idle_advances, 1u);
  // A few more cycles later the ordinary update still reads from the jumped time.
  f.m.clock.executed_cycles += 120;
  update_time(*f.os);
  EXPECT_EQ(f.m.clock.now, 60'010u);
  EXPECT_EQ(f.m.clock.time_base, 64'010u);
}

TEST(Idle, HostClockWaitsAtMostFourMillisecondsPerAdvance) {
  Fixture f;
  uint64_t counter = 0;
  f.m.clock.mode = ClockMode::host;
  f.m.clock.counter_frequency = 1'000'000;  // microseconds
  f.m.clock.counter_ref = 0;
  f.m.clock.ticks_ref = 1000;
  f.m.clock.read_counter = [&] { return counter; };
  f.m.clock.wait_counter = [&](uint64_t ticks) { counter += ticks < 500 ? ticks : 500; };
  uint64_t target = 1000 + kTicksPerSecond / 50;  // 20 ms
  post_native_interrupt(*f.os, 24, target, nothing, 0);
  int steps = 0;
  uint64_t last = counter;
  while (f.m.clock.now < target && steps < 100) {
    native_idle(*f.os);
    EXPECT_LE(counter - last, 4000u);
    last = counter;
    ++steps;
  }
  EXPECT_EQ(f.m.clock.now, target);
  EXPECT_GE(f.m.clock.advances, 5u);
  EXPECT_EQ(f.m.clock.advanced_ticks, target - 1000);
}

TEST(Idle, ReadyThreadEndsIdle) {
  Fixture f;
  f.os->vars.run_queue = 0x80003000;
  f.os->vars.run_queue_hint = 0x80001004;
  uint32_t t = 0x80010000;
  f.ram().write32(0x80001000, 0x80000000u >> 3);
  f.ram().write32(0x80003000 + 24, t);
  f.ram().write32(0x80003000 + 28, t);
  f.ram().write32(t + ctx::kSrr0, 0x80004000);
  f.ram().write32(lowmem::kFpuOwner, 0x80002000);
  native_idle(*f.os);
  EXPECT_EQ(f.m.r.pc, 0x80004000u);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentThread), t);
  EXPECT_EQ(f.ram().read32(lowmem::kFpuOwner), 0u);
  EXPECT_EQ(f.ram().read32(0x80001000), 0u);
}

}  // namespace
}  // namespace zarn::os
