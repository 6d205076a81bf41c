// The one way a 2D render texture and its view are made on the context's device: the scene
// targets (context.cc), the offscreen and snapshot targets (platform/gfx) and the presentation's
// targets all come from here, and so does the sampler they are read through. Any thread with a
// device; the caller owns and releases what is returned.
#pragma once
#include <cstdint>

#include "platform/webgpu/loader.h"

namespace corvane::gpu {

struct TextureWithView {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;  // the default view: the texture's format, its one mip and layer
};

// A 2D texture of one mip level and its view. Without a device both are null; without a
// texture there is no view.
TextureWithView create_texture_with_view(const char* label, uint32_t format, uint32_t width, uint32_t height,
                                         uint32_t sample_count, WGPUFlags usage);

// The samplers the renderer makes for its own targets and passes: clamp to edge on every axis,
// `filter` between texels, `mip_filter` between levels, detail levels 0 to `lod_max`, no
// anisotropy. The label's text must outlive the descriptor's use.
WGPUSamplerDescriptor clamped_sampler_descriptor(WGPUStringView label, uint32_t filter, uint32_t mip_filter,
                                                 float lod_max);

// Clamp to edge, linear filtering between texels and mip levels, detail levels 0 to 1000, no
// anisotropy. `label` may be null.
WGPUSampler create_target_sampler(const char* label);

}  // namespace corvane::gpu
