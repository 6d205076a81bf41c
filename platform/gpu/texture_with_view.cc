/*
 * Makes textures with their views, and the samplers that read them, on the device the shared
 * context holds at the time of the call. Samplers take two steps: a descriptor is filled with the
 * common clamped settings, then turned into an object.
 */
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

WGPUSamplerDescriptor clamped_sampler_descriptor(WGPUStringView label, uint32_t filter, uint32_t mip_filter,
                                                 float lod_max) {
  WGPUSamplerDescriptor d{};
  d.label = label;
  d.addressModeU = d.addressModeV = d.addressModeW = WGPUAddressMode_ClampToEdge;
  d.magFilter = d.minFilter = filter;
  d.mipmapFilter = mip_filter;
  d.lodMinClamp = 0.0f;
  d.lodMaxClamp = lod_max;
  // WebGPU accepts a higher value only when all the filters are linear; 1 goes with whichever
  // filters the caller passes.
  d.maxAnisotropy = 1;
  return d;
}

WGPUSampler create_target_sampler(const char* label) {
  const WGPUSamplerDescriptor sd = clamped_sampler_descriptor(label ? WGPUStringView{label, WGPU_STRLEN} : WGPUStringView{},
                                                              WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear, 1000.0f);
  // The device is not tested here, so one must exist. make_target asks for a sampler only after
  // its texture was made, which needed a device.
  return webgpu::api().DeviceCreateSampler(context().device, &sd);
}

}  // namespace corvane::gpu
