/*
 * Turns index textures into colours with one prebuilt render pipeline per index encoding.
 * Initialization builds the pipelines, their bind group layouts and a shared sampler into one
 * global state; each conversion picks a pair by variant, binds source and palette, and records a
 * pass into the caller's encoder. Initialization has to come before the first conversion, and
 * shutdown releases everything.
 */
#include "platform/texture/palette_conversion.h"

#include <fmt/format.h>

#include <string>

#include "platform/base/log.h"
#include "platform/texture/conversion_pass.h"
#include "platform/texture/formats.h"

namespace corvane::gfx::tex_palette_conv {
namespace {

using namespace conversion;
const log::Module kLog{"corvane::gfx::tex_palette_conv"};

struct VariantInfo {
  const char* label;
  uint32_t sample_type;
  const char* texture_type;
  const char* index;  // the index of texel `t` loaded from `src`
};
// Rows follow the order of Variant, whose value indexes this table's pipelines and layouts
// directly.
const VariantInfo kVariants[3] = {
    {"TexPaletteConv Direct", kSint, "texture_2d<i32>", "t.r"},
    {"TexPaletteConv FromFloat8", kUnfilterableFloat, "texture_2d<f32>", "i32(t.r * 255.0)"},
    {"TexPaletteConv FromFloat4", kUnfilterableFloat, "texture_2d<f32>", "i32(t.r * 15.0)"},
};

// Coordinates are scaled by the source's own size, so the target may differ in size: at uv.x 0.5 a
// 64-texel-wide source gives column 32. The palette is a single row, with the index as its x.
const char* const kShader = R"(
@group(0) @binding(0) var src_samp : sampler;
@group(0) @binding(1) var src : {TYPE};
@group(0) @binding(2) var tlut : texture_2d<f32>;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut { return covering_triangle(i); }
@fragment fn fs_main(in : VertexOut) -> @location(0) vec4f {
  let size = vec2f(textureDimensions(src));
  let t = textureLoad(src, vec2i(floor(in.uv * size)), 0);
  let index = {INDEX};
  // Past the palette (or below it): transparent black, as on the CPU path.
  if (index < 0 || index >= i32(textureDimensions(tlut).x)) { return vec4f(0.0); }
  return textureLoad(tlut, vec2i(index, 0), 0);
}
)";

struct State {
  Ref<WGPUBindGroupLayout> layouts[3];
  Ref<WGPURenderPipeline> pipelines[3];
  Ref<WGPUSampler> sampler;
};
State g;  // written by initialize and shutdown only

// Each placeholder is replaced once, at its first occurrence; 6 and 7 are the placeholder lengths
// with braces. The prepended text supplies VertexOut and covering_triangle.
std::string source(const VariantInfo& v) {
  std::string text = std::string(kCoveringTriangle) + kShader;
  text.replace(text.find("{TYPE}"), 6, v.texture_type);
  text.replace(text.find("{INDEX}"), 7, v.index);
  return text;
}

}  // namespace

void initialize() {
  // Drops the objects of an earlier call, so initializing again is allowed.
  shutdown();
  for (int i = 0; i < 3; ++i) {
    const VariantInfo& v = kVariants[i];
    // Binding numbers and sample types must agree with the shader's declarations, or pipeline
    // creation fails.
    g.layouts[i] = make_layout(fmt::format("{} Bind Group Layout", v.label),
                               {sampler_entry(0, kNonFiltering), texture_entry(1, v.sample_type),
                                texture_entry(2, kUnfilterableFloat)});
    g.pipelines[i] = make_pipeline(v.label, source(v), g.layouts[i].get(), kRGBA8Unorm);
  }
  g.sampler = make_sampler("TexPaletteConv Sampler", WGPUFilterMode_Nearest);
}

void shutdown() { g = State{}; }

void convert(WGPUCommandEncoder encoder, const PaletteConversion& r) {
  // Checked before the variant is used as an array index below.
  if (r.variant > kFromFloat4) log::fatal(kLog, "invalid palette conv variant {}", r.variant);
  if (!r.source || !r.palette || !r.destination) return;
  wg::BindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].sampler = g.sampler.get();
  e[1].binding = 1;
  e[1].textureView = r.source->view.get();
  e[2].binding = 2;
  e[2].textureView = r.palette->view.get();
  const wg::BindGroupDescriptor d{nullptr, {"TexPaletteConv Bind Group", WGPU_STRLEN}, g.layouts[r.variant].get(), 3, e};
  // The pass draws into the destination's second view, which must be RGBA8Unorm like the
  // pipelines' target.
  conversion::run(encoder, "TexPaletteConv Pass", r.destination->second_view.get(), g.pipelines[r.variant].get(), d);
}

}  // namespace corvane::gfx::tex_palette_conv
