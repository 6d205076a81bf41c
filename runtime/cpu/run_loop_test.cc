#include "runtime/cpu/run_loop.h"

#include <cstdio>
#include <string>

#include "runtime/cpu/clock_step.h"
#include "runtime/cpu/test_support.h"

namespace zarn::cpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using RunLoopTest = CpuTest;

uint32_t chunk_cost_r20(CpuContext* ctx) {  // charges r20 units, stays in place
  ctx->state.budget -= int64_t(ctx->state.gpr[20]);
  return 0;
}
uint32_t chunk_halt(CpuContext* ctx) {
  chunk_step(ctx);
  zarn_cpu_set_stop(ctx, StopReason::halted);
  return 0;
}
uint32_t chunk_raise_program(CpuContext* ctx) {
  chunk_step(ctx);
  ctx->state.pending_exceptions |= kExcProgram;
  return 0;
}
uint32_t chunk_read_hardware(CpuContext* ctx) {
  chunk_step(ctx);
  mem_read32(ctx, 0xCC003000);
  return 0;
}
uint32_t chunk_jump_r21(CpuContext* ctx) {  // branches to r21
  ctx->state.budget -= 1;
  ctx->state.pc = ctx->state.gpr[21];
  return 0;
}

TEST_F(RunLoopTest, EveryStopReasonFromItsCause) {
  struct Case {
    const char* what;
    zarn::exec::ChunkFn chunk;
    uint32_t start_pc;
    RunLimits limits;
    StopReason expected;
    uint64_t blocks;
  };
  const Case cases[] = {
      {"block limit", chunk_loop, 0x80003100, {3, 0}, StopReason::block_limit, 3},
      // The wall clock is read every 4096 blocks; any elapsed time reaches 1 ns.
      {"time limit", chunk_loop, 0x80003100, {0, 1e-9}, StopReason::time_limit, 4096},
      {"outside code", chunk_loop, 0x90000000, {0, 0}, StopReason::pc_outside_code, 0},
      {"no progress", chunk_unknown_entry, 0x80003100, {0, 0}, StopReason::no_progress, 1},
      {"exception", chunk_raise_program, 0x80003100, {0, 0}, StopReason::exception, 1},
      {"unhandled io", chunk_read_hardware, 0x80003100, {0, 0}, StopReason::unhandled_io, 1},
      {"stop requested", chunk_request_stop, 0x80003100, {0, 0}, StopReason::stop_requested, 1},
      {"halted", chunk_halt, 0x80003100, {0, 0}, StopReason::halted, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_table(0).clear();
    add(0, 0x80003100, c.chunk);
    ctx->blocks = 0;
    ctx->stop_on_io = 1;
    ctx->unhandled_print_limit = 0;
    s->pending_exceptions = 0;
    s->pc = c.start_pc;
    CaptureStderr();
    EXPECT_EQ(dispatch(ctx, &c.limits), c.expected);
    GetCapturedStderr();
    EXPECT_EQ(ctx->stop_reason, c.expected);
    EXPECT_EQ(ctx->blocks, c.blocks);
  }
}

TEST_F(RunLoopTest, DispatchClearsAnOldStopReasonAndNullLimitsRunUntilStopped) {
  add(0, 0x80003100, chunk_step);
  add(0, 0x80003104, chunk_step);
  add(0, 0x80003108, chunk_request_stop);
  ctx->stop_reason = StopReason::halted;
  s->pc = 0x80003100;
  EXPECT_EQ(dispatch(ctx, nullptr), StopReason::stop_requested);
  EXPECT_EQ(ctx->blocks, 3u);
  EXPECT_EQ(s->pc, 0x8000310Cu);
  // The history ring holds the block PCs in order.
  EXPECT_EQ(ctx->history_count, 3u);
  EXPECT_EQ(ctx->history[0], 0x80003100u);
  EXPECT_EQ(ctx->history[2], 0x80003108u);
}

TEST_F(RunLoopTest, PcOutsideCodeSpeaksOnlyForRamAddresses) {
  const struct { uint32_t pc; bool message; } cases[] = {
      {0x90000000, false}, {0x80001234, true}, {0xC0001234, true},
      {0x81900000, false}, {0x00001234, true}, {0xF0000000, false},
  };
  for (const auto& c : cases) {
    s->pc = c.pc;
    s->lr = 0x80005555;
    CaptureStderr();
    EXPECT_EQ(run(0), StopReason::pc_outside_code);
    std::string err = GetCapturedStderr();
    if (c.message) {
      char want[128];
      std::snprintf(want, sizeof want,
                    "zarn: pc %08X in RAM outside the recompiled modules (lr 80005555): stop\n", c.pc);
      EXPECT_EQ(err, want);
    } else {
      EXPECT_EQ(err, "") << std::hex << c.pc;
    }
  }
}

// A hook that asked for a stop earlier in the step does not hide why the run really ended.
TEST_F(RunLoopTest, PcOutsideCodeStopsWithItsReasonAfterAStopRequestInTheSameStep) {
  zarn_cpu_set_clock_mode(ctx, 1);
  ctx->timer_deadline = 0;
  ctx->timer_hook = [](CpuContext* c) {
    c->timer_deadline = kNoDeadline;
    zarn_cpu_request_stop(c);
  };
  s->pc = 0x90000000;
  EXPECT_EQ(run(0), StopReason::pc_outside_code);
  EXPECT_EQ(ctx->stop_reason, StopReason::pc_outside_code);
}

TEST_F(RunLoopTest, PhysicalPcRunsItsCachedTwin) {
  add(0, 0x80003100, chunk_step);
  s->pc = 0x00003100;
  EXPECT_EQ(run(1), StopReason::block_limit);
  EXPECT_EQ(s->pc, 0x80003104u);
  EXPECT_EQ(ctx->history[0], 0x80003100u);
}

TEST_F(RunLoopTest, LookupAsksTheLastModuleFirst) {
  add(1, 0x81830100, chunk_jump_r21);
  add(0, 0x80003100, chunk_jump_r21);
  s->gpr[21] = 0x81830100;  // both chunks jump to the REL chunk
  s->pc = 0x80003100;
  EXPECT_EQ(run(1), StopReason::block_limit);
  EXPECT_EQ(ctx->last_module, &kFakeDol);
  lookup_calls(0) = lookup_calls(1) = 0;
  EXPECT_EQ(run(11), StopReason::block_limit);  // ten more blocks, all in the REL
  EXPECT_EQ(ctx->last_module, &kFakeRel);
  EXPECT_EQ(lookup_calls(1), 10);
  EXPECT_EQ(lookup_calls(0), 1);  // asked once, before the REL became the last module
  const zarn::exec::ModuleRecord* m = nullptr;
  EXPECT_EQ(zarn_cpu_find_chunk(ctx, 0x80003100, &m), &chunk_jump_r21);
  EXPECT_EQ(m, &kFakeDol);
  EXPECT_EQ(zarn_cpu_find_chunk(ctx, 0x80003104, &m), nullptr);
  EXPECT_EQ(m, nullptr);
}

TEST_F(RunLoopTest, CycleClockCountsTwelveUnitsPerTick) {
  zarn_cpu_set_clock_mode(ctx, 1);
  ctx->cycle_tick_base = 1000;
  // A block's spent budget is charged after it runs; the next clock step counts it.
  add(0, 0x80003100, chunk_cost_r20);
  s->pc = 0x80003100;
  s->gpr[20] = 1199;
  EXPECT_EQ(run(ctx->blocks + 1), StopReason::block_limit);
  zarn_cpu_update_time_base(ctx);
  EXPECT_EQ(zarn_cpu_ticks(ctx), 1099u);
  s->gpr[20] = 1;
  EXPECT_EQ(run(ctx->blocks + 1), StopReason::block_limit);
  zarn_cpu_update_time_base(ctx);
  EXPECT_EQ(zarn_cpu_ticks(ctx), 1100u);
  EXPECT_EQ(zarn_cpu_ticks_shared(ctx), 1100u);
  EXPECT_EQ(s->tb, 1100u);

  s->gpr[20] = 12 * 5;
  EXPECT_EQ(run(ctx->blocks + 2), StopReason::block_limit);
  EXPECT_EQ(ctx->cycles, 1200u + 2 * 60);
  EXPECT_EQ(zarn_cpu_ticks(ctx), 1100u + 5);  // time of the second block's start
}

TEST_F(RunLoopTest, GuestTimeBaseWritesMoveTheOffsetNotEmulatedTime) {
  zarn_cpu_set_clock_mode(ctx, 1);
  add(0, 0x80003100, chunk_cost_r20);
  s->pc = 0x80003100;
  s->gpr[20] = 12 * 50;
  EXPECT_EQ(run(ctx->blocks + 1), StopReason::block_limit);
  zarn_cpu_update_time_base(ctx);
  EXPECT_EQ(s->tb, 50u);
  s->tb = 1000000;  // mttbl/mttbu
  s->gpr[20] = 12 * 10;
  EXPECT_EQ(run(ctx->blocks + 1), StopReason::block_limit);
  zarn_cpu_update_time_base(ctx);
  EXPECT_EQ(zarn_cpu_ticks(ctx), 60u);
  EXPECT_EQ(ctx->tb_offset, 1000000u - 50);
  EXPECT_EQ(s->tb, 1000010u);
  // Time never goes back, even when the cycle source would.
  ctx->cycles = 0;
  zarn_cpu_update_time_base(ctx);
  EXPECT_EQ(zarn_cpu_ticks(ctx), 60u);
}

TEST(HostCounter, ConvertsToTicksWithoutOverflowOrLostFraction) {
  using zarn::cpu::detail::counter_to_ticks;
  const struct { uint64_t c, f, ticks; } cases[] = {
      {1000000000, 1000000000, 40500000},
      {1500000000, 1000000000, 60750000},
      {1, 1000000000, 0},
      {25, 1000000000, 1},                      // 1.0125 ticks
      {1, 3, 13500000},
      {10000000, 10000000, 40500000},           // a 10 MHz counter
      {uint64_t{1} << 63, 1000000000, 373546567492618420ull},
  };
  for (const auto& c : cases) EXPECT_EQ(counter_to_ticks(c.c, c.f), c.ticks) << c.c << " / " << c.f;
}

TEST_F(RunLoopTest, RealTimeClockAdvancesAndRebases) {
  zarn_cpu_set_clock_mode(ctx, 0);
  ctx->ticks = 12345;
  zarn_cpu_set_clock_mode(ctx, 0);  // re-base: host time before now is not counted
  EXPECT_EQ(ctx->ticks_at_qpc_base, 12345u);
  uint64_t f = 0;
  uint64_t start = host_now(&f);
  while (host_now(nullptr) - start < f / 1000) {
  }
  zarn_cpu_update_time_base(ctx);
  EXPECT_GE(zarn_cpu_ticks(ctx), 12345u + kTicksPerSecond / 1000);
}

// On the real-time clock a step reads the host counter at the start of a run, once 256 budget
// units ran since the last reading, and after a block that ran host code; the other steps keep
// the emulated time.
TEST_F(RunLoopTest, RealTimeClockReadsTheHostCounterOncePerChunkBudget) {
  struct Counter {
    uint64_t reads = 0;
  } counter;
  ctx->host_counter = [](void* user) { return ++static_cast<Counter*>(user)->reads * 1000; };
  ctx->host_counter_user = &counter;
  zarn_cpu_set_clock_mode(ctx, 0);
  add(0, 0x80003100, chunk_cost_r20);
  s->gpr[20] = 100;
  s->pc = 0x80003100;
  counter.reads = 0;
  EXPECT_EQ(run(7), StopReason::block_limit);
  EXPECT_EQ(counter.reads, 3u) << "before blocks 1, 4 (300 units) and 7 (600)";
  // A native in every block: every step reads.
  ctx->hle_dispatch = [](CpuContext*, uint32_t) { return true; };
  counter.reads = 0;
  EXPECT_EQ(run(ctx->blocks + 3), StopReason::block_limit);
  EXPECT_EQ(counter.reads, 3u);
  ctx->hle_dispatch = nullptr;
  ctx->host_counter = nullptr;
}

int g_timer_calls;
void timer(CpuContext* ctx) {
  g_timer_calls++;
  ctx->timer_deadline = kNoDeadline;
}
int g_interrupt_calls;
void interrupt(CpuContext* ctx) {
  g_interrupt_calls++;
  ctx->interrupt_deadline = kNoDeadline;
  ctx->state.msr &= ~kMsrEe;  // taken
}

TEST_F(RunLoopTest, TimerAndInterruptHooksRunWhenDue) {
  add(0, 0x80003100, chunk_cost_r20);
  zarn_cpu_set_clock_mode(ctx, 1);
  ctx->timer_hook = timer;
  ctx->interrupt_hook = interrupt;
  g_timer_calls = g_interrupt_calls = 0;
  ctx->timer_deadline = 5;
  ctx->interrupt_deadline = 0;
  s->gpr[20] = 1;
  s->pc = 0x80003100;
  EXPECT_EQ(run(3), StopReason::block_limit);
  EXPECT_EQ(g_interrupt_calls, 0);  // MSR.EE clear
  EXPECT_EQ(g_timer_calls, 0);      // ticks still below 5
  s->msr |= kMsrEe;
  s->gpr[20] = 12 * 5;  // the fourth block moves time to tick 5
  EXPECT_EQ(run(6), StopReason::block_limit);
  EXPECT_EQ(g_interrupt_calls, 1);
  EXPECT_EQ(g_timer_calls, 1);
  EXPECT_EQ(ctx->interrupts_delivered, 1u);
}

// One tick per block on the cycle clock; the fourth block sets a deadline two ticks on through
// the setters, as the natives that schedule timers and interrupts do.
uint64_t g_due_at;
void (*g_schedule)(CpuContext*);
uint32_t chunk_tick_then_schedule(CpuContext* ctx) {
  ctx->state.budget -= int64_t(kUnitsPerTick);
  if (ctx->blocks == 3) g_schedule(ctx);
  return 0;
}

TEST_F(RunLoopTest, DeadlineSetByABlockIsMetAtItsTick) {
  struct Case {
    const char* what;
    void (*schedule)(CpuContext*);
  } cases[] = {
      {"timer",
       [](CpuContext* c) {
         const CpuHookFn hook = [](CpuContext* t) {
           g_due_at = t->ticks;
           zarn_cpu_set_timer_deadline(t, kNoDeadline);
         };
         zarn_cpu_set_timer(c, hook, c->ticks + 2);
       }},
      {"interrupt",
       [](CpuContext* c) {
         zarn_cpu_set_interrupt_hook(c, [](CpuContext* t) {
           g_due_at = t->ticks;
           zarn_cpu_set_interrupt_deadline(t, kNoDeadline);
         });
         zarn_cpu_set_interrupt_deadline(c, c->ticks + 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_table(0).clear();
    add(0, 0x80003100, chunk_tick_then_schedule);
    zarn_cpu_set_clock_mode(ctx, 1);
    ctx->cycles = ctx->blocks = ctx->ticks = ctx->cycle_tick_base = 0;
    ctx->timer_hook = ctx->interrupt_hook = nullptr;
    ctx->timer_deadline = ctx->interrupt_deadline = kNoDeadline;
    s->msr |= kMsrEe;
    g_schedule = c.schedule;
    g_due_at = 0;
    s->pc = 0x80003100;
    EXPECT_EQ(run(8), StopReason::block_limit);
    EXPECT_EQ(g_due_at, 5u);  // set at tick 3, met at the step that reaches tick 5
  }
}

// On the real-time clock most steps read no host counter; a timer due without a reading (set by
// guest code to the present) still runs at the next step.
uint64_t g_timer_blocks;
uint32_t chunk_sets_timer_due_now(CpuContext* ctx) {
  ctx->state.budget -= 1;
  if (ctx->blocks == 1) {
    zarn_cpu_set_timer(ctx, [](CpuContext* c) {
      g_timer_blocks = c->blocks;
      zarn_cpu_set_timer_deadline(c, kNoDeadline);
    }, ctx->ticks);
  }
  return 0;
}

TEST_F(RunLoopTest, RealTimeClockRunsATimerDueBetweenItsReadings) {
  ctx->host_counter = [](void*) { return uint64_t{1000}; };
  zarn_cpu_set_clock_mode(ctx, 0);
  add(0, 0x80003100, chunk_sets_timer_due_now);
  g_timer_blocks = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(10), StopReason::block_limit);
  EXPECT_EQ(g_timer_blocks, 2u) << "at the step after the block that set it";
  ctx->host_counter = nullptr;
}

int g_native_calls;
bool native_counting(CpuContext* ctx, uint32_t pc) {
  g_native_calls++;
  return true;  // leaves pc unchanged: runs again next block
}
bool dispatch_to_native(CpuContext* ctx, uint32_t pc) { return native_counting(ctx, pc); }

TEST_F(RunLoopTest, ReplacedBlocksCountAndRespectTheBlockLimit) {
  ctx->hle_dispatch = dispatch_to_native;
  g_native_calls = 0;
  s->pc = 0x80009000;  // no chunk there: the native takes every block
  EXPECT_EQ(run(1), StopReason::block_limit);
  EXPECT_EQ(ctx->blocks, 1u);
  EXPECT_EQ(g_native_calls, 1);
  EXPECT_EQ(run(4), StopReason::block_limit);
  EXPECT_EQ(g_native_calls, 4);
}

TEST_F(RunLoopTest, CandidateBitmapGatesTheReplacementTest) {
  EXPECT_FALSE(zarn_hle_is_candidate(ctx, 0x80003100));  // no dispatch installed
  ctx->hle_dispatch = dispatch_to_native;
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x80003100));  // no bitmap: every pc
  std::vector<uint8_t> bitmap(s->ram_size / 32);
  bitmap[0x3100 / 32] |= 1 << ((0x80003104u / 4) & 7);
  ctx->hle_candidates = bitmap.data();
  EXPECT_FALSE(zarn_hle_is_candidate(ctx, 0x80003100));
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x80003104));
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0xC0003100));  // outside the cached mirror
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x81900000));  // past RAM
  add(0, 0x80003100, chunk_step);
  g_native_calls = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(ctx->blocks + 2), StopReason::block_limit);
  EXPECT_EQ(g_native_calls, 1);  // only at 0x80003104
  ctx->hle_candidates = nullptr;
}

