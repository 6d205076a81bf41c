/*
 * Runs the scissor and viewport depth clamps over tables of inputs and wanted results, with no GPU
 * device.
 */
#include "platform/gfx/execute.h"

#include <gtest/gtest.h>

namespace corvane::gfx {
namespace {

TEST(ExecuteClamps, ScissorAgainstTheTarget) {
  struct Case {
    Scissor in;
    Scissor want;
  } cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{600, 0, 100, 10}, {600, 0, 40, 10}},   // wider than the target: ends at its right edge
      {{700, 500, 10, 10}, {640, 480, 0, 0}},  // starts beyond it: empty
      {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 640, 480}},
  };
  // The second case would end at 600 + 100 = 700, so its width shrinks to 640 - 600 = 40.
  for (const Case& c : cases) {
    Scissor k = clamp_scissor(c.in, 640, 480);
    EXPECT_EQ(k.x, c.want.x);
    EXPECT_EQ(k.y, c.want.y);
    EXPECT_EQ(k.width, c.want.width);
    EXPECT_EQ(k.height, c.want.height);
  }
}

TEST(ExecuteClamps, ViewportDepthIsReversedAndClamped) {
  struct Case {
    float znear, zfar, lo, hi;
  } cases[] = {{0.0f, 0.5f, 0.5f, 1.0f}, {-1.0f, 2.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.25f, 0.25f, 0.75f, 0.75f}};
  // The wanted range is 1 - zfar to 1 - znear, held within 0 to 1: -1 and 2 give -1 and 2, cut to
  // 0 and 1.
  for (const Case& c : cases) {
    float lo, hi;
    viewport_depth(c.znear, c.zfar, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, c.lo) << c.znear << " " << c.zfar;
    EXPECT_FLOAT_EQ(hi, c.hi) << c.znear << " " << c.zfar;
  }
}

}  // namespace
}  // namespace corvane::gfx
