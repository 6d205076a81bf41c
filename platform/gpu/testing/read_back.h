// Test support: copies one level of a texture of the current GPU context into host memory, rows
// packed tightly (width * texel_bytes each; RGBA8 by default). Empty when the mapping fails; the
// wait is a test expectation.
// For GPU tests only, after the context has started.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gpu/context.h"
#include "platform/webgpu/loader.h"

namespace corvane::gpu::test_support {

inline std::vector<uint8_t> read_texture(WGPUTexture texture, uint32_t width, uint32_t height, uint32_t level = 0,
                                         uint32_t texel_bytes = 4) {
  const webgpu::Api& w = webgpu::api();
  Context& c = context();
  const uint32_t pitch = 256 * ((width * texel_bytes + 255) / 256);  // copy rows are 256-byte aligned
  WGPUBufferDescriptor bd{};
  bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bd.size = uint64_t{pitch} * height;
  WGPUBuffer buffer = w.DeviceCreateBuffer(c.device, &bd);
  WGPUCommandEncoder enc = w.DeviceCreateCommandEncoder(c.device, nullptr);
  WGPUTexelCopyTextureInfo src{texture, level, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferInfo dst{{0, pitch, height}, buffer};
  WGPUExtent3D extent{width, height, 1};
  w.CommandEncoderCopyTextureToBuffer(enc, &src, &dst, &extent);
  WGPUCommandBuffer cmd = w.CommandEncoderFinish(enc, nullptr);
  w.QueueSubmit(c.queue, 1, &cmd);
  w.CommandBufferRelease(cmd);
  w.CommandEncoderRelease(enc);
  struct Mapped {
    bool done = false;
    uint32_t status = 0;
  } mapped;
  auto on_map = [](uint32_t status, WGPUStringView, void* ud, void*) {
    static_cast<Mapped*>(ud)->done = true;
    static_cast<Mapped*>(ud)->status = status;
  };
  WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_map), &mapped, nullptr};
  WGPUFutureWaitInfo wait{w.BufferMapAsync(buffer, WGPUMapMode_Read, 0, bd.size, cb), 0};
  EXPECT_EQ(w.InstanceWaitAny(c.instance, 1, &wait, 30'000'000'000ull), WGPUWaitStatus_Success);
  std::vector<uint8_t> pixels;
  if (mapped.done && mapped.status == WGPUMapAsyncStatus_Success) {
    auto* data = static_cast<const uint8_t*>(w.BufferGetConstMappedRange(buffer, 0, bd.size));
    for (uint32_t y = 0; y < height; ++y)
      pixels.insert(pixels.end(), data + size_t{y} * pitch, data + size_t{y} * pitch + size_t{width} * texel_bytes);
    w.BufferUnmap(buffer);
  }
  w.BufferRelease(buffer);
  return pixels;
}

}  // namespace corvane::gpu::test_support
