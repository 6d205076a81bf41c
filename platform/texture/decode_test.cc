// Decoding of every GX texture format and the platform's linear formats, checked against
// fixtures made by the texenc tool from pixels whose decoded values follow from the format
// rules: channels chosen among the values each format represents exactly, CMPR and BC1 blocks
// built from palettes computed here. Also palettes, palette application, hand-made mip
// detection, the size arithmetic and the game-data failures that must not end the process.
#include "platform/texture/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "platform/gpu/context.h"
#include "tools/texenc/texenc.h"

namespace corvane::gfx {
namespace {

using Pixels = std::vector<uint8_t>;
using gx::GXTexFmt;

uint8_t w5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t w6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
uint8_t w3(uint32_t v) { return static_cast<uint8_t>((v << 5) | (v << 2) | (v >> 1)); }

struct Features {
  Features(bool bc, bool swizzle) {
    gpu::context().bc_compression = bc;
    gpu::context().component_swizzle = swizzle;
  }
  ~Features() {
    gpu::context().bc_compression = false;
    gpu::context().component_swizzle = false;
  }
};

// A random texel that the format represents exactly (decoded value = the texel).
std::array<uint8_t, 4> representable(uint32_t f, std::mt19937& rng) {
  auto r = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  switch (f) {
    case gx::GX_TF_I4: { uint8_t v = static_cast<uint8_t>(r(16) * 17); return {v, v, v, v}; }
    case gx::GX_TF_I8: { uint8_t v = static_cast<uint8_t>(r(256)); return {v, v, v, v}; }
    case gx::GX_TF_IA4: { uint8_t i = static_cast<uint8_t>(r(16) * 17); return {i, i, i, static_cast<uint8_t>(r(16) * 17)}; }
    case gx::GX_TF_IA8: case gx::GX_TF_RG8_PC: { uint8_t i = static_cast<uint8_t>(r(256)); return {i, i, i, static_cast<uint8_t>(r(256))}; }
    case gx::GX_TF_R8_PC: { uint8_t v = static_cast<uint8_t>(r(256)); return {v, v, v, v}; }
    case gx::GX_TF_RGB565: return {w5(r(32)), w6(r(64)), w5(r(32)), 255};
    case gx::GX_TF_RGB5A3:
      if (r(2)) return {w5(r(32)), w5(r(32)), w5(r(32)), 255};
      return {static_cast<uint8_t>(r(16) * 17), static_cast<uint8_t>(r(16) * 17), static_cast<uint8_t>(r(16) * 17), w3(r(7))};
    default: return {static_cast<uint8_t>(r(256)), static_cast<uint8_t>(r(256)), static_cast<uint8_t>(r(256)),
                     static_cast<uint8_t>(r(256))};
  }
}

// Pixels of a whole chain, level after level.
Pixels chain_pixels(uint32_t f, uint32_t w, uint32_t h, uint32_t levels, uint32_t seed) {
  std::mt19937 rng(seed);
  Pixels p;
  for (uint64_t i = 0; i < chain_texels(w, h, levels); ++i) {
    auto t = representable(f, rng);
    p.insert(p.end(), t.begin(), t.end());
  }
  return p;
}

struct Case {
  uint32_t format;
  uint32_t width, height, levels;
};
// Sizes that leave partial tiles at the right and bottom, chains down to 1x1.
const Case kDirect[] = {
    {gx::GX_TF_I4, 13, 11, 4},     {gx::GX_TF_I8, 13, 7, 4},      {gx::GX_TF_IA4, 9, 6, 4},
    {gx::GX_TF_IA8, 7, 5, 3},      {gx::GX_TF_RGB565, 10, 9, 4},  {gx::GX_TF_RGB5A3, 6, 11, 4},
    {gx::GX_TF_RGBA8, 5, 5, 3},    {gx::GX_TF_RGBA8, 1, 1, 1},    {gx::GX_TF_I4, 4, 4, 1},
    {gx::GX_TF_RGB565, 16, 8, 5},
};

TEST(DecodeTable, DirectColourFormatsGiveBackTheEncodedPixels) {
  Features none(false, false);
  for (const Case& c : kDirect) {
    SCOPED_TRACE(fmt::format("{} {}x{} levels {}", GXTexFmt(c.format), c.width, c.height, c.levels));
    const Pixels pixels = chain_pixels(c.format, c.width, c.height, c.levels, c.format * 31 + c.width);
    const Pixels gx_bytes = zarn::texenc::encode(c.format, c.width, c.height, c.levels, pixels);
    ASSERT_EQ(gx_bytes.size(), gx::texture_byte_size(c.format, c.width, c.height, c.levels));
    const ConvertedTexture t = convert_texture(c.format, c.width, c.height, c.levels, gx_bytes);
    EXPECT_EQ(t.format, kRGBA8Unorm);
    EXPECT_EQ(t.mip_count, c.levels);
    EXPECT_EQ(t.data, pixels);
  }
}

TEST(DecodeTable, ColourIndexedFormatsGiveIndices) {
  const Case cases[] = {{gx::GX_TF_CI4, 11, 9, 3}, {gx::GX_TF_CI8, 9, 5, 3}, {gx::GX_TF_CI14X2, 6, 7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::mt19937 rng(c.format);
    const uint32_t limit = c.format == gx::GX_TF_CI4 ? 16 : c.format == gx::GX_TF_CI8 ? 256 : 0x4000;
    Pixels pixels;
    std::vector<uint8_t> expected;
    for (uint64_t i = 0; i < chain_texels(c.width, c.height, c.levels); ++i) {
      const uint32_t k = rng() % limit;
      pixels.insert(pixels.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 0, 0});
      expected.insert(expected.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)});
    }
    const ConvertedTexture t = convert_texture(c.format, c.width, c.height, c.levels,
                                               zarn::texenc::encode(c.format, c.width, c.height, c.levels, pixels));
    EXPECT_EQ(t.format, kR16Sint);
    EXPECT_EQ(t.data, expected);
    EXPECT_FALSE(t.custom_mips);
  }
}

