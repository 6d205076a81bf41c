// The exception support seen from the run loop: faults end the run with the exception stop
// reason, a system call handled by the native hook lets it go on at SRR0.
#include <gtest/gtest.h>

#include "runtime/cpu/test_support.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/exceptions/spr.h"

namespace zarn::exceptions::test {
namespace {

using zarn::cpu::test::CpuTest;

uint32_t chunk_illegal(CpuContext* ctx) {  // an instruction the translator left out
  ctx->state.budget -= 1;
  ppc_unknown_instruction(ctx, 0x00000000, ctx->state.pc);
  return 0;
}
uint32_t chunk_syscall(CpuContext* ctx) {
  ctx->state.budget -= 1;
  ppc_sc(ctx, ctx->state.pc);
  return 0;
}
// The OS side of a system call: back to SRR0 with MSR from SRR1.
bool return_from_syscall(CpuContext* ctx, uint32_t bits) {
  if (!(bits & kExcSyscall)) return false;
  ctx->state.msr = ctx->state.srr1;
  ctx->state.pc = ctx->state.srr0;
  return true;
}

class ExceptionRunLoop : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    zarn_cpu_install_exception_support(ctx);
  }
};

TEST_F(ExceptionRunLoop, IllegalInstructionStopsTheRun) {
  add(0, 0x80003100, chunk_illegal);
  s->pc = 0x80003100;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(100), StopReason::exception);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zarn: unhandled instruction 00000000 at 80003100 -> program exception"),
            std::string::npos);
  EXPECT_NE(err.find("zarn: exception program (vector 0700) at srr0=80003100"), std::string::npos);
  EXPECT_EQ(ctx->exception_counts[7], 1u);
}

TEST_F(ExceptionRunLoop, HandledSystemCallContinues) {
  add(0, 0x80003100, chunk_syscall);
  add(0, 0x80003104, zarn::cpu::test::chunk_step);
  ctx->native_exception_hook = return_from_syscall;
  s->msr = kMsrEe | kMsrIr | kMsrDr;
  s->pc = 0x80003100;
  EXPECT_EQ(run(2), StopReason::block_limit);
  EXPECT_EQ(s->pc, 0x80003108u);
  EXPECT_EQ(s->msr, kMsrEe | kMsrIr | kMsrDr);
  EXPECT_EQ(ctx->exception_counts[0xC], 1u);
}

// A block that asks for a stop (the window closed, the game halted) and also faults ends with
// the exception's reason, so the run does not end as a clean stop.
uint32_t chunk_stop_then_illegal(CpuContext* ctx) {
  zarn_cpu_request_stop(ctx);
  return chunk_illegal(ctx);
}
uint32_t chunk_illegal_then_stop(CpuContext* ctx) {
  chunk_illegal(ctx);
  zarn_cpu_request_stop(ctx);
  return 0;
}
uint32_t chunk_halt_then_illegal(CpuContext* ctx) {
  zarn_cpu_set_stop(ctx, StopReason::halted);
  return chunk_illegal(ctx);
}

TEST_F(ExceptionRunLoop, AFaultInABlockThatAlsoAskedForAStopEndsWithTheException) {
  const struct {
    const char* what;
    zarn::exec::ChunkFn chunk;
  } cases[] = {
      {"stop request, then the fault", chunk_stop_then_illegal},
      {"the fault, then a stop request", chunk_illegal_then_stop},
      {"halted, then the fault", chunk_halt_then_illegal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::cpu::test::fake_table(0).clear();
    add(0, 0x80003100, c.chunk);
    s->pc = 0x80003100;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(100), StopReason::exception);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->stop_reason, StopReason::exception);
  }
}

// One tick per block on the cycle clock; the fourth block writes the time base's low word.
uint32_t chunk_tick_then_mttbl(CpuContext* ctx) {
  ctx->state.budget -= int64_t(kUnitsPerTick);
  if (ctx->blocks == 3) zarn_cpu_mtspr(ctx, 284, 1000000, ctx->state.pc);
  return 0;
}

TEST_F(ExceptionRunLoop, GuestTimeBaseWriteIsFollowedFromTheNextBlock) {
  add(0, 0x80003100, chunk_tick_then_mttbl);
  zarn_cpu_set_clock_mode(ctx, 1);
  s->pc = 0x80003100;
  EXPECT_EQ(run(6), StopReason::block_limit);
  // Written at tick 3; the steps before blocks 5 and 6 count on from it.
  EXPECT_EQ(zarn_cpu_ticks(ctx), 5u);
  EXPECT_EQ(s->tb, 1000002u);
}

}  // namespace
}  // namespace zarn::exceptions::test
