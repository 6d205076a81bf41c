// The host's steps on their own: pacing against a scripted host clock (leads, lags, the capped
// sleeps and the window check between them, a long paced run), the report schedule, the
// hardware-access outputs, the register and memory dumps, the exit helper, and the profilers'
// categories and report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/capture_schedule.h"
#include "host/exit_sequence.h"
#include "host/guest_dump.h"
#include "host/host.h"
#include "host/host_report.h"
#include "host/hw_counts.h"
#include "host/pacing.h"
#include "host/profilers.h"
#include "host/window_start.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/text_stream.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/cpu/test_support.h"
#include "platform/base/log.h"
#include "runtime/log/log_capture.h"

namespace {

using namespace zarn::platform;
using zarn::host::FieldPace;
using zarn::host::Pacer;
using zarn::host::PacingClock;
using zarn::host::PacingMode;
using zarn::testing::EnvGuard;

constexpr int64_t kMs = 1000000;
constexpr int64_t kYieldNs = 50000;  // what one yield of the scripted host takes

// Host time that moves only when the pacer sleeps or yields (or a test spends it).
struct ScriptedHost {
  int64_t now = 1000 * kMs;
  std::vector<int64_t> sleeps;
  int yields = 0;
  int checks = 0;
  bool window_open = true;
  PacingClock clock{[](void* u) { return static_cast<ScriptedHost*>(u)->now; },
                    [](void* u, uint64_t ns) {
                      auto* h = static_cast<ScriptedHost*>(u);
                      h->sleeps.push_back(int64_t(ns));
                      h->now += int64_t(ns);
                    },
                    [](void* u) {
                      auto* h = static_cast<ScriptedHost*>(u);
                      ++h->yields;
                      h->now += kYieldNs;
                    },
                    this};
  static bool keep_waiting(void* u) {
    auto* h = static_cast<ScriptedHost*>(u);
    ++h->checks;
    return h->window_open;
  }
};

Pacer paced(ScriptedHost& host, double max_lag = 0.1) {
  Pacer p;
  p.mode = PacingMode::paced_cycles;
  p.max_lag = max_lag;
  p.clock = &host.clock;
  p.host_anchor = host.now;
  p.emulated_anchor = 0;
  return p;
}

TEST(PacedField, LeadsAndLagsAgainstAScriptedClock) {
  struct Case {
    const char* name;
    double emulated;        // seconds of emulated time since the anchors (negative: behind), host time not moved
    double max_lag;
    bool window_open;
    std::vector<int64_t> sleeps;
    bool yields;
    double throttle;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"1 ms ahead: only yields", 0.001, 0.1, true, {}, true, 0.001, false},
      {"10 ms ahead: one sleep cut 1.5 ms short", 0.010, 0.1, true, {8500000}, true, 0.010, false},
      // Long leads sleep in capped pieces with the window checked between them.
      {"100 ms ahead", 0.100, 0.1, true, {20 * kMs, 20 * kMs, 20 * kMs, 20 * kMs, 18500000}, true, 0.100, false},
      {"100 ms ahead, window closed", 0.100, 0.1, false, {20 * kMs}, false, 0.020, false},
      {"50 ms behind: caught up", -0.05, 0.1, true, {}, false, 0, false},
      {"200 ms behind: dropped", -0.2, 0.1, true, {}, false, 0, true},
      {"max lag 0: any lag is dropped", -0.000001, 0, true, {}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    host.window_open = c.window_open;
    Pacer p = paced(host, c.max_lag);
    // Behind, the game has run a while since the anchors and the field's time is still ahead of
    // them, so that a dropped lag visibly moves the emulated anchor to the field's own time (an
    // anchor and a time of 0 could not show it). Ahead, the lead is the field's time itself.
    const double base = c.emulated < 0 ? 2.5 : 0;
    p.emulated_anchor = base;
    const int64_t start = host.now;
    const double e = base + c.emulated;
    const FieldPace pace = zarn::host::pace_field(&p, e, ScriptedHost::keep_waiting, &host);
    EXPECT_EQ(host.sleeps, c.sleeps);
    EXPECT_EQ(host.yields > 0, c.yields);
    EXPECT_EQ(host.checks, int(c.sleeps.size()));
    EXPECT_NEAR(p.throttle_seconds, c.throttle, 1e-6);
    EXPECT_EQ(pace.dropped, c.dropped);
    EXPECT_EQ(p.lag_drops, c.dropped ? 1u : 0u);
    EXPECT_NEAR(pace.ahead, c.emulated > 0 ? c.emulated : 0, 1e-9);
    EXPECT_NEAR(pace.behind, c.emulated < 0 ? -c.emulated : 0, 1e-9);
    if (c.dropped) {
      EXPECT_EQ(p.host_anchor, start);  // the anchors moved to now
      EXPECT_DOUBLE_EQ(p.emulated_anchor, e);
      EXPECT_NEAR(p.dropped_seconds, -c.emulated, 1e-9);
    } else {
      EXPECT_EQ(p.host_anchor, start);
      EXPECT_DOUBLE_EQ(p.emulated_anchor, base);
    }
    if (c.yields) {
      EXPECT_GE(host.now, start + int64_t(c.emulated * 1e9));  // not before the target
      EXPECT_LT(host.now, start + int64_t(c.emulated * 1e9) + kYieldNs + 1);
    }
  }
  // Unpaced modes measure nothing.
  ScriptedHost host;
  Pacer p = paced(host);
  p.mode = PacingMode::free_cycles;
  const FieldPace pace = zarn::host::pace_field(&p, 5.0, nullptr, nullptr);
  EXPECT_EQ(pace.ahead, 0);
  EXPECT_TRUE(host.sleeps.empty());
}

TEST(PacedField, TenPacedSecondsStayWithinTheMaximumLag) {
  // 600 fields at 60 Hz; the host needs 4 ms per field, then one stall of 300 ms.
  ScriptedHost host;
  Pacer p = paced(host);
  double e = 0, worst = 0;
  for (int field = 1; field <= 600; ++field) {
    host.now += field == 300 ? 300 * kMs : 4 * kMs;
    e += 1.0 / 60;
    zarn::host::pace_field(&p, e, nullptr, nullptr);
    const double host_seconds = double(host.now - p.host_anchor) / 1e9 + p.emulated_anchor;
    worst = std::max(worst, std::abs(e - host_seconds));
  }
  EXPECT_LE(worst, p.max_lag);
  EXPECT_EQ(p.lag_drops, 1u);  // the stall, forgotten instead of caught up
  EXPECT_NEAR(p.dropped_seconds, 0.3 - 1.0 / 60, 0.001);
}

TEST(ReportSchedule, MissedPeriodsAreSkippedArithmetically) {
  struct Case {
    double due, period, now, next;
  } cases[] = {
      {5, 5, 4.9, 5}, {5, 5, 5, 10}, {5, 5, 16, 20}, {5, 0, 100, 5}, {5, 5, 1e9, 1e9 + 5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(next_report_time(c.due, c.period, c.now), c.next) << c.now;
  // A tiny period far behind is one division, not a billion additions.
  EXPECT_GT(next_report_time(1e-9, 1e-9, 1e6), 1e6);
}

class HostOutputs : public zarn::cpu::test::CpuTest {
 protected:
  std::string out(void (*fn)(CpuContext*, FILE*)) {
    return zarn::testing::written_by([&](FILE* f) { fn(ctx, f); });
  }
  std::string dump(uint32_t address, uint32_t length) {
    return out_dump(address, length);
  }
  std::string out_dump(uint32_t address, uint32_t length) {
    return zarn::testing::written_by([&](FILE* f) { dump_guest_memory(ctx, address, length, f); });
  }
};

TEST_F(HostOutputs, HardwareAccessCountsAsJsonTextAndTable) {
  EXPECT_EQ(out([](CpuContext* c, FILE* f) { print_hw_counts(c, f); }),
            "hardware accesses (0xCC00xxxx, EFB, other): 0 total\n");
  char text[64];
  EXPECT_STREQ(hw_count_text(ctx, text, sizeof text), "none");
  // Boot accesses are set aside; the write-gather pipe outside a draw is not in the total.
  ctx->hw_stats[2] = {3, 0, 0x80001000, 0x80001004, 0xCC00201C, 0};
  hw_count_mark_boot(ctx);
  ctx->hw_stats[2] = {5, 1, 0x80002000, 0x80002004, 0xCC002000, 0};
  ctx->hw_stats[9] = {0, 2, 0x80003000, 0x80003004, 0xCC006800, 1};
  ctx->hw_stats[kHwRegionWgpipeOutside] = {0, 7, 0x80004000, 0x80004004, 0xCC008000, 1};
  EXPECT_EQ(hw_access_total(ctx), 8u);
  EXPECT_STREQ(hw_count_text(ctx, text, sizeof text), "VI=5/1 EXI=0/2 WGPIPE_OUTSIDE=0/7");
  char small[10];
  EXPECT_STREQ(hw_count_text(ctx, small, sizeof small), "VI=5/1 EX");  // cut, still terminated
  const std::string json = out([](CpuContext* c, FILE* f) { write_hw_count_json(c, f); });
  const std::string head = "{\"format\":\"zarn-hwcount/1\",\"total\":{\"reads\":5,\"writes\":3},\"subsystems\":{"
                           "\"CP\":{\"reads\":0,\"writes\":0,\"first\":null},";
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_NE(json.find("\"VI\":{\"reads\":5,\"writes\":1,\"first\":{\"access\":\"read\",\"address\":\"0xCC002000\","
                      "\"pc\":\"0x80002000\",\"lr\":\"0x80002004\"}}"),
            std::string::npos);
  EXPECT_NE(json.find("\"EXI\":{\"reads\":0,\"writes\":2,\"first\":{\"access\":\"write\""), std::string::npos);
  EXPECT_NE(json.find("},\"boot\":{\"CP\":{\"reads\":0,\"writes\":0},\"PE\":{\"reads\":0,\"writes\":0},\"VI\":{\"reads\":3,"
                      "\"writes\":0}"),
            std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 2), "}}");
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(out([](CpuContext* c, FILE* f) { print_hw_counts(c, f); }),
            "hardware accesses (0xCC00xxxx, EFB, other): 8 total\n"
            "  VI     reads            5  writes            1  first: read CC002000 at pc=80002000 (lr=80002004)\n"
            "  EXI    reads            0  writes            2  first: write CC006800 at pc=80003000 (lr=80003004)\n"
            "  WGPIPE_OUTSIDE reads            0  writes            7  first: write CC008000 at pc=80004000 (lr=80004004)\n"
            "  during boot (not counted above): VI=3/0 (pc=80001000)\n");
}

TEST_F(HostOutputs, MemoryDumpPrintsWholeWordsInsideRamOnly) {
  const GuestRam ram(ctx);
  for (uint32_t i = 0; i < 8; ++i) ram.write32(0x80000000 + 4 * i, 0x11111111u * (i + 1));
  const uint32_t end = 0x80000000 + ctx->state.ram_size;
  ram.write32(end - 4, 0xCAFEF00D);
  struct Case {
    uint32_t address, length;
    std::string text;
  } cases[] = {
      {0x80000000, 6, "  80000000: 11111111 22222222\n"},
      {0x80000000, 20, "  80000000: 11111111 22222222 33333333 44444444\n  80000010: 55555555\n"},
      {0xC0000004, 4, "  C0000004: 22222222\n"},   // the uncached mirror
      {0x00000008, 4, "  00000008: 33333333\n"},   // a physical address
      {0x40000000, 8, "  40000000: -------- --------\n"},
      // The word across the end of RAM has bytes outside it.
      {end - 4, 12, "  " + [&] { char b[16]; std::snprintf(b, sizeof b, "%08X", end - 4); return std::string(b); }() +
                        ": CAFEF00D -------- --------\n"},
      {end - 2, 4, "  " + [&] { char b[16]; std::snprintf(b, sizeof b, "%08X", end - 2); return std::string(b); }() +
                       ": --------\n"},
      {0x80000000, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.address, c.length), c.text) << std::hex << c.address;
}

TEST_F(HostOutputs, RegisterDumpNamesTheStopAndTheLastBlocks) {
  s->pc = 0x90000000;
  s->gpr[31] = 0x1234ABCD;
  ctx->stop_reason = StopReason::block_limit;
  for (uint32_t i = 0; i < 10; ++i) ctx->history[ctx->history_count++ & ctx->history_mask] = 0x80003000 + 4 * i;
  ctx->exception_counts[7] = 2;  // program
  std::string text = out([](CpuContext* c, FILE* f) { print_guest_registers(c, f); });
  EXPECT_EQ(text.rfind("pc=90000000 (outside any module) lr=", 0), 0u) << text;
  EXPECT_EQ(text.find("exception="), std::string::npos);
  EXPECT_NE(text.find("r24 00000000 00000000 00000000 00000000 00000000 00000000 00000000 1234ABCD\n"), std::string::npos);
  EXPECT_NE(text.find("exceptions handled by the host: program(0700)=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("last blocks (oldest to newest):\n  80003000 80003004 80003008 8000300C 80003010 80003014 "
                      "80003018 8000301C\n  80003020 80003024\n"),
            std::string::npos)
      << text;
  ctx->stop_reason = StopReason::exception;
  ctx->last_exception_bits = 0x700;
  text = out([](CpuContext* c, FILE* f) { print_guest_registers(c, f); });
  EXPECT_NE(text.find("exception=00000700 (program="), std::string::npos);
}

TEST(ExitSequence, HelperWakesOnlyForTheBoostAndTheExitLineStays) {
  {
    zarn::testing::LogCapture log;
    ExitSequence exit;
    start_exit_priority_helper(&exit);
    ASSERT_TRUE(exit.helper_running);
    EXPECT_EQ(log_exit(&exit, 2), 2);  // stopped without a wake: no pass
    EXPECT_EQ(log.count("threads of the process raised"), 0);
    // No game loop ran: no time is given, never one that was not measured.
    EXPECT_EQ(log.count("exit: code 2, no game loop ran\n"), 1) << log.text();
    EXPECT_EQ(log.count(" s after the end of the game loop"), 0) << log.text();
  }
  {
    zarn::testing::LogCapture log;
    ExitSequence exit;
    start_exit_priority_helper(&exit);
    mark_end_of_game_loop(&exit);
    raise_exit_priority(&exit, "test");
    EXPECT_EQ(log.count("exit: priority raised for the end of the process (test): "), 1);
    EXPECT_TRUE(exit.done.wait(0) || (wait_exit_priority_helper(&exit), true));
    EXPECT_EQ(log.count("pass 0, started"), 1) << log.text();
  }
  zarn::testing::LogCapture log;
  EnvGuard off("ZARN_EXIT_BOOST", "0");
  ExitSequence exit;
  start_exit_priority_helper(&exit);
  EXPECT_FALSE(exit.helper_running);
  raise_exit_priority(&exit, "test");
  mark_end_of_game_loop(&exit);
  log_exit(&exit, 0);
  EXPECT_EQ(log.count("priority raised"), 0);
  EXPECT_EQ(log.count("exit: code 0, 0.00 s after the end of the game loop"), 1) << log.text();
}

// "off" is no switch word: the boost stays on, as for any value but "0", and that is said once
// for the start and the raise together.
TEST(ExitSequence, ABoostThatIsNoSwitchStaysOnAndIsSaidOnce) {
  zarn::testing::LogCapture log;
  EnvGuard boost("ZARN_EXIT_BOOST", "off");
  ExitSequence exit;
  start_exit_priority_helper(&exit);
  mark_end_of_game_loop(&exit);
  raise_exit_priority(&exit, "test");
  wait_exit_priority_helper(&exit);
  EXPECT_EQ(log.count("exit: priority raised for the end of the process (test): "), 1) << log.text();
  EXPECT_EQ(log.count("setting "), 1) << log.text();
  EXPECT_EQ(log.count("[platform] setting ZARN_EXIT_BOOST: \"off\" is not one of 0, 1: 1 used\n"), 1) << log.text();
}

// The symbols as the namer gives them: demangled with their parameter lists, a compiler's
// clone suffix and an anonymous namespace on the way.
TEST(Profilers, SampleCategories) {
  struct Case {
    bool exe;
    const char* module;
    const char* symbol;
    const char* category;
  } cases[] = {
      {false, "libc.so.6", "__nanosleep", "system (waits, kernel calls)"},
      {false, "libvulkan_lvp.so", "lp_rast", "other libraries (graphics driver, Dawn, SDL...)"},
      {true, "tamblin", "func_80003100", "generated code (blocks)"},
      {true, "tamblin", "loop_80003140", "generated code (blocks)"},
      {true, "tamblin", "bus_write(CpuContext*, unsigned int, unsigned long, unsigned char)",
       "memory accesses (mem_read/mem_write, bus)"},
      {true, "tamblin", "bus_read(CpuContext*, unsigned int, unsigned char) [clone .cold]",
       "memory accesses (mem_read/mem_write, bus)"},
      {true, "tamblin", "psq_load(CpuContext*, unsigned char, unsigned int, bool, unsigned char, bool, unsigned int)",
       "Quillet CPU helpers (FP, psq, SPR...)"},
      {true, "tamblin", "extend_f32(unsigned int)", "Quillet CPU helpers (FP, psq, SPR...)"},
      {true, "tamblin", "instruction_fallback(CpuContext*, unsigned int, unsigned int)", "chassis, clock, HLE"},
      {true, "tamblin", "dispatch(CpuContext*, RunLimits const*)", "chassis, clock, HLE"},
      {true, "tamblin", "deliver_interrupts(CpuContext*)", "chassis, clock, HLE"},
      {true, "tamblin", "host_now(unsigned long*)", "chassis, clock, HLE"},
      {true, "tamblin", "dispatcher(CpuContext*)", "other functions of the executable"},
      {true, "tamblin", "(anonymous namespace)::dispatch(int)", "other functions of the executable"},
      {true, "tamblin", "corvane::window::(anonymous namespace)::dispatch(SDL_Event&)", "Corvane / Dawn / SDL"},
      {true, "tamblin", "zarn::platform::on_vi_field(void*, unsigned long, bool)", "GX bridge, platform, audio"},
      {true, "tamblin", "corvane::gfx::begin_frame()", "Corvane / Dawn / SDL"},
  };
  for (const Case& c : cases) EXPECT_STREQ(host_sampler_category(c.exe, c.module, c.symbol), c.category) << c.symbol;
}

// The run loop's own functions, named by the sampler's namer from this executable's symbol
// table at an address inside each, land in their category.
TEST(Profilers, NamedRunLoopFunctionsLandInTheirCategory) {
  const struct {
    uint64_t address;
    const char* function;
    const char* category;
  } cases[] = {
      {reinterpret_cast<uint64_t>(&dispatch), "dispatch", "chassis, clock, HLE"},
      {reinterpret_cast<uint64_t>(&host_now), "host_now", "chassis, clock, HLE"},
      {reinterpret_cast<uint64_t>(&bus_write), "bus_write", "memory accesses (mem_read/mem_write, bus)"},
  };
  const SampleNamer namer;
  for (const auto& c : cases) {
    const SampleSource source = namer.name(c.address + 1);  // an instruction inside, as a sample lands
    EXPECT_TRUE(source.in_executable) << source.module;
    EXPECT_EQ(source.symbol.rfind(std::string(c.function) + "(", 0), 0u) << source.symbol;
    EXPECT_STREQ(host_sampler_category(source.in_executable, source.module, source.symbol), c.category)
        << source.symbol;
  }
}

TEST_F(HostOutputs, ProfileReportConsumesTheAreasHighestFirst) {
  ctx->pc_histogram = static_cast<uint32_t*>(std::calloc(ctx->state.ram_size / 256, sizeof(uint32_t)));
  ctx->pc_histogram[3] = 10;
  ctx->pc_histogram[1] = 30;
  ctx->pc_histogram[2] = 30;  // a tie goes to the lower address
  ctx->delegated[kDelegatedTotal] = 4;
  ctx->delegated[kDelegatedMfspr] = 3;
  ctx->delegated[kDelegatedIcbi] = 1;
  const std::string text = out([](CpuContext* c, FILE* f) { profile_report(c, f, 2.0, 0); });
  EXPECT_EQ(text.rfind("host profile: 0.0 s sampled over 2.0 s of run time (frame count unknown)\n", 0), 0u) << text;
  EXPECT_NE(text.find("  delegated instructions: 4 (mfspr 3, mtspr 0, dcbst 0, dcbf 0, dcbi 0, icbi 1, other 0)\n"),
            std::string::npos);
  EXPECT_NE(text.find("  generated code, samples per 256-byte area (70 samples):\n"
                      "    80000100-800001FF  42.86 %\n    80000200-800002FF  42.86 %\n    80000300-800003FF  14.29 %\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ctx->pc_histogram[1] + ctx->pc_histogram[2] + ctx->pc_histogram[3], 0u);
}

}  // namespace

namespace {

TEST(CaptureSchedule, OnePerKindPerImageAndUniqueNames) {
  zarn::platform::Host host(nullptr);
  host.capture_times = {1, 1.2, 2};
  host.capture_frames = {1, 1, 3};
  host.capture_fields = {4, 5, 9};
  using V = std::vector<std::string>;
  // A slow start: emulated time jumps past two capture times; one time capture per image.
  EXPECT_EQ(due_capture_names(host, 2.5, 1, 3), (V{"capture_001s.png", "capture_img000001.png"}));
  EXPECT_EQ(due_capture_names(host, 2.6, 2, 6), (V{"capture_001s_2.png", "capture_vi000004.png"}));
  // The second 1 in the image list is skipped; fields 4 and 5 were served by one capture.
  EXPECT_EQ(due_capture_names(host, 2.7, 3, 8), (V{"capture_002s.png", "capture_img000003.png"}));
  EXPECT_EQ(due_capture_names(host, 2.8, 4, 9), (V{"capture_vi000009.png"}));
  EXPECT_EQ(due_capture_names(host, 9.0, 5, 20), V{});
}

// The platform's lines by level with the graphics trace off: debug never, the gamepad table's
// info lines (what a player reads when a pad is not seen) always, other info only in the
// graphics trace, warnings and errors always.
TEST(PlatformLog, TheGamepadLinesReachTheLogAndOtherInfoWaitsForTheTrace) {
  using corvane::log::Level;
  struct Case {
    Level level;
    const char* module;
    const char* text;
    const char* line;  // null: nothing logged
  } cases[] = {
      {Level::Info, "corvane::gamepad", "Added controller 'pad' (instance 1, vid 045e, pid 028e, type 2)",
       "[platform] Corvane (corvane::gamepad): Added controller 'pad' (instance 1, vid 045e, pid 028e, type 2)\n"},
      {Level::Info, "corvane::gamepad", "Removed controller 'pad' (instance 1)",
       "[platform] Corvane (corvane::gamepad): Removed controller 'pad' (instance 1)\n"},
      {Level::Info, "corvane::gpu", "Creating WebGPU instance", nullptr},
      {Level::Info, "corvane::gamepadx", "look-alike module", nullptr},
      {Level::Debug, "corvane::gamepad", "debug detail", nullptr},
      {Level::Warning, "corvane::pad", "keyboard_bindings.dat: invalid magic",
       "[platform] Corvane warning (corvane::pad): keyboard_bindings.dat: invalid magic\n"},
  };
  const uint32_t mask = zarn_trace_mask.load();
  zarn_trace_mask = kTraceMaskDefault;  // gx off
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zarn::testing::LogCapture log;
    renderer_log_callback(uint32_t(c.level), c.module, c.text, uint32_t(std::string(c.text).size()));
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
  zarn_trace_mask = mask;
}

}  // namespace
