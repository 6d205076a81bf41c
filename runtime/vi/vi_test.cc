/*
 * Checks the field arithmetic, the instruction scans and the VI natives on an emulated machine
 * whose guest functions are C++ lambdas. The fixture writes two instructions of VIWaitForRetrace
 * into guest RAM and starts field timing; run_until then moves emulated time from deadline to
 * deadline and delivers interrupts as they fall due. Host hooks run at the end of a field even
 * with interrupts off, while the guest callbacks, the retrace counter and the queue wakeup wait
 * for the interrupt, so the tests record both paths separately.
 */
#include "runtime/vi/vi.h"

#include <cstring>
#include <gtest/gtest.h>

#include "runtime/os/idle.h"
#include "runtime/os/os_fixture.h"

namespace zarn::vi {
namespace {

constexpr uint32_t kWaitForRetrace = 0x80080000;
constexpr uint32_t kPre = 0x80081000, kPost = 0x80082000, kWakeup = 0x80083000;
constexpr uint32_t kMode = 0x80330000;

// The retrace hook and the guest lambdas hold the fixture's address, so it must not be copied or
// moved once built.
struct Fixture : os::testing::OsFixture {
  ViState vi;
  std::vector<std::pair<uint64_t, bool>> hooked;
  std::vector<uint32_t> pre, post, woken;

