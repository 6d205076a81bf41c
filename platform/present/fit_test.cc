/*
 * Checks the fit, the scissor and the status mapping against fixed values, with no GPU or window.
 * The fit table covers an exact fit, side bars, top and bottom bars, rounding, the one-pixel
 * minimum and zero sizes.
 */
#include "platform/present/fit.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::gpu {
namespace {

TEST(FitRect, Table) {
  struct Case {
    uint32_t tw, th, sw, sh;
    FittedViewport want;
  } cases[] = {
      {1280, 960, 640, 480, {0, 0, 1280, 960, 0, 1}},
      {1920, 1080, 640, 480, {240, 0, 1440, 1080, 0, 1}},
      {1280, 1024, 640, 480, {0, 32, 1280, 960, 0, 1}},
      {1921, 1080, 640, 480, {240, 0, 1440, 1080, 0, 1}},  // odd bar split by integer division
      {100, 1, 640, 480, {49, 0, 1, 1, 0, 1}},              // never below one pixel
      {0, 480, 640, 480, {}},
      {640, 0, 640, 480, {}},
      {640, 480, 0, 480, {}},
      {640, 480, 640, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tw << "x" << c.th << " <- " << c.sw << "x" << c.sh);
    EXPECT_EQ(fit_rect(c.tw, c.th, c.sw, c.sh), c.want);
  }
}

TEST(ScissorCovering, FractionalEdgesAreCoveredAndClamped) {
  // The right edge is 10.5 + 100.25 = 110.75, rounded up to 111, so the width is 111 - 10 = 101;
  // likewise 52.75 becomes 53 and the height 53 - 2 = 51.
  EXPECT_EQ(scissor_covering({10.5f, 2.25f, 100.25f, 50.5f, 0, 1}, 200, 100), (PixelRect{10, 2, 101, 51}));
  EXPECT_EQ(scissor_covering({-5, -5, 300, 300, 0, 1}, 200, 100), (PixelRect{0, 0, 200, 100}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN turns both x edges into 0, which gives an empty width while the height stays 10.
  EXPECT_EQ(scissor_covering({nan, 0, nan, 10, 0, 1}, 200, 100), (PixelRect{0, 0, 0, 10}));
}

TEST(SurfaceAction, Table) {
  EXPECT_EQ(surface_action(1, true), SurfaceAction::Present);
  EXPECT_EQ(surface_action(2, true), SurfaceAction::Reconfigure);
  EXPECT_EQ(surface_action(3, true), SurfaceAction::TimedOut);
  EXPECT_EQ(surface_action(4, true), SurfaceAction::Reconfigure);
  EXPECT_EQ(surface_action(5, true), SurfaceAction::Release);
  EXPECT_EQ(surface_action(6, true), SurfaceAction::Drop);
  // 9 is no listed status and takes the default branch.
  EXPECT_EQ(surface_action(9, true), SurfaceAction::Fail);
  EXPECT_EQ(surface_action(1, false), SurfaceAction::Drop);
  EXPECT_STREQ(surface_status_name(4), "Outdated");
  EXPECT_STREQ(surface_status_name(0), "");
}

}  // namespace
}  // namespace corvane::gpu
