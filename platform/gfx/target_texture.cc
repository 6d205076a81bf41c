/*
 * Creates single-level 2D targets with their view and tells whether an existing target can be
 * kept. The caller owns the returned references.
 */
#include "platform/gfx/target_texture.h"

#include "platform/gpu/context.h"
#include "platform/gpu/texture_with_view.h"

namespace corvane::gfx {

TextureWithSampler make_texture(const char* label, uint32_t width, uint32_t height, uint32_t format,
                                WGPUFlags usage) {
  TextureWithSampler t;
  t.width = width;
  t.height = height;
  t.depth = 1;
  t.format = format;
  const gpu::TextureWithView made = gpu::create_texture_with_view(label, format, width, height, 1, usage);
  t.texture = Ref<WGPUTexture>::adopt(made.texture);
  t.view = Ref<WGPUTextureView>::adopt(made.view);
  return t;
}

bool target_fits(const TextureWithSampler& t, uint32_t width, uint32_t height, uint32_t format) {
  // Without a device no texture exists, so a nonzero format marks the target as made; a cleared
  // target has format 0 and does not fit.
  const bool made = t.texture || (t.format != 0 && !gpu::context().device);
  return made && t.width == width && t.height == height && t.format == format;
}

}  // namespace corvane::gfx
