// Test support, header only: the title's first image, the graphics program's frame, as its
// constants (testtitle/main/gx_frame.h) say it must look. Every family of GX state shows in a
// tile of its own; each probe's colour is derived here from the GX formulas and the values the
// title set, never from an earlier run. Channels are compared within kPictureTolerance (2/255):
// the EFB keeps 8 bits a channel, and the console's fixed-point arithmetic rounds where these
// formulas do not.
#pragma once
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/title_picture.h"

namespace title {
#include "main/gx_frame.h"
}

namespace zarn::testing::first_image {

struct Probe {
  std::string what;
  int x, y;
  Rgb want;
};

// Where the eye-space point (x, y, -depth) lands: GX's perspective, then the viewport of the
// whole screen (y downwards).
inline Probe probe(std::string what, double x, double y, double depth, const Rgb& want) {
  const int px = int(std::floor(FRAME_WIDTH / 2.0 * (1 + FRAME_PROJ_X * x / depth)));
  const int py = int(std::floor(FRAME_HEIGHT / 2.0 * (1 - FRAME_PROJ_Y * y / depth)));
  return {std::move(what), px, py, want};
}

inline double tile_x(int tile) { return (tile % FRAME_COLUMNS - 2) * double(FRAME_PITCH); }
inline double tile_y(int tile) { return (1 - tile / FRAME_COLUMNS) * double(FRAME_PITCH); }

// The point (u, v) of a tile: -1 to 1 from its left edge to its right one and from its bottom
// edge to its top one, as its corners' positions and texture coordinates run.
inline Probe in_tile(const std::string& what, int tile, double u, double v, const Rgb& want) {
  return probe(what, tile_x(tile) + u * FRAME_TILE_HALF, tile_y(tile) + v * FRAME_TILE_HALF, FRAME_TILE_DEPTH, want);
}

inline Rgb clamped(Rgb c) {
  for (double& v : c) v = std::clamp(v, 0.0, 255.0);
  return c;
}

// Register 0 and konst colour 0 mixed half and half (inputs a, b, c = 1/2), plus the signed
// register 1 (input d), clamped.
inline Rgb constant_colour() {
  const Rgb c0 = rgb_of(FRAME_REG0), k0 = rgb_of(FRAME_KONST0), c1{FRAME_REG1_R, FRAME_REG1_G, FRAME_REG1_B};
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = c0[c] * 0.5 + k0[c] * 0.5 + c1[c];
  return clamped(out);
}

// The quadrant (0 top left, 1 top right, 2 bottom left, 3 bottom right) of the 4 x 4 texture
// that the linear filter reads at (s, t), S clamped and T repeated. Probes lie where both texels
// the filter mixes, on each axis, are in one quadrant.
inline int quadrant_at(double s, double t) {
  s = std::clamp(s, 0.0, 1.0);
  t -= std::floor(t);
  const int column = std::min(3, int(s * 4)), row = std::min(3, int(t * 4));
  return row / 2 * 2 + column / 2;
}

inline Rgb quadrant_texel(int q) {
  static constexpr uint32_t kTexel[4] = {FRAME_TEXEL_TOP_LEFT, FRAME_TEXEL_TOP_RIGHT, FRAME_TEXEL_BOTTOM_LEFT,
                                         FRAME_TEXEL_BOTTOM_RIGHT};
  return rgb_of(kTexel[q]);
}

// A palette entry: RGB565 widened to 8 bits a channel by repeating its top bits.
inline Rgb rgb565(unsigned w) {
  const unsigned r = w >> 11, g = (w >> 5) & 63, b = w & 31;
  return {double(r << 3 | r >> 2), double(g << 2 | g >> 4), double(b << 3 | b >> 2)};
}

inline Rgb palette_entry(int q) {
  static constexpr unsigned kEntry[4] = {FRAME_RGB565_TOP_LEFT, FRAME_RGB565_TOP_RIGHT, FRAME_RGB565_BOTTOM_LEFT,
                                         FRAME_RGB565_BOTTOM_RIGHT};
  return rgb565(kEntry[q]);
}

// The stage reads, as its red, green and blue, the texel's channels that swap table 1 names.
inline Rgb swapped(const Rgb& texel) { return {texel[FRAME_SWAP_R], texel[FRAME_SWAP_G], texel[FRAME_SWAP_B]}; }

// The indirect offset in texels (S, T): the 8-bit texel's alpha and blue less the bias of 128,
// times indirect matrix 0 (its diagonal) and 2 to the power of its exponent.
inline double indirect_offset(int texel) {
  return FRAME_IND_SCALE * (texel - 128) * std::ldexp(1.0, FRAME_IND_EXPONENT);
}

// The material (the tile's colour) times the ambient colour plus light 0 times N.L (the normal
// (0, 0, 1), N.L clamped at 0), clamped to 1. The spot attenuation is 1: its angle coefficients
// (1, 0, 0) over its distance coefficients (1, 0, 0). The light is far enough that N.L at the
// tile's centre is N.L at its corners, within a millionth.
inline Rgb lit_colour(int tile) {
  const double lx = FRAME_LIGHT_X - tile_x(tile), ly = FRAME_LIGHT_Y - tile_y(tile), lz = FRAME_LIGHT_Z + FRAME_TILE_DEPTH;
  const double n_dot_l = std::max(0.0, lz / std::sqrt(lx * lx + ly * ly + lz * lz));
  const Rgb material = rgb_of(FRAME_LIT), light = rgb_of(FRAME_LIGHT_COLOUR);
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = material[c] * std::min(1.0, (FRAME_AMBIENT + light[c] * n_dot_l) / 255.0);
  return out;
}

// Perspective linear fog at eye depth `depth`: GX's screen depth of the point (the projection's
// z row over w = depth, on the viewport's 0 to 1), then GXSetFog's coefficients A, B, C of the
// title's start, end, near and far (the hardware's scale of A and mantissa of B cancel out):
// the factor is A / (B - z) - C, clamped.
inline double fog_factor(double depth) {
  const double n = FRAME_NEAR, f = FRAME_FAR, s = FRAME_FOG_START, e = FRAME_FOG_END;
  const double clip_z = -n / (f - n) * -depth - f * n / (f - n);
  const double screen_z = 1 + clip_z / depth;
  const double a = f * n / ((e - s) * (f - n)), b = f / (f - n), c = s / (e - s);
  return std::clamp(a / (b - screen_z) - c, 0.0, 1.0);
}

inline Rgb fogged_colour() {
  const double k = fog_factor(FRAME_TILE_DEPTH);
  const Rgb base = rgb_of(FRAME_FOGGED), fog = rgb_of(FRAME_FOG_COLOUR);
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = base[c] * (1 - k) + fog[c] * k;
  return out;
}

// Source alpha blending over the backdrop: source times its alpha plus destination times one
// minus it.
inline Rgb blended_colour() {
  const Rgb src = rgb_of(FRAME_BLENDED), dst = rgb_of(FRAME_BACKDROP);
  const double a = (FRAME_BLENDED & 0xFF) / 255.0;
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = src[c] * a + dst[c] * (1 - a);
  return out;
}

// Every probe of the image. A tile of one colour is probed at its centre and near its four
// corners; a textured one at its quadrants' centres, where its texture coordinates are 1/4 and
// 3/4 (the texture matrix takes u to s = (1 + u) / 2 and v to t = (1 - v) / 2).
inline std::vector<Probe> probes() {
  using namespace title;
  std::vector<Probe> out;
  auto flat = [&](const std::string& what, int tile, const Rgb& want) {
    for (auto [u, v] : {std::pair{0.0, 0.0}, {-0.7, -0.7}, {0.7, -0.7}, {-0.7, 0.7}, {0.7, 0.7}})
      out.push_back(in_tile(what, tile, u, v, want));
  };
  auto quadrants = [&](const std::string& what, int tile, auto colour_at) {
    for (int q = 0; q < 4; ++q) {
      const double u = q % 2 ? 0.5 : -0.5, v = q / 2 ? -0.5 : 0.5;
      out.push_back(in_tile(what + " quadrant " + std::to_string(q), tile, u, v, colour_at((1 + u) / 2, (1 - v) / 2)));
    }
  };
  const Rgb backdrop = rgb_of(FRAME_BACKDROP);
  out.push_back(probe("backdrop", 0, 2.0, FRAME_TILE_DEPTH, backdrop));
  out.push_back(probe("backdrop", -2.5, -1.5, FRAME_TILE_DEPTH, backdrop));
  flat("register and konst colours", FRAME_TILE_CONSTANT, constant_colour());
  quadrants("texture", FRAME_TILE_TEXTURE, [](double s, double t) { return quadrant_texel(quadrant_at(s, t)); });
  quadrants("palette", FRAME_TILE_PALETTE, [](double s, double t) { return palette_entry(quadrant_at(s, t)); });
  quadrants("swap table", FRAME_TILE_SWAP, [](double s, double t) { return swapped(quadrant_texel(quadrant_at(s, t))); });
  flat("lighting", FRAME_TILE_LIGHT, lit_colour(FRAME_TILE_LIGHT));
  flat("fog", FRAME_TILE_FOG, fogged_colour());
  quadrants("indirect offset", FRAME_TILE_INDIRECT, [](double s, double t) {
    return quadrant_texel(quadrant_at(s + indirect_offset(FRAME_OFFSET_S) / 4, t + indirect_offset(FRAME_OFFSET_T) / 4));
  });
  flat("texture copy", FRAME_TILE_COPY, constant_colour());
  flat("blending", FRAME_TILE_BLEND, blended_colour());
  flat("depth test", FRAME_TILE_DEPTH_TEST, rgb_of(FRAME_DEPTH_NEAR));
  Rgb doubled = rgb_of(FRAME_COMPARED);
  for (double& c : doubled) c = std::min(255.0, 2 * c);
  flat("alpha compare that holds", FRAME_TILE_COMPARE, doubled);
  flat("alpha compare that fails, discarded", FRAME_TILE_COMPARE_FAILS, backdrop);
  flat("culled back face", FRAME_TILE_CULLED, backdrop);
  // The pillars: the near cap's octagon, FRAME_PILLAR_RADIUS at FRAME_PILLAR_DEPTH, is `radius`
  // at the tiles' depth (its sides 0.92 of that from the centre); the far cap, a little smaller,
  // lies less than 0.05 towards the screen's centre, so twice the radius out is the backdrop.
  const double radius = FRAME_PILLAR_RADIUS * FRAME_TILE_DEPTH / FRAME_PILLAR_DEPTH;
  const std::pair<int, uint32_t> pillars[] = {{FRAME_TILE_PILLAR_1, FRAME_PILLAR_1}, {FRAME_TILE_PILLAR_2, FRAME_PILLAR_2}};
  for (auto [tile, colour] : pillars) {
    const std::string what = "pillar " + std::to_string(tile - FRAME_TILE_PILLAR_1 + 1);
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.6, 0.0}, {-0.6, 0.0}, {0.0, 0.6}, {0.0, -0.6}}) {
      out.push_back(probe(what, tile_x(tile) + dx * radius, tile_y(tile) + dy * radius, FRAME_TILE_DEPTH, rgb_of(colour)));
      if (dx != 0 || dy != 0)
        out.push_back(probe(what + " beside", tile_x(tile) + dx * 2 * radius, tile_y(tile) + dy * 2 * radius,
                            FRAME_TILE_DEPTH, backdrop));
    }
  }
  return out;
}

}  // namespace zarn::testing::first_image
