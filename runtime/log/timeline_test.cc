#include "runtime/log/timeline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime/cpu/cpu_context.h"

TEST(Timeline, LinesCarryTicksPcAndDepth) {
  const char* path = std::getenv("ZARN_TIMELINE");
  ASSERT_NE(path, nullptr);
  zarn_timeline_event("before open %d", 1);  // nothing without a file
  static CpuContext ctx;
  ctx.ticks = 1234;
  ctx.state.pc = 0x80003100;
  zarn_timeline_open(&ctx);
  ASSERT_TRUE(zarn_timeline_is_open());
  zarn_timeline_event("vi field %u", 7u);
  ctx.ticks = 99;
  zarn_timeline_event("dvd");
  zarn_timeline_close();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1234 80003100 0 vi field 7\n99 80003100 0 dvd\n");
}