// The four colours of a block, per the CMPR rule, with BC1's transparent black when asked.
std::array<std::array<uint8_t, 4>, 4> block_colors(uint16_t c0, uint16_t c1, bool bc1) {
  const int a[3] = {w5(c0 >> 11), w6((c0 >> 5) & 0x3F), w5(c0 & 0x1F)};
  const int b[3] = {w5(c1 >> 11), w6((c1 >> 5) & 0x3F), w5(c1 & 0x1F)};
  std::array<std::array<uint8_t, 4>, 4> p{};
  for (int c = 0; c < 3; ++c) {
    p[0][c] = static_cast<uint8_t>(a[c]);
    p[1][c] = static_cast<uint8_t>(b[c]);
    p[2][c] = static_cast<uint8_t>(c0 > c1 ? (5 * a[c] + 3 * b[c]) >> 3 : (a[c] + b[c]) >> 1);
    p[3][c] = static_cast<uint8_t>(c0 > c1 ? (3 * a[c] + 5 * b[c]) >> 3 : bc1 ? 0 : (a[c] + b[c]) >> 1);
  }
  p[0][3] = p[1][3] = p[2][3] = 255;
  p[3][3] = c0 > c1 ? 255 : 0;
  return p;
}

// A w x h image of 4x4 blocks, each drawn from one palette: opaque blocks use all four colours,
// every third block is a three-colour block with transparent texels.
Pixels block_image(uint32_t w, uint32_t h, bool bc1, uint32_t seed) {
  std::mt19937 rng(seed);
  Pixels p(size_t{w} * h * 4);
  for (uint32_t by = 0; by < h; by += 4)
    for (uint32_t bx = 0; bx < w; bx += 4) {
      // Endpoints far apart, so no interpolated colour is nearer another palette entry.
      uint16_t hi = static_cast<uint16_t>(0x8000 | (rng() & 0x7FFF)), lo = static_cast<uint16_t>(rng() & 0x3FFF);
      const bool three = (bx / 4 + by / 4) % 3 == 2;
      const auto pal = block_colors(three ? lo : hi, three ? hi : lo, bc1);
      for (uint32_t y = by; y < std::min(h, by + 4); ++y)
        for (uint32_t x = bx; x < std::min(w, bx + 4); ++x) {
          // Both endpoints appear in every block so they are the farthest pair, and a
          // three-colour block has a transparent texel so the mode is needed.
          uint32_t k = rng() % 4;
          if (y == by && x < bx + 3) k = x - bx == 2 ? (three ? 3 : k) : x - bx;
          std::copy(pal[k].begin(), pal[k].end(), p.begin() + (size_t{y} * w + x) * 4);
        }
    }
  return p;
}

