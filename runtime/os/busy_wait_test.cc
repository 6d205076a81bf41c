#include "runtime/os/busy_wait.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

#include "runtime/os/idle.h"
#include "runtime/os/os_fixture.h"
#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

// Minimal PowerPC encoders for the loop shapes.
uint32_t d_form(uint32_t op, uint32_t d, uint32_t a, int32_t imm) {
  return op << 26 | d << 21 | a << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t lwz(uint32_t d, int32_t off, uint32_t a) { return d_form(32, d, a, off); }
uint32_t lbz(uint32_t d, int32_t off, uint32_t a) { return d_form(34, d, a, off); }
uint32_t stw(uint32_t s, int32_t off, uint32_t a) { return d_form(36, s, a, off); }
uint32_t addi(uint32_t d, uint32_t a, int32_t imm) { return d_form(14, d, a, imm); }
uint32_t lis(uint32_t d, uint32_t imm) { return d_form(15, d, 0, int32_t(imm)); }
uint32_t ori(uint32_t a, uint32_t s, uint32_t imm) { return d_form(24, s, a, int32_t(imm)); }
uint32_t cmpwi(uint32_t a, int32_t imm) { return d_form(11, 0, a, imm); }
uint32_t andi_(uint32_t a, uint32_t s, uint32_t imm) { return d_form(28, s, a, int32_t(imm)); }
uint32_t bc(uint32_t bo, uint32_t bi, int32_t rel) { return 16u << 26 | bo << 21 | bi << 16 | (uint32_t(rel) & 0xFFFC); }
uint32_t beq(int32_t rel) { return bc(12, 2, rel); }
uint32_t bne(int32_t rel) { return bc(4, 2, rel); }
uint32_t bdnz(int32_t rel) { return bc(16, 0, rel); }
uint32_t b(int32_t rel) { return 18u << 26 | (uint32_t(rel) & 0x03FFFFFC); }
uint32_t bl(int32_t rel) { return b(rel) | 1; }
constexpr uint32_t kBlr = 0x4E800020;
constexpr uint32_t kNop = 0x60000000;
constexpr uint32_t kLoop = 0x80010000;
constexpr uint32_t kFlag = 0x80200000;

struct Fixture : testing::TestMachine {
  // The registry's candidate bitmap, with one unrelated native installed, as in a program run.
  Fixture() { zarn_hle_mark_candidate(ctx, 0x80000000); }
  void put(uint32_t at, std::vector<uint32_t> words) {
    for (uint32_t w : words) { ram().write32(at, w); at += 4; }
  }
};

TEST(BusyWait, AcceptedAndRefusedLoopShapes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> loop;  // placed at kLoop
    std::vector<uint32_t> callee;  // placed at kLoop + 0x100
    bool accepted;
  };
  const Case cases[] = {
      {"poll a flag through a register set outside", {lwz(3, 0, 31), cmpwi(3, 0), beq(-8)}, {}, true},
      {"poll with a counter", {lwz(3, 0, 31), addi(4, 4, 1), cmpwi(3, 0), beq(-12)}, {}, false},
      {"a store inside", {lwz(3, 0, 31), stw(3, 4, 31), cmpwi(3, 0), beq(-12)}, {}, false},
      {"address built to 0x80200000", {lis(5, 0x8020), lwz(3, 0, 5), cmpwi(3, 0), beq(-12)}, {}, true},
      {"address built to 0xCC008000", {lis(5, 0xCC00), ori(5, 5, 0x8000), lwz(3, 0, 5), cmpwi(3, 0), beq(-16)}, {}, false},
      // ori reads r0 as a register, and the table takes no constant from it.
      {"address built in r0 and moved by ori", {lis(0, 0x8020), ori(5, 0, 0), lwz(3, 0, 5), cmpwi(3, 0), beq(-16)}, {},
       false},
      {"no load at all", {cmpwi(3, 0), beq(-4)}, {}, false},
      {"a load through its own result", {lwz(3, 0, 3), cmpwi(3, 0), beq(-8)}, {}, false},
      {"counted with CTR", {lwz(3, 0, 31), cmpwi(3, 0), bdnz(-8)}, {}, false},
      {"short callee", {bl(0x100), cmpwi(3, 0), beq(-8)}, {lwz(3, 0, 31), kBlr}, true},
      {"callee of 8 instructions", {bl(0x100), cmpwi(3, 0), beq(-8)},
       {lwz(3, 0, 31), kNop, kNop, kNop, kNop, kNop, kNop, kNop, kBlr}, false},
      {"byte flag and mask", {lbz(0, 0, 31), andi_(0, 0, 1), bne(-8)}, {}, true},
      {"a forward exit inside", {lwz(3, 0, 31), cmpwi(3, 2), beq(12), cmpwi(3, 0), beq(-16)}, {}, true},
      {"an inner forward b", {lwz(3, 0, 31), cmpwi(3, 0), b(8), beq(-12)}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.put(kLoop, c.loop);
    f.put(kLoop + 0x100, c.callee);
    LoopAnalysis a = analyse_busy_loop(f.ram(), kLoop);
    EXPECT_EQ(a.ok, c.accepted);
    if (a.ok) {
      EXPECT_EQ(a.head, kLoop);
      EXPECT_EQ(a.branch, kLoop + 4 * uint32_t(c.loop.size() - 1));
    }
  }
}

// The same shapes through the PowerPC cross assembler (busy_loops/loops.S), when it exists.
TEST(BusyWait, AssembledLoops) {
  const char* path = std::getenv("ZARN_BUSY_LOOPS");
  if (!path || !*path) GTEST_SKIP() << "no PowerPC assembler";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 0x1000u);
  const bool accepted[] = {true, false, false, true, false, true, false, false, true, false};
  Fixture f;
  for (size_t i = 0; i < image.size(); ++i) f.ram().write8(kLoop + uint32_t(i), image[i]);
  f.r.gpr[31] = kFlag;
  for (uint32_t k = 0; k < std::size(accepted); ++k) {
    SCOPED_TRACE(k);
    LoopAnalysis a = analyse_busy_loop(f.ram(), kLoop + 0x100 * k);
    EXPECT_EQ(a.ok, accepted[k]);
    if (a.ok) {
      EXPECT_TRUE(busy_loop_still_waiting(f.ram(), f.r, a.head, a.branch));
    }
  }
  f.ram().write32(kFlag, 1);
  EXPECT_FALSE(busy_loop_still_waiting(f.ram(), f.r, kLoop, kLoop + 8));
  f.ram().write8(kFlag, 2);  // loop 8 leaves through its forward exit
  EXPECT_FALSE(busy_loop_still_waiting(f.ram(), f.r, kLoop + 0x800, kLoop + 0x810));
}

