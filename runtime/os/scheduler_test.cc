#include "runtime/os/scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "runtime/exceptions/exceptions.h"
#include "runtime/os/os_fixture.h"
#include "runtime/os/registration.h"
#include "runtime/os/system_natives.h"

namespace zarn::os {
namespace {

using testing::OsFixture;

TEST(Scheduler, RunningThreadKeepsTheCpuUnlessAHigherPriorityIsReady) {
  OsFixture f;
  uint32_t t = f.thread(0, 16), a = f.thread(1, 16), b = f.thread(2, 10);
  f.run(t);
  f.call("OSResumeThread", {a});  // equal priority: no switch
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.r.pc, 0x80050000u);
  EXPECT_EQ(f.r.gpr[3], 1u);  // old suspend count
  f.call("__OSReschedule", {});
  EXPECT_EQ(f.current(), t);
  f.call("OSYieldThread", {}, 0x80050010);
  EXPECT_EQ(f.current(), a);
  EXPECT_EQ(f.r.pc, 0x80040000u);  // a starts at its entry with its parameter
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.state(t), thr::ready);
  EXPECT_EQ(f.os->sched.switches, 1u);
  f.call("OSResumeThread", {b}, 0x80050020);  // higher priority: switches at once
  EXPECT_EQ(f.current(), b);
  EXPECT_EQ(f.state(a), thr::ready);
}

// A game whose SDK OS is not found is told why it cannot run, in the two lines, once, whether
// the search found nothing or the variables the scheduler needs are missing.
TEST(Scheduler, AGameWhoseOsIsNotFoundIsToldOnceWhyItCannotRun) {
  const std::string lines =
      "zarn native OS: FATAL ERROR: SDK OS not recognized (scheduler variables not found);\n"
      "this game cannot run without the native OS. See notes/hle.md (recognition by signature).\n";
  const struct {
    const char* what;
    bool (*start)(CpuContext*);
  } starts[] = {{"registration", register_thread_natives}, {"activation", activate_native_os}};
  for (const auto& s : starts) {
    SCOPED_TRACE(s.what);
    testing::TestMachine m;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.start(m.ctx));
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = 0; (at = err.find(lines, at)) != std::string::npos; at += lines.size()) ++count;
    EXPECT_EQ(count, 1u) << err;
    EXPECT_FALSE(m.os->native_active);
  }
}

TEST(Scheduler, ABlockedThreadResumesAtItsCallWithTheContinuationsValue) {
  OsFixture f;
  uint32_t rx = f.thread(0, 10), tx = f.thread(1, 16);
  f.run(rx);
  f.call("OSResumeThread", {tx});
  uint32_t q = 0x80300000, array = 0x80300100, slot = 0x80300200;
  f.ram().write32(q + msgq::kArray, array);
  f.ram().write32(q + msgq::kCapacity, 4);
  f.r.gpr[31] = 0xABCD;
  f.call("OSReceiveMessage", {q, slot, msgq::kBlock}, 0x80050100);
  EXPECT_EQ(f.current(), tx);
  EXPECT_EQ(f.state(rx), thr::waiting);
  EXPECT_EQ(f.ram().read32(q + msgq::kReceiveQueue), rx);
  f.r.gpr[31] = 0;
  f.call("OSSendMessage", {q, 0x1234, 0}, 0x80050200);
  // The receiver (higher priority) runs again at its call's return address and finished
  // the receive itself.
  EXPECT_EQ(f.current(), rx);
  EXPECT_EQ(f.r.pc, 0x80050100u);
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.r.gpr[31], 0xABCDu);
  EXPECT_EQ(f.ram().read32(slot), 0x1234u);
  EXPECT_EQ(f.ram().read32(q + msgq::kCount), 0u);
  EXPECT_EQ(find_continuation(f.ctx, rx), nullptr);
  // The sender continues at its own return with r3 = 1 when it runs next.
  f.call("OSSleepThread", {0x80300300});
  EXPECT_EQ(f.current(), tx);
  EXPECT_EQ(f.r.pc, 0x80050200u);
  EXPECT_EQ(f.r.gpr[3], 1u);
}

