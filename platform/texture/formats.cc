/*
 * Answers questions about texture formats in two groups: the first works on GX formats and their
 * tiled layout, the second on WebGPU formats and their blocks, with webgpu_format_for leading from
 * one to the other. Nothing here keeps state; only webgpu_format_for depends on anything beyond
 * its arguments, namely the features of the GPU context. Unknown formats are reported through
 * empty names, false or zero sizes, except that webgpu_format_for falls back to RGBA8.
 */
#include "platform/texture/formats.h"

#include <algorithm>
#include <bit>

#include "platform/gpu/context.h"

namespace corvane::gx {

// The views point at string literals and stay valid for the whole run. A value without a case
// gives an empty view, which callers can test for.
std::string_view tex_format_name(uint32_t f) {
  switch (f) {
    case GX_TF_I4: return "GX_TF_I4";
    case GX_TF_I8: return "GX_TF_I8";
    case GX_TF_IA4: return "GX_TF_IA4";
    case GX_TF_IA8: return "GX_TF_IA8";
    case GX_TF_RGB565: return "GX_TF_RGB565";
    case GX_TF_RGB5A3: return "GX_TF_RGB5A3";
    case GX_TF_RGBA8: return "GX_TF_RGBA8";
    case GX_TF_CMPR: return "GX_TF_CMPR";
    case GX_TF_Z8: return "GX_TF_Z8";
    case GX_TF_Z16: return "GX_TF_Z16";
    case GX_TF_Z24X8: return "GX_TF_Z24X8";
    case GX_CTF_R4: return "GX_CTF_R4";
    case GX_CTF_RA4: return "GX_CTF_RA4";
    case GX_CTF_RA8: return "GX_CTF_RA8";
    case GX_CTF_YUVA8: return "GX_CTF_YUVA8";
    case GX_CTF_A8: return "GX_CTF_A8";
    case GX_CTF_R8: return "GX_CTF_R8";
    case GX_CTF_G8: return "GX_CTF_G8";
    case GX_CTF_B8: return "GX_CTF_B8";
    case GX_CTF_RG8: return "GX_CTF_RG8";
    case GX_CTF_GB8: return "GX_CTF_GB8";
    case GX_CTF_Z4: return "GX_CTF_Z4";
    case GX_CTF_Z8M: return "GX_CTF_Z8M";
    case GX_CTF_Z8L: return "GX_CTF_Z8L";
    case GX_CTF_Z16L: return "GX_CTF_Z16L";
    case GX_TF_R8_PC: return "GX_TF_R8_PC";
    case GX_TF_RG8_PC: return "GX_TF_RG8_PC";
    case GX_TF_RGBA8_PC: return "GX_TF_RGBA8_PC";
    case GX_TF_BC1_PC: return "GX_TF_BC1_PC";
    default: return {};
  }
}

std::string_view tlut_format_name(uint32_t f) {
  switch (f) {
    case GX_TL_IA8: return "GX_TL_IA8";
    case GX_TL_RGB565: return "GX_TL_RGB565";
    case GX_TL_RGB5A3: return "GX_TL_RGB5A3";
    default: return {};
  }
}

// The range tests rely on the base formats and the colour-indexed formats each having consecutive
// values.
bool is_texture_format(uint32_t f) {
  return f <= GX_TF_RGBA8 || (f >= GX_TF_CI4 && f <= GX_TF_CI14X2) || f == GX_TF_CMPR || f == GX_TF_R8_PC ||
         f == GX_TF_RG8_PC || f == GX_TF_RGBA8_PC || f == GX_TF_BC1_PC;
}
bool is_color_indexed(uint32_t f) { return f == GX_TF_CI4 || f == GX_TF_CI8 || f == GX_TF_CI14X2; }
bool is_tlut_format(uint32_t f) { return f <= GX_TL_RGB5A3; }
// Works because the palette formats and the texture formats from IA8 on share the order IA8,
// RGB565, RGB5A3, so adding the offset lands on the matching format.
uint32_t tlut_texture_format(uint32_t f) { return is_tlut_format(f) ? f + GX_TF_IA8 : kNoTexFormat; }

uint32_t max_mip_levels(uint32_t width, uint32_t height) {
  const uint32_t side = std::max(width, height);
  // The bit width of the longer side counts the halvings down to 1: 640 needs 10 bits, and its
  // chain 640, 320 and so on to 1 has 10 levels.
  return side == 0 ? 0 : static_cast<uint32_t>(std::bit_width(side));
}

uint32_t clamp_mip_levels(uint32_t levels, uint32_t width, uint32_t height) {
  // The inner maximum keeps the upper bound at 1 or more for an empty texture, since std::clamp is
  // undefined when the upper bound is below the lower.
  return std::clamp<uint32_t>(levels, 1, std::max<uint32_t>(1, max_mip_levels(width, height)));
}

namespace {

struct Tile {
  uint32_t width, height, bytes;  // bytes per tile; width 1: linear, `bytes` per texel
};
// Leaves the output untouched when it returns false, so the caller must check the result before
// reading the tile.
bool tile_of(uint32_t format, Tile* t) {
  switch (format) {
    case GX_TF_I4: case GX_TF_CI4: case GX_TF_CMPR: *t = {8, 8, 32}; return true;
    case GX_TF_I8: case GX_TF_IA4: case GX_TF_CI8: *t = {8, 4, 32}; return true;
    case GX_TF_IA8: case GX_TF_RGB565: case GX_TF_RGB5A3: case GX_TF_CI14X2: *t = {4, 4, 32}; return true;
    case GX_TF_RGBA8: *t = {4, 4, 64}; return true;
    case GX_TF_R8_PC: *t = {1, 1, 1}; return true;
    case GX_TF_RG8_PC: *t = {1, 1, 2}; return true;
    case GX_TF_RGBA8_PC: *t = {1, 1, 4}; return true;
    case GX_TF_BC1_PC: *t = {4, 4, 8}; return true;
    default: return false;
  }
}

}  // namespace

// Adds up the tiles of each level, rounding partial tiles up. An RGB565 texture of 10x6 with two
// levels takes 3 x 2 tiles, then 2 x 1 for 5x3, so 8 tiles of 32 bytes or 256 bytes. Zero means
// the arguments were rejected.
uint64_t texture_byte_size(uint32_t format, uint32_t width, uint32_t height, uint32_t levels) {
  Tile t;
  if (levels == 0 || width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide ||
      !tile_of(format, &t))
    return 0;
  // Levels past 1x1 would each add another tile, and a very large count would shift by more than
  // the width of the type.
  levels = std::min(levels, max_mip_levels(width, height));
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    const uint64_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    total += (w + t.width - 1) / t.width * ((h + t.height - 1) / t.height) * t.bytes;
  }
  return total;
}

}  // namespace corvane::gx