TEST(BusyWait, StillWaitingFollowsTheGuestValues) {
  Fixture f;
  f.put(kLoop, {lwz(3, 0, 31), cmpwi(3, 0), beq(-8)});
  PpcState r{};
  r.gpr[31] = kFlag;
  EXPECT_TRUE(busy_loop_still_waiting(f.ram(), r, kLoop, kLoop + 8));
  f.ram().write32(kFlag, 1);
  EXPECT_FALSE(busy_loop_still_waiting(f.ram(), r, kLoop, kLoop + 8));
  r.gpr[31] = 0x81FFFFFE;  // load outside RAM
  EXPECT_FALSE(busy_loop_still_waiting(f.ram(), r, kLoop, kLoop + 8));
}

void nothing(CpuContext*, uint32_t, uint32_t, uint64_t) {}

TEST(BusyWait, CheckAdvancesAtMostOneMillisecondUntilTheFlagIsSet) {
  Fixture f;
  CpuContext* os = f.ctx;
  f.put(kLoop, {lwz(3, 0, 31), cmpwi(3, 0), beq(-8)});
  f.r.gpr[31] = kFlag;
  f.r.msr = kMsrEe;
  ASSERT_TRUE(busywait_enable(os, true));
  post_native_interrupt(os, 24, 100'000, nothing, 0);
  EXPECT_TRUE(busywait_check(os, kLoop));
  EXPECT_EQ(f.ctx->ticks, kBusyWaitStep);
  EXPECT_TRUE(busywait_check(os, kLoop));
  EXPECT_TRUE(busywait_check(os, kLoop));
  EXPECT_EQ(f.ctx->ticks, 100'000u);  // the last step stops at the deadline
  EXPECT_FALSE(busywait_check(os, kLoop));  // interrupt due with EE set: deliver first
  cancel_native_interrupt(os, 1);
  post_native_interrupt(os, 24, 200'000, nothing, 0);
  f.ram().write32(kFlag, 1);
  EXPECT_FALSE(busywait_check(os, kLoop));  // the flag changed: run the loop
  EXPECT_EQ(f.os->busy.loops.size(), 1u);
  EXPECT_EQ(f.os->busy.loops[0].waits, 3u);
  EXPECT_EQ(f.os->busy.host_waits, 3u);
  // A native replacement inside the loop turns the skip off.
  f.ram().write32(kFlag, 0);
  zarn_hle_mark_candidate(f.ctx, kLoop + 4);
  EXPECT_FALSE(busywait_check(os, kLoop));
}

// Where the analysis found no loop the answer is false for ever, and the run loop reads that
// from the context's bitmap instead of asking again; a recognized loop stays unmarked.
TEST(BusyWait, PcsWithoutALoopAreMarkedForTheRunLoop) {
  Fixture f;
  f.put(kLoop, {lwz(3, 0, 31), cmpwi(3, 0), beq(-8)});
  f.put(kLoop + 0x100, {addi(3, 3, 1), kBlr});
  f.r.gpr[31] = kFlag;
  add_native_timer(f.ctx, 1000, [](CpuContext*, uint64_t) {}, 0);
  ASSERT_TRUE(busywait_enable(f.ctx, true));
  ASSERT_NE(f.ctx->busywait_never, nullptr);
  auto marked = [&](uint32_t pc) {
    return (f.ctx->busywait_never[(pc - 0x80000000u) / 32] >> ((pc / 4) & 7)) & 1;
  };
  EXPECT_FALSE(busywait_check(f.ctx, kLoop + 0x100));
  EXPECT_TRUE(marked(kLoop + 0x100));
  EXPECT_FALSE(marked(kLoop + 0x104));  // not analysed yet
  EXPECT_TRUE(busywait_check(f.ctx, kLoop));
  EXPECT_FALSE(marked(kLoop));
  f.ram().write32(kFlag, 1);
  EXPECT_FALSE(busywait_check(f.ctx, kLoop));  // the loop ends now, but it stays a loop
  EXPECT_FALSE(marked(kLoop));
}

TEST(BusyWait, OutsideTheMainExecutableNothingIsChecked) {
  Fixture f;
  f.put(kLoop, {lwz(3, 0, 31), cmpwi(3, 0), beq(-8)});
  f.r.gpr[31] = kFlag;
  add_native_timer(f.ctx, 1000, [](CpuContext*, uint64_t) {}, 0);
  busywait_enable(f.ctx, true);
  f.os->busy.code_begin = 0x80003000;
  f.os->busy.code_end = 0x80008000;  // the loop lies in a module after it
  EXPECT_FALSE(busywait_check(f.ctx, kLoop));
  EXPECT_EQ(f.ctx->ticks, 0u);
}

// The yield rule: the same thread yielding from the same call site with nothing in between
// (no store outside its stack window, no switch, no interrupt) is idle, and each further yield
// moves time towards the next event by at most 1 ms.
TEST(BusyWait, RepeatedYieldsFromOneSiteMoveTimeByAtMostAMillisecond) {
  testing::OsFixture f;
  f.run(f.thread(0, 16));
  f.r.gpr[1] = 0x80380000;
  add_native_timer(f.ctx, 1'000'000, [](CpuContext*, uint64_t) {}, 0);
  f.call("OSYieldThread", {}, 0x80050010);  // arms the watch
  f.call("OSYieldThread", {}, 0x80050020);  // another call site: not idle
  EXPECT_EQ(f.ctx->ticks, 0u);
  f.call("OSYieldThread", {}, 0x80050020);
  EXPECT_EQ(f.ctx->ticks, kBusyWaitStep);
  f.call("OSYieldThread", {}, 0x80050020);
  EXPECT_EQ(f.ctx->ticks, 2 * kBusyWaitStep);
  f.ram().write32(0x80370000, 1);  // inside the stack window: still idle
  f.call("OSYieldThread", {}, 0x80050020);
  EXPECT_EQ(f.ctx->ticks, 3 * kBusyWaitStep);
  f.ram().write32(0x80200000, 1);  // outside it: something happened
  f.call("OSYieldThread", {}, 0x80050020);
  EXPECT_EQ(f.ctx->ticks, 3 * kBusyWaitStep);
  EXPECT_EQ(f.os->busy.yield_skips, 3u);
  EXPECT_EQ(f.r.pc, 0x80050020u);
}

}  // namespace
}  // namespace zarn::os
