// Conversion of GX texel data and palettes into bytes a WebGPU texture accepts: the tiled GX
// formats become RGBA8 (or R16Sint palette indices), palettes become one RGBA8 texel per entry,
// palettes are applied to colour-indexed texels, and hand-drawn mip chains are recognised.
// Pure functions of their arguments and of the device's feature flags (formats.h). Any thread.
//
// Game data never ends the process here: an unknown texture or palette format, or a size above
// kMaxTextureSide, gives a result with `format` 0 (logged the first few times). A source shorter
// than the chain needs is decoded as far as it goes; the rest of the result stays zero.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/texture/formats.h"

namespace corvane::gfx {

struct ConvertedTexture {
  uint32_t format = 0;  // WebGPU format of `data`; 0: the conversion failed
  uint32_t width = 0, height = 0, mip_count = 0;
  // Empty with a non-zero format: upload the source bytes unchanged.
  std::vector<uint8_t> data;
  bool custom_mips = false;
};

ConvertedTexture convert_texture(uint32_t gx_format, uint32_t width, uint32_t height, uint32_t mip_count,
                                 std::span<const uint8_t> source);
// `texture_format` is the layout of the entries: 3 (IA8), 4 (RGB565) or 5 (RGB5A3).
ConvertedTexture convert_tlut(uint32_t texture_format, uint32_t entry_count, std::span<const uint8_t> source);
// A colour-indexed texture with its palette applied, all levels, in RGBA8. Indices at or beyond
// `entry_count` give transparent black.
ConvertedTexture make_tlut_texture(uint32_t texture_format, uint32_t width, uint32_t height, uint32_t mip_count,
                                   std::span<const uint8_t> texels, uint32_t tlut_format, uint16_t entry_count,
                                   std::span<const uint8_t> tlut);
// True when levels 1.. of an RGBA8 chain differ from a box-filtered chain of level 0 by more
// than 15 % RMS on average.
bool detect_custom_mips(uint32_t width, uint32_t height, uint32_t mip_count, std::span<const uint8_t> rgba8);

// Texel count of all levels of a chain (levels beyond the full chain are not counted).
uint64_t chain_texels(uint32_t width, uint32_t height, uint32_t mip_count);

}  // namespace corvane::gfx
