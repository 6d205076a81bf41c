#include "runtime/cpu/native_bridge.h"

#include <string>

#include "runtime/cpu/test_support.h"

namespace zarn::cpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr uint32_t kGuestSum = 0x80003200;     // r3 = r3 + ... + r10, clobbers, returns
constexpr uint32_t kGuestHalt = 0x80003300;    // halts the game
constexpr uint32_t kGuestStop = 0x80003400;    // requests a stop (window closed)
constexpr uint32_t kGuestNested = 0x80003500;  // enters the native at kNativeInner
constexpr uint32_t kNativeInner = 0x80009100;
constexpr uint32_t kGuestBlr = 0x80003600;     // counts and returns

uint32_t g_seen[32];
int g_guest_runs;

uint32_t guest_sum(CpuContext* ctx) {
  PpcState& s = ctx->state;
  std::memcpy(g_seen, s.gpr, sizeof g_seen);
  g_guest_runs++;
  uint32_t sum = 0;
  for (int r = 3; r <= 10; ++r) sum += s.gpr[r];
  for (uint32_t r = 0; r < 32; ++r) s.gpr[r] = 0xDEAD0000 + r;
  s.gpr[3] = sum;
  s.ctr = s.cr = s.xer = s.srr0 = s.srr1 = 0xBAD;
  s.msr |= kMsrFp;  // other MSR bits stay as the guest leaves them
  s.budget -= 20;
  s.pc = s.lr;
  return 0;
}
uint32_t guest_halt(CpuContext* ctx) {
  ctx->state.budget -= 1;
  zarn_cpu_set_stop(ctx, StopReason::halted);
  return 0;
}
uint32_t guest_stop(CpuContext* ctx) {
  ctx->state.budget -= 1;
  zarn_cpu_request_stop(ctx);
  return 0;
}
uint32_t guest_nested(CpuContext* ctx) {  // "bl kNativeInner" then return to its caller
  PpcState& s = ctx->state;
  s.budget -= 1;
  s.gpr[30] = s.lr;  // keeps its return address like a stack frame would
  s.lr = kGuestNested + 4;
  s.pc = kNativeInner;
  return 0;
}
uint32_t guest_nested_tail(CpuContext* ctx) {
  PpcState& s = ctx->state;
  s.budget -= 1;
  s.gpr[3] += 1000;
  s.pc = s.gpr[30];
  return 0;
}
uint32_t guest_blr(CpuContext* ctx) {
  g_guest_runs++;
  return chunk_blr(ctx);
}

// The inner native: calls kGuestSum with (r3, 1) and returns its result.
bool native_inner(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  uint32_t args[2] = {ctx->state.gpr[3], 1};
  uint32_t result = 0;
  if (!zarn_cpu_call_guest(ctx, kGuestSum, args, 2, &result)) return true;
  zarn_native_return(ctx, result);
  return true;
}

class BridgeTest : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    add(0, kGuestSum, guest_sum);
    add(0, kGuestHalt, guest_halt);
    add(0, kGuestStop, guest_stop);
    add(0, kGuestNested, guest_nested);
    add(0, kGuestNested + 4, guest_nested_tail);
    add(0, kGuestBlr, guest_blr);
    ctx->hle_dispatch = zarn_hle_dispatch;
    s->host_call = zarn_hle_host_call;
    g_guest_runs = 0;
  }
};