int g_busy_checks;
bool busy_absorbs(CpuContext* ctx, uint32_t pc) {
  g_busy_checks++;
  return true;
}

TEST_F(RunLoopTest, BusyWaitCheckAbsorbsMainExecutableBlocksOnly) {
  add(0, 0x80003100, chunk_step);
  add(1, 0x81830100, chunk_step);
  ctx->busywait_check = busy_absorbs;
  ctx->busywait_enabled = 1;
  g_busy_checks = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(2), StopReason::block_limit);
  EXPECT_EQ(g_busy_checks, 2);
  EXPECT_EQ(s->pc, 0x80003100u);  // the block never ran
  EXPECT_EQ(ctx->history_count, 0u);
  s->pc = 0x81830100;
  EXPECT_EQ(run(3), StopReason::block_limit);
  EXPECT_EQ(g_busy_checks, 2);
  EXPECT_EQ(s->pc, 0x81830104u);
}

// Blocks the recognizer has marked as never a busy-wait loop run without asking it.
TEST_F(RunLoopTest, BusyWaitCheckIsNotAskedWhereTheRecognizerFoundNoLoop) {
  add(0, 0x80003100, chunk_step);
  add(0, 0x80003104, chunk_step);
  std::vector<uint8_t> never(s->ram_size / 32);
  never[0x3100 / 32] |= 1 << ((0x80003100u / 4) & 7);
  ctx->busywait_never = never.data();
  ctx->busywait_check = busy_absorbs;
  ctx->busywait_enabled = 1;
  g_busy_checks = 0;
  s->pc = 0x80003100;
  EXPECT_EQ(run(2), StopReason::block_limit);
  EXPECT_EQ(g_busy_checks, 1);  // at 0x80003104 only
  EXPECT_EQ(s->pc, 0x80003104u);  // 0x80003100 ran, 0x80003104 was absorbed
  ctx->busywait_never = nullptr;
}

