/*
 * Turns the GX register state of one draw into a fixed byte record, checks records that come from
 * elsewhere, and hashes them. Population first resets the record to its defaults, then copies in
 * only the state the draw depends on, so whatever it skips keeps a known value and equal pipelines
 * give equal bytes. The shader part is filled before the fixed-function tail, and within the tail
 * the cull mode and alpha write are settled before the depth bias and constant alpha that derive
 * from them. Validation mirrors population: it accepts the field ranges and the packed vertex
 * layout that population produces, and checks each attribute before it adds up their sizes. The
 * hash reads raw memory, so padding counts as much as the fields do.
 */
#include "platform/gx/pipeline_config.h"

#include <xxhash.h>

#include <cmath>
#include <cstring>

#include "platform/base/log.h"
#include "platform/gx/gx_enums.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/vertex_format.h"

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
  // ind_add_prev sits at byte 129 of a 132-byte record, so a whole-struct assignment could bring
  // along bytes 130 and 131. A field added to TevStage must be added here too, or population
  // silently leaves it at its default.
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
  // Zeroing has to come first: it clears the gaps between fields, and the loops below then write
  // only the fields whose default is not simply zero bytes.
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  // Absent attributes keep exactly this pattern, and valid_attribute compares against it, so the
  // two must change together.
  for (AttributeEntry& a : c.attributes) a.component_count = a.component_type = 0xFF, a.little_endian = 1;
  // The identity swizzle. Four 32-bit channels fill the 16 bytes of an entry, so plain assignment
  // has no padding to disturb.
  for (SwapTableEntry& e : c.tev_swap_table) e = {0, 1, 2, 3};
  // The defaults come from the record's own member initialisers. The temporary's padding is
  // indeterminate, which is why it goes through copy() instead of being assigned.
  const TevStage stage;
  for (TevStage& s : c.tev_stages) copy(s, stage);
  const ColorChannel channel;
  for (ColorChannel& ch : c.channels) copy(ch, channel);
  const TexGen gen;
  for (TexGen& g : c.tex_gens) copy(g, gen);
  c.alpha_compare = {kCompareAlways, 0, 0, kCompareAlways, 0};
}

// Quads, strips, fans and any unlisted opcode fall into the triangle class, the only one for which
// population keeps the cull mode.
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
    // An absent attribute takes no bytes in the vertex and keeps the default entry from the reset.
    if (type == 0) continue;
    if (type > 3) log::fatal(kLog, "populate_pipeline_config: Invalid vertex type {}", type);
    const VatEntry& format = s.vat[vat & stream::kVatMask][a];
    AttributeEntry& e = c.attributes[a];
    e.type = static_cast<uint8_t>(type);
    // The count code becomes a number of scalars. For normals, codes 1 and 2 both give 9, so nbt3
    // below is what still tells them apart.
    e.component_count = comp_cnt_count(a, format.count);
    e.component_type = static_cast<uint8_t>(format.comp_type);
    e.offset = static_cast<uint8_t>(offset);
    e.frac = format.frac;
    e.nbt3 = a == kAttrNormal && format.count == kNbt3;
    // Replaces the default of 1: a direct attribute is recorded with byte order 0 and stride 0,
    // and only an indexed one takes both from its array.
    e.little_endian = 0;
    if (type >= 2) {
      e.array_stride = s.arrays[a].stride;
      e.little_endian = s.arrays[a].little_endian;
    }
    // An indexed attribute advances by the size of its index, not of the data it points to: a
    // 16-bit texture coordinate index adds 2 bytes.
    offset += attribute_size(a, type, format);
  }
  return offset;
}

}  // namespace

ShaderConfig::ShaderConfig() { set_defaults(*this); }

// The tail has no member initialisers, so reset() is what gives it values. The shader member has
// already built itself by then and is simply written again.
PipelineConfig::PipelineConfig() { reset(*this); }

void reset(PipelineConfig& config) {
  // Covers the tail as well, so dst_alpha starts at 0 here and not at kNoDstAlpha; population
  // always sets it.
  std::memset(static_cast<void*>(&config), 0, sizeof config);
  set_defaults(config.shader);
  config.version = kPipelineConfigVersion;
  config.reserved_one = 1;
}

