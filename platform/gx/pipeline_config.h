// corvane::gx::PipelineConfig: the plain, fixed-size record that fully determines the render
// pipeline of one GX draw. It is hashed byte for byte, compared with memcmp and stored as a blob
// in the pipeline cache, so its layout is a file format: every byte, the gaps between fields
// included, is defined (zero unless a field says otherwise), and every offset is checked below.
// The shader part (`ShaderConfig`) feeds shader generation; the tail the fixed-function state.
//
// The TEV stage, colour channel, texture generator, swap table entry, alpha compare and indirect
// stage are the GX state's own records (gx_state.h), copied member by member so that their
// padding stays zero whatever the state's padding holds.
//
// Thread: `populate_pipeline_config` runs on the FIFO processor thread (it reads the GX state);
// the record itself is a value that travels by copy to any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gx/gx_state.h"

namespace corvane::gfx {

// Seeds the configuration hash; the `type` column of the pipeline cache.
enum class ShaderType : uint32_t { kClear = 0, kGx = 1 };
// `now`: a draw wants the pipeline (served first); `background`: prepared ahead of use.
enum class PipelinePriority : uint32_t { kBackground = 0, kNow = 1 };

}  // namespace corvane::gfx

namespace corvane::gx {

constexpr uint32_t kPipelineConfigVersion = 13;
constexpr uint32_t kTevStageCount = 16;
constexpr uint32_t kTexGenCount = 8;
constexpr uint32_t kIndStageCount = 4;
constexpr uint32_t kChannelCount = 4;  // colour 0, colour 1, alpha 0, alpha 1 (XF order)

// Primitive classes of a configuration (ShaderConfig flags bits 0-1).
enum Primitive : uint8_t { kTriangles = 0, kLines = 1, kLineStrip = 2, kPoints = 3 };

// Values with a meaning, as the GX numbers them.
constexpr uint32_t kCompareAlways = 7;
constexpr uint32_t kIdentityTexMatrix = 60;
constexpr uint32_t kIdentityPostMatrix = 125;
constexpr uint32_t kFirstPostMatrix = 64;
constexpr uint32_t kTexGenSourceNone = 21;
constexpr uint32_t kNoDstAlpha = 0xFFFFFFFF;

// One vertex attribute as the shader pulls it from the raw vertex or array bytes.
struct AttributeEntry {
  uint8_t type = 0;              // 0 not present, 1 direct, 2 8-bit index, 3 16-bit index
  uint8_t component_count = 0xFF;  // scalar components: position 2/3, normal 3 or 9, colour 1, ...
  uint8_t component_type = 0xFF;   // VAT component type or colour format
  uint8_t offset = 0;            // byte offset in the vertex
  uint8_t array_stride = 0;      // indexed attributes only
  uint8_t frac = 0;              // VAT fraction bits
  uint8_t little_endian = 1;     // the array's byte order; indexed attributes only
  uint8_t nbt3 = 0;              // the normal with one index per vector
};
static_assert(sizeof(AttributeEntry) == 8);

// ShaderConfig flags byte.
constexpr uint8_t kPrimitiveMask = 0x03;
constexpr uint8_t kFogRangeAdjust = 0x04;

struct ShaderConfig {
  // Every byte zero, then the defaults of each field.
  ShaderConfig();

  uint8_t fog_type;  // fog function in bits 0-2, orthographic flag in bit 3
  uint8_t vertex_stride;
  uint8_t flags;  // kPrimitiveMask, kFogRangeAdjust
  uint8_t zero0;
  AttributeEntry attributes[kAttributeCount];
  SwapTableEntry tev_swap_table[4];
  TevStage tev_stages[kTevStageCount];
  uint32_t tev_stage_count;  // 1-16 after population, 0 in a default record
  ColorChannel channels[kChannelCount];
  TexGen tex_gens[kTexGenCount];
  AlphaCompare alpha_compare;
  IndStage ind_stages[kIndStageCount];
  uint32_t ind_stage_count;

  uint8_t primitive() const { return flags & kPrimitiveMask; }
  bool fog_range_adjust() const { return (flags & kFogRangeAdjust) != 0; }
};

struct PipelineConfig {
  PipelineConfig();

