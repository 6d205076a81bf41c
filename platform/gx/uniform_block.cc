/*
 * Turns GX state into the bytes of a shader's uniform block. UniformBuilder::write visits the
 * members that for_each_uniform_member yields for a ShaderInfo and appends each one's bytes to a
 * reused buffer, which build_uniform then pushes. Offsets come from the visiting order alone, so a
 * member appended with a size other than its declared one shifts everything behind it.
 */
#include "platform/gx/uniform_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::gx {
namespace {

constexpr uint32_t kNonTriangleWidthDivisor = 6;  // line width and point size are in 1/6 pixels

struct ViewportSizes {
  float render_width, render_height, logical_width, logical_height;
};
constexpr uint32_t kLodBiasShift = 9;
constexpr float kLodBiasUnit = 32.0f;  // the bias field counts 1/32 levels

// (width, height, LOD bias, 0) of a bound map: its size in its own texels (0 x 0 without an
// image), the bias in levels.
void texture_size_bias(const BoundTexture& bound, const ViewportSizes& sizes, float out[4]) {
  const auto [width, height] = map_size(bound.width, bound.height, bound.image0);
  // The field is a signed byte: 0xF0 is -16, which gives -0.5 levels.
  float bias = static_cast<float>(static_cast<int8_t>((bound.mode0 >> kLodBiasShift) & 0xFF)) / kLodBiasUnit;
  if (bound.texture && bound.texture->custom_mips) {
    // Hand-made levels: pick the level the game would pick at its own resolution, whatever the
    // render scale and the texture's real size.
    const float scale = std::min(sizes.render_width / std::max(1.0f, sizes.logical_width),
                                 sizes.render_height / std::max(1.0f, sizes.logical_height));
    // How many real texels stand for one of the game's; the lower bounds keep a zero size out of
    // the division and the logarithm.
    const float texel_ratio =
        std::max(0.001f, static_cast<float>(bound.texture->width) / std::max(1.0f, static_cast<float>(width)));
    // Rendering at twice the logical size with a 256-texel image for a 64-texel map gives log2(2 /
    // 4) = -1, one level sharper.
    bias += std::log2(scale / texel_ratio);
  }
  out[0] = static_cast<float>(width);
  out[1] = static_cast<float>(height);
  out[2] = bias;
  out[3] = 0;
}

// Codes 1 to 5 give 1/16, 1/8, 1/4, 1/2 and 1; 0 and anything above 5 give no offset.
float line_tex_offset(uint32_t code) { return code >= 1 && code <= 5 ? std::ldexp(1.0f, static_cast<int>(code) - 5) : 0.0f; }

}  // namespace

// Adds no alignment, so callers supply any padding themselves. Growth at least doubles the
// capacity; `data` must not point into bytes_, which may move.
void UniformBuilder::append(const void* data, size_t size) {
  const size_t at = bytes_.size();
  if (at + size > bytes_.capacity()) bytes_.reserve(std::max(at + size, 2 * bytes_.capacity()));
  bytes_.resize(at + size);
  std::memcpy(bytes_.data() + at, data, size);
}

