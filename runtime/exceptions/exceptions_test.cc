/*
 * Checks the exception support in two halves. The first raises exceptions directly and compares
 * SRR0, SRR1, MSR, pc and the pending bits with worked values; the second passes pending
 * exceptions to zarn_cpu_deliver_exception and checks its result, stop reason, counters and stderr
 * text. Faults end the run, while system calls and FP unavailable depend on the native hook.
 * Pending bits accumulate until something clears them, so tests that raise several times call
 * clear_pending or deliver in between.
 */
#include "runtime/exceptions/exceptions.h"

#include <gtest/gtest.h>

#include "runtime/exceptions/exceptions_test_support.h"

namespace zarn::exceptions::test {
namespace {

TEST_F(ExceptionsTest, RaiseSavesStateAndClearsMsr) {
  // Nearly all bits are set so that both masks show: SRR1 receives the bits in 0x87C0FFFF, and MSR
  // keeps the bits in 0xFFFB10C8. IP and ILE are left out, so the vector stays low and LE ends up
  // clear.
  s->msr = 0xFFFFFFFF & ~kMsrIp & ~kMsrIle;
  zarn_cpu_raise(ctx, kExcSyscall, 0xC00, 0x80001234, 0);
  EXPECT_EQ(s->srr0, 0x80001234u);
  EXPECT_EQ(s->srr1, 0x87C0FFFFu & ~kMsrIp & ~kMsrIle);
  EXPECT_EQ(s->msr, 0xFFFB10C8u & ~kMsrIp & ~kMsrIle);  // ME kept, LE follows ILE (clear)
  EXPECT_EQ(s->pc, 0xC00u);
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcSyscall));

  // Machine check takes ME too; ILE becomes LE; IP moves the vector high.
  s->msr = kMsrMe | kMsrEe | kMsrIle | kMsrIp;
  // The system call raised above is deliberately left pending: a second raise ORs its bit into
  // pending_exceptions but overwrites SRR0, SRR1 and pc.
  zarn_cpu_raise(ctx, kExcMachineCheck, 0x200, 0x80000000, 0x200000);
  EXPECT_EQ(s->msr, kMsrIle | kMsrIp | kMsrLe);
  EXPECT_EQ(s->srr1, 0x200000u | kMsrMe | kMsrEe | kMsrIp);  // ILE is not among the saved bits
  EXPECT_EQ(s->pc, 0xFFF00200u);
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcSyscall | kExcMachineCheck));
}

TEST_F(ExceptionsTest, SpecialisedEntries) {
  s->msr = kMsrEe | kMsrPr;
  // The cause travels twice, in program_cause and in the SRR1 bits, where it is combined with the
  // saved EE and PR.
  zarn_cpu_program_exception(ctx, kProgramTrap, 0x80002000);
  EXPECT_EQ(s->program_cause, kProgramTrap);
  EXPECT_EQ(s->srr1, kProgramTrap | kMsrEe | kMsrPr);
  EXPECT_EQ(s->pc, 0x700u);
  clear_pending();

  // A marker value: the alignment entry records the address in DAR but must leave DSISR as it was.
  s->dsisr = 0x1234;
  zarn_cpu_alignment_exception(ctx, 0x80000003, 0x80002004);
  EXPECT_EQ(s->dar, 0x80000003u);
  EXPECT_EQ(s->dsisr, 0x1234u);
  EXPECT_EQ(s->srr0, 0x80002004u);
  EXPECT_EQ(s->pc, 0x600u);
  clear_pending();

  // SRR0 is the address after the sc (0x80002008 + 4 = 0x8000200C), so a return continues behind
  // it. The trap, alignment and FP entries save the instruction's own address instead.
  ppc_sc(ctx, 0x80002008);
  EXPECT_EQ(s->srr0, 0x8000200Cu);
  EXPECT_EQ(s->pc, 0xC00u);
  clear_pending();

  s->msr = kMsrFp;
  EXPECT_EQ(zarn_cpu_fp_unavailable(ctx, 0x80003000), 1u);
  EXPECT_EQ(s->pending_exceptions, 0u);
  // With FP clear the call returns 0 and SRR0 names the FP instruction itself, which can then run
  // again once FP is enabled.
  s->msr = kMsrEe | kMsrMe;
  EXPECT_EQ(zarn_cpu_fp_unavailable(ctx, 0x80003000), 0u);
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcFpUnavailable));
  EXPECT_EQ(s->srr0, 0x80003000u);
  EXPECT_EQ(s->srr1, kMsrEe | kMsrMe);
  EXPECT_EQ(s->pc, 0x800u);
}

