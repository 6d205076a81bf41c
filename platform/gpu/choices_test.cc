/*
 * Runs the GPU choice functions on plain values, with no adapter, device or window, so the rules
 * that pick formats, present modes, limits and backends are checked without a GPU. Three tests
 * walk a table whose rows pair an input with the expected result; the last one checks single
 * values. The tests share no state, so their order does not matter.
 */
#include "platform/gpu/choices.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gpu/context.h"

namespace {

using namespace corvane::gpu;

TEST(GpuChoicesTest, SurfaceFormatTable) {
  struct Case {
    std::vector<uint32_t> offered;
    uint32_t configure, view;
  };
  // The order of the offer does not decide: in the third row RGB10A2Unorm comes first and the sRGB
  // variant second, yet the plain RGBA8Unorm is chosen. RGB10A2Unorm is taken when it is the sole
  // offer, and an empty list gives Undefined for both formats.
  const Case cases[] = {
      {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8Unorm,
       WGPUTextureFormat_BGRA8Unorm},
      // Only the sRGB variant offered: configured with it, viewed as the plain format.
      {{WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm},
      {{WGPUTextureFormat_RGB10A2Unorm, WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm},
       WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8Unorm},
      {{WGPUTextureFormat_RGB10A2Unorm}, WGPUTextureFormat_RGB10A2Unorm, WGPUTextureFormat_RGB10A2Unorm},
      {{}, WGPUTextureFormat_Undefined, WGPUTextureFormat_Undefined},
  };
  for (const Case& c : cases) {
    SurfaceFormatChoice got = choose_surface_format(c.offered);
    EXPECT_EQ(got.configure_format, c.configure) << c.offered.size();
    EXPECT_EQ(got.view_format, c.view) << c.offered.size();
  }
}

TEST(GpuChoicesTest, PresentModeTable) {
  using V = std::vector<uint32_t>;
  struct Case {
    V offered;
    bool vsync;
    uint32_t backend, expected;
  };
  const V all = {WGPUPresentMode_Fifo, WGPUPresentMode_FifoRelaxed, WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox};
  // With vsync, FifoRelaxed is preferred to Fifo. Without it the backend matters: from the same
  // four modes Vulkan gets Mailbox and Metal gets Immediate, and Metal offered just Fifo and
  // Mailbox falls back to Fifo.
  const Case cases[] = {
      {all, true, WGPUBackendType_Vulkan, WGPUPresentMode_FifoRelaxed},
      {{WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, true, WGPUBackendType_Vulkan, WGPUPresentMode_Fifo},
      {all, false, WGPUBackendType_Vulkan, WGPUPresentMode_Mailbox},
      {all, false, WGPUBackendType_Metal, WGPUPresentMode_Immediate},
      {{WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, false, WGPUBackendType_Metal, WGPUPresentMode_Fifo},
      {{WGPUPresentMode_Fifo}, false, WGPUBackendType_Vulkan, WGPUPresentMode_Fifo},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_present_mode(c.offered, c.vsync, c.backend), c.expected) << c.vsync << " " << c.backend;
}

TEST(GpuChoicesTest, RequiredLimitsTable) {
  struct Case {
    uint32_t uniform, storage, expect_uniform, expect_storage;
  };
  // Alignments are raised to at least 64 for uniform and 16 for storage buffers: 32 and 8 become
  // 64 and 16, while 256 passes unchanged.
  const Case cases[] = {{256, 256, 256, 256}, {32, 8, 64, 16}, {64, 16, 64, 16}};
  for (const Case& c : cases) {
    WGPULimits adapter{};
    adapter.maxTextureDimension2D = 8192;
    adapter.minUniformBufferOffsetAlignment = c.uniform;
    adapter.minStorageBufferOffsetAlignment = c.storage;
    WGPUCompatibilityModeLimits compat{};
    WGPULimits l = required_limits(adapter, 64, &compat);
    EXPECT_EQ(l.minUniformBufferOffsetAlignment, c.expect_uniform);
    EXPECT_EQ(l.minStorageBufferOffsetAlignment, c.expect_storage);
    EXPECT_EQ(l.maxTextureDimension2D, 8192u);
    EXPECT_EQ(l.maxTextureDimension1D, WGPU_LIMIT_U32_UNDEFINED) << "0 from the adapter stays undefined";
    EXPECT_EQ(l.maxBindGroups, WGPU_LIMIT_U32_UNDEFINED);
    EXPECT_EQ(l.maxBufferSize, WGPU_LIMIT_U64_UNDEFINED);
    EXPECT_EQ(l.maxStorageBuffersPerShaderStage, 2u);
    EXPECT_EQ(l.maxImmediateSize, 64u);
    // The result points into compat, so compat has to live as long as the limits are used.
    EXPECT_EQ(l.nextInChain, &compat.chain);
    EXPECT_EQ(compat.chain.sType, WGPUSType_CompatibilityModeLimits);
    EXPECT_EQ(compat.maxStorageBuffersInFragmentStage, 2u);
  }
}

TEST(GpuChoicesTest, BackendMappingAndLogLevels) {
  EXPECT_EQ(backend_type_for(4), WGPUBackendType_Vulkan);
  EXPECT_EQ(backend_type_for(2), WGPUBackendType_D3D12);
  EXPECT_EQ(backend_type_for(8), WGPUBackendType_Null);
  // 8 is the Null backend's own number; 99 names no backend and ends up there too.
  EXPECT_EQ(backend_type_for(99), WGPUBackendType_Null);
  EXPECT_TRUE(is_hardware_backend(7));
  EXPECT_FALSE(is_hardware_backend(8));
  EXPECT_EQ(backend_type_name(WGPUBackendType_Vulkan), "Vulkan");
  EXPECT_EQ(log_level_for_dawn(WGPULoggingType_Verbose), 0u);
  EXPECT_EQ(log_level_for_dawn(WGPULoggingType_Error), 3u);
  EXPECT_EQ(log_level_for_dawn(77), 2u) << "an unknown Dawn log type is a warning, never fatal";
}

}  // namespace
