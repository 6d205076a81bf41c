// The hand-over of the game state to the crash handler at the end of the game: it waits for a
// report that holds the state, then clears what reports may read; a report that keeps holding
// it past the limit keeps the state alive instead of having it freed underneath. And the
// renderer's adapter text as reports print it.
#include "host/crash/crash_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/cpu/cpu_context.h"
#include "runtime/log/log_capture.h"

namespace {

using namespace zarn::platform;
using Clock = std::chrono::steady_clock;

void writer(void*, void (*)(void*, const char*), void*) {}

// A report that reads the game state for `hold` from the moment it is started.
struct Reader {
  std::atomic<bool> reading{false};
  std::thread thread;
  Reader(CrashHandlerState& s, std::chrono::milliseconds hold, std::function<void()> check) {
    thread = std::thread([&s, hold, check, this] {
      std::shared_lock lock(s.game_state_lock);
      reading = true;
      std::this_thread::sleep_for(hold);
      check();
    });
    while (!reading) std::this_thread::yield();
  }
  ~Reader() { thread.join(); }
};

TEST(CrashState, HandOverWaitsForAReportThenClearsTheGameState) {
  static CpuContext ctx;  // only its address is handed over
  crash_handler_install(&ctx);
  int host = 0;
  set_report_platform_callback(writer, &host);
  CrashHandlerState& s = crash_handler_state();
  EXPECT_EQ(s.game_context.load(), &ctx);
  zarn::testing::LogCapture log;
  {
    Reader report(s, std::chrono::milliseconds(200),
                  [&] { EXPECT_EQ(s.game_context.load(), &ctx) << "the state went while a report held it"; });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(wait_for_report_in_progress());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  }
  EXPECT_EQ(s.game_context.load(), nullptr);
  EXPECT_EQ(s.platform_writer.load(), nullptr);
  EXPECT_EQ(s.platform_user.load(), nullptr);
  EXPECT_EQ(log.count("a report in progress reads the game state, waiting for it (at most 60 s)"), 1);
  EXPECT_EQ(log.count("waited "), 1);

  // Nothing holds it: no wait, no line.
  crash_handler_install(&ctx);
  EXPECT_TRUE(wait_for_report_in_progress());
  EXPECT_EQ(s.game_context.load(), nullptr);
  EXPECT_EQ(log.count("crash handler: end of the game"), 2);
}

TEST(CrashState, AReportThatHoldsTheStatePastTheLimitKeepsItAlive) {
  CpuContext* ctx = new CpuContext{};
  ASSERT_TRUE(zarn_cpu_create(ctx, zarn::cpu::kConsoleRamSize, nullptr));
  uint8_t* ram = ctx->state.ram_base;
  crash_handler_install(ctx);
  CrashHandlerState& s = crash_handler_state();
  s.hand_over_limit_ms = 100;
  zarn::testing::LogCapture log;
  {
    // The stuck report still reads guest RAM after the hand-over gave up on it.
    Reader report(s, std::chrono::milliseconds(400), [ram] { EXPECT_EQ(ram[0], 0); });
    EXPECT_FALSE(destroy_game_context(ctx));
    EXPECT_EQ(s.game_context.load(), nullptr);
    EXPECT_EQ(ctx->state.ram_base, ram) << "not freed while the report holds it";
  }
  EXPECT_EQ(log.count("the game state is left to the end of the process"), 1);
  // Later hand-overs do not wait for it again.
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(wait_for_report_in_progress());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
  s.hand_over_limit_ms = kReportHoldLimitSeconds * 1000;
  s.game_state_abandoned.store(false);
  zarn_cpu_destroy(ctx);
  delete ctx;
}

TEST(CrashState, AdapterDescriptionIsFolded) {
  CrashHandlerState& s = crash_handler_state();
  set_gpu_description("\n  API: Vulkan\n  Device: llvmpipe  (CPU)\n  Driver: Mesa; 25");
  EXPECT_STREQ(s.gpu_description, "API: Vulkan; Device: llvmpipe (CPU); Driver: Mesa; 25");
  set_gpu_description(nullptr);
  EXPECT_STREQ(s.gpu_description, "API: Vulkan; Device: llvmpipe (CPU); Driver: Mesa; 25");
  set_gpu_description("");
  EXPECT_STREQ(s.gpu_description, "");
}

}  // namespace