// Bits passed to the last hook call, shared by the tests below. A test sets it to 0 before the
// step it checks, so a value still 0 means that no hook ran.
uint32_t g_hook_bits;
// A hook that accepts whatever it is given. It turns on MSR.FP and spoils pc, so a caller that
// promises to preserve pc has to restore it.
bool fp_owner_switch(CpuContext* ctx, uint32_t bits) {
  g_hook_bits = bits;
  ctx->state.msr |= kMsrFp;
  ctx->state.pc = 0xDEAD0000;  // whatever the handler does with pc is undone
  return true;
}

// The hook runs inside the call and nothing stays pending for the run loop. FP is the one MSR bit
// that may differ afterwards; the second call finds it set and returns without reaching the hook.
TEST_F(ExceptionsTest, FpUnavailableNowSwitchesOwnerAndKeepsPcAndMsr) {
  ctx->native_exception_hook = fp_owner_switch;
  g_hook_bits = 0;
  s->msr = kMsrEe | kMsrMe | kMsrIr | kMsrDr;
  s->pc = 0x80005000;
  zarn_cpu_fp_unavailable_now(ctx, 0x80005000);
  EXPECT_EQ(g_hook_bits, uint32_t(kExcFpUnavailable));
  EXPECT_EQ(s->pending_exceptions, 0u);
  EXPECT_EQ(s->pc, 0x80005000u);
  EXPECT_EQ(s->msr, kMsrEe | kMsrMe | kMsrIr | kMsrDr | kMsrFp);
  g_hook_bits = 0;
  zarn_cpu_fp_unavailable_now(ctx, 0x80005000);  // already available: nothing happens
  EXPECT_EQ(g_hook_bits, 0u);
}

TEST_F(ExceptionsTest, RfiRestoresMsrAndPc) {
  // PR must be clear or rfi itself faults. The old MSR contributes its bits in 0x783B0000 and SRR1
  // supplies 0xA032, giving 0x783BA032. The low two bits of SRR0 are dropped, so 0x80001237
  // becomes 0x80001234.
  s->msr = 0xFFFFFFFF & ~kMsrPr;
  s->srr1 = 0x0000A032;
  s->srr0 = 0x80001237;
  ppc_rfi(ctx, 0x100);
  EXPECT_EQ(s->msr, ((0xFFFFFFFFu & ~kMsrPr) & 0x783B0000u) | 0xA032u);
  EXPECT_EQ(s->pc, 0x80001234u);
  // In user mode rfi is privileged.
  s->msr = kMsrPr;
  ppc_rfi(ctx, 0x80001000);
  EXPECT_EQ(s->program_cause, kProgramPrivileged);
  EXPECT_EQ(s->srr0, 0x80001000u);
  EXPECT_EQ(s->pc, 0x700u);
}

