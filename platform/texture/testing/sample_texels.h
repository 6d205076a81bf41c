// Test support: the texels of a GPU texture as the shaders see them, and a check of them. Static
// and copy textures cannot be copied from, so a level is loaded texel for texel into an RGBA8
// target of the test's own and read back. Needs the device (gpu::initialize); any thread that may submit.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/gfx/records.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/texture/conversion_pass.h"
#include "platform/texture/formats.h"

namespace corvane::gfx::testing {

// Level `level` of `t` as RGBA8 bytes; R16Sint indices come back as their low and high bytes.
inline std::vector<uint8_t> sample_texels(const TextureRef& t, uint32_t level = 0) {
  const bool sint = t->format == kR16Sint;
  auto layout = conversion::make_layout(
      "Test Sample Layout", {conversion::texture_entry(0, sint ? conversion::kSint : conversion::kUnfilterableFloat)});
  const std::string body = sint ? R"(
@group(0) @binding(0) var src : texture_2d<i32>;
fn load(p : vec2i) -> vec4f {
  let v = u32(textureLoad(src, p, LEVEL).r);
  return vec4f(f32(v & 0xFFu) / 255.0, f32(v >> 8u) / 255.0, 0.0, 0.0);
}
)" : R"(
@group(0) @binding(0) var src : texture_2d<f32>;
fn load(p : vec2i) -> vec4f { return textureLoad(src, p, LEVEL); }
)";
  std::string code = std::string(conversion::kCoveringTriangle) + body + R"(
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut { return covering_triangle(i); }
@fragment fn fs_main(in : VertexOut) -> @location(0) vec4f { return load(vec2i(in.position.xy)); }
)";
  code.replace(code.find("LEVEL"), 5, std::to_string(level));
  auto pipeline = conversion::make_pipeline("Test Sample", code, layout.get(), kRGBA8Unorm);
  const uint32_t lw = std::max(1u, t->width >> level), lh = std::max(1u, t->height >> level);
  // A target of the test's own, so it can be copied from.
  WGPUTextureDescriptor td{};
  td.label = {"Test Target", WGPU_STRLEN};
  td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {lw, lh, 1};
  td.format = kRGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  auto target = Ref<WGPUTexture>::adopt(webgpu::api().DeviceCreateTexture(gpu::context().device, &td));
  auto view = Ref<WGPUTextureView>::adopt(webgpu::api().TextureCreateView(target.get(), nullptr));
  WGPUCommandEncoder enc = webgpu::api().DeviceCreateCommandEncoder(gpu::context().device, nullptr);
  wg::BindGroupEntry e{};
  e.binding = 0;
  e.textureView = t->view.get();
  conversion::run(enc, "Test Sample Pass", view.get(), pipeline.get(),
                  {nullptr, {"Test", WGPU_STRLEN}, layout.get(), 1, &e});
  WGPUCommandBuffer cmd = webgpu::api().CommandEncoderFinish(enc, nullptr);
  webgpu::api().QueueSubmit(gpu::context().queue, 1, &cmd);
  webgpu::api().CommandBufferRelease(cmd);
  webgpu::api().CommandEncoderRelease(enc);
  std::vector<uint8_t> rgba = gpu::test_support::read_texture(target.get(), lw, lh);
  if (!sint) return rgba;
  std::vector<uint8_t> indices;
  for (size_t i = 0; i < rgba.size(); i += 4) indices.insert(indices.end(), {rgba[i], rgba[i + 1]});
  return indices;
}

// True when every RGBA8 texel of `p` (not empty) is `want`; the first other one is reported.
inline bool all_texels(const std::vector<uint8_t>& p, std::array<int, 4> want) {
  if (p.empty()) return false;
  for (size_t i = 0; i < p.size(); i += 4)
    if (std::array<int, 4>{p[i], p[i + 1], p[i + 2], p[i + 3]} != want) {
      ADD_FAILURE() << "texel " << i / 4 << ": " << int(p[i]) << " " << int(p[i + 1]) << " " << int(p[i + 2]) << " "
                    << int(p[i + 3]);
      return false;
    }
  return true;
}

}  // namespace corvane::gfx::testing