bool exception_continue(CpuContext* ctx) {
  ctx->state.pending_exceptions = 0;
  ctx->state.pc = 0x80003100;
  return true;
}
bool exception_stop(CpuContext* ctx) {
  ctx->stop_reason = StopReason::exception;
  return false;
}

TEST_F(RunLoopTest, ExceptionStepDecidesBetweenContinuingAndStopping) {
  add(0, 0x80003100, chunk_raise_program);
  ctx->exception_step = exception_continue;
  s->pc = 0x80003100;
  EXPECT_EQ(run(5), StopReason::block_limit);
  ctx->exception_step = exception_stop;
  EXPECT_EQ(run(10), StopReason::exception);
  EXPECT_EQ(ctx->blocks, 6u);
}

TEST_F(RunLoopTest, TraceWritesOneLinePerBlockUpToTheLimit) {
  add(0, 0x80003100, chunk_step);
  add(0, 0x80003104, chunk_step);
  add(0, 0x80003108, chunk_step);
  ctx->trace_file = std::tmpfile();
  ASSERT_NE(ctx->trace_file, nullptr);
  ctx->trace_limit = 2;
  s->lr = 0x80001111;
  s->gpr[1] = 0x80400000;
  s->pc = 0x80003100;
  EXPECT_EQ(run(3), StopReason::block_limit);
  std::rewind(ctx->trace_file);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, ctx->trace_file);
  EXPECT_EQ(std::string(text, n), "80003100 80001111 80400000\n80003104 80001111 80400000\n");
}