// With every continuation slot held by other blocked threads, a thread that blocks still gives
// up the CPU and the run goes on; it comes back at its call's return address with r3 = 1 and
// interrupts off, the receive not done.
TEST(Scheduler, AFullContinuationTableResumesTheBlockedCallWithOneAndInterruptsOff) {
  OsFixture f;
  uint32_t rx = f.thread(0, 10), tx = f.thread(1, 16);
  f.run(rx);
  f.call("OSResumeThread", {tx});
  for (uint32_t i = 0; i < Os::kContinuations; ++i) {
    f.os->continuations[i] = {0x80400000 + i * 0x400, ThreadContinuation::return_value, 1, true};
  }
  uint32_t q = 0x80300000, array = 0x80300100, slot = 0x80300200;
  f.ram().write32(q + msgq::kArray, array);
  f.ram().write32(q + msgq::kCapacity, 4);
  f.r.msr |= kMsrEe;
  ::testing::internal::CaptureStderr();
  f.call("OSReceiveMessage", {q, slot, msgq::kBlock}, 0x80050100);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zarn native OS: no room left for thread continuations (64)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("thread 80100000 will resume at 80050100 with r3 = 1"), std::string::npos) << err;
  EXPECT_EQ(f.ctx->stop_reason, StopReason::none);
  EXPECT_EQ(f.current(), tx);
  EXPECT_EQ(find_continuation(f.ctx, rx), nullptr);
  f.call("OSSendMessage", {q, 0x1234, 0}, 0x80050200);
  EXPECT_EQ(f.current(), rx);
  EXPECT_EQ(f.r.pc, 0x80050100u);
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.r.msr & kMsrEe, 0u);
  // Not received: the message stays queued.
  EXPECT_EQ(f.ram().read32(slot), 0u);
  EXPECT_EQ(f.ram().read32(q + msgq::kCount), 1u);
}

TEST(Scheduler, SendToAFullQueueBlocksUntilAReceiveFreesASlot) {
  OsFixture f;
  uint32_t tx = f.thread(0, 10), rx = f.thread(1, 16);
  f.run(tx);
  f.call("OSResumeThread", {rx});
  uint32_t q = 0x80300000, array = 0x80300100;
  f.ram().write32(q + msgq::kArray, array);
  f.ram().write32(q + msgq::kCapacity, 4);
  f.ram().write32(q + msgq::kFirst, 2);
  for (uint32_t i = 0; i < 4; ++i) {
    f.call("OSSendMessage", {q, 10 + i, msgq::kBlock});
    EXPECT_EQ(f.r.gpr[3], 1u);
  }
  f.call("OSSendMessage", {q, 99, 0});
  EXPECT_EQ(f.r.gpr[3], 0u);  // full, not blocking
  f.call("OSSendMessage", {q, 14, msgq::kBlock}, 0x80050300);
  EXPECT_EQ(f.current(), rx);
  f.call("OSReceiveMessage", {q, 0x80300200, 0});
  EXPECT_EQ(f.ram().read32(0x80300200), 10u);
  EXPECT_EQ(f.current(), tx);  // woken and retried: the message went in
  EXPECT_EQ(f.r.pc, 0x80050300u);
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.ram().read32(array + 4 * ((3 + 3) % 4)), 14u);  // index (first + held) mod 4
  EXPECT_EQ(f.ram().read32(q + msgq::kCount), 4u);
}

TEST(Scheduler, EmptyReceiveWithoutBlockingReturnsZero) {
  OsFixture f;
  f.run(f.thread(0, 16));
  uint32_t q = 0x80300000;
  f.ram().write32(q + msgq::kCapacity, 4);
  f.call("OSReceiveMessage", {q, 0x80300200, 0});
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.r.pc, 0x80050000u);
}

TEST(Scheduler, BlockingInsideANestedCallStopsTheRun) {
  OsFixture f;
  f.run(f.thread(0, 16));
  uint32_t q = 0x80300000;
  f.ram().write32(q + msgq::kCapacity, 4);
  f.ctx->bridge.nested_depth = 1;
  f.call("OSReceiveMessage", {q, 0, msgq::kBlock});
  EXPECT_EQ(f.ctx->stop_reason, StopReason::halted);
  EXPECT_EQ(f.ram().read32(q + msgq::kReceiveQueue), 0u);
}

TEST(Scheduler, RetryAfterARefusedSwitchDoesNotLinkTheThreadTwice) {
  OsFixture f;
  uint32_t t = f.thread(0, 16);
  f.run(t);
  uint32_t q = 0x80300000;
  f.ram().write32(q + msgq::kCapacity, 4);
  f.ram().write32(testing::kVars + 8, 1);  // scheduler disabled: the switch is refused
  f.call("OSReceiveMessage", {q, 0, msgq::kBlock});
  EXPECT_EQ(f.r.pc, testing::kReceiveEntry);  // the game's entry runs it again
  f.call("OSReceiveMessage", {q, 0, msgq::kBlock});
  EXPECT_EQ(f.ram().read32(q + msgq::kReceiveQueue), t);
  EXPECT_EQ(f.ram().read32(q + msgq::kReceiveQueue + 4), t);
  EXPECT_EQ(f.ram().read32(t + thr::kNext), 0u);
}

TEST(Scheduler, NoReadyThreadGoesIdle) {
  OsFixture f;
  uint32_t t = f.thread(0, 16);
  f.run(t);
  f.call("OSSleepThread", {0x80300300});
  EXPECT_EQ(f.r.pc, kNativeIdle);
  EXPECT_EQ(f.current(), 0u);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContext), testing::kIdle);
  EXPECT_TRUE(f.r.msr & kMsrEe);
}