  explicit Fixture(uint32_t console = 0) {
    ctx->subsystems.vi = &vi;
    // Written before start_field_timing, which takes the field length from this word.
    ram().write32(os::lowmem::kTvFormat, console);
    // VIWaitForRetrace: lwz r0, -0x7F00(r13) ... addi r3, r13, -0x7EF8
    ram().write32(kWaitForRetrace + 8, 0x800D8100);
    // The low halfword is a signed displacement: 0x8108 is -0x7EF8. The two instructions sit at
    // words 2 and 4, inside the 21 words that the scan covers.
    ram().write32(kWaitForRetrace + 16, 0x386D8108);
    EXPECT_TRUE(find_retrace_variables(vi, ram(), kWaitForRetrace));
    vi.wakeup_thread = kWakeup;
    guest[kPre] = [this](CpuContext* mm) { pre.push_back(mm->state.gpr[3]); };
    guest[kPost] = [this](CpuContext* mm) { post.push_back(mm->state.gpr[3]); };
    guest[kWakeup] = [this](CpuContext* mm) { woken.push_back(mm->state.gpr[3]); };
    // A RetraceHook is a plain function pointer, so the lambda captures nothing and gets the
    // fixture through the user pointer.
    add_retrace_hook(ctx, [](void* u, uint64_t field, bool odd) {
      static_cast<Fixture*>(u)->hooked.push_back({field, odd});
    }, this);
    start_field_timing(ctx);
    run(thread(0, 16));
    r.gpr[1] = 0x80380000;
  }
  bool vi_call(const char* name, std::initializer_list<uint32_t> args) { return call_in(vi_natives(), name, args); }
  // The run loop in cycle mode with nothing but waiting: time jumps to the next event.
  void run_until(uint64_t tick) {
    // The bound ends the loop if time stops advancing, so a broken timer fails the expectations
    // instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
      bool ee = r.msr & kMsrEe;
      // Tested before the end tick, so an interrupt due exactly at `tick` is still delivered
      // before the function returns.
      if (ee && ctx->ticks >= ctx->interrupt_deadline) {
        r.gpr[1] = 0x80380000;
        os::deliver_native_interrupt(ctx);
        r.msr |= kMsrEe;
        continue;
      }
      if (ctx->ticks >= tick) return;
      uint64_t next = std::min(ctx->timer_deadline, tick);
      // With interrupts off this deadline is left out: it may already have passed, and time must
      // still move on to the next timer.
      if (ee) next = std::min(next, ctx->interrupt_deadline);
      os::advance_time_to(ctx, next);
    }
  }
  void configure(uint32_t mode, uint16_t y = 0) {
    ram().write32(kMode, mode);
    ram().write16(kMode + 12, y);
    vi_call("VIConfigure", {kMode});
  }
};

TEST(Vi, FieldLengthsOfTheModes) {
  // 525 x 429 x 36 / 12 = 675,675. The progressive row 9 reaches the same length with twice the
  // lines at half the unit: 1050 x 429 x 18 / 12.
  EXPECT_EQ(field_length(0, false), 675'675u);
  EXPECT_EQ(field_length(2, false), 625u * 432 * 36 / 12);
  EXPECT_EQ(field_length(9, true), 675'675u);
  EXPECT_EQ(tv_mode_index(27), -1);
  EXPECT_STREQ(tv_mode(-1).name, "PAL INT");
}

TEST(Vi, ConfigureAcceptanceTable) {
  // `mode` is TV format x 4 + scan mode, so 26 is format 6 with scan 2 (progressive). The last
  // three fields are compared only when `ok` is true.
  struct Case { uint32_t console, mode; bool ok; uint32_t format; int row; bool progressive; };
  const Case cases[] = {
      {1, 0, false, 0, 0, false},  // PAL console, NTSC interlaced
      {0, 8, true, 0, 0, false},   // NTSC console, MPAL mode: the console's format, row of mode 0
      {6, 26, true, 6, 9, true},   // GCA progressive
      {1, 4, true, 1, 2, false},   // PAL console, PAL interlaced
      {5, 20, true, 5, -1, false}, // EURGB60: row unknown, pending row unchanged
      {0, 2, true, 0, 6, true},    // NTSC progressive
      {7, 0, false, 0, 0, false},  // unknown console format
      {0, 4, false, 0, 0, false},  // NTSC console, PAL mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.console << "/" << c.mode);
    Fixture f(c.console);
    // Taken before the call, because a mode without a row must leave the pending row as it was.
    int before = f.vi.pending_row;
    f.configure(c.mode);
    // The native refuses a mode by stopping the machine, so the stop reason tells whether it was
    // accepted.
    EXPECT_EQ(f.ctx->stop_reason == StopReason::none, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.vi.pending_format, c.format);
    EXPECT_EQ(f.vi.pending_row, c.row >= 0 ? c.row : before);
    EXPECT_EQ(f.vi.pending_progressive, c.progressive);
  }
}

TEST(Vi, RetracesInCycleModeAdvanceExactlyOneFieldEach) {
  Fixture f;
  f.vi_call("VIInit", {});
  f.vi_call("VISetPreRetraceCallback", {kPre});
  f.vi_call("VISetPostRetraceCallback", {kPost});
  constexpr uint32_t kFields = 6;
  f.run_until(kFields * 675'675ull);
  EXPECT_EQ(f.ctx->ticks, kFields * 675'675ull);
  EXPECT_EQ(f.hooked.size(), kFields);
  // Fields are numbered from 1 and the first one is even, so odd field numbers go with `odd`
  // false.
  EXPECT_EQ(f.hooked[0], (std::pair<uint64_t, bool>{1, false}));
  EXPECT_EQ(f.hooked[1], (std::pair<uint64_t, bool>{2, true}));
  // The callbacks get the retrace count in r3, already incremented: the first call sees 1.
  EXPECT_EQ(f.pre, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.post, f.pre);
  EXPECT_EQ(f.woken.size(), kFields);
  // The wakeup receives the queue's address, r13 - 0x7EF8; the cast through int16_t sign-extends
  // the displacement before the wrapping add.
  EXPECT_EQ(f.woken[0], f.r.gpr[13] + uint32_t(int16_t(0x8108)));
  EXPECT_EQ(f.ram().read32(f.r.gpr[13] + uint32_t(int16_t(0x8100))), kFields);
  EXPECT_EQ(f.os->stats.per_number[24], kFields);
}

// The pacer and the controller input both count fields: adding the second hook must not
// silence the first, and removing one leaves the other in place.
TEST(Vi, EveryAddedRetraceHookRunsUntilItIsRemoved) {
  Fixture f;
  std::vector<uint64_t> second;
  const RetraceHook record = [](void* u, uint64_t field, bool) {
    static_cast<std::vector<uint64_t>*>(u)->push_back(field);
  };
  ASSERT_TRUE(add_retrace_hook(f.ctx, record, &second));
  f.vi_call("VIInit", {});
  f.run_until(2 * 675'675ull);
  EXPECT_EQ(f.hooked.size(), 2u);
  EXPECT_EQ(second, (std::vector<uint64_t>{1, 2}));
  remove_retrace_hook(f.ctx, record, &second);
  f.run_until(3 * 675'675ull);
  EXPECT_EQ(f.hooked.size(), 3u);
  EXPECT_EQ(second.size(), 2u);
  // Full: the fixture's hook and the second leave room for kMaxHooks - 1 more.
  for (uint32_t i = 1; i < ViState::kMaxHooks; ++i) EXPECT_TRUE(add_retrace_hook(f.ctx, record, &second));
  EXPECT_FALSE(add_retrace_hook(f.ctx, record, &second));
}

TEST(Vi, OnlyOneRetraceIsPendingWhileInterruptsAreOff) {
  Fixture f;
  f.vi_call("VIInit", {});
  // The timer keeps ending fields and calling the host hooks, but further retraces merge into the
  // one interrupt already pending.
  f.r.msr &= ~kMsrEe;
  f.run_until(3 * 675'675ull);
  EXPECT_EQ(f.hooked.size(), 3u);
  EXPECT_EQ(f.os->interrupts.count(), 1u);
}

TEST(Vi, ProgressiveSwitchAppliesOnAnOddFieldAndMovesTheNextBoundary) {
  Fixture f;
  f.vi_call("VIInit", {});
  f.run_until(675'675);  // field 1 ended (even)
  // Configured and flushed between two boundaries, so the change stays pending until the end of
  // field 2, the first odd one after the flush.
  f.configure(2);
  f.vi_call("VIFlush", {});
  f.run_until(2 * 675'675);  // field 2 ends odd: applied here
  EXPECT_TRUE(f.vi.progressive);
  EXPECT_EQ(f.vi.row, 6);
  uint64_t progressive = 1050ull * 429 * 18 / 12;
  EXPECT_EQ(f.ctx->timer_deadline, 2 * 675'675ull + progressive);
}

TEST(Vi, CurrentLineAtTheEndOfAField) {
  Fixture f;
  f.vi_call("VIInit", {});
  os::advance_time_to(f.ctx, 675'674);
  f.vi_call("VIGetCurrentLine", {});
  EXPECT_EQ(f.r.gpr[3], (525u - 1) / 2);
}

TEST(Vi, WithoutTheRetraceVariablesNothingIsFound) {
  os::testing::OsFixture f;
  ViState vi;
  EXPECT_FALSE(find_retrace_variables(vi, f.ram(), kWaitForRetrace));
}

}  // namespace
}  // namespace zarn::vi

namespace zarn::vi {
namespace {

TEST(Vi, FontEncodeByTheConsoleAndTheGameCode) {
  struct Case { uint32_t tv; char region; uint32_t expected; };
  for (Case c : {Case{0, 'J', 1}, Case{0, 'E', 0}, Case{1, 'J', 0}}) {
    os::testing::OsFixture f;
    ViState vi;
    f.ctx->subsystems.vi = &vi;
    uint32_t fn = 0x80085000, r13 = f.r.gpr[13];
    f.ram().write32(fn, 0xA06D8010);       // lhz r3, -0x7FF0(r13)
    f.ram().write32(fn + 80, 0x3C808012);  // lis r4, 0x8012
    f.ram().write32(fn + 88, 0x38043456);  // addi r0, r4, 0x3456
    f.ram().write32(fn + 92, 0x900D8014);  // stw r0, -0x7FEC(r13)
    f.ram().write32(fn + 96, 0x4E800020);
    FontEncode& fe = vi.font;
    ASSERT_TRUE(match_font_encode(f.ram(), fn, r13, &fe));
    // 0xFFFF marks the encoding as not yet determined, which makes the first call work it out from
    // the console and the game code.
    f.ram().write16(fe.encoding, 0xFFFF);
    f.ram().write32(os::lowmem::kTvFormat, c.tv);
    // The fourth byte of the game code is the region letter. Only an NTSC console together with
    // 'J' gives encoding 1.
    f.ram().write8(0x80000003, uint8_t(c.region));
    font_encode_native(f.ctx, fn);
    EXPECT_EQ(f.r.gpr[3], c.expected);
    EXPECT_EQ(f.ram().read16(fe.encoding), c.expected);
    EXPECT_EQ(f.ram().read32(fe.second), 0x80123456u);
    font_encode_native(f.ctx, fn);  // already set: returned as it is
    EXPECT_EQ(f.r.gpr[3], c.expected);
    // Without the blr at 96 the shape no longer matches, although the other four instructions are
    // intact.
    f.ram().write32(fn + 96, 0);
    FontEncode other;
    EXPECT_FALSE(match_font_encode(f.ram(), fn, r13, &other));
  }
}

}  // namespace
}  // namespace zarn::vi
