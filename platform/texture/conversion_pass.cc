/*
 * Builds the WebGPU objects that a covering-triangle pass needs and records such a pass. The entry
 * helpers fill the slots that make_layout turns into a bind group layout; make_pipeline and
 * make_sampler likewise return handles owned by a Ref. A caller keeps those and hands the pipeline
 * to run together with a bind group description, from which run creates a bind group for that one
 * pass. Nothing is kept here between calls; the device comes from the shared context.
 */
#include "platform/texture/conversion_pass.h"

#include <string>

#include "platform/gpu/context.h"
#include "platform/gpu/single_target_pipeline.h"
#include "platform/gpu/texture_with_view.h"

namespace corvane::gfx::conversion {
namespace {
const webgpu::Api& w() { return webgpu::api(); }
}  // namespace

WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, uint32_t type) {
  // Zero-initialised so that the texture and buffer parts count as not used; one entry may
  // describe a single kind of binding.
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Fragment;
  e.sampler.type = type;
  return e;
}
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, uint32_t sample_type, bool multisampled) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Fragment;
  e.texture.sampleType = sample_type;
  e.texture.viewDimension = WGPUTextureViewDimension_2D;
  e.texture.multisampled = multisampled;
  return e;
}
WGPUBindGroupLayoutEntry uniform_entry(uint32_t binding, WGPUFlags visibility) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = visibility;
  e.buffer.type = WGPUBufferBindingType_Uniform;
  return e;
}

Ref<WGPUBindGroupLayout> make_layout(std::string_view label, std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
  const std::string name(label);
  // The descriptor borrows the name and the caller's initializer list, both alive until the create
  // call returns.
  WGPUBindGroupLayoutDescriptor d{nullptr, {name.data(), name.size()}, entries.size(), entries.begin()};
  return Ref<WGPUBindGroupLayout>::adopt(w().DeviceCreateBindGroupLayout(gpu::context().device, &d));
}

Ref<WGPURenderPipeline> make_pipeline(std::string_view label, const std::string& wgsl, WGPUBindGroupLayout layout,
                                      uint32_t target_format) {
  const std::string name(label);
  const WGPUStringView name_view{name.data(), name.size()};
  WGPUShaderModule module = gpu::create_wgsl_module(name_view, {wgsl.data(), wgsl.size()});
  auto pipeline = Ref<WGPURenderPipeline>::adopt(gpu::create_single_target_pipeline(
      {.label = name_view, .layout_label = name_view, .module = module, .bind_group_layout = layout,
       .target_format = target_format}));
  // A pipeline keeps what it needs of its module, so the local reference is dropped once creation
  // has been called.
  if (module) w().ShaderModuleRelease(module);
  return pipeline;
}

Ref<WGPUSampler> make_sampler(std::string_view label, uint32_t filter) {
  const std::string name(label);
  const WGPUSamplerDescriptor d =
      gpu::clamped_sampler_descriptor({name.data(), name.size()}, filter, WGPUMipmapFilterMode_Nearest, 32.0f);
  return Ref<WGPUSampler>::adopt(w().DeviceCreateSampler(gpu::context().device, &d));
}

void run(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView target, WGPURenderPipeline pipeline,
         const wg::BindGroupDescriptor& group) {
  // Nothing is recorded then, so the target is not cleared either and keeps its contents.
  if (!target || !pipeline) return;
  WGPUBindGroup bind_group = w().DeviceCreateBindGroup(gpu::context().device, &group);
  WGPURenderPassColorAttachment color{};
  color.view = target;
  // Must be set by hand: the braces leave 0, which WebGPU accepts for 3D views only.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  const std::string name(label);
  WGPURenderPassDescriptor d{};
  d.label = {name.data(), name.size()};
  d.colorAttachmentCount = 1;
  d.colorAttachments = &color;
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(encoder, &d);
  w().RenderPassEncoderSetPipeline(pass, pipeline);
  w().RenderPassEncoderSetBindGroup(pass, 0, bind_group, 0, nullptr);
  // No vertex buffer is bound; the shader derives the three corners from the vertex index.
  w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  // The recorded pass holds its own reference, so this one can go before the encoder is finished.
  if (bind_group) w().BindGroupRelease(bind_group);
}

}  // namespace corvane::gfx::conversion