TEST(Scheduler, SwitchCallbackRunsUnlessItIsABareBlr) {
  for (bool bare : {true, false}) {
    OsFixture f;
    uint32_t cb = 0x80070000;
    f.ram().write32(testing::kVars + 12, cb);
    f.ram().write32(cb, bare ? ppc::kBlr : 0x38600000);
    uint32_t from = 0, to = 0;
    f.guest[cb] = [&](CpuContext* c) { from = c->state.gpr[3]; to = c->state.gpr[4]; };
    uint32_t t = f.thread(0, 16), a = f.thread(1, 8);
    f.run(t);
    f.call("OSResumeThread", {a});
    EXPECT_EQ(f.current(), a);
    EXPECT_EQ(f.os->sched.callbacks, bare ? 0u : 1u);
    if (!bare) {
      EXPECT_EQ(from, t);
      EXPECT_EQ(to, a);
    }
  }
}

TEST(Scheduler, ContextLoadByHowTheContextWasSaved) {
  OsFixture f;
  uint32_t x = 0x80200000;
  for (int i = 0; i < 32; ++i) f.ram().write32(x + 4 * i, 0x100 + i);
  f.ram().write32(x + gctx::kSrr0, 0x80004000);
  f.ram().write32(x + gctx::kSrr1, 0x9032);
  for (uint16_t st : {uint16_t(0), gctx::kStateExc}) {
    SCOPED_TRACE(st);
    for (int i = 0; i < 32; ++i) f.r.gpr[i] = 0xEEEE;
    f.ram().write16(x + gctx::kState, st);
    load_thread_context(f.ctx, x);
    EXPECT_EQ(f.r.gpr[3], 0x103u);
    EXPECT_EQ(f.r.gpr[4], 0x104u);
    EXPECT_EQ(f.r.gpr[5], st ? 0x105u : 0xEEEEu);
    EXPECT_EQ(f.r.gpr[12], st ? 0x10Cu : 0xEEEEu);
    EXPECT_EQ(f.r.gpr[13], 0x10Du);
    EXPECT_EQ(f.ram().read16(x + gctx::kState), 0u);
    EXPECT_EQ(f.r.pc, 0x80004000u);
    EXPECT_TRUE(f.r.msr & kMsrEe);
  }
  f.os->vars.os_disable_interrupts = 0x80003FFC;
  load_thread_context(f.ctx, x);  // SRR0 is its second instruction: restart it
  EXPECT_EQ(f.r.pc, 0x80003FFCu);
}

TEST(Scheduler, LazyFpuSwitchSavesTheOwnerAndLoadsTheCurrent) {
  OsFixture f;
  uint32_t c = 0x80200000, owner = 0x80210000;
  f.os->vars.save_fpu = 0x80071000;
  f.os->vars.load_fpu = 0x80072000;
  uint32_t saved = 0, loaded = 0;
  f.guest[0x80071000] = [&](CpuContext* c) { saved = c->state.gpr[5]; };
  f.guest[0x80072000] = [&](CpuContext* c) { loaded = c->state.gpr[4]; };
  f.ram().write32(lowmem::kCurrentContext, c);
  f.ram().write32(lowmem::kFpuOwner, owner);
  f.r.srr0 = 0x80004001;
  f.r.srr1 = 0x9032 & ~kMsrFp;
  f.r.gpr[3] = 33;
  EXPECT_TRUE(native_exception_hook(f.ctx, 0x20));
  EXPECT_EQ(saved, owner);
  EXPECT_EQ(loaded, c);
  EXPECT_EQ(f.ram().read32(lowmem::kFpuOwner), c);
  EXPECT_EQ(f.ram().read32(c + 12), 33u);
  EXPECT_EQ(f.r.pc, 0x80004000u);
  EXPECT_TRUE(f.r.msr & kMsrFp);
  EXPECT_EQ(f.os->sched.fpu_switches, 1u);
  saved = loaded = 0;
  EXPECT_TRUE(native_exception_hook(f.ctx, 0x20));  // already the owner: nothing to move
  EXPECT_EQ(loaded, 0u);
  EXPECT_FALSE(native_exception_hook(f.ctx, 0x1));
}

