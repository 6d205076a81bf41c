/*
 * Moves values to and from special-purpose registers in two ways, by direct zarn_cpu_mtspr and
 * zarn_cpu_mfspr calls and by encoded instruction words given to instruction_fallback, then checks
 * CPU state, exception causes and delegation counters. The first numbers tested live in PpcState
 * fields, while others go through hooks to the spr array in the context. A refused access shows up
 * in program_cause, so clear_pending() goes between expected failures to keep one from standing in
 * for the next.
 */
#include "runtime/exceptions/spr.h"

#include <gtest/gtest.h>

#include "runtime/exceptions/exceptions_test_support.h"

namespace zarn::exceptions::test {
namespace {

// The SPR number is stored with its 5-bit halves swapped. For 1008 (0x3F0) the low half 0x10 goes
// to bit 16 and the high half 0x1F to bit 11, so mfspr_op(7, 1008) is 0x7CF0FAA6.
uint32_t mfspr_op(uint32_t rd, uint32_t spr) {
  return 0x7C0002A6 | (rd << 21) | ((spr & 0x1F) << 16) | ((spr >> 5) << 11);
}
uint32_t mtspr_op(uint32_t rs, uint32_t spr) {
  return 0x7C0003A6 | (rs << 21) | ((spr & 0x1F) << 16) | ((spr >> 5) << 11);
}
// The rD field and the lowest bit stay zero. cache_op(1014, 3, 4) gives 0x7C0327EC, the word
// expected in the stderr text below.
uint32_t cache_op(uint32_t xo, uint32_t ra, uint32_t rb) {
  return 0x7C000000 | (ra << 16) | (rb << 11) | (xo << 1);
}

class Spr : public ExceptionsTest {};

TEST_F(Spr, StateRegistersByNumber) {
  struct Case {
    uint16_t spr;
    uint32_t PpcState::*field;
  } cases[] = {{1, &PpcState::xer},   {8, &PpcState::lr},    {9, &PpcState::ctr},
               {18, &PpcState::dsisr}, {19, &PpcState::dar}, {26, &PpcState::srr0},
               {27, &PpcState::srr1}, {282, &PpcState::ear}, {920, &PpcState::hid2}};
  // Incremented before each write, so no two registers get the same value and a write that lands
  // in the wrong field is noticed.
  uint32_t value = 0x11110000;
  for (const auto& c : cases) {
    zarn_cpu_mtspr(ctx, c.spr, ++value, 0);
    EXPECT_EQ(s->*c.field, value) << c.spr;
    EXPECT_EQ(zarn_cpu_mfspr(ctx, c.spr, 0), value) << c.spr;
  }
  for (uint16_t n = 912; n <= 919; ++n) {
    zarn_cpu_mtspr(ctx, n, 0xA0000000u + n, 0);
    EXPECT_EQ(s->gqr[n - 912], 0xA0000000u + n);
    EXPECT_EQ(zarn_cpu_mfspr(ctx, n, 0), 0xA0000000u + n);
  }
  s->tb = 0x1111111122222222ull;
  // 284 replaces the low word and 285 the high word. Writing 285 second also shows that it keeps
  // the low word just stored.
  zarn_cpu_mtspr(ctx, 284, 0x33333333, 0);
  zarn_cpu_mtspr(ctx, 285, 0x44444444, 0);
  EXPECT_EQ(s->tb, 0x4444444433333333ull);
  EXPECT_EQ(s->pending_exceptions, 0u);
}

TEST_F(Spr, TimeBaseIsNeverReadThroughMfspr) {
  for (uint16_t n : {268, 269}) {
    // The cause must be illegal in both modes; user mode does not turn it into a privileged one.
    for (uint32_t msr : {0u, uint32_t(kMsrPr)}) {
      s->msr = msr;
      clear_pending();
      EXPECT_EQ(zarn_cpu_mfspr(ctx, n, 0x80001000), 0u);
      EXPECT_EQ(s->program_cause, kProgramIllegal) << n << " msr " << msr;
    }
  }
}

TEST_F(Spr, UserModePrivilege) {
  s->msr = kMsrPr;
  zarn_cpu_mtspr(ctx, 8, 0x1234, 0);
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 8, 0), 0x1234u);
  EXPECT_EQ(s->pending_exceptions, 0u);
  // 287 is included although it is read-only: in user mode the privilege check wins, while the
  // same write in supervisor mode is illegal.
  for (uint16_t n : {18, 26, 287, 912, 1008, 22}) {
    clear_pending();
    EXPECT_EQ(zarn_cpu_mfspr(ctx, n, 0x80000100), 0u);
    EXPECT_EQ(s->program_cause, kProgramPrivileged) << n;
    // Taking an interrupt clears PR on PowerPC, so user mode is set again before the next access;
    // otherwise that access could run as supervisor.
    s->msr = kMsrPr;
    clear_pending();
    zarn_cpu_mtspr(ctx, n, 1, 0x80000100);
    EXPECT_EQ(s->program_cause, kProgramPrivileged) << n;
    s->msr = kMsrPr;
  }
}

