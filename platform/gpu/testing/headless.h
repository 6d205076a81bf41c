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

}  // namespace corvane::gpu::test_support