// Two threads that both use floating point, through the run loop's exception step and the
// native hook. Each thread's first FP instruction finds the FPU owned by someone else: the
// owner's registers are saved, the thread's own loaded, and the instruction runs again with
// every integer and branch register the thread had (the helpers take r4 and r5 and leave r3).
struct Seen {
  uint32_t gpr[32], cr, lr, ctr, xer, msr;
};
TEST(Scheduler, LazyFpuSwitchBetweenTwoThreadsRunsTheInstructionAgainWithTheThreadsRegisters) {
  OsFixture f;
  zarn_cpu_install_exception_support(f.ctx);
  f.ctx->native_exception_hook = native_exception_hook;
  constexpr uint32_t kSave = 0x80071000, kLoad = 0x80072000, kCodeA = 0x80040000, kCodeB = 0x80041000;
  f.os->vars.save_fpu = kSave;
  f.os->vars.load_fpu = kLoad;
  // The helpers move f1 to and from the context's FPR area and leave the volatile registers
  // changed, as the SDK's own do.
  auto clobber = [](PpcState& s) {
    for (int i = 0; i < 13; ++i)
      if (i != 1 && i != 2) s.gpr[i] = 0xBAD00000u + uint32_t(i);
    s.cr = s.ctr = s.xer = 0xBAD;
  };
  std::vector<uint32_t> saved_from, loaded_into;
  f.guest[kSave] = [&](CpuContext* c) {
    saved_from.push_back(c->state.gpr[5]);
    GuestRam(c).write_f64(c->state.gpr[5] + gctx::kFpr + 8, c->state.ps0[1]);
    clobber(c->state);
  };
  f.guest[kLoad] = [&](CpuContext* c) {
    loaded_into.push_back(c->state.gpr[4]);
    c->state.ps0[1] = GuestRam(c).read_f64(c->state.gpr[4] + gctx::kFpr + 8);
    clobber(c->state);
  };
  // fadd f1, f1, f2 at `at`: raises FP unavailable while MSR.FP is clear, else notes the
  // registers it runs with and goes on; the instruction after it asks for a stop.
  auto fadd_at = [&](uint32_t at, Seen* seen) {
    f.code[at] = [=](CpuContext* c) {
      PpcState& s = c->state;
      s.budget -= 1;
      if (!zarn_cpu_fp_unavailable(c, at)) return;
      std::memcpy(seen->gpr, s.gpr, sizeof seen->gpr);
      seen->cr = s.cr, seen->lr = s.lr, seen->ctr = s.ctr, seen->xer = s.xer, seen->msr = s.msr;
      s.ps0[1] += s.ps0[2];
      s.pc = at + 4;
    };
    f.code[at + 4] = [](CpuContext* c) {
      c->state.budget -= 1;
      c->state.pc += 4;
      zarn_cpu_request_stop(c);
    };
  };
  Seen seen_a{}, seen_b{};
  fadd_at(kCodeA, &seen_a);
  // B's first block gives every register a value of its own, then runs the fadd.
  f.code[kCodeB] = [](CpuContext* c) {
    PpcState& s = c->state;
    s.budget -= 1;
    for (uint32_t i = 0; i < 32; ++i) s.gpr[i] = 0x5000 + i;
    s.cr = 0x24000048, s.lr = 0x80045678, s.ctr = 77, s.xer = 0x20000000;
    s.pc += 4;
  };
  fadd_at(kCodeB + 4, &seen_b);

  uint32_t a = f.thread(0, 16, kCodeA), b = f.thread(1, 16, kCodeB);
  f.run(a);
  f.call("OSResumeThread", {b});
  f.ram().write_f64(a + gctx::kFpr + 8, 1.0);
  f.ram().write_f64(b + gctx::kFpr + 8, 2.0);
  f.r.ps0[2] = 0.5;
  f.r.pc = kCodeA;
  const RunLimits limits{f.ctx->blocks + 1000, 0};
  ASSERT_EQ(dispatch(f.ctx, &limits), StopReason::stop_requested);
  EXPECT_EQ(loaded_into, std::vector<uint32_t>{a});
  EXPECT_TRUE(saved_from.empty());  // nobody owned the FPU
  EXPECT_EQ(f.r.ps0[1], 1.5);

  f.call("OSYieldThread", {}, kCodeA + 8);
  ASSERT_EQ(f.current(), b);
  ASSERT_EQ(f.r.pc, kCodeB);
  EXPECT_FALSE(f.r.msr & kMsrFp);  // A still owns the FPU
  ASSERT_EQ(dispatch(f.ctx, &limits), StopReason::stop_requested);
  EXPECT_EQ(saved_from, std::vector<uint32_t>{a});
  EXPECT_EQ(loaded_into, (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(f.ram().read_f64(a + gctx::kFpr + 8), 1.5);
  EXPECT_EQ(f.r.ps0[1], 2.5);
  EXPECT_EQ(f.ram().read32(lowmem::kFpuOwner), b);
  EXPECT_EQ(f.os->sched.fpu_switches, 2u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(seen_b.gpr[i], 0x5000 + i) << "r" << i;
  EXPECT_EQ(seen_b.cr, 0x24000048u);
  EXPECT_EQ(seen_b.lr, 0x80045678u);
  EXPECT_EQ(seen_b.ctr, 77u);
  EXPECT_EQ(seen_b.xer, 0x20000000u);
  EXPECT_TRUE(seen_b.msr & kMsrFp);
  // The handler's own record of them, as the game's debugger would read it.
  EXPECT_EQ(f.ram().read32(b + gctx::kGpr + 16), 0x5004u);
  EXPECT_EQ(f.r.pc, kCodeB + 12);
}

// A native that touches floating-point registers claims the FPU the same way, at once, and
// then still reads its own arguments.
TEST(Scheduler, ANativeClaimingTheFpuKeepsItsRegisters) {
  OsFixture f;
  f.ctx->native_exception_hook = native_exception_hook;
  f.os->vars.save_fpu = 0x80071000;
  f.os->vars.load_fpu = 0x80072000;
  f.guest[0x80071000] = f.guest[0x80072000] = [](CpuContext* c) { c->state.gpr[6] = 0xBAD; };
  uint32_t t = f.thread(0, 16);
  f.run(t);
  f.ram().write32(lowmem::kFpuOwner, 0x80210000);
  for (uint32_t i = 0; i < 32; ++i) f.r.gpr[i] = 0x7000 + i;
  f.r.cr = 1, f.r.lr = 0x80050000, f.r.ctr = 3, f.r.xer = 4;
  f.r.pc = 0x80060000;
  f.r.msr = 0x9032;
  zarn_cpu_fp_unavailable_now(f.ctx, f.r.pc);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(f.r.gpr[i], 0x7000 + i) << "r" << i;
  EXPECT_EQ(f.r.cr, 1u);
  EXPECT_EQ(f.r.lr, 0x80050000u);
  EXPECT_EQ(f.r.ctr, 3u);
  EXPECT_EQ(f.r.xer, 4u);
  EXPECT_EQ(f.r.pc, 0x80060000u);
  EXPECT_EQ(f.r.msr, 0x9032u | kMsrFp);
  EXPECT_EQ(f.ram().read32(lowmem::kFpuOwner), t);
}

TEST(Scheduler, CreatedThreadStartsWithItsStackFrameAndExitsThroughOSExitThread) {
  OsFixture f;
  f.ram().write16(0x80100000 + thr::kState, 0x5555);
  f.call("OSCreateThread", {0x80100000, 0x80040000, 7, 0x80100C04, 0x800, 32, 0});
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.ram().read16(0x80100000 + thr::kState), 0x5555u);  // priority 32 writes nothing
  uint32_t t = f.thread(0, 12);  // stack 0x80100C00
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.ram().read32(t + 4), 0x80100C00u - 8);
  EXPECT_EQ(f.ram().read32(0x80100C00 - 8), 0u);
  EXPECT_EQ(f.ram().read32(t + gctx::kLr), testing::kExitThread);
  EXPECT_EQ(f.ram().read32(0x80100C00 - 0x800), 0xDEADBABEu);
  EXPECT_EQ(f.ram().read32(lowmem::kActiveHead), t);
  EXPECT_EQ(f.ram().read32(thr::kSuspend + t), 1u);
  f.call("OSResumeThread", {t});
  f.call("OSResumeThread", {t});  // already 0: stays 0
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.ram().read32(t + thr::kSuspend), 0u);
}