void populate_pipeline_config(PipelineConfig& config, const GxState& s, uint32_t opcode, uint32_t vat) {
  // The caller may reuse one record for many draws. Without this reset, stages, texgens or
  // attributes of an earlier draw would stay in the slots this draw does not write.
  reset(config);
  ShaderConfig& c = config.shader;

  c.fog_type = static_cast<uint8_t>(s.fog_type);
  const uint8_t primitive = primitive_of(opcode);
  // The primitive takes bits 0-1 and fog range adjustment bit 2: points with adjustment give 3 | 4
  // = 7.
  c.flags = static_cast<uint8_t>(primitive | (s.fog_range_enable ? kFogRangeAdjust : 0));
  c.vertex_stride = static_cast<uint8_t>(fill_attributes(c, s, vat));
  for (uint32_t i = 0; i < 4; ++i) c.tev_swap_table[i] = s.swap_table[i];

  // Clamps to 1-16: a count of 0 becomes 1 and 20 becomes 16. The clamped value is also the one
  // stored, which validation relies on.
  const uint32_t stages = s.num_tev_stages < 1 ? 1 : s.num_tev_stages > kTevStageCount ? kTevStageCount : s.num_tev_stages;
  for (uint32_t i = 0; i < stages; ++i) copy(c.tev_stages[i], s.tev_stages[i]);
  c.tev_stage_count = stages;

  // Only the copy is limited to the table's four entries.
  const uint32_t ind = s.num_ind_stages > kIndStageCount ? kIndStageCount : s.num_ind_stages;
  for (uint32_t i = 0; i < ind; ++i) c.ind_stages[i] = s.ind_stages[i];
  // The count keeps GENMODE's value: stages that name an indirect stage beyond it get no offset.
  c.ind_stage_count = s.num_ind_stages;

  // The remaining fields of an unlit channel stay at the defaults from the reset, so two unlit
  // channels with different light functions compare equal.
  for (uint32_t i = 0; i < kChannelCount; ++i) {
    // An unlit channel depends only on its material source.
    if (s.channels[i].lighting) copy(c.channels[i], s.channels[i]);
    else c.channels[i].material_source = s.channels[i].material_source;
  }

  // The record holds no texgen count. Slots past the count are left at their defaults, so stale
  // registers there cannot split one pipeline into several records.
  const uint32_t gens = s.num_tex_gens > kTexGenCount ? kTexGenCount : s.num_tex_gens;
  for (uint32_t i = 0; i < gens; ++i) copy(c.tex_gens[i], s.tex_gens[i]);

  if (s.alpha_compare.comp0 != kCompareAlways || s.alpha_compare.comp1 != kCompareAlways) c.alpha_compare = s.alpha_compare;

  config.depth_func = s.depth_func;
  // Lines and points have no facing, so their cull mode is dropped. The depth bias choice below
  // reads this stored value, not the register.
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
    // With destination alpha fixed at 1, factor 6 becomes 1 (one) and factor 7, its inverse,
    // becomes 0 (zero). Other factors pass through.
    config.blend_src_factor = fold(s.blend_src);
    config.blend_dst_factor = fold(s.blend_dst);
    config.alpha_update = 0;
  }
  // Tests the value just stored, not the register, so a format without destination alpha always
  // ends up with kNoDstAlpha.
  config.dst_alpha = config.alpha_update == 1 ? static_cast<uint32_t>(s.dst_alpha) : kNoDstAlpha;
  // Front faces culled leaves the back faces, which take the second pair.
  const uint32_t pair = config.cull_mode == kCullFront ? 2 : 0;
  // Entries 0 and 1 are constant and slope for front faces, 2 and 3 for back faces, and entry 4 is
  // the clamp both share. Cull modes 0, 2 and 3 use the first pair.
  config.depth_bias_constant = s.depth_bias[pair];
  config.depth_bias_slope = s.depth_bias[pair + 1];
  config.depth_bias_clamp = s.depth_bias[4];
  config.depth_compare = s.z_compare;
  config.depth_update = s.z_update;
  config.color_update = s.color_update;
}

