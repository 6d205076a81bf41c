#include "runtime/log/timeline.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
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

// A process that ends with the timeline still open (an exit from the setup menu, a fatal
// error) keeps its tail: the C library flushes the stream after every destructor has run, and
// its buffer is still there then. A freed buffer of this size is given back to the system, so
// the flush would find nothing to write.
TEST(Timeline, TheTailReachesTheFileWhenTheProcessEndsWithItOpen) {
  const char* path = std::getenv("ZARN_TIMELINE");
  ASSERT_NE(path, nullptr);
  std::remove(path);
  EXPECT_EXIT(
      {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        static CpuContext ctx;
        zarn_timeline_open(&ctx);
        for (int i = 0; i < 1000; ++i) zarn_timeline_event("event %d", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string lines = text.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1000);
  const std::string last = "0 00000000 0 event 999\n";
  ASSERT_GE(lines.size(), last.size());
  EXPECT_EQ(lines.substr(lines.size() - last.size()), last);
}
