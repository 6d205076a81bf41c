// Test support for GPU test suites: the renderer on the headless device (started and stopped in
// the order the services need), the scene read back, and a pipeline that stands in for a GX one.
// For GPU tests only, on the test thread.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/handle.h"
#include "platform/gfx/shared.h"
#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/webgpu/loader.h"
#include "platform/worker/render_worker.h"

namespace corvane::gfx::testing {

// The device (gpu::test_support::start_headless, width x height), the WebGPU extras, the services
// `install` sets, then the shared buffers with the render worker (their start-up initialises the
// services, so these come first). False when the device or its extras are unavailable (logged).
inline bool start_renderer(uint32_t width, uint32_t height, void (*install)() = nullptr) {
  if (!gpu::test_support::start_headless(width, height) || !wx_ready()) return false;
  if (install) install();
  init_shared_buffers();
  return true;
}
// `started`: what start_renderer returned.
inline void stop_renderer(bool started) {
  if (started) shutdown_shared_buffers();
  gpu::shutdown();
}

// The scene's colour target once the render worker has run every frame handed to it.
inline std::vector<uint8_t> scene_pixels(uint32_t width, uint32_t height) {
  render_worker::wait_idle();
  return gpu::test_support::read_texture(gpu::context().color.texture, width, height);
}

// A pipeline standing in for a GX one: triangles of `wgsl`'s `vs` and `fs` into the scene
// targets, depth always passing, with the renderer's vertex and uniform groups (0 and 1) and
// `textures` as group 2 when given.
struct StandInPipeline {
  const char* wgsl = nullptr;
  const WGPUBlendState* blend = nullptr;  // null: none
  bool depth_write = true;
  bool derived_layout = false;  // the layout Dawn derives from the shader instead of the groups
  WGPUBindGroupLayout textures = nullptr;
};
inline Ref<WGPURenderPipeline> make_pipeline(const StandInPipeline& p) {
  const webgpu::Api& w = webgpu::api();
  gpu::Context& c = gpu::context();
  WGPUShaderModule module = gpu::test_support::compile_wgsl(p.wgsl);
  WGPUDepthStencilState depth{};
  depth.format = c.surface_setup.depth_format;
  depth.depthWriteEnabled = p.depth_write;
  depth.depthCompare = 8;  // always
  depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFF;
  WGPUBindGroupLayout layouts[3] = {shared_resources().static_layout.get(), shared_resources().uniform_layout.get(),
                                    p.textures};
  WGPUPipelineLayoutDescriptor pld{};
  pld.bindGroupLayoutCount = p.textures ? 3 : 2;
  pld.bindGroupLayouts = layouts;
  WGPUPipelineLayout layout = p.derived_layout ? nullptr : w.DeviceCreatePipelineLayout(c.device, &pld);
  auto pipeline = Ref<WGPURenderPipeline>::adopt(
      gpu::test_support::make_triangle_pipeline(module, layout, c.surface_setup.view_format, p.blend, &depth));
  if (layout) w.PipelineLayoutRelease(layout);
  w.ShaderModuleRelease(module);
  return pipeline;
}

}  // namespace corvane::gfx::testing
