// Emulated time read from other threads (log time stamps) while the run loop advances it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/test_support.h"
#include "runtime/log/log.h"

namespace zarn::cpu::test {
namespace {

// Runs one guest block over and over on the cycle clock while two threads log, then reads the
// temporary file back and checks the lines. Their stamps come from the tick count the loop
// publishes. The log gets its file and clock before the threads start and loses them after the
// joins, since the clock callback uses ctx.
uint32_t chunk_one_tick(CpuContext* ctx) {
  // Spends the budget of one tick and leaves pc alone, so the same block runs again.
  ctx->state.budget -= int64_t(kUnitsPerTick);
  return 0;
}

double emulated_seconds(void* user) {
  return double(zarn_cpu_ticks_shared(static_cast<CpuContext*>(user))) / double(kTicksPerSecond);
}

using ClockThreadsTest = CpuTest;

TEST_F(ClockThreadsTest, LogTimeStampsFromTwoThreadsWhileTheLoopRuns) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  zarn_log_reset_for_test(file);
  zarn_log_set_clock(emulated_seconds, ctx);
  add(0, 0x80003100, chunk_one_tick);
  zarn_cpu_set_clock_mode(ctx, 1);
  s->pc = 0x80003100;

  constexpr int kLines = 2000;
  std::vector<std::thread> loggers;
  for (int t = 0; t < 2; ++t) {
    loggers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) zarn_log(LogKind::os, "thread %d line %d", t, i);
    });
  }
  EXPECT_EQ(run(400000), StopReason::block_limit);
  for (std::thread& t : loggers) t.join();
  zarn_log_set_clock(nullptr, nullptr);
  zarn_log_reset_for_test(nullptr);

  // Every line is whole and each thread sees time that never goes back.
  std::rewind(file);
  char line[256];
  double last[2] = {0, 0};
  int counts[2] = {0, 0};
  while (std::fgets(line, sizeof line, file)) {
    double seconds = -1;
    int thread = -1, index = -1;
    ASSERT_EQ(std::sscanf(line, "[%lf] [os] thread %d line %d", &seconds, &thread, &index), 3) << line;
    ASSERT_TRUE(thread == 0 || thread == 1);
    // The threads may interleave, but each one's lines must arrive in order, none lost or doubled.
    EXPECT_EQ(index, counts[thread]);
    EXPECT_GE(seconds, last[thread]);
    last[thread] = seconds;
    counts[thread]++;
  }
  EXPECT_EQ(counts[0], kLines);
  EXPECT_EQ(counts[1], kLines);
  // 400000 one-tick blocks at 40.5 MHz take about 9.88 ms; the bound adds 1 ms.
  EXPECT_LE(last[0], 400000.0 / kTicksPerSecond + 1e-3);
  std::fclose(file);
}

}  // namespace
}  // namespace zarn::cpu::test
