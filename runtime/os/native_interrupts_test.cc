#include "runtime/os/native_interrupts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/log/log.h"
#include "runtime/log/timeline.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

std::vector<uint32_t> delivered;
void handler(CpuContext*, uint32_t number, uint32_t, uint64_t) { delivered.push_back(number); }

constexpr uint32_t kContext = 0x80200000;
constexpr uint32_t kStack = 0x80300000;

struct Fixture : testing::TestMachine {
  Fixture() {
    delivered.clear();
    ram().write32(lowmem::kCurrentContext, kContext);
    r.gpr[1] = kStack;
    r.msr = 0x9032;
    os->interrupts_set_up = true;  // the game's OS functions are the fixture's
  }
  // Delivers through the game's own scheduler path (fake guest functions), returns numbers.
  std::vector<uint32_t> deliver_all(uint64_t now) {
    ctx->ticks = now;
    for (int i = 0; i < 200 && os->interrupts.count(); ++i) {
      size_t before = delivered.size();
      r.gpr[1] = kStack;
      deliver_native_interrupt(ctx);
      if (delivered.size() == before) break;
    }
    return delivered;
  }
};

TEST(NativeInterrupts, PriorityClassesDeadlinesAndIds) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> posts;  // number, deadline
    uint32_t os_mask, user_mask;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"video before disc", {{21, 0}, {24, 0}}, 0, 0, {24, 21}},
      {"18 before 19 in one rank", {{19, 5}, {18, 5}}, 0, 0, {18, 19}},
      {"PI error first, 27-31 last", {{30, 0}, {23, 0}, {5, 0}, {17, 0}}, 0, 0, {23, 5, 17, 30}},
      {"alarm waits for a maskable one", {{32, 0}, {21, 9}}, 0, 0, {21, 32}},
      {"40 is stored as 32", {{40, 0}}, 0, 0, {32}},
      {"user mask alone blocks", {{21, 0}, {24, 0}}, 0, 0x80000000u >> 24, {21}},
      {"OS mask blocks, alarm passes", {{21, 0}, {32, 0}}, 0x80000000u >> 21, 0, {32}},
      {"not yet due", {{24, 50}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.ram().write32(lowmem::kOsMask, c.os_mask);
    f.ram().write32(lowmem::kUserMask, c.user_mask);
    for (auto [n, d] : c.posts) EXPECT_NE(post_native_interrupt(f.ctx, n, d, handler, 0), 0u);
    EXPECT_EQ(f.deliver_all(10), c.expected);
  }
}

TEST(NativeInterrupts, EqualDeadlinesOfOneNumberGoByLowerId) {
  Fixture f;
  std::vector<uint64_t> data;
  auto h = [](CpuContext* os, uint32_t, uint32_t, uint64_t d) { delivered.push_back(uint32_t(d)); };
  f.os->interrupts.set_next_id(0xFFFFFFFF);  // ids 0xFFFFFFFF, then 1: the wrapped one is lower
  EXPECT_EQ(post_native_interrupt(f.ctx, 21, 3, h, 7), 0xFFFFFFFFu);
  EXPECT_EQ(post_native_interrupt(f.ctx, 21, 3, h, 8), 1u);
  EXPECT_EQ(f.deliver_all(3), (std::vector<uint32_t>{8, 7}));
}

TEST(NativeInterrupts, FullQueueRefusesThe129th) {
  Fixture f;
  for (uint32_t i = 0; i < NativeInterrupts::kCapacity; ++i)
    ASSERT_NE(post_native_interrupt(f.ctx, 24, 100 + i, handler, 0), 0u);
  EXPECT_EQ(post_native_interrupt(f.ctx, 24, 1, handler, 0), 0u);
  EXPECT_EQ(f.ctx->interrupt_deadline, 100u);
}

// The game may unmask with a plain store to a mask word, which nothing native sees: the cached
// deadline keeps the masked entry, so the run loop's interrupt step lets it in at the next block.
TEST(NativeInterrupts, AGuestStoreThatUnmasksLetsTheDueInterruptIn) {
  Fixture f;
  f.ctx->interrupt_hook = deliver_native_interrupt;
  mask_interrupts(f.ctx, 0x80000000u >> 21);
  post_native_interrupt(f.ctx, 21, 10, handler, 0);
  post_native_interrupt(f.ctx, 24, 500, handler, 0);
  EXPECT_EQ(f.ctx->interrupt_deadline, 10u);  // masked entries count
  constexpr uint32_t kCode = 0x80040000;
  f.code[kCode] = [](CpuContext* c) { c->state.budget -= 1; };  // a block that spins
  f.ctx->cycle_tick_base = 20;
  auto one_block = [&] {
    const RunLimits limits{f.ctx->blocks + 1, 0};
    dispatch(f.ctx, &limits);
  };
  f.r.pc = kCode;
  one_block();  // due but masked: nothing taken, the deadline stays
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(f.ctx->interrupt_deadline, 10u);
  f.ram().write32(lowmem::kOsMask, 0);  // the game's own store
  one_block();
  EXPECT_EQ(delivered, (std::vector<uint32_t>{21}));
  EXPECT_EQ(f.ctx->interrupts_delivered, 1u);
  EXPECT_EQ(f.ctx->interrupt_deadline, 500u);
}