TEST_F(BridgeTest, NestedCallCopiesEightArgumentsAndRestoresTheCaller) {
  for (uint32_t r = 0; r < 32; ++r) s->gpr[r] = 0x1000 + r;
  s->pc = 0x80001000;
  s->lr = 0x80002000;
  s->ctr = 1, s->cr = 2, s->xer = 3, s->srr0 = 4, s->srr1 = 5;
  s->msr = kMsrEe;
  ctx->stop_reason = StopReason::halted;  // restored even when not 0
  const uint32_t args[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint32_t result = 0;
  ASSERT_TRUE(zarn_cpu_call_guest(ctx, kGuestSum, args, 10, &result));
  EXPECT_EQ(result, 36u);  // 1 + ... + 8
  for (int r = 3; r <= 10; ++r) EXPECT_EQ(g_seen[r], uint32_t(r - 2));
  EXPECT_EQ(g_seen[11], 0x1000u + 11);  // the 9th and 10th are not passed
  EXPECT_EQ(g_seen[1], 0x1001u);
  for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(s->gpr[r], 0x1000 + r);
  EXPECT_EQ(s->pc, 0x80001000u);
  EXPECT_EQ(s->lr, 0x80002000u);
  EXPECT_EQ(s->ctr, 1u);
  EXPECT_EQ(s->cr, 2u);
  EXPECT_EQ(s->xer, 3u);
  EXPECT_EQ(s->srr0, 4u);
  EXPECT_EQ(s->srr1, 5u);
  EXPECT_EQ(s->msr, kMsrEe | kMsrFp);
  EXPECT_EQ(ctx->stop_reason, StopReason::halted);
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
  EXPECT_EQ(zarn_bridge_stats(ctx).nested_calls, 1u);
  EXPECT_EQ(zarn_bridge_stats(ctx).nested_depth, 0u);
}

TEST_F(BridgeTest, CallsNestInsideARunningLoop) {
  // Outer guest code at kGuestNested calls the native, which calls kGuestSum in a nested loop;
  // the native returns into kGuestNested + 4, which returns to LR (a final stop chunk).
  zarn_hle_table_insert(ctx, kNativeInner, native_inner, "inner");
  s->gpr[3] = 41;
  s->lr = kGuestStop;
  s->pc = kGuestNested;
  ctx->stop_reason = StopReason::none;
  EXPECT_EQ(dispatch(ctx, nullptr), StopReason::stop_requested);
  EXPECT_EQ(s->gpr[3], 41u + 1 + 1000);
  EXPECT_EQ(g_guest_runs, 1);
  EXPECT_EQ(zarn_hle_table_find(ctx, kNativeInner)->calls, 1u);
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
  EXPECT_EQ(zarn_bridge_stats(ctx).native_depth, 0u);
}

// A native whose nested call runs two guest blocks: with its own block and the return slot's,
// each call moves the outer count by 4, so from 1 it never lands on a multiple of 4096.
constexpr uint32_t kGuestTwoBlocks = 0x80003800;
constexpr uint32_t kNativeLooping = 0x80009200;
bool native_calls_two_blocks(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  if (!zarn_cpu_call_guest(ctx, kGuestTwoBlocks, nullptr, 0, nullptr)) return true;
  zarn_native_return(ctx, 0);  // LR is the native itself: it runs again
  return true;
}

TEST_F(BridgeTest, TimeLimitHoldsWhenNestedCallsStepOverTheClockChecks) {
  add(0, kGuestTwoBlocks, chunk_step);
  add(0, kGuestTwoBlocks + 4, chunk_blr);
  zarn_hle_table_insert(ctx, kNativeLooping, native_calls_two_blocks, "looping");
  s->lr = s->pc = kNativeLooping;
  ctx->blocks = 1;
  // Any elapsed time reaches 1 ns; the block limit only ends a run that never reads the clock.
  const RunLimits limits{1000001, 1e-9};
  EXPECT_EQ(dispatch(ctx, &limits), StopReason::time_limit);
  EXPECT_EQ(ctx->blocks, 4097u);  // the first count past 4096
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
}

TEST_F(BridgeTest, NestedCallThatDoesNotReturnKeepsItsReason) {
  const struct { uint32_t target; StopReason reason; bool message; } cases[] = {
      {kGuestHalt, StopReason::halted, true},
      {kGuestStop, StopReason::stop_requested, false},
      {0x80007000, StopReason::pc_outside_code, true},
  };
  for (const auto& c : cases) {
    ctx->stop_reason = StopReason::none;
    s->gpr[5] = 55;
    uint32_t result = 99;
    CaptureStderr();
    EXPECT_FALSE(zarn_cpu_call_guest(ctx, c.target, nullptr, 0, &result));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ctx->stop_reason, c.reason);
    EXPECT_EQ(s->gpr[5], 55u);
    char want[160];
    std::snprintf(want, sizeof want, "zarn native: the nested call to %08X did not return (%s)",
                  c.target, zarn_stop_reason_name(c.reason));
    if (c.message) EXPECT_THAT(err, HasSubstr(want));
    else EXPECT_EQ(err.find("did not return"), std::string::npos);
  }
  EXPECT_EQ(zarn_bridge_stats(ctx).nested_failures, 3u);
}

