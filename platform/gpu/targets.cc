// The scene targets: colour, resolve, depth and the scene normals.
#include "platform/gpu/context.h"

#include "platform/gpu/context_internal.h"
#include "platform/gpu/texture_with_view.h"

namespace corvane::gpu {

using namespace detail;

namespace detail {

// Clearing the struct after the releases means a second call finds only nulls and releases nothing
// twice.
void release_target(RenderTarget& t) {
  if (t.sampler) wgpu().SamplerRelease(t.sampler);
  if (t.view) wgpu().TextureViewRelease(t.view);
  if (t.texture) wgpu().TextureRelease(t.texture);
  t = {};
}

// The size is recorded even when creation fails, so callers test `texture`, not `width`, for
// success.
RenderTarget make_target(const char* label, uint32_t format, uint32_t w, uint32_t h, uint32_t samples,
                         WGPUFlags usage, bool sampler) {
  const TextureWithView made = create_texture_with_view(label, format, w, h, samples, usage);
  RenderTarget t;
  t.texture = made.texture;
  t.view = made.view;
  t.width = w;
  t.height = h;
  if (t.texture && sampler)
    t.sampler = create_target_sampler(format == WGPUTextureFormat_Depth32Float ? "Depth sampler" : "Render sampler");
  return t;
}

// Each old target is released before its replacement is allocated, so the two need not be held
// together. With a sample count of 4, colour and depth get 4 samples, while resolve and normals
// stay at 1.
void create_targets(uint32_t fw, uint32_t fh) {
  Context& c = context();
  const SurfaceSetup& s = c.surface_setup;
  const WGPUFlags color_usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  // Changes with each re-creation, so a value remembered earlier tells that the targets have been
  // replaced since.
  ++c.target_generation;
  release_target(c.color);
  c.color = make_target("Render texture", s.view_format, fw, fh, s.sample_count, color_usage, true);
  release_target(c.resolve);
  c.resolve = make_target("Render texture", s.view_format, fw, fh, 1, color_usage, true);
  release_target(c.depth);
  c.depth = make_target("Depth texture", s.depth_format, fw, fh, s.sample_count,
                        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, true);
  release_target(c.normals);
  // Set by create_normals_texture, so normals that were once asked for come back at the new size
  // after a resize.
  if (s.scene_normals)
    c.normals = make_target("Scene normals", WGPUTextureFormat_RGB10A2Unorm, fw, fh, 1,
                            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, false);
}

}  // namespace detail

// Adds the normals target on demand, at the size of the present colour target, and does nothing
// more when it already exists. The target has a single sample and attachments of one pass must
// agree in sample count, so a multisampled scene is refused.
bool create_normals_texture() {
  Context& c = context();
  if (c.normals.texture) return true;
  const SurfaceSetup& s = c.surface_setup;
  if (!c.device || !c.core_features || s.sample_count > 1 || c.color.width == 0 || c.color.height == 0) return false;
  c.normals = make_target("Scene normals", WGPUTextureFormat_RGB10A2Unorm, c.color.width, c.color.height, 1,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, false);
  if (!c.normals.texture) return false;
  // Set only after the texture exists, so a failed attempt does not make create_targets try again
  // at each resize.
  c.surface_setup.scene_normals = true;
  return true;
}

}  // namespace corvane::gpu
