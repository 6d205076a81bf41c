#include "platform/gx/pipeline_config.h"

#include <xxhash.h>

#include <cstring>

#include "platform/base/log.h"
#include "platform/gx/gx_enums.h"
#include "platform/gx/stream_format.h"

namespace corvane::gx {
namespace {

constexpr log::Module kLog{"corvane::gx"};
constexpr uint32_t kNbt3 = 2;          // normal count code: one index per vector
constexpr uint32_t kRgba6Z24 = 1;      // the only pixel format with destination alpha
constexpr uint32_t kBlendDstAlpha = 6, kBlendInvDstAlpha = 7, kBlendOne = 1, kBlendZero = 0;
constexpr uint32_t kCullFront = 1;

// Member by member, so that the destination's zero padding survives (a struct copy may carry
// the source's padding bytes along).
void copy(TevStage& d, const TevStage& s) {
  d.color_a = s.color_a, d.color_b = s.color_b, d.color_c = s.color_c, d.color_d = s.color_d;
  d.alpha_a = s.alpha_a, d.alpha_b = s.alpha_b, d.alpha_c = s.alpha_c, d.alpha_d = s.alpha_d;
  d.color_op = s.color_op, d.color_bias = s.color_bias, d.color_scale = s.color_scale;
  d.color_dest = s.color_dest, d.color_clamp = s.color_clamp;
  d.alpha_op = s.alpha_op, d.alpha_bias = s.alpha_bias, d.alpha_scale = s.alpha_scale;
  d.alpha_dest = s.alpha_dest, d.alpha_clamp = s.alpha_clamp;
  d.konst_color_sel = s.konst_color_sel, d.konst_alpha_sel = s.konst_alpha_sel;
  d.tex_coord = s.tex_coord, d.tex_map = s.tex_map, d.channel = s.channel;
  d.ras_swap = s.ras_swap, d.tex_swap = s.tex_swap;
  d.ind_stage = s.ind_stage, d.ind_format = s.ind_format, d.ind_bias = s.ind_bias, d.ind_alpha_sel = s.ind_alpha_sel;
  d.ind_matrix = s.ind_matrix, d.ind_wrap_s = s.ind_wrap_s, d.ind_wrap_t = s.ind_wrap_t;
  d.ind_utc_lod = s.ind_utc_lod, d.ind_add_prev = s.ind_add_prev;
}

void copy(ColorChannel& d, const ColorChannel& s) {
  d.material_source = s.material_source, d.ambient_source = s.ambient_source;
  d.diffuse_fn = s.diffuse_fn, d.attenuation_fn = s.attenuation_fn, d.lighting = s.lighting;
}

void copy(TexGen& d, const TexGen& s) {
  d.type = s.type, d.source = s.source, d.matrix = s.matrix, d.post_matrix = s.post_matrix;
  d.normalize = s.normalize, d.emboss_source = s.emboss_source;
}

void set_defaults(ShaderConfig& c) {
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  for (AttributeEntry& a : c.attributes) a.component_count = a.component_type = 0xFF, a.little_endian = 1;
  for (SwapTableEntry& e : c.tev_swap_table) e = {0, 1, 2, 3};
  const TevStage stage;
  for (TevStage& s : c.tev_stages) copy(s, stage);
  const ColorChannel channel;
  for (ColorChannel& ch : c.channels) copy(ch, channel);
  const TexGen gen;
  for (TexGen& g : c.tex_gens) copy(g, gen);
  c.alpha_compare = {kCompareAlways, 0, 0, kCompareAlways, 0};
}

uint8_t primitive_of(uint32_t opcode) {
  switch (opcode) {
    case stream::kDrawLines: return kLines;
    case stream::kDrawLineStrip: return kLineStrip;
    case stream::kDrawPoints: return kPoints;
    default: return kTriangles;
  }
}

// Attributes 0-20 packed in order; returns the vertex stride.
uint32_t fill_attributes(ShaderConfig& c, const GxState& s, uint32_t vat) {
  uint32_t offset = 0;
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) {
    const uint32_t type = s.vcd[a];
    if (type == 0) continue;
    if (type > 3) log::fatal(kLog, "populate_pipeline_config: Invalid vertex type {}", type);
    const VatEntry& format = s.vat[vat & stream::kVatMask][a];
    AttributeEntry& e = c.attributes[a];
    e.type = static_cast<uint8_t>(type);
    e.component_count = comp_cnt_count(a, format.count);
    e.component_type = static_cast<uint8_t>(format.comp_type);
    e.offset = static_cast<uint8_t>(offset);
    e.frac = format.frac;
    e.nbt3 = a == kAttrNormal && format.count == kNbt3;
    e.little_endian = 0;
    if (type >= 2) {
      e.array_stride = s.arrays[a].stride;
      e.little_endian = s.arrays[a].little_endian;
    }
    if (type == 1) {
      offset += e.component_count * comp_type_size(a, format.comp_type);
    } else {
      const uint32_t index_size = type == 2 ? 1 : 2;
      offset += e.nbt3 ? 3 * index_size : index_size;
    }
  }
  return offset;
}

}  // namespace