// TO bits: 0x10 signed less, 0x08 signed greater, 0x04 equal, 0x02 unsigned less, 0x01 unsigned
// greater; one selected condition that holds is enough. The operands with the top bit set separate
// the two orders: 0xFFFFFFFF against 1 is less when signed but greater when unsigned.
TEST(Trap, ToBitsSelectConditions) {
  struct Case {
    uint32_t to, a, b;
    bool trap;
  } cases[] = {
      {0x10, 0xFFFFFFFF, 1, true},   // -1 < 1 signed
      {0x02, 0xFFFFFFFF, 1, false},  // not below unsigned
      {0x01, 0xFFFFFFFF, 1, true},
      {0x08, 0xFFFFFFFF, 1, false},
      {0x08, 5, 3, true},
      {0x04, 7, 7, true},
      {0x1B, 7, 7, false},  // every condition but equality
      {0x1F, 0, 1, true},   // unconditional form
      {0x00, 0, 0, false},
      {0x02, 3, 0x80000000, true},
      {0x10, 3, 0x80000000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ppc_trap(c.to, c.a, c.b), c.trap) << c.to << " " << c.a << " " << c.b;
  }
}

// 268 reads the low word and 269 the high word. Another number, here 284, returns 0 and raises an
// illegal instruction, so the 0 alone does not tell the caller that the read failed.
TEST_F(ExceptionsTest, MftbReadsTheStoredTimeBase) {
  s->tb = 0x0123456789ABCDEFull;
  EXPECT_EQ(ppc_mftb(ctx, 268, 0), 0x89ABCDEFu);
  EXPECT_EQ(ppc_mftb(ctx, 269, 0), 0x01234567u);
  EXPECT_EQ(s->pending_exceptions, 0u);
  EXPECT_EQ(ppc_mftb(ctx, 284, 0x80001000), 0u);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
}

TEST_F(ExceptionsTest, UnknownInstructionWithoutHookIsIllegal) {
  s->instruction_hook = nullptr;
  ppc_unknown_instruction(ctx, 0x7C0002A6, 0x80001000);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  EXPECT_EQ(s->pc, 0x700u);
}

// The match is exact: 0x710 and the high form 0xFFF00700 both give "?", so a caller holding a pc
// under MSR.IP must reduce it to the plain vector first.
TEST(ExceptionNames, Table) {
  EXPECT_STREQ(zarn_cpu_exception_name(0x700), "program");
  EXPECT_STREQ(zarn_cpu_exception_name(0x300), "DSI");
  EXPECT_STREQ(zarn_cpu_exception_name(0x800), "FPU unavailable");
  EXPECT_STREQ(zarn_cpu_exception_name(0xC00), "system call");
  EXPECT_STREQ(zarn_cpu_exception_name(0xF00), "performance monitor");
  EXPECT_STREQ(zarn_cpu_exception_name(0x1300), "breakpoint");
  EXPECT_STREQ(zarn_cpu_exception_name(0x1700), "thermal");
  for (uint32_t v : {0u, 0xA00u, 0xB00u, 0xE00u, 0x1000u, 0x1200u, 0x1400u, 0x1600u, 0x1800u,
                     0x710u, 0xFFF00700u}) {
    EXPECT_STREQ(zarn_cpu_exception_name(v), "?") << std::hex << v;
  }
}

// --- The exception step -------------------------------------------------------------------

TEST_F(ExceptionsTest, FaultStopsWithReportAndHighVector) {
  // IP puts pc at 0xFFF00700, yet the report prints vector 0700 and slot 7 is counted, since the
  // step uses the low part of pc. The printed SRR1 is the illegal cause 0x80000 plus the saved IP
  // bit 0x40. Delivery also clears the pending bits and program_cause.
  s->msr = kMsrIp;
  zarn_cpu_program_exception(ctx, kProgramIllegal, 0x80001000);
  EXPECT_EQ(s->pc, 0xFFF00700u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "zarn: exception program (vector 0700) at srr0=80001000, srr1=00080040, "
            "program=00080000, dar=00000000\n");
  EXPECT_EQ(ctx->stop_reason, StopReason::exception);
  EXPECT_EQ(ctx->exception_counts[7], 1u);
  EXPECT_EQ(ctx->last_exception_bits, uint32_t(kExcProgram));
  EXPECT_EQ(ctx->last_exception_srr0, 0x80001000u);
  EXPECT_EQ(s->pending_exceptions, 0u);
  EXPECT_EQ(s->program_cause, 0u);
}

