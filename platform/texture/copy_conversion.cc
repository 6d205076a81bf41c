/*
 * Converts a colour or depth source into the channel layout of a GX copy format with one small
 * fragment shader per format. initialize joins a shared preamble with the body of each table row
 * and stores the resulting pipelines in g. convert picks one by format, blit takes a fixed one,
 * and both go through record, which binds the source and its uniform range and draws into the
 * destination. Depth snapshots have their own pipelines and use no uniforms. initialize has to run
 * before convert: a colour format without a pipeline is fatal, while a depth format without one is
 * skipped.
 */
#include "platform/texture/copy_conversion.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <string>

#include "platform/base/log.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/texture/conversion_pass.h"
#include "platform/texture/formats.h"

namespace corvane::gfx::tex_copy_conv {
namespace {

using namespace conversion;
const log::Module kLog{"corvane::gfx::tex_copy_conv"};

// Goes before every colour body and the blit. In Uniforms, offset lies at byte 0, scale at 8 and
// opaqueAlpha at 16, and alignment rounds the size to 24, which the bound range must cover.
// quantize4 cuts to steps of 1/16 and spreads them over 0 to 1: 0.5 gives 8/15, and 1.0 gives
// 16/15, which the unorm target clamps to 1.
const char* const kColorPreamble = R"(
struct Uniforms { offset : vec2f, scale : vec2f, opaqueAlpha : u32 };
@group(0) @binding(0) var src_samp : sampler;
@group(0) @binding(1) var src : texture_2d<f32>;
@group(0) @binding(2) var<uniform> ubuf : Uniforms;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut {
  var out = covering_triangle(i);
  out.uv = out.uv * ubuf.scale + ubuf.offset;
  return out;
}
fn sample_efb(uv : vec2f) -> vec4f {
  var c = textureSampleLevel(src, src_samp, uv, 0.0);
  if (ubuf.opaqueAlpha != 0u) { c.a = 1.0; }
  return c;
}
// ITU-R BT.601 luma with its offset of 16/255.
fn intensity(rgb : vec3f) -> f32 { return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0; }
fn quantize4(v : f32) -> f32 { return floor(v * 16.0) / 15.0; }
)";

// {DEPTH} is texture_2d<f32> or texture_multisampled_2d<f32>: the depth aspect bound as an
// unfilterable float texture, which Dawn also lets compatibility-validated devices load from
// (depth texture types may not be loaded there). textureLoad's last argument is the level or
// the sample index, 0 either way.
const char* const kDepthPreamble = R"(
struct UVTransform { offset : vec2f, scale : vec2f };
@group(0) @binding(0) var src : {DEPTH};
@group(0) @binding(1) var<uniform> uv_xf : UVTransform;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut {
  var out = covering_triangle(i);
  out.uv = out.uv * uv_xf.scale + uv_xf.offset;
  return out;
}
// The 24-bit GX depth: the depth buffer holds 1 - z / 16777215.
fn gx_z24(uv : vec2f) -> u32 {
  let size = vec2f(textureDimensions(src));
  let texel = clamp(floor(uv * size), vec2f(0.0), size - 1.0);
  let depth = textureLoad(src, vec2i(texel), 0).r;
  return min(u32(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu);
}
fn byte(v : u32) -> f32 { return f32(v & 0xFFu) / 255.0; }
)";

// One copy format with the statements of its fragment function. entry adds the signature, so a
// body must return a vec4f and can call the functions of the preamble it is joined to.
struct Row {
  uint32_t format;
  const char* body;  // the fragment entry point
};

// One-channel formats repeat their value in all four channels; two-channel formats put the first
// in rgb and the second in alpha. RGB565 keeps the sampled colour and sets alpha to 1. White as
// I4: intensity is 0.859 + 0.063 = 0.922, times 16 is 14.7, so 14/15 is written everywhere.
const Row kColorRows[] = {
    {gx::GX_TF_I4, "let c = sample_efb(in.uv); let q = quantize4(intensity(c.rgb)); return vec4f(q);"},
    {gx::GX_TF_I8, "let c = sample_efb(in.uv); return vec4f(intensity(c.rgb));"},
    {gx::GX_TF_IA4, "let c = sample_efb(in.uv); let q = quantize4(intensity(c.rgb)); return vec4f(q, q, q, quantize4(c.a));"},
    {gx::GX_TF_IA8, "let c = sample_efb(in.uv); let i = intensity(c.rgb); return vec4f(i, i, i, c.a);"},
    {gx::GX_TF_RGB565, "let c = sample_efb(in.uv); return vec4f(c.rgb, 1.0);"},
    {gx::GX_CTF_R4, "let c = sample_efb(in.uv); return vec4f(quantize4(c.r));"},
    {gx::GX_CTF_RA4, "let c = sample_efb(in.uv); let q = quantize4(c.r); return vec4f(q, q, q, quantize4(c.a));"},
    {gx::GX_CTF_RA8, "let c = sample_efb(in.uv); return vec4f(c.r, c.r, c.r, c.a);"},
    {gx::GX_CTF_A8, "let c = sample_efb(in.uv); return vec4f(c.a);"},
    {gx::GX_CTF_R8, "let c = sample_efb(in.uv); return vec4f(c.r);"},
    {gx::GX_CTF_G8, "let c = sample_efb(in.uv); return vec4f(c.g);"},
    {gx::GX_CTF_B8, "let c = sample_efb(in.uv); return vec4f(c.b);"},
    {gx::GX_CTF_RG8, "let c = sample_efb(in.uv); return vec4f(c.r, c.r, c.r, c.g);"},
    {gx::GX_CTF_GB8, "let c = sample_efb(in.uv); return vec4f(c.g, c.g, c.g, c.b);"},
};

// Every depth copy format; z is the 24-bit GX depth, bytes high (23-16), middle, low.
const Row kDepthRows[] = {
    {gx::GX_TF_Z8, "let z = gx_z24(in.uv); return vec4f(byte(z >> 16u));"},
    {gx::GX_TF_Z16, "let z = gx_z24(in.uv); let i = byte(z >> 16u); return vec4f(i, i, i, byte(z >> 8u));"},
    {gx::GX_TF_Z24X8, "let z = gx_z24(in.uv); return vec4f(byte(z >> 16u), byte(z >> 8u), byte(z), 1.0);"},
    {gx::GX_CTF_Z4, "let z = gx_z24(in.uv); return vec4f(f32(z >> 20u) / 15.0);"},
    {gx::GX_CTF_Z8M, "let z = gx_z24(in.uv); return vec4f(byte(z >> 8u));"},
    {gx::GX_CTF_Z8L, "let z = gx_z24(in.uv); return vec4f(byte(z));"},
    {gx::GX_CTF_Z16L, "let z = gx_z24(in.uv); let i = byte(z >> 8u); return vec4f(i, i, i, byte(z));"},
};

// Copies without scaling: the position is a pixel centre such as (3.5, 7.5), which vec2i truncates
// to texel (3, 7). The stored depth goes out as it is, not inverted as in gx_z24.
const char* const kSnapshot = R"(
@group(0) @binding(0) var src : {DEPTH};
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  return covering_triangle(i).position;
}
@fragment fn fs_main(@builtin(position) p : vec4f) -> @location(0) vec4f {
  return vec4f(textureLoad(src, vec2i(p.xy), 0).r, 0.0, 0.0, 1.0);
}
)";