TEST(Scheduler, ExitOfDetachedAndJoinableThreads) {
  OsFixture f;
  uint32_t main = f.thread(0, 20), det = f.thread(1, 16, 0x80040000, 1), join = f.thread(2, 16);
  f.run(main);
  // A joiner waits on `join`'s join queue.
  uint32_t waiter = f.thread(3, 18);
  f.ram().write16(waiter + thr::kState, thr::waiting);
  f.ram().write32(waiter + thr::kSuspend, 0);
  f.ram().write32(waiter + thr::kQueue, join + thr::kJoinQueue);
  append_to_queue(f.ctx, join + thr::kJoinQueue, waiter, thr::kNext);
  f.run(det);
  f.call("OSExitThread", {5});
  EXPECT_EQ(f.state(det), thr::none);
  EXPECT_NE(f.ram().read32(lowmem::kActiveHead), det);
  EXPECT_EQ(f.ram().read32(f.ram().read32(lowmem::kActiveHead) + thr::kActiveNext), join);
  f.run(join);
  f.call("OSExitThread", {77});
  EXPECT_EQ(f.state(join), thr::moribund);
  EXPECT_EQ(f.ram().read32(join + thr::kExitValue), 77u);
  EXPECT_EQ(f.current(), waiter);  // the joiner was woken and runs
}