TEST_F(Spr, FileRegistersThroughTheHooks) {
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 287, 0), kPvrValue);
  zarn_cpu_mtspr(ctx, 1008, 0x8000, 0);  // HID0
  EXPECT_EQ(ctx->spr[1008], 0x8000u);
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 1008, 0), 0x8000u);
  // Clearing the low five bits turns the final 0x3F into 0x20.
  zarn_cpu_mtspr(ctx, 921, 0x8000123F, 0);  // WPAR drops the low bits
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 921, 0), 0x80001220u);
  zarn_cpu_mtspr(ctx, 936, 77, 0);  // UMMCR0 is MMCR0
  EXPECT_EQ(ctx->spr[952], 77u);
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 952, 0), 77u);
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 942, 0), ctx->spr[958]);
  EXPECT_EQ(s->pending_exceptions, 0u);
  // PVR is read-only; unknown numbers are illegal; without hooks so is every file register.
  zarn_cpu_mtspr(ctx, 287, 1, 0);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  clear_pending();
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 1011, 0), 0u);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  clear_pending();
  // 287 still reads as kPvrValue without a hook, but 1008, which worked above, now reads 0 and
  // raises.
  s->mfspr_hook = nullptr;
  s->mtspr_hook = nullptr;
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 287, 0), kPvrValue);
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 1008, 0), 0u);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  clear_pending();
  zarn_cpu_mtspr(ctx, 1008, 1, 0);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
}

TEST(SprAccess, TableEntries) {
  for (uint32_t n : {22u, 25u, 272u, 275u, 528u, 543u, 921u, 923u, 936u, 942u, 952u, 958u, 1008u,
                     1010u, 1013u, 1017u, 1019u, 1022u}) {
    EXPECT_EQ(zarn_cpu_spr_access(n), kSprReadable | kSprWritable) << n;
  }
  EXPECT_EQ(zarn_cpu_spr_access(287), kSprReadable);
  // Several of these sit just past an accepted number (23, 276, 544, 943, 959), and 1024 and 65535
  // exceed the 10-bit SPR range, so the lookup has to bound its index.
  for (uint32_t n : {0u, 23u, 276u, 544u, 943u, 959u, 1011u, 1023u, 1024u, 65535u}) {
    EXPECT_EQ(zarn_cpu_spr_access(n), 0) << n;
  }
}

TEST_F(Spr, DecrementerCountsDownAtTheTimeBaseRate) {
  // A nonzero start shows that the count is relative to the tick of the write: 1000 - 400 = 600,
  // then 0 after 1000 ticks, then -1 one tick later.
  ctx->ticks = 5000;
  zarn_cpu_mtspr(ctx, 22, 1000, 0);
  ctx->ticks += 400;
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 22, 0), 600u);
  ctx->ticks += 600;
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 22, 0), 0u);
  ctx->ticks += 1;
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 22, 0), 0xFFFFFFFFu);
  ctx->ticks += 0x100000000ull;  // wraps modulo 2^32
  EXPECT_EQ(zarn_cpu_mfspr(ctx, 22, 0), 0xFFFFFFFFu);
}