// The members are Refs, or maps of them, so assigning an empty Pipelines releases everything.
// Depth needs two of each object because the shader's texture type and the layout both depend on
// whether the source is multisampled.
struct Pipelines {
  absl::flat_hash_map<uint32_t, Ref<WGPURenderPipeline>> color;
  // Depth formats, for single-sampled [0] and multisampled [1] sources.
  absl::flat_hash_map<uint32_t, Ref<WGPURenderPipeline>> depth[2];
  // Writes the surface format, where the conversions write RGBA8, so its destination view has to
  // be of that format.
  Ref<WGPURenderPipeline> blit;
  Ref<WGPUBindGroupLayout> color_layout, depth_layout[2], snapshot_layout[2];
  Ref<WGPURenderPipeline> snapshot[2];
  // For colour sources only; depth is read with textureLoad, which takes no sampler.
  Ref<WGPUSampler> nearest, linear;
};
Pipelines g;  // written by initialize and shutdown only

std::string replace_depth(std::string text, bool multisampled) {
  const std::string type = multisampled ? "texture_multisampled_2d<f32>" : "texture_2d<f32>";
  // 7 is the length of the marker. The loop ends because neither replacement contains the marker
  // again.
  for (size_t at; (at = text.find("{DEPTH}")) != std::string::npos;) text.replace(at, 7, type);
  return text;
}
// "I4" of "GX_TF_I4", "R4" of "GX_CTF_R4".
std::string_view short_name(uint32_t format) {
  const std::string_view name = gx::tex_format_name(format);
  // Searching from index 3 skips the underscore of "GX_": GX_TF_I4 has the next one at 5, so the
  // result starts at 6. Without a second underscore npos + 1 wraps to 0 and the whole name is
  // returned.
  return name.substr(name.find('_', 3) + 1);
}
std::string entry(const char* body) {
  // Doubled braces are fmt's way to write literal ones; the body is an argument, so braces inside
  // it need no doubling.
  return fmt::format("@fragment fn fs_main(in : VertexOut) -> @location(0) vec4f {{ {} }}\n", body);
}

}  // namespace