// The synchronous call gives every register back, FPSCR and the whole MSR with them, however it
// ended. Its own stops end with it (the return's request, its budget running out); every other
// reason it stopped for reaches the caller's loop, and a reason the caller had stays.
constexpr uint32_t kGuestFpState = 0x80003900;  // changes FPSCR and MSR, returns 7
uint32_t guest_fp_state(CpuContext* ctx) {
  PpcState& s = ctx->state;
  s.fpscr = 0x82000000;
  s.msr = (s.msr & ~kMsrEe) | kMsrFp | 0x900;  // FE0 and FE1 too
  s.gpr[3] = 7;
  return chunk_blr(ctx);
}

TEST_F(BridgeTest, SynchronousCallGivesBackEveryRegisterAndPassesOnStopsNotOfItsOwn) {
  add(0, kGuestFpState, guest_fp_state);
  add(0, 0x80003A00, chunk_loop);
  const struct {
    const char* what;
    uint32_t target;
    StopReason before, after;
    bool returned;
  } cases[] = {
      {"returns", kGuestFpState, StopReason::none, StopReason::none, true},
      {"returns under the caller's stop", kGuestFpState, StopReason::stop_requested, StopReason::stop_requested, true},
      {"runs out of its budget", 0x80003A00, StopReason::none, StopReason::none, false},
      {"a stop asked for inside it", kGuestStop, StopReason::none, StopReason::stop_requested, false},
      {"the game halts inside it", kGuestHalt, StopReason::none, StopReason::halted, false},
      {"leaves the translated code", 0x80007000, StopReason::none, StopReason::pc_outside_code, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t r = 0; r < 32; ++r) s->gpr[r] = 0x1000 + r;
    s->gpr[1] = 0x80300000;
    s->pc = 0x80001000, s->lr = 0x80002000;
    s->ctr = 1, s->cr = 2, s->xer = 3, s->srr0 = 4, s->srr1 = 5;
    s->fpscr = 0x000000F8;
    s->msr = kMsrEe | 0x30;  // IR, DR; FP clear
    ctx->stop_reason = c.before;
    uint32_t r3 = 99;
    CaptureStderr();
    EXPECT_EQ(zarn_hle_call_guest_sync(ctx, c.target, nullptr, 0, 100, &r3), c.returned);
    GetCapturedStderr();
    EXPECT_EQ(r3, c.returned ? 7u : 0u);
    EXPECT_EQ(ctx->stop_reason, c.after);
    for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(s->gpr[r], r == 1 ? 0x80300000u : 0x1000 + r) << r;
    EXPECT_EQ(s->pc, 0x80001000u);
    EXPECT_EQ(s->lr, 0x80002000u);
    EXPECT_EQ(s->ctr + s->cr + s->xer + s->srr0 + s->srr1, 15u);
    EXPECT_EQ(s->fpscr, 0x000000F8u);
    EXPECT_EQ(s->msr, kMsrEe | 0x30);
  }
}

// Both failures of the return slots are stop requests (reason 7), and a request that finds no
// slot gets its tag back: the guest is never sent to a return address that is not one.
TEST_F(BridgeTest, SixtyFifthSlotReturnsItsTagAndStopsTheRun) {
  for (uint32_t i = 0; i < kReturnSlotCount; ++i) {
    EXPECT_EQ(zarn_hle_alloc_return_slot(ctx, 0x80000000 + i, zarn_native_restore_r3, nullptr, 0),
              kReturnSlotBase + 4 * i);
  }
  CaptureStderr();
  EXPECT_EQ(zarn_hle_alloc_return_slot(ctx, 0x80001234, zarn_native_restore_r3, nullptr, 0), 0x80001234u);
  EXPECT_EQ(GetCapturedStderr(), "zarn hle: no return slot left (64 in use)\n");
  EXPECT_EQ(ctx->stop_reason, StopReason::stop_requested);

  // A native whose guest call finds no slot: the guest does not run and the loop stops with 7.
  zarn_hle_table_insert(ctx, kNativeInner, native_inner, "inner");
  s->lr = 0x80002000;
  s->pc = kNativeInner;
  CaptureStderr();
  EXPECT_EQ(dispatch(ctx, nullptr), StopReason::stop_requested);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("zarn hle: no return slot left (64 in use)"));
  EXPECT_EQ(g_guest_runs, 0);
  EXPECT_EQ(s->lr, 0x80002000u);

  // The synchronous call passes the request on instead of clearing it.
  ctx->stop_reason = StopReason::none;
  uint32_t r3 = 7;
  CaptureStderr();
  EXPECT_FALSE(zarn_hle_call_guest_sync(ctx, kGuestBlr, nullptr, 0, 100, &r3));
  GetCapturedStderr();
  EXPECT_EQ(g_guest_runs, 0);
  EXPECT_EQ(r3, 0u);
  EXPECT_EQ(ctx->stop_reason, StopReason::stop_requested);
}