TEST(Scheduler, ReleasingMutexesReleasesAllEvenWhenAWakeWouldSwitch) {
  OsFixture f;
  uint32_t t = f.thread(0, 20), w1 = f.thread(1, 5), w2 = f.thread(2, 6);
  f.run(t);
  uint32_t m1 = 0x80310000, m2 = 0x80310100;
  for (auto [mu, w] : {std::pair{m1, w1}, std::pair{m2, w2}}) {
    f.ram().write32(mu + mtx::kOwner, t);
    f.ram().write32(mu + mtx::kCount, 1);
    f.ram().write16(w + thr::kState, thr::waiting);
    f.ram().write32(w + thr::kSuspend, 0);
    f.ram().write32(w + thr::kMutex, mu);
    append_to_queue(f.ctx, mu + mtx::kQueue, w, thr::kNext);
    append_to_queue(f.ctx, t + thr::kMutexHead, mu, mtx::kLinkNext);
  }
  f.call("__OSUnlockAllMutex", {t});
  EXPECT_EQ(f.current(), w1);
  for (uint32_t mu : {m1, m2}) {
    EXPECT_EQ(f.ram().read32(mu + mtx::kOwner), 0u);
    EXPECT_EQ(f.ram().read32(mu + mtx::kCount), 0u);
  }
  EXPECT_EQ(f.state(w2), thr::ready);
  EXPECT_EQ(f.ram().read32(t + thr::kMutexHead), 0u);
}

// Waiters of one wait queue are readied highest priority first and, among equal priorities, in
// the order they arrived, as the console's OS queues them: A and B (10) wait before C (8), and
// once T (16) releases them, C runs, then A, then B, then T. On a message queue C takes T's
// message; A and B find none and wait again in their order, so A takes the next one.
TEST(Scheduler, WaitersRunByPriorityAndEqualOnesInArrivalOrder) {
  constexpr uint32_t kQueue = 0x80300000, kArray = 0x80300100, kMutex = 0x80310000, kPark = 0x80300300;
  const auto slot = [](uint32_t w) { return w + 0xD00; };  // each receiver's message slot
  struct Wait {
    const char* what;
    std::function<void(OsFixture&, uint32_t waiter)> wait;  // run by the waiter
    std::function<void(OsFixture&, uint32_t releaser)> release;
    bool messages;
  } waits[] = {
      {"message queue",
       [&](OsFixture& f, uint32_t w) { f.call("OSReceiveMessage", {kQueue, slot(w), msgq::kBlock}, w + 0x100); },
       [](OsFixture& f, uint32_t) { f.call("OSSendMessage", {kQueue, 0x1111, 0}); }, true},
      {"mutex",
       [](OsFixture& f, uint32_t w) {
         f.ram().write32(w + thr::kMutex, kMutex);
         f.call("OSSleepThread", {kMutex + mtx::kQueue}, w + 0x100);
       },
       [](OsFixture& f, uint32_t t) { f.call("__OSUnlockAllMutex", {t}); }, false},
      {"sleep queue", [](OsFixture& f, uint32_t w) { f.call("OSSleepThread", {kQueue}, w + 0x100); },
       [](OsFixture& f, uint32_t) { f.call("OSWakeupThread", {kQueue}); }, false},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.what);
    OsFixture f;
    const uint32_t t = f.thread(0, 16), a = f.thread(1, 10), b = f.thread(2, 10), c = f.thread(3, 8);
    f.ram().write32(kQueue + msgq::kArray, kArray);
    f.ram().write32(kQueue + msgq::kCapacity, 4);
    f.ram().write32(kMutex + mtx::kOwner, t);
    f.ram().write32(kMutex + mtx::kCount, 1);
    append_to_queue(f.ctx, t + thr::kMutexHead, kMutex, mtx::kLinkNext);
    for (uint32_t waiter : {a, b, c}) {
      f.run(waiter);
      w.wait(f, waiter);
      ASSERT_EQ(f.state(waiter), thr::waiting);
    }
    std::vector<uint32_t> ran;  // each thread the scheduler switches to
    const uint32_t cb = 0x80070000;
    f.ram().write32(testing::kVars + 12, cb);
    f.ram().write32(cb, 0x38600000);
    f.guest[cb] = [&](CpuContext* ctx) { ran.push_back(ctx->state.gpr[4]); };
    f.run(t);
    w.release(f, t);
    ASSERT_EQ(f.current(), c);
    if (w.messages) {
      EXPECT_EQ(f.ram().read32(slot(c)), 0x1111u);
    }
    for (int i = 0; i < 3 && f.current() != t; ++i) f.call("OSSleepThread", {kPark});
    EXPECT_EQ(ran, (std::vector<uint32_t>{c, a, b, t}));
    if (!w.messages) continue;
    EXPECT_EQ(f.ram().read32(slot(a)) | f.ram().read32(slot(b)), 0u);
    f.call("OSSendMessage", {kQueue, 0x2222, 0});
    EXPECT_EQ(f.current(), a);
    EXPECT_EQ(f.ram().read32(slot(a)), 0x2222u);
    EXPECT_EQ(f.ram().read32(slot(b)), 0u);
    EXPECT_EQ(f.state(b), thr::ready);  // woken too, behind a
  }
}