namespace corvane::gfx {

// The choice depends on the device, so texel data has to be prepared for the format returned here
// and not for the GX format alone. The one- and two-channel formats need component swizzling and
// BC1 needs block compression; without the feature the answer is RGBA8.
uint32_t webgpu_format_for(uint32_t gx_format) {
  const gpu::Context& c = gpu::context();
  switch (gx_format) {
    case gx::GX_TF_CI4: case gx::GX_TF_CI8: case gx::GX_TF_CI14X2: return kR16Sint;
    case gx::GX_TF_R8_PC: return c.component_swizzle ? kR8Unorm : kRGBA8Unorm;
    case gx::GX_TF_RG8_PC: return c.component_swizzle ? kRG8Unorm : kRGBA8Unorm;
    case gx::GX_TF_BC1_PC: return c.bc_compression ? kBC1RGBAUnorm : kRGBA8Unorm;
    default: return kRGBA8Unorm;
  }
}

// Gives block width, block height, bytes per block and whether the format is compressed.
// Uncompressed formats count as 1x1 blocks, so size calculations need no separate path.
BlockInfo format_block_info(uint32_t f) {
  switch (f) {
    case kR8Unorm: return {1, 1, 1, false};
    case kR16Sint: case kRG8Unorm: return {1, 1, 2, false};
    case kR32Float: case kRGBA8Unorm: case kBGRA8Unorm: return {1, 1, 4, false};
    case kBC1RGBAUnorm: return {4, 4, 8, true};
    case kBC3RGBAUnorm: case kBC5RGUnorm: case kBC7RGBAUnorm: return {4, 4, 16, true};
    default: break;
  }
  if (f >= kASTC4x4Unorm && f <= kASTC12x12UnormSrgb) {
    // Unorm and UnormSrgb pairs in the order 4x4, 5x4, 5x5, 6x5, 6x6, 8x5, 8x6, 8x8, 10x5, 10x6,
    // 10x8, 10x10, 12x10, 12x12.
    static constexpr uint8_t kSides[14][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                              {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    // Halving the distance from the first ASTC format maps both members of a pair to one entry:
    // distances 6 and 7 both give index 3, the 6x5 block. Each ASTC block takes 16 bytes whatever
    // its sides.
    const uint32_t i = (f - kASTC4x4Unorm) / 2;
    return {kSides[i][0], kSides[i][1], 16, true};
  }
  return {};
}

std::string_view webgpu_format_name(uint32_t f) {
  // Indexed directly by the format's number, so the order of the names is the lookup itself.
  // Values past the end give an empty view.
  static constexpr std::string_view kNames[] = {
      "Undefined",      "R8Unorm",        "R8Snorm",         "R8Uint",         "R8Sint",          "R16Uint",
      "R16Sint",        "R16Float",       "RG8Unorm",        "RG8Snorm",       "RG8Uint",         "RG8Sint",
      "R32Float",       "R32Uint",        "R32Sint",         "RG16Uint",       "RG16Sint",        "RG16Float",
      "RGBA8Unorm",     "RGBA8UnormSrgb", "RGBA8Snorm",      "RGBA8Uint",      "RGBA8Sint",       "BGRA8Unorm",
      "BGRA8UnormSrgb", "RGB10A2Uint",    "RGB10A2Unorm",    "RG11B10Ufloat",  "RGB9E5Ufloat",    "RG32Float",
      "RG32Uint",       "RG32Sint",       "RGBA16Uint",      "RGBA16Sint",     "RGBA16Float",     "RGBA32Float",
      "RGBA32Uint",     "RGBA32Sint",     "Stencil8",        "Depth16Unorm",   "Depth24Plus",     "Depth24PlusStencil8",
      "Depth32Float",   "Depth32FloatStencil8"};
  if (f < std::size(kNames)) return kNames[f];
  return {};
}

// Sums the blocks of exactly mip_count levels, without trimming the count as texture_byte_size
// does. BC1 at 8x8 with four levels takes 4 + 1 + 1 + 1 blocks of 8 bytes, 56 in all.
uint64_t mip_chain_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mip_count) {
  const BlockInfo b = format_block_info(format);
  if (b.bytes == 0) return 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < mip_count; ++i) {
    // Shifting a 32-bit value by 32 or more is undefined, so such levels are set to zero, which
    // the next lines count as one block per side.
    const uint64_t w = i < 32 ? width >> i : 0, h = i < 32 ? height >> i : 0;
    const uint64_t across = w == 0 ? 1 : (w + b.width - 1) / b.width;
    const uint64_t down = h == 0 ? 1 : (h + b.height - 1) / b.height;
    total += across * down * b.bytes;
  }
  return total;
}

// Tells whether both sides are whole multiples of the block: 10x8 fails for BC1 because 10 % 4 is
// 2. An empty size fails for every format, while a non-empty one passes for any uncompressed
// format.
bool is_block_aligned(uint32_t format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  const BlockInfo b = format_block_info(format);
  if (!b.compressed) return true;
  return width % b.width == 0 && height % b.height == 0;
}

}  // namespace corvane::gfx