TEST_F(BridgeTest, ReturnIntoAFreeSlotStopsTheRun) {
  ASSERT_EQ(zarn_return_slots_in_use(ctx), 0u);
  s->pc = 0xF0000044;  // slot 17, never taken
  CaptureStderr();
  EXPECT_EQ(dispatch(ctx, nullptr), StopReason::stop_requested);
  EXPECT_EQ(GetCapturedStderr(), "zarn hle: return to F0000044 without a call in progress\n");
  EXPECT_EQ(ctx->blocks, 1u);
}

TEST_F(BridgeTest, SlotContinuationGetsItsTagAndDataOnce) {
  uint32_t value = 0x12345678;
  uint32_t slot = zarn_hle_alloc_return_slot(ctx, 0x80004444, zarn_native_restore_r3, &value, 4);
  ASSERT_EQ(slot, kReturnSlotBase);
  s->gpr[3] = 0;
  EXPECT_TRUE(zarn_hle_host_call(ctx, slot));
  EXPECT_EQ(s->gpr[3], 0x12345678u);
  EXPECT_EQ(s->pc, 0x80004444u);
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
  CaptureStderr();
  EXPECT_TRUE(zarn_hle_host_call(ctx, slot));  // the second arrival finds it free
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("without a call in progress"));
}

// Thread switches wait while a nested run is in progress: both guest calls are such runs.
uint32_t g_depth_seen;
uint32_t guest_depth(CpuContext* ctx) {
  g_depth_seen = ctx->bridge.nested_depth;
  return chunk_blr(ctx);
}

TEST_F(BridgeTest, BothGuestCallsRunAsNestedRuns) {
  add(0, 0x80003700, guest_depth);
  s->gpr[1] = 0x80300000;
  g_depth_seen = 0;
  uint32_t r3 = 0;
  ASSERT_TRUE(zarn_cpu_call_guest(ctx, 0x80003700, nullptr, 0, &r3));
  EXPECT_EQ(g_depth_seen, 1u);
  g_depth_seen = 0;
  ASSERT_TRUE(zarn_hle_call_guest_sync(ctx, 0x80003700, nullptr, 0, 100, &r3));
  EXPECT_EQ(g_depth_seen, 1u);
  EXPECT_EQ(ctx->bridge.nested_depth, 0u);
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
}

struct FakeOs {
  bool active = true;
  int disables = 0, enables = 0, reschedules = 0;
  uint32_t rescheduled_result = 0;
};
FakeOs* g_os = nullptr;
BridgeOsLinks fake_links() {
  BridgeOsLinks links{};
  links.native_os_active = [](CpuContext*) { return g_os->active; };
  links.disable_scheduler_count = [](CpuContext*) { g_os->disables++; };
  links.enable_scheduler_count = [](CpuContext*) { g_os->enables++; };
  links.deferred_reschedule = [](CpuContext*, uint32_t result) {
    g_os->reschedules++;
    g_os->rescheduled_result = result;
  };
  return links;
}

TEST_F(BridgeTest, RescheduleIsDeferredToTheOutermostNativeReturn) {
  FakeOs os;
  g_os = &os;
  zarn_bridge_set_os_links(ctx, fake_links());
  s->lr = 0x80005000;
  zarn_native_enter(ctx);  // outer native (an interrupt or device path)
  EXPECT_TRUE(zarn_native_call_guest(ctx, kGuestBlr, nullptr, 0));
  EXPECT_TRUE(zarn_native_call_guest(ctx, kGuestBlr, nullptr, 0));
  EXPECT_TRUE(zarn_native_call_guest(ctx, 0, nullptr, 0));  // target 0: nothing runs
  EXPECT_EQ(g_guest_runs, 2);
  EXPECT_EQ(os.disables, 1);
  zarn_native_enter(ctx);  // inner native
  zarn_native_return(ctx, 5);
  EXPECT_EQ(os.reschedules, 0);
  EXPECT_EQ(zarn_bridge_stats(ctx).native_depth, 1u);
  zarn_native_return(ctx, 9);
  EXPECT_EQ(os.enables, 1);
  EXPECT_EQ(os.reschedules, 1);
  EXPECT_EQ(os.rescheduled_result, 9u);
  EXPECT_EQ(s->gpr[3], 9u);
  EXPECT_EQ(s->pc, 0x80005000u);
  EXPECT_FALSE(zarn_bridge_stats(ctx).reschedule_pending);
  // With nothing pending the return only sets r3 and pc.
  zarn_native_enter(ctx);
  zarn_native_return(ctx, 1);
  EXPECT_EQ(os.reschedules, 1);
  EXPECT_EQ(zarn_bridge_stats(ctx).deferred_reschedules, 1u);
  g_os = nullptr;
}

