// Test support, header only: the test title's picture as its constants (testtitle/main/game.h)
// say it must look, and captured images read back. The expected colours are derived from the
// formulas of the scene the game sets, never from an earlier run; channels are compared within
// 2/255. For the host tests that capture the title's frames.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gx/testing/png_decode.h"

namespace title {
#include "main/game.h"
}

namespace zarn::testing {

using Rgb = std::array<double, 3>;
inline constexpr double kPictureTolerance = 2.0;

inline Rgb rgb_of(uint32_t rgba) { return {double(rgba >> 24), double((rgba >> 16) & 0xFF), double((rgba >> 8) & 0xFF)}; }

// The palette entry `index` of the game, as game.h lists it.
inline Rgb game_colour(unsigned index) {
  static constexpr uint32_t kPalette[GAME_COLOURS] = {GAME_COLOUR_0, GAME_COLOUR_1, GAME_COLOUR_2, GAME_COLOUR_3};
  return rgb_of(kPalette[index % GAME_COLOURS]);
}

// The background's colour where its texel is `texel`: the texture (I8: the intensity in every
// channel) modulated by the lit colour (material white times ambient plus the one light, whose
// N.L is 1, clamped), then blended into the fog colour by the linear fog factor of the plane's
// eye depth.
inline Rgb background(double texel) {
  const double lit = std::min(255.0, double(GAME_AMBIENT + GAME_LIGHT));
  const double textured = texel * lit / 255.0;
  const double f =
      std::clamp((double(GAME_BACKGROUND_DEPTH) - GAME_FOG_START) / (GAME_FOG_END - GAME_FOG_START), 0.0, 1.0);
  const Rgb fog{GAME_FOG_R, GAME_FOG_G, GAME_FOG_B};
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = textured * (1 - f) + fog[c] * f;
  return out;
}

// The background at screen column `x`: the 4-texel-wide texture spans the screen, its left two
// columns over the left half.
inline Rgb background_at(int x) { return background(x < GAME_SCREEN_WIDTH / 2 ? GAME_TEXEL_LEFT : GAME_TEXEL_RIGHT); }

// A captured image decoded into RGBA; empty when the file is missing or not a PNG.
struct Png {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  static Png read(const std::string& path) {
    Png png;
    png.pixels = zarn::gx::testing::decode_png(path, &png.width, &png.height);
    return png;
  }
  Rgb at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {double(p[0]), double(p[1]), double(p[2])};
  }
};

inline void expect_near(const Rgb& got, const Rgb& want, const std::string& what) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(got[c], want[c], kPictureTolerance)
        << what << " channel " << c << ": got " << got[0] << "," << got[1] << "," << got[2] << ", want " << want[0]
        << "," << want[1] << "," << want[2];
}

}  // namespace zarn::testing
