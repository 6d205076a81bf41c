// The runtime main in this process over the fixture game: on every path that ends in the
// context's destruction, the crash handler held the context while the game could run and has
// been handed it back (its pointer cleared) by the time the runtime main returns. The game loop
// path waits for a report that holds the game state at the end of the game.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/crash/crash_state.h"
#include "host/fixture_build.h"
#include "host/native_state.h"
#include "host/runtime_main.h"
#include "portable/testing/caller_settings.h"
#include "portable/testing/temp_dir.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::platform::crash_handler_state;
using zarn::testing::EnvGuard;

CpuContext* g_context_after_registration = nullptr;
// The natives' state as registration left it (the context points into it).
std::vector<uint8_t> g_hle_after_registration;
void after_registration(CpuContext* ctx) {
  g_context_after_registration = crash_handler_state().game_context.load();
  EXPECT_EQ(g_context_after_registration, ctx);
  const auto* hle = reinterpret_cast<const uint8_t*>(ctx->subsystems.hle);
  g_hle_after_registration.assign(hle, hle + sizeof(zarn::hle::Hle));
}

int run_main(std::vector<std::string> args) {
  args.insert(args.begin(), "tamblin");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const zarn::platform::LaunchInfo launch{"Tamblin!", after_registration};
  g_context_after_registration = nullptr;
  return zarn::runtime_main(int(args.size()), argv.data(), &launch);
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    zarn::testing::DiscFolder folder;
    folder.game_id = zarn::testing::kFixtureGameId;
    disc = zarn::testing::write_disc_folder(tmp.path(), folder);
  }
  zarn::testing::WithoutCallerSettings clean;  // first: before the settings below
  zarn::testing::TempDir tmp;
  std::string disc;
  // Headless, and no setup menu to wait for.
  EnvGuard all{"ZARN_TEST_ALL_BACKENDS", "1"}, backend{"ZARN_BACKEND", "null"}, video{"SDL_VIDEODRIVER", "offscreen"},
      menu{"ZARN_SETUP_MENU", "0"}, user{"ZARN_USER_DIR", (tmp / "user").c_str()},
      data{"ZARN_DATA_DIR", (tmp / "data").c_str()}, image{"ZARN_DISC_IMAGE", nullptr};
};

TEST_F(HandOver, RelTestPath) {
  EXPECT_EQ(run_main({"--disc", disc, "--rel-test", tmp / "none.rel"}), 1);
  EXPECT_NE(g_context_after_registration, nullptr);
  EXPECT_EQ(crash_handler_state().game_context.load(), nullptr);
}

TEST_F(HandOver, GameLoopPathWaitsForAReport) {
  // A report that starts reading the game state as the game starts, and holds it for 300 ms.
  std::atomic<bool> stop{false};
  std::atomic<bool> held{false};
  std::thread report([&] {
    while (!stop && !crash_handler_state().game_context.load()) std::this_thread::yield();
    std::shared_lock lock(crash_handler_state().game_state_lock);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(crash_handler_state().game_context.load(), nullptr) << "handed over while a report held it";
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_main({"--disc", disc, "--clock", "cycles", "--max-blocks", "50"}), 0);
  stop = true;
  report.join();
  EXPECT_TRUE(held);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_NE(g_context_after_registration, nullptr);
  EXPECT_EQ(crash_handler_state().game_context.load(), nullptr);
}

TEST_F(HandOver, AReportStuckPastTheEndOfTheGameKeepsTheNativesAlive) {
  zarn::platform::CrashHandlerState& s = crash_handler_state();
  s.hand_over_limit_ms = 100;
  std::atomic<bool> returned{false}, held{false};
  std::thread report([&] {
    // A report that starts once hardware connect has registered the platform section (the
    // registration takes the lock exclusively) and holds the state past the end of the game.
    std::shared_lock lock(s.game_state_lock, std::defer_lock);
    while (!returned) {
      lock.lock();
      if (s.platform_writer.load()) break;
      lock.unlock();
      std::this_thread::yield();
    }
    ASSERT_TRUE(lock.owns_lock());
    held = true;
    while (!returned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The runtime main has returned: what the report reads through the context is still there.
    CpuContext* ctx = g_context_after_registration;
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->state.ram_base, nullptr);
    const auto* hle = reinterpret_cast<const uint8_t*>(ctx->subsystems.hle);
    EXPECT_TRUE(std::equal(g_hle_after_registration.begin(), g_hle_after_registration.end(), hle));
  });
  EXPECT_EQ(run_main({"--disc", disc, "--clock", "cycles", "--max-blocks", "3000000"}), 0);
  returned = true;
  report.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(s.game_context.load(), nullptr);
  s.hand_over_limit_ms = zarn::platform::kReportHoldLimitSeconds * 1000;
  s.game_state_abandoned.store(false);
}

}  // namespace