TEST_F(BridgeTest, InterruptDeliveryNeitherCountsDepthNorDefers) {
  FakeOs os;
  g_os = &os;
  zarn_bridge_set_os_links(ctx, fake_links());
  zarn_bridge_interrupt_enter(ctx);
  zarn_native_enter(ctx);
  EXPECT_TRUE(zarn_native_call_guest(ctx, kGuestBlr, nullptr, 0));
  EXPECT_EQ(zarn_bridge_stats(ctx).native_depth, 0u);
  EXPECT_EQ(os.disables, 0);
  zarn_native_return(ctx, 3);
  zarn_bridge_interrupt_leave(ctx);
  EXPECT_EQ(os.reschedules, 0);
  g_os = nullptr;
}

constexpr uint32_t kGuestEnable = 0x80003700;
constexpr uint32_t kGuestReschedule = 0x80003800;
uint32_t guest_enable(CpuContext* ctx) {
  ctx->state.gpr[3] = 0xE0E0;  // clobbers r3 like real code would
  return guest_blr(ctx);
}

TEST_F(BridgeTest, WithoutTheNativeOsTheGamesReschedulerRunsAndReturnsTheResult) {
  add(0, kGuestEnable, guest_enable);
  add(0, kGuestReschedule, guest_blr);
  add(0, 0x80005000, chunk_request_stop);
  BridgeOsLinks links{};
  links.os_disable_scheduler = kGuestBlr;
  links.os_enable_scheduler = kGuestEnable;
  links.os_reschedule = kGuestReschedule;
  zarn_bridge_set_os_links(ctx, links);
  s->lr = 0x80005000;
  zarn_native_enter(ctx);
  EXPECT_TRUE(zarn_native_call_guest(ctx, kGuestBlr, nullptr, 0));
  EXPECT_EQ(g_guest_runs, 2);  // OSDisableScheduler and the callback
  zarn_native_return(ctx, 0x77);
  EXPECT_EQ(g_guest_runs, 3);  // OSEnableScheduler
  EXPECT_EQ(s->pc, kGuestReschedule);
  EXPECT_TRUE(zarn_is_return_slot(s->lr));
  // __OSReschedule returns into the slot, which puts the result back and continues.
  EXPECT_EQ(dispatch(ctx, nullptr), StopReason::stop_requested);
  EXPECT_EQ(s->gpr[3], 0x77u);
  EXPECT_EQ(s->pc, 0x80005004u);
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);
}

TEST_F(BridgeTest, RescheduleWithoutASlotStaysAtTheNativesReturn) {
  BridgeOsLinks links{};
  links.os_disable_scheduler = kGuestBlr;
  links.os_reschedule = kGuestReschedule;
  zarn_bridge_set_os_links(ctx, links);
  s->lr = 0x80005000;
  zarn_native_enter(ctx);
  EXPECT_TRUE(zarn_native_call_guest(ctx, kGuestBlr, nullptr, 0));
  for (uint32_t i = 0; i < kReturnSlotCount; ++i) zarn_hle_alloc_return_slot(ctx, 0, nullptr, nullptr, 0);
  CaptureStderr();
  zarn_native_return(ctx, 4);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("no return slot left"));
  EXPECT_EQ(s->lr, 0x80005000u);
  EXPECT_EQ(s->pc, 0x80005000u);
  EXPECT_EQ(s->gpr[3], 4u);
  EXPECT_EQ(ctx->stop_reason, StopReason::stop_requested);
}