std::vector<uint64_t>* g_profile_lines = nullptr;
void profile_line(CpuContext* ctx, uint64_t tsc) { g_profile_lines->push_back(ctx->blocks); }

TEST_F(RunLoopTest, ProfilingPathRunsTheSameBlocksAndAsksForItsLine) {
  add(0, 0x80003100, chunk_step);
  add(0, 0x80003104, chunk_jump_r21);
  s->gpr[21] = 0x80003100;
  std::vector<uint64_t> lines;
  g_profile_lines = &lines;
  ctx->profile = 1;
  ctx->profile_period = 1.0;
  ctx->profile_line = profile_line;  // next_profile_line 0: due whenever the loop looks
  s->pc = 0x80003100;
  EXPECT_EQ(run(2100), StopReason::block_limit);
  EXPECT_EQ(ctx->prof_chunk_calls, 2100u);
  EXPECT_EQ(ctx->prof_clock_calls, 2100u);
  EXPECT_NE(ctx->pc_histogram, nullptr);
  EXPECT_EQ(lines, (std::vector<uint64_t>{1024, 2048}));
  g_profile_lines = nullptr;
}

// Translated modules carry their ranges, and the loop keeps the chunks of their plain blocks.
// Here each range is one page whose chunk runs the fake table's chunk for the PC.
template <int kModule>
uint32_t page_chunk(CpuContext* ctx) {
  return fake_lookup<kModule>(ctx->state.pc)(ctx);
}
const zarn::exec::ChunkFn kDolPage[] = {page_chunk<0>};
const zarn::exec::ChunkFn kRelPage[] = {page_chunk<1>};
const zarn::exec::ChunkRange kDolRange[] = {{0x80003100, 0x100, kDolPage}};
const zarn::exec::ChunkRange kRelRange[] = {{0x81830100, 0x100, kRelPage}};
zarn::exec::ChunkFn dol_ranges(uint32_t pc) { return zarn::exec::ranges_lookup(kDolRange, 1, pc); }
zarn::exec::ChunkFn rel_ranges(uint32_t pc) { return zarn::exec::ranges_lookup(kRelRange, 1, pc); }
const zarn::exec::ModuleRecord kRangedDol{"dol", 0x80003100, dol_ranges, kDolRange, 1};
const zarn::exec::ModuleRecord kRangedRel{"stage01_4", 0x81830100, rel_ranges, kRelRange, 1};
const zarn::exec::ModuleRecord* const kRangedModules[] = {&kRangedDol, &kRangedRel};
const zarn::exec::ModuleList kRangedList{kRangedModules, 2};

