// GX texture and palette (TLUT) formats, their names, the WebGPU format each is uploaded as,
// texel block sizes of the WebGPU formats the platform uploads, and the byte sizes of GX texel
// data and mip chains. Pure functions; the WebGPU format choice reads two device feature flags
// that are fixed once the device exists. Any thread.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace corvane::gx {

enum GXTexFmt : uint32_t {
  GX_TF_I4 = 0,
  GX_TF_I8 = 1,
  GX_TF_IA4 = 2,
  GX_TF_IA8 = 3,
  GX_TF_RGB565 = 4,
  GX_TF_RGB5A3 = 5,
  GX_TF_RGBA8 = 6,
  GX_TF_CI4 = 8,
  GX_TF_CI8 = 9,
  GX_TF_CI14X2 = 10,
  GX_TF_CMPR = 14,
  GX_TF_Z8 = 17,
  GX_TF_Z16 = 19,
  GX_TF_Z24X8 = 22,
  GX_CTF_R4 = 32,
  GX_CTF_RA4 = 34,
  GX_CTF_RA8 = 35,
  GX_CTF_YUVA8 = 38,
  GX_CTF_A8 = 39,
  GX_CTF_R8 = 40,
  GX_CTF_G8 = 41,
  GX_CTF_B8 = 42,
  GX_CTF_RG8 = 43,
  GX_CTF_GB8 = 44,
  GX_CTF_Z4 = 48,
  GX_CTF_Z8M = 57,
  GX_CTF_Z8L = 58,
  GX_CTF_Z16L = 60,
  // Linear host-order formats of the platform layer (palette-applied pixels, replacements).
  GX_TF_R8_PC = 0x41,
  GX_TF_RG8_PC = 0x43,
  GX_TF_RGBA8_PC = 0x46,
  GX_TF_BC1_PC = 0x4E,
};

enum GXTlutFmt : uint32_t { GX_TL_IA8 = 0, GX_TL_RGB565 = 1, GX_TL_RGB5A3 = 2 };

inline constexpr uint32_t kNoTexFormat = 0xFFFFFFFFu;
// The largest texture side accepted from game data (WebGPU's default 2D limit); larger sizes
// are refused before anything is allocated.
inline constexpr uint32_t kMaxTextureSide = 8192;

// Name printed by the formatter, empty for values without one.
std::string_view tex_format_name(uint32_t format);
std::string_view tlut_format_name(uint32_t format);

// Formats `convert_texture` decodes: the tiled GX formats 0-6, 8-10, 14 and the four linear ones.
bool is_texture_format(uint32_t format);
bool is_color_indexed(uint32_t format);
bool is_tlut_format(uint32_t tlut_format);
// The GX texture format a palette's entries are laid out as (IA8 3, RGB565 4, RGB5A3 5), or
// kNoTexFormat for an unknown TLUT format.
uint32_t tlut_texture_format(uint32_t tlut_format);

// Levels in a full chain of a w x h texture: floor(log2(max(w, h))) + 1 (0 for an empty size).
uint32_t max_mip_levels(uint32_t width, uint32_t height);
// `levels` limited to 1 .. max_mip_levels.
uint32_t clamp_mip_levels(uint32_t levels, uint32_t width, uint32_t height);

// Bytes of GX texel data of that many levels; 0 for an unknown format, a zero argument or a
// side above kMaxTextureSide. Levels beyond the full chain are not counted.
uint64_t texture_byte_size(uint32_t format, uint32_t width, uint32_t height, uint32_t levels);

}  // namespace corvane::gx

namespace corvane::gfx {

// The WebGPU format a texture of this GX format is created in.
uint32_t webgpu_format_for(uint32_t gx_format);

struct BlockInfo {
  uint32_t width = 1, height = 1, bytes = 0;
  bool compressed = false;
};
// bytes == 0 for a format outside the table (the caller treats the format as unsupported).
BlockInfo format_block_info(uint32_t webgpu_format);
std::string_view webgpu_format_name(uint32_t webgpu_format);
// 0 for a format outside the block table; levels beyond the chain count as 1x1 blocks.
uint64_t mip_chain_size(uint32_t webgpu_format, uint32_t width, uint32_t height, uint32_t mip_count);
bool is_block_aligned(uint32_t webgpu_format, uint32_t width, uint32_t height);

// WebGPU texture formats used by the texture subsystem (the standard enumeration).
enum : uint32_t {
  kR8Unorm = 1,
  kR16Sint = 6,
  kRG8Unorm = 8,
  kR32Float = 12,
  kRGBA8Unorm = 18,
  kBGRA8Unorm = 23,
  kBC1RGBAUnorm = 44,
  kBC3RGBAUnorm = 48,
  kBC5RGUnorm = 52,
  kBC7RGBAUnorm = 56,
  kASTC4x4Unorm = 68,
  kASTC12x12UnormSrgb = 95,
};

}  // namespace corvane::gfx

template <>
struct fmt::formatter<corvane::gx::GXTexFmt> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(corvane::gx::GXTexFmt f, Context& ctx) const {
    std::string_view name = corvane::gx::tex_format_name(f);
    if (!name.empty()) return fmt::formatter<std::string_view>::format(name, ctx);
    return fmt::formatter<std::string_view>::format(fmt::format("GXTexFmt({})", static_cast<uint32_t>(f)), ctx);
  }
};
template <>
struct fmt::formatter<corvane::gx::GXTlutFmt> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(corvane::gx::GXTlutFmt f, Context& ctx) const {
    std::string_view name = corvane::gx::tlut_format_name(f);
    if (!name.empty()) return fmt::formatter<std::string_view>::format(name, ctx);
    return fmt::formatter<std::string_view>::format(fmt::format("GXTlutFmt({})", static_cast<uint32_t>(f)), ctx);
  }
};