// The delivery line belongs to the nirq trace kind, which is off by default; the timeline
// (ZARN_TIMELINE, opened by the interrupt set-up) has one line per post, delivery and cancel.
TEST(NativeInterrupts, DeliveryLineFollowsTheTraceMaskAndTheTimelineRecordsTheQueue) {
  const std::string timeline = ::testing::TempDir() + "/native_interrupts_timeline.txt";
  setenv("ZARN_TIMELINE", timeline.c_str(), 1);
  FILE* log = std::tmpfile();
  zarn_log_reset_for_test(log);
  const uint32_t mask = zarn_trace_mask.load();
  {
    Fixture f;
    const uint32_t table[kOsFunctionCount] = {0x80100000, 0x80100100, 0x80100200, 0x80100300};
    setup_native_interrupts(f.ctx);  // nothing is recognised here: the OS functions are the fixture's
    std::copy(std::begin(table), std::end(table), f.os->functions);
    zarn_trace_mask.store(mask & ~(1u << uint32_t(LogKind::nirq)));
    post_native_interrupt(f.ctx, 24, 0, handler, 0);
    f.deliver_all(0);
    zarn_trace_mask.store(mask | (1u << uint32_t(LogKind::nirq)));
    post_native_interrupt(f.ctx, 21, 0, handler, 0);
    f.deliver_all(0);
    cancel_native_interrupt(f.ctx, post_native_interrupt(f.ctx, 21, 7, handler, 0));
  }
  zarn_trace_mask.store(mask);
  zarn_timeline_close();
  unsetenv("ZARN_TIMELINE");
  zarn_log_reset_for_test(nullptr);
  std::rewind(log);
  std::string text;
  for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(char(c));
  std::fclose(log);
  EXPECT_EQ(text.find("native interrupt 24 delivered"), std::string::npos) << text;
  EXPECT_NE(text.find("native interrupt 21 delivered"), std::string::npos) << text;
  std::string lines;
  if (FILE* file = std::fopen(timeline.c_str(), "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) lines.push_back(char(c));
    std::fclose(file);
  }
  for (const char* line : {" 0 nirq posted 24 n1 due 0\n", " 0 nirq delivered 24 n1 due 0\n", " 0 nirq posted 21 n2 due 0\n",
                           " 0 nirq delivered 21 n2 due 0\n", " 0 nirq posted 21 n3 due 7\n", " 0 nirq cancelled 21 n3 due 7\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
}

// The statistics line of the Part, with the deferred reschedules at its end; a guest call to
// address 0 is no call at all, so it counts neither as a nested call nor as a failure.
TEST(NativeInterrupts, StatisticsLineCountsOnlyTheGuestCallsMade) {
  Fixture f;
  constexpr uint32_t kCallback = 0x80077000;
  f.guest[kCallback] = [](CpuContext*) {};
  post_native_interrupt(f.ctx, 24, 0, handler, 0);
  post_native_interrupt(f.ctx, 21, 0, handler, 0);
  post_native_interrupt(f.ctx, 24, 0, handler, 0);
  post_native_interrupt(f.ctx, 32, 50, handler, 0);
  f.deliver_all(0);
  EXPECT_FALSE(call_guest(f.ctx, 0));
  EXPECT_FALSE(call_guest_with(f.ctx, 0, {1, 2}));
  EXPECT_TRUE(call_guest(f.ctx, kCallback));
  FILE* out = std::tmpfile();
  print_interrupt_statistics(f.ctx, out);
  std::rewind(out);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  // Each delivery calls the game's OSDisableScheduler and OSEnableScheduler: 6, and the callback.
  EXPECT_STREQ(line, "native interrupts: 3 delivered (#21: 1) (#24: 2), 1 pending; nested calls 7 (0 failures); "
                     "deferred reschedules 0\n");
}

TEST(NativeInterrupts, NothingIsDeliveredWithoutAUsableCurrentContext) {
  for (uint32_t current : {0u, 0x80000000u + testing::TestMachine::kRamSize - 711, 0x00200000u}) {
    Fixture f;
    f.ram().write32(lowmem::kCurrentContext, current);
    post_native_interrupt(f.ctx, 24, 0, handler, 0);
    f.r.pc = 0x80004000;
    deliver_native_interrupt(f.ctx);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(f.os->interrupts.count(), 1u);
    EXPECT_EQ(f.r.pc, 0x80004000u);
  }
}

TEST(NativeInterrupts, DeliverySavesTheContextAndBuildsTheFrame) {
  Fixture f;
  for (int i = 0; i < 32; ++i) f.r.gpr[i] = 0x1000 + i;
  f.r.gpr[1] = kStack;
  f.r.cr = 0x22000000;
  f.r.lr = 0x80005000;
  f.r.ctr = 7;
  f.r.xer = 0x20000000;
  f.r.pc = 0x80004444;
  f.r.msr = 0x9032;
  for (int i = 0; i < 8; ++i) f.r.gqr[i] = 0x50 + i;
  f.r.reservation_valid = 1;
  post_native_interrupt(f.ctx, 24, 0, handler, 0);
  f.ctx->ticks = 1;
  deliver_native_interrupt(f.ctx);
  const GuestRam mem = f.ram();
  EXPECT_EQ(mem.read32(kContext + 4 * 5), 0x1005u);
  EXPECT_EQ(mem.read32(kContext + 4), kStack);
  EXPECT_EQ(mem.read32(kContext + gctx::kCr), 0x22000000u);
  EXPECT_EQ(mem.read32(kContext + gctx::kLr), 0x80005000u);
  EXPECT_EQ(mem.read32(kContext + gctx::kCtr), 7u);
  EXPECT_EQ(mem.read32(kContext + gctx::kXer), 0x20000000u);
  EXPECT_EQ(mem.read32(kContext + gctx::kSrr0), 0x80004444u);
  EXPECT_EQ(mem.read32(kContext + gctx::kSrr1), 0x9032u);
  EXPECT_EQ(mem.read32(kContext + gctx::kGqr), 0u);  // GQR0 is not saved
  EXPECT_EQ(mem.read32(kContext + gctx::kGqr + 4 * 7), 0x57u);
  EXPECT_EQ(mem.read16(kContext + gctx::kState), gctx::kStateExc);
  // Frame: S at S-8, S-8 at S-24, C at S-16; the word at r1+8 is the interrupted context.
  EXPECT_EQ(mem.read32(kStack - 8), kStack);
  EXPECT_EQ(mem.read32(kStack - 24), kStack - 8);
  EXPECT_EQ(mem.read32(kStack - 16), kContext);
  EXPECT_EQ(f.r.gpr[1], kStack - 24);
  EXPECT_EQ(mem.read32(f.r.gpr[1] + 8), kContext);
  EXPECT_EQ(f.r.gpr[3], 4u);
  EXPECT_EQ(f.r.gpr[4], kContext);
  EXPECT_EQ(f.r.srr0, 0x80004444u);
  EXPECT_EQ(f.r.msr, (0x9032u & ~0x4EF32u) | 0x30u);
  EXPECT_EQ(f.r.reservation_valid, 0u);
  // The game's scheduler is in charge: its disable/enable bracket the handler, then
  // __OSReschedule runs and returns to the host call.
  EXPECT_EQ(f.calls, (std::vector<uint32_t>{f.os->functions[kOSDisableScheduler],
                                            f.os->functions[kOSEnableScheduler]}));
  EXPECT_EQ(f.r.pc, f.os->functions[kOSReschedule]);
  EXPECT_EQ(f.r.lr, kReturnFromReschedule);
  return_from_reschedule(f.ctx, kReturnFromReschedule);
  EXPECT_EQ(f.r.gpr[3], kContext);
  EXPECT_EQ(f.r.pc, f.os->functions[kOSLoadContext]);
  EXPECT_EQ(delivered, (std::vector<uint32_t>{24}));
  EXPECT_EQ(f.os->stats.per_number[24], 1u);
}

TEST(NativeInterrupts, AlarmEventEntersWithDecrementerCause) {
  Fixture f;
  post_native_interrupt(f.ctx, 40, 0, handler, 0);
  deliver_native_interrupt(f.ctx);
  EXPECT_EQ(f.r.gpr[3], 8u);
  EXPECT_EQ(delivered, (std::vector<uint32_t>{32}));
}

TEST(NativeInterrupts, ExceptionFrameOfANativeHandler) {
  Fixture f;
  f.os->native_active = true;
  f.r.gpr[1] = kStack + 0x1C;  // rounded down to 32 bytes
  uint32_t x = enter_interrupt_frame(f.ctx);
  EXPECT_EQ(x, kStack - 720);
  EXPECT_EQ(f.r.gpr[1], kStack - 736);
  EXPECT_EQ(f.ram().read32(kStack - 736), kStack + 0x1C);
  EXPECT_EQ(f.ram().read32(kStack - 728), kStack + 0x1C);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContext), x);
  leave_interrupt_frame(f.ctx, x, kContext);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContext), kContext);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContextPhys), kContext & 0x3FFFFFFFu);
  EXPECT_EQ(f.r.gpr[1], kStack + 0x1C);
}

}  // namespace
}  // namespace zarn::os
