/*
 * Pins the text two name lookups return for known values, and how they differ outside the range:
 * stop reasons fall back to "?", region names to a null pointer.
 */
#include <gtest/gtest.h>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"

namespace {

TEST(StopReasonName, EveryReasonAndOutOfRange) {
  // 10 is the first value past the last reason; 0xFFFFFFFF would be -1 if compared as signed,
  // slipping past a check of the upper end alone.
  const struct { uint32_t value; const char* name; } cases[] = {
      {0, "none"},
      {1, "block limit reached"},
      {2, "time limit reached"},
      {3, "pc outside the recompiled code"},
      {4, "block without progress (pc not recognized by its module)"},
      {5, "PowerPC exception (stop requested)"},
      {6, "unhandled hardware access"},
      {7, "stop requested"},
      {8, "game halted (OSPanic or PPCHalt)"},
      {9, "stop requested (wrong module file: not the one that was recompiled)"},
      {10, "?"},
      {0xFFFFFFFF, "?"},
  };
  for (const auto& c : cases) EXPECT_STREQ(zarn_stop_reason_name(c.value), c.name) << c.value;
  // Passing the enumerator itself ties halted to the text listed for 8.
  EXPECT_STREQ(zarn_stop_reason_name(StopReason::halted), "game halted (OSPanic or PPCHalt)");
}

TEST(RegionName, TableEnds) {
  EXPECT_STREQ(zarn_cpu_region_name(0), "CP");
  EXPECT_STREQ(zarn_cpu_region_name(13), "OTHER");
  EXPECT_STREQ(zarn_cpu_region_name(14), "WGPIPE_OUTSIDE");
  // 14 is the last valid index, so a caller must test for null before using the name.
  EXPECT_EQ(zarn_cpu_region_name(15), nullptr);
  EXPECT_EQ(zarn_cpu_region_name(-1), nullptr);
}

}  // namespace
