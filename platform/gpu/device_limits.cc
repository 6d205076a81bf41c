// The limits a backend attempt asks of the device, from those the adapter offers.
#include "platform/gpu/context.h"

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"

namespace corvane::gpu {

using namespace detail;

namespace detail {

// The limits asked of the device; they chain `compat`, which must outlive the device request.
WGPULimits choose_limits(WGPUCompatibilityModeLimits* compat) {
  Context& c = context();
  WGPULimits adapter_limits{};
  wgpu().AdapterGetLimits(c.adapter, &adapter_limits);
  c.immediate_data = adapter_limits.maxImmediateSize != WGPU_LIMIT_U32_UNDEFINED &&
                     adapter_limits.maxImmediateSize >= kImmediateSize;
  log::info(kLog, "Adapter offers {} bytes of immediate data", adapter_limits.maxImmediateSize);
  WGPULimits limits =
      required_limits(adapter_limits, c.immediate_data ? kImmediateSize : WGPU_LIMIT_U32_UNDEFINED, compat);
  c.min_uniform_alignment = limits.minUniformBufferOffsetAlignment;
  c.min_storage_alignment = limits.minStorageBufferOffsetAlignment;
  c.max_texture_side = limits.maxTextureDimension2D;
  log::info(kLog,
            "Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n  maxTextureDimension3D: {}\n"
            "  maxTextureArrayLayers: {}\n  maxStorageBuffersPerShaderStage: {}\n  minUniformBufferOffsetAlignment: {}\n"
            "  minStorageBufferOffsetAlignment: {}\n  maxImmediateSize: {}",
            limits.maxTextureDimension1D, limits.maxTextureDimension2D, limits.maxTextureDimension3D,
            limits.maxTextureArrayLayers, limits.maxStorageBuffersPerShaderStage, limits.minUniformBufferOffsetAlignment,
            limits.minStorageBufferOffsetAlignment, limits.maxImmediateSize);
  return limits;
}

}  // namespace detail

}  // namespace corvane::gpu
