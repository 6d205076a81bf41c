#include "platform/window/efb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using corvane::gfx::compute_framebuffer_size;
using corvane::gfx::FramebufferInputs;

TEST(EfbTest, FramebufferSizeTable) {
  struct Case {
    FramebufferInputs in;
    std::pair<int32_t, int32_t> expected;
  };
  const Case cases[] = {
      // Plain window: the frame buffer follows the pixel size.
      {{1920, 1080, 0.0f, false, {640, 480}, {640, 480}}, {1920, 1080}},
      // Render scale 2 widened to the window's aspect.
      {{1920, 1080, 2.0f, false, {640, 480}, {640, 480}}, {1707, 960}},
      // Taller window than the EFB: the width decides.
      {{1000, 1000, 1.0f, false, {640, 480}, {640, 480}}, {640, 640}},
      // Aspect fit keeps 4:3.
      {{1920, 1080, 0.0f, true, {640, 480}, {640, 480}}, {1440, 1080}},
      {{1000, 1000, 0.0f, true, {640, 480}, {640, 480}}, {1000, 750}},
      // The game renders 528 lines of a 480-line EFB: enlarged in proportion.
      {{1920, 1080, 0.0f, true, {640, 480}, {640, 528}}, {1440, 1188}},
      // An EFB with a zero side leaves the pixel size alone, or gives at least 1 with a scale.
      {{800, 600, 0.0f, true, {0, 480}, {0, 480}}, {800, 600}},
      {{800, 600, 2.0f, false, {0, 480}, {0, 480}}, {1, 480}},
      // A zero-height window with a scale: falls back to the EFB size.
      {{800, 0, 1.5f, false, {640, 480}, {640, 480}}, {640, 480}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_framebuffer_size(c.in), c.expected)
        << c.in.pixel_width << "x" << c.in.pixel_height << " scale " << c.in.render_scale;
  }
}

TEST(EfbTest, RenderModeAndGameRenderSize) {
  corvane::gfx::reset_efb_model();
  EXPECT_EQ(corvane::gfx::get_efb_size(), (corvane::gfx::Size{640, 480}));
  uint8_t mode[60] = {};
  uint16_t fb_width = 608, efb_height = 456;
  std::memcpy(mode + 4, &fb_width, 2);
  std::memcpy(mode + 6, &efb_height, 2);
  corvane::gfx::set_render_mode(mode);
  EXPECT_EQ(corvane::gfx::get_efb_size(), (corvane::gfx::Size{608, 456}));
  corvane::gfx::set_game_render_size(640, 400);
  EXPECT_EQ(corvane::gfx::get_render_size(), (corvane::gfx::Size{640, 456}));
  corvane::gfx::set_render_mode(nullptr);
  EXPECT_EQ(corvane::gfx::get_efb_size(), (corvane::gfx::Size{640, 480}));
  corvane::gfx::reset_efb_model();
}

TEST(EfbTest, ScaleToEfb) {
  corvane::gfx::reset_efb_model();
  // Game render size within the EFB: identity.
  EXPECT_EQ(corvane::gfx::scale_to_efb(1440, 1080), (corvane::gfx::Size{1440, 1080}));
  corvane::gfx::set_game_render_size(640, 400);
  EXPECT_EQ(corvane::gfx::scale_to_efb(123, 77), (corvane::gfx::Size{123, 77}));
  // 528 lines rendered for 480 shown.
  corvane::gfx::set_game_render_size(640, 528);
  EXPECT_EQ(corvane::gfx::scale_to_efb(1440, 1188), (corvane::gfx::Size{1440, 1080}));
  EXPECT_EQ(corvane::gfx::scale_to_efb(640, 528), (corvane::gfx::Size{640, 480}));
  corvane::gfx::reset_efb_model();
}

TEST(EfbTest, ScaleModesAndNegativeScale) {
  corvane::gfx::reset_efb_model();
  EXPECT_EQ(corvane::gfx::take_pending_scale_mode(), -1);
  corvane::gfx::request_scale_mode(1);
  corvane::gfx::request_scale_mode(2);  // the last request wins
  EXPECT_EQ(corvane::gfx::take_pending_scale_mode(), 2);
  EXPECT_EQ(corvane::gfx::take_pending_scale_mode(), -1);
  corvane::gfx::set_render_scale(-3.0f);
  EXPECT_EQ(corvane::window::render_scale(), 0.0f);
  corvane::gfx::reset_efb_model();
}

}  // namespace
