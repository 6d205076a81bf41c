#include "runtime/os/alarms.h"

#include <gtest/gtest.h>

#include "runtime/os/os_fixture.h"

namespace zarn::os {
namespace {

constexpr uint32_t kQueue = 0x80001200;
constexpr uint32_t kHandler = 0x80075000;
constexpr uint32_t kStack = 0x80380000;

struct Fixture : testing::OsFixture {
  std::vector<uint32_t> fired;
  Fixture() {
    os->alarms.queue = kQueue;
    guest[kHandler] = [this](CpuContext* mm) { fired.push_back(mm->state.gpr[3]); };
    uint32_t t = thread(0, 16);
    run(t);
    r.gpr[1] = kStack;
    set_time(1000);
  }
  void set_time(uint64_t t) {
    ctx->ticks = t;
    r.tb = ctx->tb_last = t;
    ctx->tb_offset = 0;
  }
  void set(uint32_t alarm, uint64_t ticks) {
    call("OSSetAlarm", {alarm, 0, uint32_t(ticks >> 32), uint32_t(ticks), kHandler});
  }
  // Moves time to the pending alarm interrupt and delivers it.
  bool fire_next() {
    if (ctx->interrupt_deadline == kNoDeadline) return false;
    set_time(ctx->interrupt_deadline);
    r.gpr[1] = kStack;
    deliver_native_interrupt(ctx);
    return true;
  }
  uint32_t pending_alarm_interrupts() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < os->interrupts.count(); ++i) n += os->interrupts.at(i).number == 32;
    return n;
  }
};

TEST(Alarms, EqualFireTimesFireInSetOrderOnePerDelivery) {
  Fixture f;
  f.set(0x80320000, 500);
  f.set(0x80320100, 500);
  f.set(0x80320200, 100);
  EXPECT_EQ(f.pending_alarm_interrupts(), 1u);
  EXPECT_EQ(f.ctx->interrupt_deadline, 1000u + 100 + 1);
  while (f.fire_next() && f.fired.size() < 5) {}
  EXPECT_EQ(f.fired, (std::vector<uint32_t>{0x80320200, 0x80320000, 0x80320100}));
  EXPECT_EQ(f.ram().read32(kQueue), 0u);
  EXPECT_EQ(f.ram().read32(0x80320000 + alarm::kHandler), 0u);
  // The handler ran in its own frame; the thread's context is current again afterwards.
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContext), f.current());
  EXPECT_EQ(int32_t(f.ram().read32(testing::kVars + 8)), 0);
}

TEST(Alarms, PeriodicAlarmStartingInThePastFiresOnTheNextBoundary) {
  Fixture f;
  f.set_time(100'000);
  uint32_t a = 0x80320000;
  uint64_t start = 100'000 - 2500;  // 2.5 periods of 1000 ago
  f.call("OSSetPeriodicAlarm", {a, 0, uint32_t(start >> 32), uint32_t(start), 0, 1000, kHandler});
  EXPECT_EQ(int64_t(f.ram().read64(a + alarm::kFire)), int64_t(start + 3000));
  f.fire_next();
  f.fire_next();
  EXPECT_EQ(f.fired.size(), 2u);
  EXPECT_EQ(int64_t(f.ram().read64(a + alarm::kFire)), int64_t(start + 5000));
  EXPECT_EQ(f.ram().read32(kQueue), a);  // still queued
  f.call("OSCancelAlarm", {a});
  EXPECT_EQ(f.ram().read32(kQueue), 0u);
  f.fire_next();  // the posted interrupt finds the list empty
  EXPECT_EQ(f.fired.size(), 2u);
  EXPECT_EQ(f.os->alarms.empty, 1u);
}

// The OS keeps alarm times in system time: the time base plus the signed offset at 0x800030D8
// (the boot writes the real-time clock there). Whatever the offset, a one-shot alarm fires its
// ticks from now and a periodic one at its start (given as a time-base value) plus periods;
// the fire times stored in the records carry the offset.
TEST(Alarms, TheSystemTimeOffsetMovesStoredTimesButNotWhenAlarmsFire) {
  const int64_t offsets[] = {0, int64_t(40'500'000) * 760'000'000, -50'000};
  for (int64_t offset : offsets) {
    SCOPED_TRACE(offset);
    Fixture f;
    f.ram().write64(lowmem::kSystemTimeOffset, uint64_t(offset));
    uint32_t once = 0x80320000, periodic = 0x80320100;
    f.set(once, 700);
    uint64_t start = 1000 + 200;
    f.call("OSSetPeriodicAlarm", {periodic, 0, uint32_t(start >> 32), uint32_t(start), 0, 1000, kHandler});
    EXPECT_EQ(int64_t(f.ram().read64(once + alarm::kFire)), offset + 1700);
    EXPECT_EQ(int64_t(f.ram().read64(periodic + alarm::kFire)), offset + 1200);
    EXPECT_EQ(f.ctx->interrupt_deadline, 1000u + 200 + 1);
    std::vector<uint64_t> times;
    while (f.fired.size() < 4 && f.fire_next()) {
      if (f.fired.size() > times.size()) times.push_back(f.ctx->ticks);
    }
    EXPECT_EQ(f.fired, (std::vector<uint32_t>{periodic, once, periodic, periodic}));
    EXPECT_EQ(times, (std::vector<uint64_t>{1201, 1701, 2201, 3201}));
  }
}

TEST(Alarms, ZeroTicksFireOneTickLater) {
  Fixture f;
  f.set(0x80320000, 0);
  EXPECT_EQ(f.ctx->interrupt_deadline, 1001u);
}

TEST(Alarms, CancelOfTheHeadRearmsTheNext) {
  Fixture f;
  f.set(0x80320000, 100);
  f.set(0x80320100, 300);
  f.call("OSCancelAlarm", {0x80320200});  // never queued: nothing
  f.call("OSCancelAlarm", {0x80320000});
  EXPECT_EQ(f.ram().read32(kQueue), 0x80320100u);
  EXPECT_EQ(f.ctx->interrupt_deadline, 1301u);
  EXPECT_EQ(f.pending_alarm_interrupts(), 1u);
  EXPECT_EQ(f.os->alarms.cancels, 1u);
}

TEST(Alarms, LongDelaysArePostedAtTheLimitAndRearmed) {
  Fixture f;
  f.set(0x80320000, 0x100000000ull);
  EXPECT_EQ(f.ctx->interrupt_deadline, 1000u + 0x7FFFFFFF + 1);
  f.fire_next();
  EXPECT_TRUE(f.fired.empty());
  EXPECT_EQ(f.os->alarms.early, 1u);
  EXPECT_EQ(f.pending_alarm_interrupts(), 1u);
}

TEST(Alarms, SettingAQueuedAlarmAgainUnlinksItFirst) {
  Fixture f;
  f.set(0x80320000, 100);
  f.set(0x80320100, 200);
  f.set(0x80320000, 300);  // moves behind the other, linked once
  EXPECT_EQ(f.ram().read32(kQueue), 0x80320100u);
  EXPECT_EQ(f.ram().read32(kQueue + 4), 0x80320000u);
  EXPECT_EQ(f.ram().read32(0x80320100 + alarm::kNext), 0x80320000u);
  EXPECT_EQ(f.ram().read32(0x80320000 + alarm::kNext), 0u);
  while (f.fire_next() && f.fired.size() < 4) {}
  EXPECT_EQ(f.fired, (std::vector<uint32_t>{0x80320100, 0x80320000}));
}

}  // namespace
}  // namespace zarn::os