class RangedRunLoopTest : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    zarn_cpu_destroy(ctx);
    ctx_ = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx_.get(), 0x1900000, &kRangedList));
    ctx = ctx_.get();
    s = &ctx->state;
  }
};

// A block that ran without a replacement or busy-wait test meets one as soon as there is one:
// a candidate bit (with the registry's notice), a new bitmap or hook (noticed by the dispatch).
TEST_F(RangedRunLoopTest, KeptBlocksMeetLaterReplacementsAndBusyWaitChecks) {
  add(0, 0x80003100, chunk_loop);
  std::vector<uint8_t> none(s->ram_size / 32), marked(s->ram_size / 32);
  const uint32_t byte = 0x3100 / 32, bit = 1u << ((0x80003100u / 4) & 7);
  marked[byte] |= uint8_t(bit);
  ctx->hle_dispatch = dispatch_to_native;
  ctx->hle_candidates = none.data();
  g_native_calls = 0;
  s->pc = 0x80003100;
  const struct {
    const char* what;
    const uint8_t* candidates;
    bool mark_and_forget;
    int natives;   // in all, after the step
    uint64_t ran;  // blocks of the step that ran their chunk
  } steps[] = {
      {"no candidate", none.data(), false, 0, 3},
      {"another bitmap", marked.data(), false, 3, 0},
      {"back to none", none.data(), false, 3, 3},
      {"a bit marked", none.data(), true, 6, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ctx->hle_candidates = step.candidates;
    if (step.mark_and_forget) {
      none[byte] |= uint8_t(bit);
      zarn_cpu_forget_blocks(ctx);
    }
    const uint64_t history = ctx->history_count;
    EXPECT_EQ(run(ctx->blocks + 3), StopReason::block_limit);
    EXPECT_EQ(g_native_calls, step.natives);
    EXPECT_EQ(ctx->history_count - history, step.ran);
  }
  ctx->hle_dispatch = nullptr;
  ctx->busywait_check = busy_absorbs;
  ctx->busywait_enabled = 1;
  g_busy_checks = 0;
  EXPECT_EQ(run(ctx->blocks + 2), StopReason::block_limit);
  EXPECT_EQ(g_busy_checks, 2);
}

// A native that only the run loop reaches (no hook site) and that declines once: its block runs
// the guest code, and the next block there asks the native again. A replacement candidate's
// block is never kept as a plain one.
int g_declines_left;
bool native_declines_first(CpuContext* ctx, uint32_t) {
  g_native_calls++;
  if (g_declines_left > 0) {
    --g_declines_left;
    return false;
  }
  return true;  // pc unchanged: asked again at the next block
}

TEST_F(RangedRunLoopTest, ACandidateWhoseNativeDeclinedIsAskedAgainAtItsNextBlock) {
  add(0, 0x80003100, chunk_loop);
  std::vector<uint8_t> marked(s->ram_size / 32);
  marked[0x3100 / 32] |= uint8_t(1u << ((0x80003100u / 4) & 7));
  ctx->hle_candidates = marked.data();
  ctx->hle_dispatch = zarn_hle_dispatch;
  ASSERT_TRUE(zarn_hle_table_insert(ctx, 0x80003100, native_declines_first, "declines first"));
  g_native_calls = 0;
  g_declines_left = 1;
  s->pc = 0x80003100;
  EXPECT_EQ(run(3), StopReason::block_limit);
  EXPECT_EQ(g_native_calls, 3) << "declined once, then took the next two blocks";
  EXPECT_EQ(ctx->history_count, 1u) << "only the declined block ran the guest code";
  ctx->hle_candidates = nullptr;
}

// Blocks of translated modules leave their trace and history, in either module, and a
// physical PC still runs its cached twin.
TEST_F(RangedRunLoopTest, BlocksAreTracedAcrossModulesAndFromPhysicalPcs) {
  add(0, 0x80003100, chunk_jump_r21);
  add(1, 0x81830100, chunk_blr);
  s->gpr[21] = 0x81830100;
  s->lr = 0x80003100;
  ctx->trace_file = std::tmpfile();
  ASSERT_NE(ctx->trace_file, nullptr);
  ctx->trace_limit = 4;
  s->gpr[1] = 0x80400000;
  s->pc = 0x00003100;
  EXPECT_EQ(run(6), StopReason::block_limit);
  EXPECT_EQ(ctx->history_count, 6u);
  EXPECT_EQ(s->pc, 0x80003100u);
  std::rewind(ctx->trace_file);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, ctx->trace_file);
  EXPECT_EQ(std::string(text, n),
            "80003100 80003100 80400000\n81830100 80003100 80400000\n"
            "80003100 80003100 80400000\n81830100 80003100 80400000\n");
  std::fclose(ctx->trace_file);
  ctx->trace_file = nullptr;
}

}  // namespace
}  // namespace zarn::cpu::test
