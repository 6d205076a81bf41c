// Render targets of the frame machinery held as `TextureWithSampler`: the offscreen and snapshot
// targets of the recording and the presentation's crop and resample targets. Main thread or
// render worker, wherever the target is first needed.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

// A 2D texture of one mip level and its view (gpu::create_texture_with_view), no sampler. Made
// when a device exists; otherwise only sizes and formats are filled (tests without GPU).
TextureWithSampler make_texture(const char* label, uint32_t width, uint32_t height, uint32_t format,
                                WGPUFlags usage);

// True while `target` holds a texture of this size and format (without a device: while its size
// and format were filled for them).
bool target_fits(const TextureWithSampler& target, uint32_t width, uint32_t height, uint32_t format);
// Keeps a target that fits, else replaces it with what `make` returns.
template <typename Make>
void ensure_target(TextureWithSampler& target, uint32_t width, uint32_t height, uint32_t format, Make&& make) {
  if (!target_fits(target, width, height, format)) target = make();
}

}  // namespace corvane::gfx