TEST(Scheduler, ACycleInAWaitQueueStopsTheRun) {
  OsFixture f;
  uint32_t t = f.thread(0, 16), a = f.thread(1, 1), b = f.thread(2, 2);
  f.run(t);
  uint32_t q = 0x80300300;
  f.ram().write32(q, a);
  f.ram().write32(a + thr::kNext, b);
  f.ram().write32(b + thr::kNext, a);  // a -> b -> a
  f.call("OSSleepThread", {q});
  EXPECT_EQ(f.ctx->stop_reason, StopReason::halted);
}

// Suspending by state: a running thread gives the CPU up without joining a run queue, a ready
// one leaves its queue, a second suspend only counts; resuming the running thread's suspender
// brings it back at its call with {1, 0}.
TEST(Scheduler, SuspendTakesAThreadOffTheCpuAndItsRunQueueUntilResumed) {
  OsFixture f;
  uint32_t t = f.thread(0, 16), low = f.thread(1, 20), other = f.thread(2, 18);
  f.run(t);
  f.call("OSResumeThread", {low});
  f.call("OSResumeThread", {other});
  f.call("OSSuspendThread", {other});  // ready: leaves its run queue
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.state(other), thr::ready);
  f.call("OSSuspendThread", {other});  // counted only
  EXPECT_EQ(f.r.gpr[3], 1u);
  EXPECT_EQ(f.ram().read32(other + thr::kSuspend), 2u);
  f.call("OSSuspendThread", {t}, 0x80050600);  // running: the next ready thread is `low`, not `other`
  EXPECT_EQ(f.current(), low);
  EXPECT_EQ(f.state(t), thr::ready);
  EXPECT_EQ(f.ram().read32(t + thr::kSuspend), 1u);
  f.call("OSResumeThread", {t}, 0x80050700);  // higher priority than `low`: switches back
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.r.pc, 0x80050600u);
  EXPECT_EQ(f.r.gpr[3], 0u);
  // t sleeps and `low` runs; when `low` sleeps too, the suspended `other` is not taken.
  f.call("OSSleepThread", {0x80300300});
  EXPECT_EQ(f.current(), low);
  f.call("OSSleepThread", {0x80300300});
  EXPECT_EQ(f.r.pc, kNativeIdle);
}

// Cancelling by state: a waiting thread leaves its wait queue and is retired (its joiner runs),
// the running thread hands the CPU on, a thread that exists no more is left alone.
TEST(Scheduler, CancelRetiresAWaitingOrRunningThreadAndIgnoresARetiredOne) {
  OsFixture f;
  uint32_t t = f.thread(0, 16), waiter = f.thread(1, 12), joiner = f.thread(2, 10);
  f.run(t);
  uint32_t q = 0x80300300;
  for (auto [w, queue] : {std::pair{waiter, q}, std::pair{joiner, waiter + thr::kJoinQueue}}) {
    f.ram().write16(w + thr::kState, thr::waiting);
    f.ram().write32(w + thr::kSuspend, 0);
    f.ram().write32(w + thr::kQueue, queue);
    append_to_queue(f.ctx, queue, w, thr::kNext);
  }
  f.call("OSCancelThread", {waiter}, 0x80050800);
  EXPECT_EQ(f.state(waiter), thr::moribund);
  EXPECT_EQ(f.ram().read32(q), 0u);
  EXPECT_EQ(f.ram().read32(waiter + thr::kQueue), 0u);
  EXPECT_EQ(f.current(), joiner);  // woken from the join queue, and higher than t
  EXPECT_EQ(f.state(t), thr::ready);

  f.call("OSCancelThread", {waiter}, 0x80050900);  // moribund: nothing happens
  EXPECT_EQ(f.current(), joiner);
  EXPECT_EQ(f.r.pc, 0x80050900u);
  EXPECT_EQ(f.r.gpr[3], waiter);

  f.call("OSCancelThread", {joiner});  // itself: t runs again where it was switched out
  EXPECT_EQ(f.state(joiner), thr::moribund);
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.r.pc, 0x80050800u);
}