int g_decliner_calls;
bool native_declines(CpuContext*, uint32_t) {
  g_decliner_calls++;
  return false;
}
uint32_t chunk_with_hook_site(CpuContext* ctx) {  // translated entry of a replaceable function
  ctx->state.pc = 0x80003100;
  if (zarn_cpu_host_call(ctx, 0x80003100)) return 0;
  return chunk_step(ctx);
}

TEST_F(BridgeTest, ADecliningNativeIsAskedOncePerBlock) {
  add(0, 0x80003100, chunk_with_hook_site);
  add(0, 0x80003104, chunk_jump_back);
  ASSERT_TRUE(zarn_hle_table_insert(ctx, 0x80003100, native_declines, "decliner"));
  g_decliner_calls = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(4), StopReason::block_limit);  // 0x3100, 0x3104, 0x3100, 0x3104
  EXPECT_EQ(g_decliner_calls, 2);
  EXPECT_EQ(zarn_hle_table_find(ctx, 0x80003100)->calls, 2u);
}

// One chunk that calls the replaced function three times without returning to the run loop
// (the block count stays the same): each call asks the native, which is what ZARN_FORCE_ARG
// counts on.
uint32_t chunk_calling_three_times(CpuContext* ctx) {
  for (int i = 0; i < 3; ++i) {
    ctx->state.pc = 0x80003100;
    if (zarn_cpu_host_call(ctx, 0x80003100)) return 0;
  }
  ctx->state.pc = 0x80003104;
  return 0;
}

TEST_F(BridgeTest, ADecliningNativeIsAskedOncePerCallInsideOneChunk) {
  add(0, 0x80003100, chunk_calling_three_times);
  add(0, 0x80003104, chunk_jump_back);
  ASSERT_TRUE(zarn_hle_table_insert(ctx, 0x80003100, native_declines, "decliner"));
  g_decliner_calls = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(1), StopReason::block_limit);
  // The run loop's question, then the chunk's second and third calls; its first call is the
  // one the run loop asked about.
  EXPECT_EQ(g_decliner_calls, 3);
  EXPECT_EQ(zarn_hle_table_find(ctx, 0x80003100)->calls, 3u);
}

TEST_F(BridgeTest, ReplacementTableProbesAndReplaces) {
  EXPECT_FALSE(zarn_hle_host_call(ctx, 0x80003100));  // empty table
  EXPECT_FALSE(zarn_hle_table_insert(ctx, 0, native_declines, "zero"));
  // Addresses 1024 words apart share a home index.
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(zarn_hle_table_insert(ctx, 0x80010000 + i * 0x1000, native_declines, "n"));
  }
  EXPECT_TRUE(zarn_hle_table_insert(ctx, 0x80010000, native_inner, "replaced"));
  EXPECT_EQ(zarn_hle_table_count(ctx), 5u);
  EXPECT_STREQ(zarn_hle_table_find(ctx, 0x80010000)->name, "replaced");
  EXPECT_EQ(zarn_hle_table_find(ctx, 0x80014000)->address, 0x80014000u);
  EXPECT_EQ(zarn_hle_table_find(ctx, 0x80015000), nullptr);
  for (uint32_t i = 5; i < kHleTableSize; ++i) {
    ASSERT_TRUE(zarn_hle_table_insert(ctx, 0x80100000 + i * 4, native_declines, "fill"));
  }
  EXPECT_FALSE(zarn_hle_table_insert(ctx, 0x80200000, native_declines, "full"));
  EXPECT_EQ(zarn_hle_table_find(ctx, 0x80200000), nullptr);  // a full table ends the probe too
}

TEST_F(BridgeTest, StackFillCoversTheWordsBelowR1) {
  zarn_hle_set_stack_fill(ctx, 256, 0xBB);
  s->gpr[1] = 0x800000FC;  // below 0x80000100: skipped
  zarn_hle_fill_stack(ctx);
  EXPECT_EQ(mem_read32(ctx, 0x80000000), 0u);
  s->gpr[1] = 0x80001002;
  zarn_hle_fill_stack(ctx);
  EXPECT_EQ(mem_read32(ctx, 0x80000EFC), 0u);
  EXPECT_EQ(mem_read32(ctx, 0x80000F00), 0xBBBBBBBBu);
  EXPECT_EQ(mem_read32(ctx, 0x80000FFC), 0xBBBBBBBBu);
  EXPECT_EQ(mem_read32(ctx, 0x80001000), 0u);
  zarn_hle_set_stack_fill(ctx, 0, 0);
}

}  // namespace
}  // namespace zarn::cpu::test