TEST_F(ExceptionsTest, StopOptionsKeepPendingStateForTheDump) {
  // Unlike the plain fault stop, which clears them, this option leaves the pending bits in place.
  ctx->stop_on_fault = 1;
  zarn_cpu_alignment_exception(ctx, 0x80000001, 0x80001000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcAlignment));

  // A system call under --stop-on-exception stops without the native hook.
  ctx->stop_on_fault = 0;
  // This option also covers exceptions that are not faults and is tested before the hook is
  // called. The stop reason and pending bits of the first half are reset so that the checks below
  // see the system call alone.
  ctx->stop_on_exception = 1;
  ctx->stop_reason = StopReason::none;
  clear_pending();
  ctx->native_exception_hook = fp_owner_switch;
  g_hook_bits = 0;
  ppc_sc(ctx, 0x80001000);
  EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  EXPECT_EQ(g_hook_bits, 0u);
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcSyscall));
  EXPECT_EQ(ctx->stop_reason, StopReason::exception);
}

// Returning false tells the exception step that the hook did not handle the exception, which ends
// the run.
bool decline(CpuContext*, uint32_t bits) {
  g_hook_bits = bits;
  return false;
}

TEST_F(ExceptionsTest, NonFaultsGoToTheNativeHook) {
  ctx->native_exception_hook = fp_owner_switch;
  ppc_sc(ctx, 0x80001000);
  g_hook_bits = 0;
  EXPECT_TRUE(zarn_cpu_deliver_exception(ctx));
  EXPECT_EQ(g_hook_bits, uint32_t(kExcSyscall));
  EXPECT_EQ(s->pending_exceptions, 0u);  // cleared before the hook ran
  EXPECT_EQ(ctx->stop_reason, StopReason::none);
  EXPECT_EQ(ctx->exception_counts[0xC], 1u);

  // A refusal is reported with its own message and stops the run. SRR0 prints as 80001004 because
  // sc saves the following address.
  ctx->native_exception_hook = decline;
  ppc_sc(ctx, 0x80001000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn: exception system call (vector 0C00) without native handling at srr0=80001004\n");
  EXPECT_EQ(ctx->stop_reason, StopReason::exception);

  // Without any hook the same stop.
  ctx->native_exception_hook = nullptr;
  ctx->stop_reason = StopReason::none;
  // FP is unavailable here although fp_owner_switch turned it on earlier: raising the second
  // system call cleared MSR.FP again.
  zarn_cpu_fp_unavailable(ctx, 0x80002000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx->exception_counts[8], 1u);
}

TEST_F(ExceptionsTest, ReportLimitIsForTheLifeOfTheProcess) {
  testing::internal::CaptureStderr();
  // Twenty faults from different addresses: the limit of 16 applies to the total number of
  // reports, while the counter still reaches 20 and each delivery still stops the run.
  for (int i = 0; i < 20; ++i) {
    ctx->stop_reason = StopReason::none;
    zarn_cpu_program_exception(ctx, kProgramIllegal, 0x80001000 + 4 * i);
    EXPECT_FALSE(zarn_cpu_deliver_exception(ctx));
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  EXPECT_EQ(lines, 16u);
  EXPECT_EQ(ctx->exceptions_reported, 16u);
  EXPECT_EQ(ctx->exception_counts[7], 20u);
}

TEST_F(ExceptionsTest, VectorOutsideTheCountTableIsNotCounted) {
  // A pc whose low half is beyond the vector area (e.g. after an odd hook) counts nothing.
  s->pending_exceptions = kExcSyscall;
  // The low half 0x1800 would select slot 0x18, past the end of the counters. The hook still
  // receives the system call, so the run continues.
  s->pc = 0x80001800;
  ctx->native_exception_hook = fp_owner_switch;
  EXPECT_TRUE(zarn_cpu_deliver_exception(ctx));
  uint64_t total = 0;
  for (uint64_t c : ctx->exception_counts) total += c;
  EXPECT_EQ(total, 0u);
}

}  // namespace
}  // namespace zarn::exceptions::test