// Priority inheritance: owner O (20) holds mutex M, on which W (10) waits suspended. Resuming W
// gives O W's priority, so O runs ahead of the running T (16); suspending W again gives O its own
// priority back and T the CPU.
TEST(Scheduler, AMutexOwnerRunsAtItsWaitersPriorityWhileTheWaiterCounts) {
  OsFixture f;
  uint32_t t = f.thread(0, 16), owner = f.thread(1, 20), w = f.thread(2, 10);
  f.run(t);
  f.call("OSResumeThread", {owner});
  EXPECT_EQ(f.current(), t);
  uint32_t m = 0x80310000;
  f.ram().write32(m + mtx::kOwner, owner);
  f.ram().write32(m + mtx::kCount, 1);
  append_to_queue(f.ctx, owner + thr::kMutexHead, m, mtx::kLinkNext);
  f.ram().write16(w + thr::kState, thr::waiting);  // suspend count 1 from its creation
  f.ram().write32(w + thr::kPriority, 32);
  f.ram().write32(w + thr::kMutex, m);
  f.ram().write32(w + thr::kQueue, m + mtx::kQueue);
  append_to_queue(f.ctx, m + mtx::kQueue, w, thr::kNext);

  f.call("OSResumeThread", {w}, 0x80050A00);
  EXPECT_EQ(f.ram().read32(w + thr::kPriority), 10u);
  EXPECT_EQ(f.ram().read32(owner + thr::kPriority), 10u);
  EXPECT_EQ(f.current(), owner);
  EXPECT_EQ(f.state(t), thr::ready);

  f.call("OSSuspendThread", {w});
  EXPECT_EQ(f.ram().read32(w + thr::kPriority), 32u);
  EXPECT_EQ(f.ram().read32(m + mtx::kQueue), w);  // still queued on M, at the tail
  EXPECT_EQ(f.ram().read32(owner + thr::kPriority), 20u);
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.r.pc, 0x80050A00u);
  EXPECT_EQ(f.r.gpr[3], 1u);  // OSResumeThread's result: the old suspend count
}

// A thread that sleeps with nobody else ready leaves the CPU idle; an interrupt whose handler
// wakes its queue makes it ready, and the idle loop gives it the CPU back at its call, with
// r3 = the queue, interrupts on.
TEST(Scheduler, ASleepingThreadWokenByAnInterruptResumesAtItsCall) {
  OsFixture f;
  uint32_t t = f.thread(0, 16);
  f.run(t);
  static uint32_t queue;
  queue = 0x80300300;
  f.call("OSSleepThread", {queue}, 0x80050B00);
  EXPECT_EQ(f.r.pc, kNativeIdle);
  EXPECT_EQ(f.state(t), thr::waiting);
  auto wake = [](CpuContext* ctx, uint32_t, uint32_t, uint64_t) { wake_queue(ctx, queue, nullptr); };
  EXPECT_NE(post_native_interrupt(f.ctx, 21, 5000, wake, 0), 0u);
  f.run_until(5000);
  EXPECT_EQ(f.state(t), thr::ready);
  ASSERT_EQ(f.r.pc, kNativeIdle);  // the delivery returns to the idle loop, which takes t
  EXPECT_TRUE(native_idle(f.ctx, kNativeIdle));
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.state(t), thr::running);
  EXPECT_EQ(f.r.pc, 0x80050B00u);
  EXPECT_EQ(f.r.gpr[3], queue);
  EXPECT_TRUE(f.r.msr & kMsrEe);
  EXPECT_EQ(f.ram().read32(lowmem::kCurrentContext), t);
}

}  // namespace
}  // namespace zarn::os

namespace zarn::os {
namespace {

// The native convention: a guest callback run from a native (EXIUnlock's queued request)
// readies a higher-priority thread; the scheduler stays off until the native returns, and the
// outermost zarn_native_return then switches to that thread. The native's caller resumes at its
// return address with the native's result when it runs again.
TEST(Scheduler, AReadyingCallbackSwitchesWhenTheOutermostNativeReturns) {
  testing::OsFixture f;
  uint32_t t = f.thread(0, 16), high = f.thread(1, 8);
  f.run(t);
  const NativeEntry* resume = testing::OsFixture::find_native(thread_natives(), "OSResumeThread");
  constexpr uint32_t kCallback = 0x80076000;
  bool switched_inside = true;
  f.guest[kCallback] = [&](CpuContext* ctx) {
    // The callback resumes the thread through the native, as the game's code would.
    ctx->state.gpr[3] = high;
    zarn_native_run(ctx, resume->fn, 0x80060100);
    switched_inside = GuestRam(ctx).read32(lowmem::kCurrentThread) != t;
  };
  f.call_in(system_natives(), "EXILock", {0, 0, 0});
  f.call_in(system_natives(), "EXILock", {0, 1, kCallback});  // queued behind the first lock
  f.call_in(system_natives(), "EXIUnlock", {0}, 0x80050400);
  EXPECT_FALSE(switched_inside);  // the callback ran with the scheduler off
  EXPECT_EQ(f.current(), high);
  EXPECT_EQ(f.r.pc, 0x80040000u);
  EXPECT_EQ(f.ctx->bridge.deferred_reschedules, 1u);
  EXPECT_EQ(f.ctx->bridge.native_depth, 0u);
  EXPECT_EQ(f.ram().read32(testing::kVars + 8), 0u);  // Reschedule back to 0
  f.call("OSSleepThread", {0x80300300});
  EXPECT_EQ(f.current(), t);
  EXPECT_EQ(f.r.pc, 0x80050400u);
  EXPECT_EQ(f.r.gpr[3], 1u);  // EXIUnlock's result
}

}  // namespace
}  // namespace zarn::os
