#include "platform/gpu/texture_with_view.h"

#include "platform/gpu/context.h"

namespace corvane::gpu {

TextureWithView create_texture_with_view(const char* label, uint32_t format, uint32_t width, uint32_t height,
                                         uint32_t sample_count, WGPUFlags usage) {
  const webgpu::Api& w = webgpu::api();
  TextureWithView made;
  WGPUDevice device = context().device;
  if (!device) return made;
  WGPUTextureDescriptor td{};
  td.label = {label, WGPU_STRLEN};
  td.usage = usage;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {width, height, 1};
  td.format = format;
  td.mipLevelCount = 1;
  td.sampleCount = sample_count;
  made.texture = w.DeviceCreateTexture(device, &td);
  if (made.texture) made.view = w.TextureCreateView(made.texture, nullptr);
  return made;
}

WGPUSampler create_target_sampler(const char* label) {
  WGPUSamplerDescriptor sd{};
  if (label) sd.label = {label, WGPU_STRLEN};
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = WGPUFilterMode_Linear;
  sd.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sd.lodMinClamp = 0.0f;
  sd.lodMaxClamp = 1000.0f;
  sd.maxAnisotropy = 1;
  return webgpu::api().DeviceCreateSampler(context().device, &sd);
}

}  // namespace corvane::gpu
