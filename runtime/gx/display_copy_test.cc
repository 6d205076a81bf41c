// Display copies on the host's side without a GPU: the copy filter read from the copy registers,
// folded and tested for identity, its parameter block, the cases that never queue a pass (but a
// multisampled scene, which needs a frame: display_copy_gpu_test), and
// the game EFB size with its render mode and game render size.
#include "runtime/gx/display_copy.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/window/efb.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

DisplayCopyFilter with(std::array<uint8_t, 7> c, uint8_t gamma = 0) {
  DisplayCopyFilter f;
  std::copy(c.begin(), c.end(), f.coefficients);
  f.gamma = gamma;
  f.destination_height = 480;
  return f;
}

TEST(DisplayCopyFilterTest, TheFilterComesFromTheCopyRegisters) {
  DisplayCopy copy;
  copy.filter0 = 8 | 9 << 6 | 10 << 12 | 11 << 18;
  copy.filter1 = 12 | 13 << 6 | 14 << 12;
  copy.gamma = 2;
  copy.height = 448;
  copy.clamp = 2;
  const DisplayCopyFilter f = display_copy_filter(copy);
  EXPECT_EQ(std::vector<uint8_t>(f.coefficients, f.coefficients + 7), (std::vector<uint8_t>{8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(f.gamma, 2);
  EXPECT_EQ(f.destination_height, 448u);
  EXPECT_EQ(f.clamp_bottom, 1);
  copy.clamp = 1;
  EXPECT_EQ(display_copy_filter(copy).clamp_bottom, 0) << "only the bottom clamp bit counts";
}

TEST(DisplayCopyFilterTest, IdentityAndFolding) {
  struct Row {
    std::array<uint8_t, 7> c;
    uint8_t gamma;
    bool identity_full, identity_unblended;
  };
  const Row rows[] = {
      {{0, 0, 21, 22, 21, 0, 0}, 0, true, true},
      {{8, 8, 10, 12, 10, 8, 8}, 0, false, true},  // the console's default folds to a centre of 64
      {{0, 0, 21, 22, 21, 0, 0}, 1, false, false},  // gamma 1.7 alone is a pass
      {{0, 0, 0, 64, 0, 0, 0}, 3, true, true},      // gamma index 3 is 1.0
      {{0, 0, 21, 22, 20, 0, 0}, 0, false, false},  // 63 of 64: darker
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << int(r.c[0]) << "," << int(r.c[3]) << " gamma " << int(r.gamma));
    const DisplayCopyFilter f = with(r.c, r.gamma);
    EXPECT_EQ(is_identity(fold_copy_filter(f, false)), r.identity_full);
    EXPECT_EQ(is_identity(fold_copy_filter(f, true)), r.identity_unblended);
  }
  const DisplayCopyFilter folded = fold_copy_filter(with({8, 8, 10, 12, 10, 8, 8}, 1), true);
  EXPECT_EQ(std::vector<uint8_t>(folded.coefficients, folded.coefficients + 7), (std::vector<uint8_t>{0, 0, 0, 64, 0, 0, 0}));
  EXPECT_EQ(folded.gamma, 1);
}

TEST(DisplayCopyFilterTest, TheParameterBlock) {
  DisplayCopyFilter f = with({8, 8, 10, 12, 10, 8, 8}, 2);
  f.destination_height = 240;
  FilterParams p = filter_params(f, 480, 528);
  EXPECT_EQ(p.coef[0], 16.0f);
  EXPECT_EQ(p.coef[1], 32.0f);
  EXPECT_EQ(p.coef[2], 16.0f);
  EXPECT_FLOAT_EQ(p.misc[0], 1.0f / 2.2f);
  EXPECT_EQ(p.misc[1], 2.0f) << "a copy of half the region's lines steps two lines";
  EXPECT_EQ(p.misc[2], 527.0f) << "without the bottom clamp the whole snapshot is read";
  f.clamp_bottom = 1;
  f.destination_height = 0;
  p = filter_params(f, 480, 528);
  EXPECT_EQ(p.misc[1], 1.0f);
  EXPECT_EQ(p.misc[2], 479.0f);
}

// The rule for a multisampled scene needs a frame being recorded, where the same filter would
// queue otherwise: display_copy_gpu_test checks it.
TEST(DisplayCopyFilterTest, NoPassIsQueuedForAnIdentityOrWithoutAPass) {
  DisplayCopyFilterPass pass;
  EXPECT_FALSE(pass.queue(with({0, 0, 21, 22, 21, 0, 0})));
  EXPECT_FALSE(pass.queue(with({8, 8, 10, 12, 10, 8, 8}))) << "no frame is being recorded";
  EXPECT_FALSE(pass.disabled());
}

TEST(GameEfbSizeTest, TheRenderedHeightFollowsTheMinimum) {
  corvane::gfx::reset_efb_model();
  zarn::testing::LogCapture lines;
  GameEfbSize size;
  EXPECT_TRUE(size.update(640, 448, 528));
  EXPECT_FALSE(size.update(640, 448, 528)) << "the same values change nothing";
  EXPECT_EQ(lines.count("game EFB: 640x448 displayed, 640x528 rendered"), 1) << lines.text();
  EXPECT_EQ(corvane::gfx::get_efb_size(), (corvane::gfx::Size{640, 448}));
  EXPECT_EQ(corvane::gfx::get_game_render_size(), (corvane::gfx::Size{640, 528}));
  EXPECT_EQ(corvane::gfx::get_render_size(), (corvane::gfx::Size{640, 528}));

  GameEfbSize display;
  EXPECT_TRUE(display.update(640, 448, 0));
  EXPECT_EQ(lines.count("game EFB: 640x448 displayed, 640x448 rendered"), 1);
  EXPECT_EQ(corvane::gfx::get_game_render_size(), (corvane::gfx::Size{0, 0}));
  EXPECT_EQ(corvane::gfx::get_render_size(), (corvane::gfx::Size{640, 448}));
  corvane::gfx::reset_efb_model();
}

}  // namespace
}  // namespace zarn::gx