namespace {

bool flag(uint8_t v) { return v <= 1; }
bool map_or_none(uint32_t v) { return v < kTextureMapCount || v == kNone; }

// An absent entry must match the default byte for byte, and entries past the vertex attributes
// must be absent. A stray offset in an unused entry would otherwise give the same pipeline a
// second hash.
bool valid_attribute(uint32_t a, const AttributeEntry& e) {
  if (e.type == 0 || a >= kVertexAttributeCount)
    return e.type == 0 && e.component_count == 0xFF && e.component_type == 0xFF && e.offset == 0 && e.array_stride == 0 &&
           e.frac == 0 && e.little_endian == 1 && e.nbt3 == 0;
  if (e.type > 3 || e.frac > 31 || !flag(e.little_endian) || !flag(e.nbt3)) return false;
  if (e.nbt3 && (a != kAttrNormal || e.component_count != 9)) return false;  // the three-index form of an NBT normal
  if (e.type == 1 && (e.array_stride != 0 || e.little_endian != 0)) return false;
  // The count must be one the attribute's count codes give; the type is the VAT's 3-bit field
  // (types without a size make the generator read zero).
  uint8_t counts[2] = {1, 1};
  // Matrix indices and colours keep the initial pair, so 1 is their only valid count.
  if (a == kAttrPosition) counts[0] = 2, counts[1] = 3;
  else if (a == kAttrNormal) counts[0] = 3, counts[1] = 9;
  else if (a >= kAttrTex0) counts[0] = 1, counts[1] = 2;
  if (e.component_count != counts[0] && e.component_count != counts[1]) return false;
  return e.component_type <= 7;
}

// The bytes a valid entry takes in the vertex, by the rule the stream is cut with.
uint32_t entry_size(uint32_t a, const AttributeEntry& e) {
  // Works backwards from the scalar count to the VAT count code, so that attribute_size gives the
  // same answer here as during population. It expects an entry that valid_attribute has accepted.
  VatEntry format;
  format.comp_type = e.component_type;
  const bool second_count = a == kAttrPosition ? e.component_count == 3 : a == kAttrNormal ? e.component_count == 9
                            : a >= kAttrTex0 ? e.component_count == 2 : false;
  // nbt3 is tested first because its component count is 9 as well. Taken as code 1, three 8-bit
  // indices would not be counted as the 3 bytes they occupy.
  format.count = e.nbt3 ? kNbt3 : second_count ? 1 : 0;
  return attribute_size(a, e.type, format);
}

// Present attributes lie back to back in attribute order and fill the stride, as population packs
// them; another layout would make the shader read a vertex the draw does not hold.
bool valid_layout(const ShaderConfig& c) {
  uint32_t offset = 0;
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) {
    const AttributeEntry& e = c.attributes[a];
    if (e.type == 0) continue;
    if (e.offset != offset) return false;
    offset += entry_size(a, e);
  }
  // The sum is kept in 32 bits, so a layout of 256 bytes cannot match a stride byte that wrapped
  // to 0.
  return c.vertex_stride == offset;
}

bool valid_op(uint32_t op, uint32_t bias, uint32_t scale) {
  // Operations 8-15 are the compare forms, which take neither bias nor scale. So (8, 0, 0) passes,
  // (8, 0, 1) fails, and operations 2-7 fail whatever follows.
  if (op >= 8 && op <= 15) return bias == 0 && scale == 0;
  return op <= 1 && bias <= 2 && scale <= 3;
}

bool valid_stage(const TevStage& t) {
  // Colour inputs are 4-bit selectors and alpha inputs 3-bit ones, hence the different limits.
  for (uint32_t arg : {t.color_a, t.color_b, t.color_c, t.color_d})
    if (arg > 15) return false;
  for (uint32_t arg : {t.alpha_a, t.alpha_b, t.alpha_c, t.alpha_d})
    if (arg > 7) return false;
  return valid_op(t.color_op, t.color_bias, t.color_scale) && valid_op(t.alpha_op, t.alpha_bias, t.alpha_scale) &&
         t.color_dest >= 0 && t.color_dest <= 3 && t.alpha_dest >= 0 && t.alpha_dest <= 3 && flag(t.color_clamp) &&
         flag(t.alpha_clamp) && t.konst_color_sel <= 31 && t.konst_alpha_sel <= 31 &&
         (t.tex_coord < kTexGenCount || t.tex_coord == kNone) && map_or_none(t.tex_map) &&
         ((t.channel >= 4 && t.channel <= 8) || t.channel == kNone) && t.ras_swap <= 3 && t.tex_swap <= 3 &&
         t.ind_stage < kIndStageCount && t.ind_format <= 3 && t.ind_bias <= 7 && t.ind_alpha_sel <= 3 &&
         t.ind_matrix <= 15 && t.ind_wrap_s <= 7 && t.ind_wrap_t <= 7 && flag(t.ind_utc_lod) && flag(t.ind_add_prev);
}

}  // namespace