void initialize() {
  // Empties the tables first; otherwise a repeated call on a device without core features would
  // keep the depth pipelines of the call before.
  shutdown();
  // Without core features the depth tables and snapshots stay empty, and the functions below take
  // that as "not supported".
  const bool depth = gpu::context().core_features;
  // The uniform slot is visible to both stages: the vertex stage reads offset and scale, the
  // fragment stage opaqueAlpha. The depth layout needs it in the vertex stage only.
  g.color_layout = make_layout("TexCopyConv Bind Group Layout",
                               {sampler_entry(0, kFiltering), texture_entry(1, kFloat),
                                uniform_entry(2, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)});
  const std::string color_preamble = std::string(kCoveringTriangle) + kColorPreamble;
  // Shares the layout of the colour conversions, so record can bind the same group for either.
  g.blit = make_pipeline("TexCopyConv Blit", color_preamble + entry("return sample_efb(in.uv);"),
                         g.color_layout.get(), surface_format());
  for (const Row& row : kColorRows) {
    const std::string label = fmt::format("TexCopyConv {}", short_name(row.format));
    g.color[row.format] = make_pipeline(label, color_preamble + entry(row.body), g.color_layout.get(), kRGBA8Unorm);
    // Copy textures are made in the format the GX format maps to; every row must write it.
    if (webgpu_format_for(row.format) != kRGBA8Unorm)
      log::fatal(kLog, "Output format mismatch for {}", gx::GXTexFmt(row.format));
  }
  if (depth) {
    // ms serves both as the array index and as the multisampled flag of layout and shader.
    for (int ms = 0; ms < 2; ++ms) {
      const std::string suffix = ms ? " MS" : "";
      g.depth_layout[ms] = make_layout("TexCopyConv Depth Bind Group Layout" + suffix,
                                       {texture_entry(0, kUnfilterableFloat, ms), uniform_entry(1, WGPUShaderStage_Vertex)});
      const std::string preamble = replace_depth(std::string(kCoveringTriangle) + kDepthPreamble, ms);
      for (const Row& row : kDepthRows) {
        const std::string label = fmt::format("TexCopyConv {}{}", short_name(row.format), suffix);
        g.depth[ms][row.format] = make_pipeline(label, preamble + entry(row.body), g.depth_layout[ms].get(), kRGBA8Unorm);
      }
      g.snapshot_layout[ms] = make_layout(ms ? "Depth Snapshot MS Bind Group Layout" : "Depth Snapshot Bind Group Layout",
                                          {texture_entry(0, kUnfilterableFloat, ms)});
      // A single 32-bit float channel keeps the depth value, which an 8-bit target would round to
      // 256 steps.
      g.snapshot[ms] = make_pipeline(ms ? "Depth Snapshot MS" : "Depth Snapshot",
                                     replace_depth(std::string(kCoveringTriangle) + kSnapshot, ms),
                                     g.snapshot_layout[ms].get(), kR32Float);
    }
  }
  g.nearest = make_sampler("TexCopyConv Nearest Sampler", WGPUFilterMode_Nearest);
  g.linear = make_sampler("TexCopyConv Linear Sampler", WGPUFilterMode_Linear);
}