ShaderConfig::ShaderConfig() { set_defaults(*this); }

PipelineConfig::PipelineConfig() { reset(*this); }

void reset(PipelineConfig& config) {
  std::memset(static_cast<void*>(&config), 0, sizeof config);
  set_defaults(config.shader);
  config.version = kPipelineConfigVersion;
  config.reserved_one = 1;
}

void populate_pipeline_config(PipelineConfig& config, const GxState& s, uint32_t opcode, uint32_t vat) {
  reset(config);
  ShaderConfig& c = config.shader;

  c.fog_type = static_cast<uint8_t>(s.fog_type);
  const uint8_t primitive = primitive_of(opcode);
  c.flags = static_cast<uint8_t>(primitive | (s.fog_range_enable ? kFogRangeAdjust : 0));
  c.vertex_stride = static_cast<uint8_t>(fill_attributes(c, s, vat));
  for (uint32_t i = 0; i < 4; ++i) c.tev_swap_table[i] = s.swap_table[i];

  const uint32_t stages = s.num_tev_stages < 1 ? 1 : s.num_tev_stages > kTevStageCount ? kTevStageCount : s.num_tev_stages;
  for (uint32_t i = 0; i < stages; ++i) copy(c.tev_stages[i], s.tev_stages[i]);
  c.tev_stage_count = stages;

  const uint32_t ind = s.num_ind_stages > kIndStageCount ? kIndStageCount : s.num_ind_stages;
  for (uint32_t i = 0; i < ind; ++i) c.ind_stages[i] = s.ind_stages[i];
  // The count keeps GENMODE's value: stages that name an indirect stage beyond it get no offset.
  c.ind_stage_count = s.num_ind_stages;

  for (uint32_t i = 0; i < kChannelCount; ++i) {
    // An unlit channel depends only on its material source.
    if (s.channels[i].lighting) copy(c.channels[i], s.channels[i]);
    else c.channels[i].material_source = s.channels[i].material_source;
  }

  const uint32_t gens = s.num_tex_gens > kTexGenCount ? kTexGenCount : s.num_tex_gens;
  for (uint32_t i = 0; i < gens; ++i) copy(c.tex_gens[i], s.tex_gens[i]);

  if (s.alpha_compare.comp0 != kCompareAlways || s.alpha_compare.comp1 != kCompareAlways) c.alpha_compare = s.alpha_compare;

  config.depth_func = s.depth_func;
  config.cull_mode = primitive == kTriangles ? s.cull_mode : 0;
  config.blend_mode = s.blend_mode;
  config.logic_op = s.logic_op;
  if (s.pixel_format == kRgba6Z24) {
    config.blend_src_factor = s.blend_src;
    config.blend_dst_factor = s.blend_dst;
    config.alpha_update = s.alpha_update;
  } else {
    // Without destination alpha the EFB reads alpha as 1.
    auto fold = [](uint32_t f) { return f == kBlendDstAlpha ? kBlendOne : f == kBlendInvDstAlpha ? kBlendZero : f; };
    config.blend_src_factor = fold(s.blend_src);
    config.blend_dst_factor = fold(s.blend_dst);
    config.alpha_update = 0;
  }
  config.dst_alpha = config.alpha_update == 1 ? static_cast<uint32_t>(s.dst_alpha) : kNoDstAlpha;
  // Front faces culled leaves the back faces, which take the second pair.
  const uint32_t pair = config.cull_mode == kCullFront ? 2 : 0;
  config.depth_bias_constant = s.depth_bias[pair];
  config.depth_bias_slope = s.depth_bias[pair + 1];
  config.depth_bias_clamp = s.depth_bias[4];
  config.depth_compare = s.z_compare;
  config.depth_update = s.z_update;
  config.color_update = s.color_update;
}

uint64_t hash_pipeline_config(const PipelineConfig& config) {
  return XXH3_64bits_withSeed(&config, sizeof config, static_cast<uint64_t>(gfx::ShaderType::kGx));
}

}  // namespace corvane::gx