TEST_F(Spr, FallbackDecodesMfsprAndMtspr) {
  s->gpr[5] = 0xCAFE0000;
  instruction_fallback(ctx, mtspr_op(5, 9), 0x80001000);  // mtctr r5
  EXPECT_EQ(s->ctr, 0xCAFE0000u);
  EXPECT_EQ(s->pc, 0x80001004u);
  // Only the counters see this first read; the value is checked after the slot is filled, which is
  // why mfspr counts 2 of the 3 delegations.
  instruction_fallback(ctx, mfspr_op(7, 1008), 0x80001004);  // split SPR field
  ctx->spr[1008] = 0x1234;
  instruction_fallback(ctx, mfspr_op(7, 1008), 0x80001004);
  EXPECT_EQ(s->gpr[7], 0x1234u);
  EXPECT_EQ(s->pc, 0x80001008u);
  EXPECT_EQ(ctx->delegated[kDelegatedTotal], 3u);
  EXPECT_EQ(ctx->delegated[kDelegatedMfspr], 2u);
  EXPECT_EQ(ctx->delegated[kDelegatedMtspr], 1u);
  // A failing mfspr leaves rD and raises instead of stepping on.
  s->gpr[8] = 0x5555;
  instruction_fallback(ctx, mfspr_op(8, 268), 0x80001008);
  EXPECT_EQ(s->gpr[8], 0x5555u);
  // 0x700 is the program exception vector, and srr0 holds the address of the failing instruction
  // itself, not the next one.
  EXPECT_EQ(s->pc, 0x700u);
  EXPECT_EQ(s->srr0, 0x80001008u);
}

TEST_F(Spr, FallbackCacheInstructionsAndUnknowns) {
  s->gpr[0] = 0x100;  // rA = r0 reads as 0
  s->gpr[3] = 0x80000000;
  s->gpr[4] = 0x20;
  struct Case {
    uint32_t xo;
    int counter;
  } cases[] = {{54, kDelegatedDcbst}, {86, kDelegatedDcbf}, {470, kDelegatedDcbi}, {982, kDelegatedIcbi}};
  uint32_t pc = 0x80002000;
  for (const auto& c : cases) {
    instruction_fallback(ctx, cache_op(c.xo, 3, 4), pc);
    EXPECT_EQ(ctx->delegated[c.counter], 1u) << c.xo;
    EXPECT_EQ(s->pc, pc + 4);
    pc += 4;
  }
  EXPECT_EQ(ctx->icbi_count, 1u);
  // dcbi in user mode is privileged.
  s->msr = kMsrPr;
  instruction_fallback(ctx, cache_op(470, 0, 4), pc);
  EXPECT_EQ(s->program_cause, kProgramPrivileged);
  clear_pending();
  s->msr = 0;
  // Capture has to start before the two unhandled words run, since their messages are compared as
  // one exact text.
  testing::internal::CaptureStderr();
  instruction_fallback(ctx, 0x4C000064, 0x80003000);  // primary 19: not delegated
  instruction_fallback(ctx, cache_op(1014, 3, 4), 0x80003004);  // dcbz: not delegated
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn: unhandled instruction 4C000064 at 80003000 -> program exception\n"
            "zarn: unhandled instruction 7C0327EC at 80003004 -> program exception\n");
  // The privileged dcbi above is not counted as unhandled.
  EXPECT_EQ(ctx->delegated[kDelegatedUnhandled], 2u);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
}

// The hook is a plain function, so it passes the address to the test through this global.
uint32_t g_ea;
void record_ea(CpuContext*, uint8_t, uint32_t ea, uint32_t) { g_ea = ea; }

TEST_F(Spr, CacheEffectiveAddressUsesZeroForR0) {
  s->cache_op_hook = record_ea;
  // Nonzero on purpose: adding r0 by mistake would give 0x80000120 instead of 0x80000020.
  s->gpr[0] = 0x100;
  s->gpr[4] = 0x80000020;
  instruction_fallback(ctx, cache_op(86, 0, 4), 0);
  EXPECT_EQ(g_ea, 0x80000020u);
  s->gpr[5] = 0x10;
  instruction_fallback(ctx, cache_op(86, 5, 4), 0);
  EXPECT_EQ(g_ea, 0x80000030u);
}

}  // namespace
}  // namespace zarn::exceptions::test