void shutdown() { g = Pipelines{}; }

// One depth table is enough to ask, since initialize fills both from the same rows. A key is
// present even if its pipeline came out null; record checks the handle itself.
bool has_pipeline(uint32_t f) { return g.color.contains(f) || g.depth[0].contains(f); }

namespace {

// The bind group follows the copy's format and sample count, so the pipeline passed in must have
// been made with that same layout.
void record(WGPUCommandEncoder encoder, const CopyConversion& copy, WGPURenderPipeline pipeline) {
  if (!copy.destination || !pipeline) return;
  const WGPUBuffer uniforms = shared_resources().uniform.get();
  // Declared outside the branches because d points into it until run has created the bind group.
  wg::BindGroupEntry e[3]{};
  wg::BindGroupDescriptor d{};
  if (is_depth_copy_format(copy.copy_format)) {
    // Same test as in convert, which keeps the layout in step with the pipeline chosen there.
    const int ms = copy.sample_count > 1;
    e[0].binding = 0;
    e[0].textureView = copy.source;
    e[1].binding = 1;
    e[1].buffer = uniforms;
    e[1].offset = copy.uniform_offset;
    e[1].size = copy.uniform_size;
    d = {nullptr, {"TexCopyConv Depth Bind Group", WGPU_STRLEN}, g.depth_layout[ms].get(), 2, e};
  } else {
    e[0].binding = 0;
    e[0].sampler = copy.linear ? g.linear.get() : g.nearest.get();
    e[1].binding = 1;
    e[1].textureView = copy.source;
    e[2].binding = 2;
    e[2].buffer = uniforms;
    e[2].offset = copy.uniform_offset;
    e[2].size = copy.uniform_size;
    d = {nullptr, {"TexCopyConv Bind Group", WGPU_STRLEN}, g.color_layout.get(), 3, e};
  }
  conversion::run(encoder, "TexCopyConv Pass", copy.destination->second_view.get(), pipeline, d);
}

}  // namespace

void convert(WGPUCommandEncoder encoder, const CopyConversion& copy) {
  if (is_depth_copy_format(copy.copy_format)) {
    const auto& table = g.depth[copy.sample_count > 1];
    auto it = table.find(copy.copy_format);
    if (it == table.end()) return;  // no depth conversions on this device
    record(encoder, copy, it->second.get());
    return;
  }
  auto it = g.color.find(copy.copy_format);
  // This must not return, as the next line dereferences the iterator. Callers can ask has_pipeline
  // beforehand.
  if (it == g.color.end()) log::fatal(kLog, "No copy conversion pipeline for format {}", copy.copy_format);
  record(encoder, copy, it->second.get());
}

// Sample count plays no part for colour: the colour layout takes single-sampled views only, so a
// multisampled source has to be resolved first.
void blit(WGPUCommandEncoder encoder, const CopyConversion& copy) {
  // Depth formats all have conversions where depth can be read; the blit reads colour only.
  if (is_depth_copy_format(copy.copy_format)) return;
  record(encoder, copy, g.blit.get());
}

// Both snapshot pipelines are made in the same loop, so the first answers for the second.
bool depth_snapshot_supported() { return static_cast<bool>(g.snapshot[0]); }

void depth_snapshot(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sample_count,
                    WGPUTextureView destination) {
  const int ms = sample_count > 1;
  // Returns with the destination untouched, so a caller that needs the depth must ask
  // depth_snapshot_supported first.
  if (!g.snapshot[ms]) return;
  wg::BindGroupEntry e{};
  e.binding = 0;
  e.textureView = depth;
  const wg::BindGroupDescriptor d{nullptr, {"Depth Snapshot Bind Group", WGPU_STRLEN}, g.snapshot_layout[ms].get(), 1, &e};
  conversion::run(encoder, "Depth Snapshot Pass", destination, g.snapshot[ms].get(), d);
}

}  // namespace corvane::gfx::tex_copy_conv
