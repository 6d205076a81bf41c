// Test support: the GPU context started as every GPU test of this machine starts it (headless,
// a scene of the size given, Dawn's validation on, Vulkan on lavapipe, a CPU adapter accepted),
// and a WGSL module on its device.
// For GPU tests only, on the test thread (a suite's set-up and tear-down).
#pragma once
#include <cstdint>

#include "platform/gpu/context.h"
#include "platform/webgpu/loader.h"

namespace corvane::gpu::test_support {

inline constexpr uint32_t kVulkanBackend = 4;  // the backend number of Vulkan
// What a test says when start-up failed; the cause is logged before it.
inline constexpr const char* kStartFailed = "GPU start-up failed: see the log above";

// False when the context did not start (logged); gpu::shutdown() ends it either way.
inline bool start_headless(uint32_t width, uint32_t height) {
  set_init_options({/*headless=*/true, width, height, /*validation=*/true});
  return initialize(kVulkanBackend, /*accept_cpu=*/true, /*cpu_only=*/false);
}

// The module of `code` on the context's device; the caller releases it.
inline WGPUShaderModule compile_wgsl(const char* code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {code, WGPU_STRLEN};
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  return webgpu::api().DeviceCreateShaderModule(context().device, &md);
}

// A pipeline drawing triangles of `module`'s `vs` and `fs` into one colour target of `format`,
// with `layout` (null: the one Dawn derives from the shader), blending and depth where given.
// The caller releases it.
inline WGPURenderPipeline make_triangle_pipeline(WGPUShaderModule module, WGPUPipelineLayout layout,
                                                 uint32_t format, const WGPUBlendState* blend = nullptr,
                                                 const WGPUDepthStencilState* depth = nullptr) {
  WGPUColorTargetState target{};
  target.format = format;
  target.blend = blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = {"fs", WGPU_STRLEN};
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor rp{};
  rp.layout = layout;
  rp.vertex.module = module;
  rp.vertex.entryPoint = {"vs", WGPU_STRLEN};
  rp.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  rp.primitive.frontFace = WGPUFrontFace_CCW;
  rp.primitive.cullMode = WGPUCullMode_None;
  rp.depthStencil = depth;
  rp.multisample.count = 1;
  rp.multisample.mask = 0xFFFFFFFFu;
  rp.fragment = &fragment;
  return webgpu::api().DeviceCreateRenderPipeline(context().device, &rp);
}

// One render pass into `view`, cleared to `clear`, whose commands `draw(pass)` records, submitted
// on the context's queue.
template <typename Draw>
void submit_pass(WGPUTextureView view, WGPUColor clear, Draw&& draw) {
  const webgpu::Api& w = webgpu::api();
  WGPURenderPassColorAttachment color{};
  color.view = view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = clear;
  WGPURenderPassDescriptor pd{};
  pd.colorAttachmentCount = 1;
  pd.colorAttachments = &color;
  WGPUCommandEncoder enc = w.DeviceCreateCommandEncoder(context().device, nullptr);
  WGPURenderPassEncoder pass = w.CommandEncoderBeginRenderPass(enc, &pd);
  draw(pass);
  w.RenderPassEncoderEnd(pass);
  w.RenderPassEncoderRelease(pass);
  WGPUCommandBuffer cmd = w.CommandEncoderFinish(enc, nullptr);
  w.QueueSubmit(context().queue, 1, &cmd);
  w.CommandBufferRelease(cmd);
  w.CommandEncoderRelease(enc);
}

}  // namespace corvane::gpu::test_support