TEST(DecodeTable, CmprAndBc1BlocksGiveTheirPaletteColours) {
  Features none(false, false);
  for (uint32_t f : {uint32_t{gx::GX_TF_CMPR}, uint32_t{gx::GX_TF_BC1_PC}}) {
    SCOPED_TRACE(GXTexFmt(f));
    const bool bc1 = f == gx::GX_TF_BC1_PC;
    // 16x8 with two levels; the 8x4 level is half a CMPR tile, the rest of the tile is padding.
    Pixels pixels = block_image(16, 8, bc1, f);
    const Pixels level1 = block_image(8, 4, bc1, f + 1);
    pixels.insert(pixels.end(), level1.begin(), level1.end());
    const Pixels bytes = zarn::texenc::encode(f, 16, 8, 2, pixels);
    ASSERT_EQ(bytes.size(), gx::texture_byte_size(f, 16, 8, 2));
    const ConvertedTexture t = convert_texture(f, 16, 8, 2, bytes);
    EXPECT_EQ(t.format, kRGBA8Unorm);
    ASSERT_EQ(t.data.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); i += 4)
      ASSERT_EQ(std::memcmp(&t.data[i], &pixels[i], 4), 0) << "texel " << i / 4;
  }
}

TEST(DecodeTable, LinearFormatsFollowTheDeviceFeatures) {
  const Case cases[] = {{gx::GX_TF_R8_PC, 5, 3, 2}, {gx::GX_TF_RG8_PC, 5, 3, 2}, {gx::GX_TF_RGBA8_PC, 5, 3, 2},
                        {gx::GX_TF_BC1_PC, 8, 8, 4}};
  for (bool features : {false, true}) {
    Features set(features, features);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} features {}", GXTexFmt(c.format), features));
      const Pixels pixels = c.format == gx::GX_TF_BC1_PC ? Pixels(chain_texels(8, 8, 4) * 4, 0)
                                                          : chain_pixels(c.format, c.width, c.height, c.levels, 7);
      const Pixels bytes = zarn::texenc::encode(c.format, c.width, c.height, c.levels, pixels);
      const ConvertedTexture t = convert_texture(c.format, c.width, c.height, c.levels, bytes);
      const uint32_t native = c.format == gx::GX_TF_R8_PC    ? kR8Unorm
                              : c.format == gx::GX_TF_RG8_PC ? kRG8Unorm
                              : c.format == gx::GX_TF_BC1_PC ? kBC1RGBAUnorm
                                                             : kRGBA8Unorm;
      if (features || c.format == gx::GX_TF_RGBA8_PC) {
        EXPECT_EQ(t.format, native);
        EXPECT_TRUE(t.data.empty()) << "uploaded as it is";
      } else {
        EXPECT_EQ(t.format, kRGBA8Unorm);
        EXPECT_EQ(t.data, pixels);
      }
    }
  }
}