bool valid_pipeline_config(const PipelineConfig& config) {
  const PipelineConfig& p = config;
  const ShaderConfig& c = p.shader;
  // The version goes first, since the offsets of the other fields hold only for this layout.
  if (p.version != kPipelineConfigVersion || p.reserved_one != 1) return false;
  if (c.fog_type > 15 || (c.flags & ~(kPrimitiveMask | kFogRangeAdjust)) != 0 || c.zero0 != 0) return false;
  for (uint32_t a = 0; a < kAttributeCount; ++a)
    if (!valid_attribute(a, c.attributes[a])) return false;
  // Must follow the attribute loop, because the sizes are derived from component counts already
  // known to be valid.
  if (!valid_layout(c)) return false;
  for (const SwapTableEntry& e : c.tev_swap_table)
    if (e.r > 3 || e.g > 3 || e.b > 3 || e.a > 3) return false;
  // A default record has a count of 0 and fails here: it has to be populated before it describes a
  // draw.
  if (c.tev_stage_count < 1 || c.tev_stage_count > kTevStageCount) return false;
  // Checks the slots beyond the count too; their defaults must therefore stay within these ranges.
  for (const TevStage& t : c.tev_stages)
    if (!valid_stage(t)) return false;
  // Fields the registers set together. The TEV order register gives a stage's map and
  // coordinate at once, so a map without a coordinate is damage.
  for (uint32_t i = 0; i < c.tev_stage_count; ++i)
    if (c.tev_stages[i].tex_map != kNone && c.tev_stages[i].tex_coord == kNone) return false;
  for (const ColorChannel& ch : c.channels)
    if (ch.material_source > 1 || ch.ambient_source > 1 || ch.diffuse_fn > 3 || ch.attenuation_fn > 2 ||
        !flag(ch.lighting))
      return false;
  for (const TexGen& g : c.tex_gens)
    if (g.type > 10 || g.source > kTexGenSourceNone || g.matrix > 63 || g.post_matrix < kFirstPostMatrix ||
        g.post_matrix > 127 || !flag(g.normalize) || g.emboss_source > 7)
      return false;
  const AlphaCompare& ac = c.alpha_compare;
  if (ac.comp0 > 7 || ac.comp1 > 7 || ac.ref0 > 255 || ac.ref1 > 255 || ac.op > 3) return false;
  for (const IndStage& s : c.ind_stages)
    if (s.tex_coord >= kTexGenCount || s.tex_map >= kTextureMapCount || s.scale_s > 15 || s.scale_t > 15) return false;
  // The count may exceed the four entries of ind_stages, so it must not be used alone as a loop
  // bound over them.
  if (c.ind_stage_count > 7) return false;  // GENMODE's three bits
  const bool dst_alpha_ok = p.dst_alpha <= 255 || p.dst_alpha == kNoDstAlpha;
  // The finiteness tests also reject NaN, which a plain range comparison could let through
  // depending on how it is written.
  return p.depth_func <= 7 && p.cull_mode <= 3 && p.blend_mode <= 3 && p.blend_src_factor <= 7 &&
         p.blend_dst_factor <= 7 && p.logic_op <= 15 && dst_alpha_ok && std::isfinite(p.depth_bias_constant) &&
         std::isfinite(p.depth_bias_slope) && std::isfinite(p.depth_bias_clamp) && flag(p.depth_compare) &&
         flag(p.depth_update) && flag(p.alpha_update) && flag(p.color_update);
}

// Covers all 2772 bytes. Two records with equal fields but different padding would hash apart, so
// records must be built through reset() and the member-wise copies.
uint64_t hash_pipeline_config(const PipelineConfig& config) {
  return XXH3_64bits_withSeed(&config, sizeof config, static_cast<uint64_t>(gfx::ShaderType::kGx));
}

}  // namespace corvane::gx
