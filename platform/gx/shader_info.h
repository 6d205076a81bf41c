// corvane::gx::ShaderInfo: what a ShaderConfig uses (coordinates, maps, konst colours, channels,
// TEV registers, matrices, indirect stages, lights, fog) and the size of its uniform block. The
// shader generator declares the uniform members and the uniform writer fills them from the same
// ShaderInfo, through `for_each_uniform_member`, the one description of the block's order.
//
// Game register values the generator cannot express (see shader_faults.h) are left out here
// exactly as the generator leaves them out, so both sides agree on the block.
// Pure functions; any thread (FIFO processor and pipeline compiler).
#pragma once
#include <cstdint>

#include "platform/gx/pipeline_config.h"

namespace corvane::gx {

struct ShaderInfo {
  uint32_t tex_coords_used = 0;     // texture coordinates 0-7 the shader computes
  uint32_t samplers_used = 0;       // texture maps 0-7 sampled or whose size is needed
  uint32_t konst_colors_used = 0;   // konst colours 0-3
  uint32_t color_channels_used = 0;  // rasterised channels 0-1
  uint32_t tev_regs_loaded = 0;     // bit 0 prev, bits 1-3 registers 0-2: start from the uniform block
  uint32_t tev_regs_written = 0;    // same bits: written by some stage (colour or alpha)
  uint32_t post_matrices_used = 0;  // post-transform matrices 0-19
  uint32_t attribute_flags = 0;     // bit a: attribute a is read per vertex (see build_shader_info)
  uint32_t ind_stages_used = 0;
  uint32_t ind_samplers_used = 0;
  uint32_t ind_matrices_used = 0;   // indirect matrices 0-2
  uint32_t uniform_size = 0;        // bytes, rounded up to the device's uniform offset alignment
  // Channel colour members present in the block: bit 4n + k for channel n and k = 0 "cc{n}_amb",
  // 1 "cc{n}_mat", 2 "cc{n}a_amb", 3 "cc{n}a_mat".
  uint8_t channel_uniforms = 0;
  uint8_t flags = 0;  // kUsesFog, kUsesLights, primitive in bits 2-3

  bool uses_fog() const { return flags & kUsesFog; }
  bool uses_lights() const { return flags & kUsesLights; }
  uint8_t primitive() const { return (flags >> 2) & 3; }

  static constexpr uint8_t kUsesFog = 1, kUsesLights = 2;
};

// Largest uniform block of one draw (the renderer's uniform window).
constexpr uint32_t kMaxUniformSize = 3840;

// Fatal when the block exceeds kMaxUniformSize; the largest configuration fills it exactly.
ShaderInfo build_shader_info(const ShaderConfig& config);

// ---- Helpers shared by ShaderInfo and the generator ------------------------------------------------

// The stages a shader runs: tev_stage_count within 1-16 (a default record's 0 runs one stage).
inline uint32_t tev_stages_run(const ShaderConfig& c) {
  return c.tev_stage_count < 1 ? 1 : c.tev_stage_count > kTevStageCount ? kTevStageCount : c.tev_stage_count;
}

// Index of a post-transform matrix id in `postmtx`, or -1 for the identity (125) and for ids the
// 20-entry array does not hold (124, 126, 127; see post_matrix_fault).
int32_t post_matrix_slot(uint32_t id);
bool post_matrix_fault(uint32_t id);
// An emboss texgen derives from a lower, non-emboss coordinate; anything else gets no bump.
bool is_emboss(const TexGen& gen);
bool emboss_source_valid(const ShaderConfig& config, uint32_t coord);
// A compare operation that names the red, red-green or blue-green-red channels of its inputs.
inline bool is_channel_compare(uint32_t op) { return op >= 8 && op <= 13; }

// ---- The uniform block's members, in order -----------------------------------------------------------
enum class UniformMember : uint8_t {
  kViewports,      // render_viewport_size, logical_viewport_size (16 bytes)
  kLineParams,     // line_width, line_aspect_y, line_tex_offset, line_texcoord_mask (16)
  kProj,           // mat4x4f (64)
  kPostexMtx,      // 20 x mat3x4f (960)
  kNrmMtx,         // 10 x mat3x4f (480)
  kTevReg,         // index 0 tevprev, 1-3 tevreg0-2 (16)
  kLights,         // 8 x Light (640)
  kLightStates,    // four light masks (16)
  kChannelColor,   // index 4n + k as in ShaderInfo::channel_uniforms (16)
  kKonst,          // index 0-3 (16)
  kPostMtx,        // 20 x mat3x4f (960)
  kFog,            // Fog (80)
  kTexcoordScale,  // 8 x vec4f (128)
  kIndMtx,         // 3 x mat2x4f (96)
  kTexSizeBias,    // index = texture map (16)
};
uint32_t uniform_member_size(UniformMember member);

// Calls fn(member, index) for every member present, in block order.
template <typename Fn>
void for_each_uniform_member(const ShaderInfo& info, Fn&& fn) {
  fn(UniformMember::kViewports, 0);
  if (info.primitive() != kTriangles) fn(UniformMember::kLineParams, 0);
  fn(UniformMember::kProj, 0);
  fn(UniformMember::kPostexMtx, 0);
  fn(UniformMember::kNrmMtx, 0);
  for (uint32_t r = 0; r < 4; ++r)
    if (info.tev_regs_loaded & (1u << r)) fn(UniformMember::kTevReg, r);
  if (info.uses_lights()) {
    fn(UniformMember::kLights, 0);
    fn(UniformMember::kLightStates, 0);
  }
  for (uint32_t m = 0; m < 8; ++m)
    if (info.channel_uniforms & (1u << m)) fn(UniformMember::kChannelColor, m);
  for (uint32_t k = 0; k < 4; ++k)
    if (info.konst_colors_used & (1u << k)) fn(UniformMember::kKonst, k);
  if (info.post_matrices_used) fn(UniformMember::kPostMtx, 0);
  if (info.uses_fog()) fn(UniformMember::kFog, 0);
  fn(UniformMember::kTexcoordScale, 0);
  if (info.ind_matrices_used) fn(UniformMember::kIndMtx, 0);
  for (uint32_t n = 0; n < 8; ++n)
    if (info.samplers_used & (1u << n)) fn(UniformMember::kTexSizeBias, n);
}

}  // namespace corvane::gx