TEST(Decode, EdgeTexelsOfTheFormatRules) {
  auto one = [](uint32_t f, std::vector<uint8_t> tile) {
    tile.resize(gx::texture_byte_size(f, 1, 1, 1));
    const ConvertedTexture t = convert_texture(f, 1, 1, 1, tile);
    return std::array<int, 4>{t.data[0], t.data[1], t.data[2], t.data[3]};
  };
  using A = std::array<int, 4>;
  EXPECT_EQ(one(gx::GX_TF_RGB5A3, {0x7F, 0xFF}), (A{255, 255, 255, 255}));
  EXPECT_EQ(one(gx::GX_TF_RGB5A3, {0x0F, 0xFF}), (A{255, 255, 255, 0}));
  EXPECT_EQ(one(gx::GX_TF_RGB5A3, {0x80, 0x00}), (A{0, 0, 0, 255}));
  EXPECT_EQ(one(gx::GX_TF_IA8, {0x40, 0xC0}), (A{0xC0, 0xC0, 0xC0, 0x40}));  // alpha first
  EXPECT_EQ(one(gx::GX_TF_IA4, {0x3C}), (A{0xCC, 0xCC, 0xCC, 0x33}));       // alpha in the high nibble
  // CMPR with c0 == c1: index 3 is the average colour with alpha 0; BC1 makes it transparent black.
  EXPECT_EQ(one(gx::GX_TF_CMPR, {0xF8, 0x00, 0xF8, 0x00, 0xC0, 0, 0, 0}), (A{255, 0, 0, 0}));
  EXPECT_EQ(one(gx::GX_TF_BC1_PC, {0x00, 0xF8, 0x00, 0xF8, 0x03, 0, 0, 0}), (A{0, 0, 0, 0}));
  // c0 > c1: colour 2 is 5/8 of c0 and 3/8 of c1.
  EXPECT_EQ(one(gx::GX_TF_CMPR, {0xF8, 0x00, 0x00, 0x1F, 0x80, 0, 0, 0}), (A{159, 0, 95, 255}));
}

TEST(Decode, LevelsAndSourcesTheGameGets) {
  // Levels beyond the chain are clamped: an 8x8 texture has 4.
  ConvertedTexture t = convert_texture(gx::GX_TF_I8, 8, 8, 11, Pixels(4096, 0x10));
  EXPECT_EQ(t.mip_count, 4u);
  EXPECT_EQ(t.data.size(), (64 + 16 + 4 + 1) * 4u);
  // A 16x8 chain of 5 levels is 16x8, 8x4, 4x2, 2x1, 1x1.
  EXPECT_EQ(chain_texels(16, 8, 5), 128u + 32 + 8 + 2 + 1);
  // A source that ends early decodes what it holds; the rest stays zero.
  Pixels half(16, 0xFF);  // half of one RGBA8 tile
  t = convert_texture(gx::GX_TF_RGBA8, 4, 4, 1, half);
  EXPECT_EQ(t.data, Pixels(64, 0));
  t = convert_texture(gx::GX_TF_I8, 16, 4, 1, Pixels(32, 0xFF));  // one of two tiles
  EXPECT_EQ(t.data[7 * 4], 0xFF);
  EXPECT_EQ(t.data[8 * 4], 0);
}

TEST(Decode, FormatsTheDecoderLacksGiveNoTexture) {
  for (uint32_t f : {7u, 11u, 12u, 13u, 15u, 0x40u}) {
    const ConvertedTexture t = convert_texture(f, 4, 4, 1, Pixels(64, 1));
    EXPECT_EQ(t.format, 0u) << f;
    EXPECT_TRUE(t.data.empty());
  }
  EXPECT_EQ(convert_texture(gx::GX_TF_I8, 9000, 4, 1, Pixels(64)).format, 0u);
  EXPECT_EQ(convert_tlut(6, 4, Pixels(8)).format, 0u);
  EXPECT_EQ(gx::tlut_texture_format(3), gx::kNoTexFormat);
  EXPECT_TRUE(make_tlut_texture(gx::GX_TF_CI8, 8, 4, 1, Pixels(32), 3, 16, Pixels(32)).data.empty());
}