const std::vector<uint8_t>& UniformBuilder::write(const ShaderInfo& info, const GxState& s, BoundTextures bound) {
  if (bytes_.capacity() < info.uniform_size) bytes_.reserve(info.uniform_size);
  // Keeps the capacity, so a block no larger than earlier ones needs no allocation.
  bytes_.clear();
  const ViewportSizes sizes{s.target_viewport.width, s.target_viewport.height, s.efb_viewport.width,
                            s.efb_viewport.height};
  for_each_uniform_member(info, [&](UniformMember member, uint32_t index) {
    switch (member) {
      case UniformMember::kViewports: {
        const float v[4] = {sizes.render_width, sizes.render_height, sizes.logical_width, sizes.logical_height};
        append(v, sizeof v);
        break;
      }
      case UniformMember::kLineParams: {
        const bool points = info.primitive() == kPoints;
        // Three floats and a mask, 16 bytes without padding, appended as a whole.
        struct {
          float width, aspect_y, tex_offset;
          uint32_t mask;
        } line{};
        // The low byte is the line width, the bits above it the point size: 0x0C06 means lines of
        // 1 pixel and points of 2.
        const uint32_t size = points ? s.line_point_size >> 8 : s.line_point_size & 0xFF;
        line.width = static_cast<float>(size) / kNonTriangleWidthDivisor;
        // Only lines can have the halved aspect; points keep 1.
        line.aspect_y = !points && s.line_half_aspect ? 0.5f : 1.0f;
        line.tex_offset = line_tex_offset(points ? s.point_tex_offset : s.line_tex_offset);
        for (uint32_t k = 0; k < kTexGenCount; ++k) {
          const TexCoordScale& scale = s.tex_coord_scales[k];
          // Bit k tells whether texture coordinate k gets the offset, with separate switches for
          // points and lines.
          if (points ? scale.point_offset : scale.line_offset) line.mask |= 1u << k;
        }
        append(&line, sizeof line);
        break;
      }
      case UniformMember::kProj: {
        // Rows become columns (v * M in WGSL is M * v of the GX); row 2 negated for reversed depth.
        float m[16];
        // Entries 8 to 11 are the negated row.
        for (uint32_t i = 0; i < 16; ++i) m[i] = i / 4 == 2 ? -s.proj[i] : s.proj[i];
        append(m, sizeof m);
        break;
      }
      case UniformMember::kPostexMtx:
        // All position matrices come first, then the texture matrices; the normal parts go into
        // their own member.
        for (const PosNrmMatrix& m : s.pos_nrm_mtx) append(m.pos, sizeof m.pos);
        append(s.tex_mtx, sizeof s.tex_mtx);
        break;
      case UniformMember::kNrmMtx:
        for (const PosNrmMatrix& m : s.pos_nrm_mtx) append(m.nrm, sizeof m.nrm);
        break;
      case UniformMember::kTevReg: append(s.tev_colors[index], sizeof s.tev_colors[index]); break;
      case UniformMember::kLights: append(s.lights, sizeof s.lights); break;
      case UniformMember::kLightStates:
        for (const ChannelColor& c : s.channel_colors) append(&c.light_mask, sizeof c.light_mask);
        break;
      case UniformMember::kChannelColor: {
        // Bit 0 of the index picks material over ambient, bit 1 adds 2 to the entry, and the
        // higher bits choose the channel: index 7 is the material of entry 1 + 2 = 3.
        const ChannelColor& c = s.channel_colors[index / 4 + ((index & 2) ? 2 : 0)];
        append((index & 1) ? c.material : c.ambient, sizeof c.material);
        break;
      }
      case UniformMember::kKonst: append(s.konst_colors[index], sizeof s.konst_colors[index]); break;
      case UniformMember::kPostMtx: append(s.post_mtx, sizeof s.post_mtx); break;
      case UniformMember::kFog: {
        // The shaders read colour, a, b and c; the range entries only keep their place.
        float fog[20]{};
        std::memcpy(fog, s.fog_color, sizeof s.fog_color);
        fog[4] = s.fog_a, fog[5] = s.fog_b, fog[6] = s.fog_c;
        fog[7] = static_cast<float>(s.fog_range_center);
        // The ten range values fill places 8 to 17; 18 and 19 stay zero.
        for (uint32_t k = 0; k < 10; ++k) fog[8 + k] = static_cast<float>(s.fog_range_k[k]);
        append(fog, sizeof fog);
        break;
      }
      case UniformMember::kTexcoordScale:
        for (const TexCoordScale& c : s.tex_coord_scales) {
          // The fields hold the size minus one, so 255 becomes 256.
          const float v[4] = {static_cast<float>(c.s_size) + 1, static_cast<float>(c.t_size) + 1, 0, 0};
          append(v, sizeof v);
        }
        break;
      case UniformMember::kIndMtx:
        for (const IndMatrix& m : s.ind_matrices) {
          // Six matrix values, then the scale as a power of two: an exponent of -1 is stored as
          // 0.5.
          const float v[8] = {m.values[0], m.values[1], m.values[2], m.values[3],
                              m.values[4], m.values[5], std::ldexp(1.0f, m.scale_exp), 0};
          append(v, sizeof v);
        }
        break;
      case UniformMember::kTexSizeBias: {
        float v[4];
        texture_size_bias(bound[index], sizes, v);
        append(v, sizeof v);
        break;
      }
    }
  });
  // The declared struct is the unpadded sum; the pushed range keeps the aligned size.
  bytes_.resize(info.uniform_size, 0);
  return bytes_;
}

gfx::Range UniformBuilder::build_uniform(const ShaderInfo& info, const GxState& state, BoundTextures bound) {
  const std::vector<uint8_t>& b = write(info, state, bound);
  return gfx::push_uniform(b.data(), b.size());
}

}  // namespace corvane::gx