  uint32_t version;       // kPipelineConfigVersion
  uint32_t reserved_one;  // always 1
  ShaderConfig shader;
  uint32_t depth_func;   // GX compare 0-7
  uint32_t cull_mode;    // 0 none, 1 front, 2 back, 3 all; 0 for lines and points
  uint32_t blend_mode;   // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blend_src_factor, blend_dst_factor;  // GX blend factors 0-7
  uint32_t logic_op;
  uint32_t dst_alpha;  // constant destination alpha 0-255, or kNoDstAlpha
  float depth_bias_constant, depth_bias_slope, depth_bias_clamp;
  uint8_t depth_compare, depth_update, alpha_update, color_update;
};

// ---- The byte layout -----------------------------------------------------------------------------
static_assert(offsetof(TevStage, color_a) == 0 && offsetof(TevStage, color_b) == 4 && offsetof(TevStage, color_c) == 8 &&
              offsetof(TevStage, color_d) == 12 && offsetof(TevStage, alpha_a) == 16 && offsetof(TevStage, alpha_b) == 20 &&
              offsetof(TevStage, alpha_c) == 24 && offsetof(TevStage, alpha_d) == 28 && offsetof(TevStage, color_op) == 32 &&
              offsetof(TevStage, color_bias) == 36 && offsetof(TevStage, color_scale) == 40 &&
              offsetof(TevStage, color_dest) == 44 && offsetof(TevStage, color_clamp) == 48 &&
              offsetof(TevStage, alpha_op) == 52 && offsetof(TevStage, alpha_bias) == 56 &&
              offsetof(TevStage, alpha_scale) == 60 && offsetof(TevStage, alpha_dest) == 64 &&
              offsetof(TevStage, alpha_clamp) == 68 && offsetof(TevStage, konst_color_sel) == 72 &&
              offsetof(TevStage, konst_alpha_sel) == 76 && offsetof(TevStage, tex_coord) == 80 &&
              offsetof(TevStage, tex_map) == 84 && offsetof(TevStage, channel) == 88 && offsetof(TevStage, ras_swap) == 92 &&
              offsetof(TevStage, tex_swap) == 96 && offsetof(TevStage, ind_stage) == 100 &&
              offsetof(TevStage, ind_format) == 104 && offsetof(TevStage, ind_bias) == 108 &&
              offsetof(TevStage, ind_alpha_sel) == 112 && offsetof(TevStage, ind_matrix) == 116 &&
              offsetof(TevStage, ind_wrap_s) == 120 && offsetof(TevStage, ind_wrap_t) == 124 &&
              offsetof(TevStage, ind_utc_lod) == 128 && offsetof(TevStage, ind_add_prev) == 129 && sizeof(TevStage) == 132);
static_assert(offsetof(ColorChannel, material_source) == 0 && offsetof(ColorChannel, ambient_source) == 4 &&
              offsetof(ColorChannel, diffuse_fn) == 8 && offsetof(ColorChannel, attenuation_fn) == 12 &&
              offsetof(ColorChannel, lighting) == 16 && sizeof(ColorChannel) == 20);
static_assert(offsetof(TexGen, type) == 0 && offsetof(TexGen, source) == 4 && offsetof(TexGen, matrix) == 8 &&
              offsetof(TexGen, post_matrix) == 12 && offsetof(TexGen, normalize) == 16 &&
              offsetof(TexGen, emboss_source) == 17 && sizeof(TexGen) == 20);
static_assert(offsetof(AlphaCompare, comp0) == 0 && offsetof(AlphaCompare, ref0) == 4 && offsetof(AlphaCompare, op) == 8 &&
              offsetof(AlphaCompare, comp1) == 12 && offsetof(AlphaCompare, ref1) == 16 && sizeof(AlphaCompare) == 20);
static_assert(offsetof(IndStage, tex_coord) == 0 && offsetof(IndStage, tex_map) == 4 && offsetof(IndStage, scale_s) == 8 &&
              offsetof(IndStage, scale_t) == 12 && sizeof(IndStage) == 16);
static_assert(offsetof(SwapTableEntry, r) == 0 && offsetof(SwapTableEntry, a) == 12 && sizeof(SwapTableEntry) == 16);
static_assert(offsetof(AttributeEntry, type) == 0 && offsetof(AttributeEntry, component_count) == 1 &&
              offsetof(AttributeEntry, component_type) == 2 && offsetof(AttributeEntry, offset) == 3 &&
              offsetof(AttributeEntry, array_stride) == 4 && offsetof(AttributeEntry, frac) == 5 &&
              offsetof(AttributeEntry, little_endian) == 6 && offsetof(AttributeEntry, nbt3) == 7);
static_assert(offsetof(ShaderConfig, fog_type) == 0 && offsetof(ShaderConfig, vertex_stride) == 1 &&
              offsetof(ShaderConfig, flags) == 2 && offsetof(ShaderConfig, zero0) == 3 &&
              offsetof(ShaderConfig, attributes) == 4 && offsetof(ShaderConfig, tev_swap_table) == 212 &&
              offsetof(ShaderConfig, tev_stages) == 276 && offsetof(ShaderConfig, tev_stage_count) == 2388 &&
              offsetof(ShaderConfig, channels) == 2392 && offsetof(ShaderConfig, tex_gens) == 2472 &&
              offsetof(ShaderConfig, alpha_compare) == 2632 && offsetof(ShaderConfig, ind_stages) == 2652 &&
              offsetof(ShaderConfig, ind_stage_count) == 2716 && sizeof(ShaderConfig) == 2720);
static_assert(offsetof(PipelineConfig, version) == 0 && offsetof(PipelineConfig, reserved_one) == 4 &&
              offsetof(PipelineConfig, shader) == 8 && offsetof(PipelineConfig, depth_func) == 2728 &&
              offsetof(PipelineConfig, cull_mode) == 2732 && offsetof(PipelineConfig, blend_mode) == 2736 &&
              offsetof(PipelineConfig, blend_src_factor) == 2740 && offsetof(PipelineConfig, blend_dst_factor) == 2744 &&
              offsetof(PipelineConfig, logic_op) == 2748 && offsetof(PipelineConfig, dst_alpha) == 2752 &&
              offsetof(PipelineConfig, depth_bias_constant) == 2756 && offsetof(PipelineConfig, depth_bias_slope) == 2760 &&
              offsetof(PipelineConfig, depth_bias_clamp) == 2764 && offsetof(PipelineConfig, depth_compare) == 2768 &&
              offsetof(PipelineConfig, depth_update) == 2769 && offsetof(PipelineConfig, alpha_update) == 2770 &&
              offsetof(PipelineConfig, color_update) == 2771 && sizeof(PipelineConfig) == 2772);

// ---- Operations ----------------------------------------------------------------------------------

// Every byte zero, then version 13, reserved_one 1 and the default shader part: the record the
// pipeline cache copies a stored blob over.
void reset(PipelineConfig& config);

// Overwrites `config` from the GX state for a draw: `opcode` is the draw command byte with its
// VAT bits cleared (0x80 quads ... 0xB8 points), `vat` the draw's vertex attribute table (0-7).
// State that the pipeline does not depend on is normalised away (lighting parameters of an unlit
// channel, the references of an always-passing alpha test, texgens beyond the count, blend
// factors and the alpha write of a format without destination alpha), so draws that differ only
// there get byte-identical records.
void populate_pipeline_config(PipelineConfig& config, const GxState& state, uint32_t opcode, uint32_t vat);

// Whether a record read from a file could have come from `populate_pipeline_config`: the version
// words, every count within its table, every enumeration within its register field, the empty
// attribute entries and the booleans. Shader generation and pipeline creation index tables with
// these values, so a record that fails is never used. Any thread.
bool valid_pipeline_config(const PipelineConfig& config);

// XXH3-64 of the whole record with ShaderType::kGx as seed: the configuration hash that keys
// first-use records and the pipeline cache. Any thread.
uint64_t hash_pipeline_config(const PipelineConfig& config);

}  // namespace corvane::gx