TEST(Palette, EntriesAndApplication) {
  // IA8, RGB565 and RGB5A3 entries.
  ConvertedTexture p = convert_tlut(gx::GX_TF_IA8, 1, Pixels{0x80, 0x40});
  EXPECT_EQ(p.data, (Pixels{0x40, 0x40, 0x40, 0x80}));
  p = convert_tlut(gx::GX_TF_RGB565, 1, Pixels{0x07, 0xE0});
  EXPECT_EQ(p.data, (Pixels{0, 255, 0, 255}));
  p = convert_tlut(gx::GX_TF_RGB5A3, 16, Pixels(32, 0xFF));
  EXPECT_EQ(p.width, 16u);
  EXPECT_EQ(p.data.size(), 64u);

  // CI8 texels 0, 1, 2 (the entry count) and 255 over a two-entry RGB565 palette.
  Pixels indices(8 * 4 * 4, 0);
  for (int i = 0; i < 4; ++i) indices[i * 4] = static_cast<uint8_t>(i == 3 ? 255 : i);
  const Pixels texels = zarn::texenc::encode(gx::GX_TF_CI8, 8, 4, 1, indices);
  const Pixels tlut = {0xF8, 0x00, 0x00, 0x1F};  // red, blue
  const ConvertedTexture t = make_tlut_texture(gx::GX_TF_CI8, 8, 4, 1, texels, gx::GX_TL_RGB565, 2, tlut);
  ASSERT_EQ(t.format, kRGBA8Unorm);
  EXPECT_EQ(Pixels(t.data.begin(), t.data.begin() + 16),
            (Pixels{255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CustomMips, HandDrawnLevelsAreRecognised) {
  // Red level 0, green levels 1 and 2: each differs from the red reference by 70.4 %.
  Pixels p;
  for (int i = 0; i < 16; ++i) p.insert(p.end(), {255, 0, 0, 255});
  for (int i = 0; i < 5; ++i) p.insert(p.end(), {0, 255, 0, 255});
  EXPECT_TRUE(detect_custom_mips(4, 4, 3, p));
  // The box-filtered chain of a level 0 is not custom.
  Pixels q = chain_pixels(gx::GX_TF_RGBA8, 4, 4, 1, 3);
  Pixels l1(16), l2(4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int xx, int yy) { return q[(yy * 4 + xx) * 4 + c]; };
        l1[(y * 2 + x) * 4 + c] = static_cast<uint8_t>(
            (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2);
      }
  for (int c = 0; c < 4; ++c) l2[c] = static_cast<uint8_t>((l1[c] + l1[4 + c] + l1[8 + c] + l1[12 + c] + 2) >> 2);
  q.insert(q.end(), l1.begin(), l1.end());
  q.insert(q.end(), l2.begin(), l2.end());
  EXPECT_FALSE(detect_custom_mips(4, 4, 3, q));
  // A 1024x1024 texture with all 11 levels fits the level table.
  EXPECT_FALSE(detect_custom_mips(1024, 1024, 11, Pixels(chain_texels(1024, 1024, 11) * 4, 9)));
}

TEST(Sizes, ByteSizesBlocksAndChains) {
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_I4, 4, 4, 1), 32u);
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_RGBA8, 1, 1, 1), 64u);
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_CMPR, 16, 16, 3), 128u + 32 + 32);
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_BC1_PC, 8, 8, 9), 32u + 8 + 8 + 8);  // clamped to 4 levels
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_RGBA8_PC, 3, 2, 1), 24u);
  EXPECT_EQ(gx::texture_byte_size(7, 4, 4, 1), 0u);
  EXPECT_EQ(gx::texture_byte_size(gx::GX_TF_I8, 0xFFFFFFFF, 0xFFFFFFFF, 1), 0u);  // refused, no overflow
  EXPECT_EQ(gx::max_mip_levels(1024, 1024), 11u);
  EXPECT_EQ(gx::max_mip_levels(16, 8), 5u);
  EXPECT_EQ(gx::clamp_mip_levels(16, 1, 1), 1u);
  EXPECT_EQ(mip_chain_size(kBC1RGBAUnorm, 8, 2, 3), 16u + 8 + 8);
  EXPECT_FALSE(is_block_aligned(kBC1RGBAUnorm, 6, 8));
  EXPECT_TRUE(is_block_aligned(kRGBA8Unorm, 6, 8));
  EXPECT_FALSE(is_block_aligned(kRGBA8Unorm, 0, 8));
  EXPECT_EQ(format_block_info(kASTC4x4Unorm + 2 * 13).width, 12u);  // ASTC 12x12
  EXPECT_EQ(format_block_info(34).bytes, 0u);                          // RGBA16Float: not uploaded
  EXPECT_EQ(fmt::format("{}", GXTexFmt(gx::GX_TF_CMPR)), "GX_TF_CMPR");
  EXPECT_EQ(fmt::format("{:>12}", GXTexFmt(9)), " GXTexFmt(9)");
  EXPECT_EQ(fmt::format("{}", gx::GXTlutFmt(3)), "GXTlutFmt(3)");
}

}  // namespace
}  // namespace corvane::gfx
