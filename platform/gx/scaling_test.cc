// Viewport and scissor scaling in each scale mode: ratios from the target and logical sizes,
// edge snapping, scissor rounding and clamping, the dirty rules, offscreen passes, and the scale
// mode request applied at the event poll.
#include "platform/gx/scaling.h"

#include <gtest/gtest.h>

#include "platform/gx/testing/gx_fixture.h"
#include "platform/window/efb.h"

namespace corvane::gx {
namespace {

using testing::GxFixture;

void expect_viewport(const GxViewport& v, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(v.left, x);
  EXPECT_FLOAT_EQ(v.top, y);
  EXPECT_FLOAT_EQ(v.width, w);
  EXPECT_FLOAT_EQ(v.height, h);
}

void expect_rect(const GxRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(ScalingTest, ScaledModesConvertByTheTargetRatioAndSnapWholeEdges) {
  // Modes 0 and 1 differ only in the window's frame-buffer shape, which the target size shows.
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    GxFixture f;
    f.state().scale_mode = mode;
    f.target.target = {1280, 960};
    set_viewport(*f.gx, {0, 0, 640, 480, 0, 1});
    expect_viewport(f.state().target_viewport, 0, 0, 1280, 960);
    expect_viewport(f.state().efb_viewport, 0, 0, 640, 480);
    // 10.5 and 110.5 are not whole: the scaled edges 21 and 221 stay; 0 and 50 snap.
    set_viewport(*f.gx, {10.5f, 0, 100, 50, 0, 1});
    expect_viewport(f.state().target_viewport, 21, 0, 200, 100);
    ASSERT_EQ(f.target.viewports.size(), 2u);
    expect_viewport(f.target.viewports[1], 21, 0, 200, 100);

    // At 1.5 the whole edges round to the nearest pixel, so neighbours share their edge.
    f.target.target = {960, 720};
    set_viewport(*f.gx, {1, 3, 101, 47, 0, 1});
    expect_viewport(f.state().target_viewport, 2, 5, 153 - 2, 75 - 5);  // edges 1.5, 4.5, 153, 75 round to 2, 5, 153, 75
    set_scissor(*f.gx, {1, 3, 101, 47});
    expect_rect(f.state().target_scissor, 2, 5, 151, 70);
    expect_rect(f.state().efb_scissor, 1, 3, 101, 47);
  }
}

TEST(ScalingTest, UnscaledModePassesRectanglesThrough) {
  GxFixture f;
  f.state().scale_mode = 2;
  f.target.target = {1280, 960};
  set_viewport(*f.gx, {10.5f, 3, 100, 50, 0.25f, 0.5f});
  expect_viewport(f.state().target_viewport, 10.5f, 3, 100, 50);
  EXPECT_EQ(f.state().target_viewport.znear, 0.25f);
  set_scissor(*f.gx, {-5, 3, 700, 500});
  expect_rect(f.state().target_scissor, -5, 3, 700, 500);
  EXPECT_FLOAT_EQ(scale_rect_to_target(*f.gx, {7, 7, 7, 7, 0, 1}).left, 7);
}

TEST(ScalingTest, ScissorIsRoundedAndClampedToTheTarget) {
  struct Row {
    const char* name;
    Size target;
    GxRect in, out;
  };
  const Row rows[] = {
      {"larger than the target", {640, 480}, {0, 0, 700, 500}, {0, 0, 640, 480}},
      {"starting left of the target", {640, 480}, {-10, -20, 100, 100}, {0, 0, 90, 80}},
      {"past the right edge", {640, 480}, {700, 10, 50, 50}, {640, 10, 0, 50}},
      {"negative width", {640, 480}, {100, 100, -20, 10}, {100, 100, 0, 10}},
      {"ratio 2", {1280, 960}, {1, 2, 3, 4}, {2, 4, 6, 8}},
      {"ratio 0.5 rounds halves up", {320, 240}, {1, 3, 5, 7}, {1, 2, 2, 3}},  // 0.5->1, 1.5->2, 3->3, 5->5
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GxFixture f;
    f.target.target = r.target;
    set_scissor(*f.gx, r.in);
    const GxRect& o = f.state().target_scissor;
    expect_rect(o, r.out.x, r.out.y, r.out.width, r.out.height);
    ASSERT_EQ(f.target.scissors.size(), 1u);
  }
}

TEST(ScalingTest, RatioUsesTheTargetReducedToTheEfbAndTheOffscreenSize) {
  GxFixture f;
  // The game renders 528 lines for a 480-line EFB: the target's extra lines are not scaled into.
  f.target.target = {1280, 1056};
  f.target.reduced = {1280, 960};
  set_scissor(*f.gx, {0, 0, 640, 480});
  expect_rect(f.state().target_scissor, 0, 0, 1280, 960);

  // Offscreen: the logical size is the offscreen target itself, so rectangles keep their size.
  f.target.offscreen = true;
  f.target.target = {256, 256};
  EXPECT_EQ(target_size(*f.gx), (Size{256, 256}));
  EXPECT_EQ(to_target_size(*f.gx, {100, 100}), (Size{100, 100}));
  set_viewport(*f.gx, {0, 0, 128, 64, 0, 1});
  expect_viewport(f.state().target_viewport, 0, 0, 128, 64);
  f.target.offscreen = false;
  EXPECT_EQ(to_target_size(*f.gx, {100, 100}), (Size{1280, 960}));

  // No size yet: nothing to scale by.
  f.target.target = {0, 0};
  set_viewport(*f.gx, {1, 2, 3, 4, 0, 1});
  expect_viewport(f.state().target_viewport, 1, 2, 3, 4);
}

TEST(ScalingTest, OnlyLeftAndSizeChangesMarkTheUniforms) {
  GxFixture f;
  f.state().dirty = 0;
  set_viewport(*f.gx, {0, 10, 640, 480, 0.5f, 1});  // top and near only
  EXPECT_EQ(f.state().dirty, 0);
  EXPECT_EQ(f.target.viewports.size(), 1u);
  EXPECT_EQ(f.state().target_viewport.top, 10.0f);
  set_viewport(*f.gx, {0, 10, 640, 470, 0.5f, 1});
  EXPECT_EQ(f.state().dirty, kDirtyUniforms);
  f.state().dirty = 0;
  set_viewport_direct(*f.gx, {0, 10, 640, 470, 0.5f, 1});
  EXPECT_EQ(f.state().dirty, 0);
  set_viewport_direct(*f.gx, {5, 10, 640, 470, 0.5f, 1});
  EXPECT_EQ(f.state().dirty, kDirtyUniforms);
  EXPECT_EQ(f.state().efb_viewport.left, 0.0f) << "the direct form leaves the EFB viewport";
  f.state().dirty = 0;
  set_scissor(*f.gx, {1, 1, 1, 1});
  set_scissor_direct(*f.gx, {2, 2, 2, 2});
  EXPECT_EQ(f.state().dirty, 0);
  expect_rect(f.state().target_scissor, 2, 2, 2, 2);
}

TEST(ScalingTest, PendingScaleModeIsAppliedAtThePoll) {
  gfx::reset_efb_model();
  GxState state;
  take_scale_mode(state);  // nothing pending
  EXPECT_EQ(state.scale_mode, 0u);
  gfx::request_scale_mode(2);
  take_scale_mode(state);
  EXPECT_EQ(state.scale_mode, 2u);
  EXPECT_FALSE(window::aspect_fit());
  take_scale_mode(state);
  EXPECT_EQ(state.scale_mode, 2u);
  gfx::request_scale_mode(0);
  take_scale_mode(state);
  EXPECT_EQ(state.scale_mode, 0u);
  EXPECT_TRUE(window::aspect_fit());
  gfx::request_scale_mode(1);
  take_scale_mode(state);
  EXPECT_EQ(state.scale_mode, 1u);
  EXPECT_FALSE(window::aspect_fit());
  gfx::reset_efb_model();
}

}  // namespace
}  // namespace corvane::gx
