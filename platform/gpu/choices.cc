/*
 * Makes the start-up decisions from plain numbers and lists, keeping no state, so the same input
 * gives the same answer. One group of functions turns backend numbers and WebGPU enum values into
 * types or log names, with a fallback for values it does not know. The other picks a surface
 * format, a present mode and device limits from what the surface or adapter offers.
 */
#include "platform/gpu/choices.h"

#include <algorithm>
#include <cstring>

namespace corvane::gpu {

// Backend numbers are not WebGPU enum values, though both are uint32_t: number 1 means D3D11,
// while backend_type_name finds "D3D11" at index 3. Mixing them up compiles and silently selects
// another backend.
uint32_t backend_type_for(uint32_t n) {
  switch (n) {
    case 1: return WGPUBackendType_D3D11;
    case 2: return WGPUBackendType_D3D12;
    case 3: return WGPUBackendType_Metal;
    case 4: return WGPUBackendType_Vulkan;
    case 5: return WGPUBackendType_OpenGL;
    case 6: return WGPUBackendType_OpenGLES;
    case 7: return WGPUBackendType_WebGPU;
    default: return WGPUBackendType_Null;
  }
}

bool is_hardware_backend(uint32_t n) { return n >= 1 && n <= 7; }

std::string_view backend_type_name(uint32_t t) {
  // Indexed directly by the WebGPU backend type, so the order has to follow the enum's values.
  static constexpr std::string_view kNames[] = {"Undefined", "Null", "WebGPU", "D3D11", "D3D12",
                                                "Metal",     "Vulkan", "OpenGL", "OpenGLES"};
  return t < std::size(kNames) ? kNames[t] : "Unknown";
}

std::string_view adapter_type_name(uint32_t t) {
  switch (t) {
    case WGPUAdapterType_DiscreteGPU: return "DiscreteGPU";
    case WGPUAdapterType_IntegratedGPU: return "IntegratedGPU";
    case WGPUAdapterType_CPU: return "CPU";
    default: return "Unknown";
  }
}

std::string_view wait_status_name(uint32_t s) {
  switch (s) {
    case WGPUWaitStatus_Success: return "Success";
    case WGPUWaitStatus_TimedOut: return "TimedOut";
    default: return "Error";
  }
}

std::string_view request_status_name(uint32_t s) {
  switch (s) {
    case WGPURequestStatus_Success: return "Success";
    case WGPURequestStatus_CallbackCancelled: return "CallbackCancelled";
    case WGPURequestStatus_Unavailable: return "Unavailable";
    default: return "Error";
  }
}

std::string_view texture_format_name(uint32_t f) {
  switch (f) {
    case WGPUTextureFormat_RGBA8Unorm: return "RGBA8Unorm";
    case WGPUTextureFormat_RGBA8UnormSrgb: return "RGBA8UnormSrgb";
    case WGPUTextureFormat_BGRA8Unorm: return "BGRA8Unorm";
    case WGPUTextureFormat_BGRA8UnormSrgb: return "BGRA8UnormSrgb";
    case WGPUTextureFormat_RGB10A2Unorm: return "RGB10A2Unorm";
    case WGPUTextureFormat_Depth32Float: return "Depth32Float";
    case WGPUTextureFormat_Undefined: return "Undefined";
    default: return "Other";
  }
}

std::string_view present_mode_name(uint32_t m) {
  switch (m) {
    case WGPUPresentMode_Fifo: return "Fifo";
    case WGPUPresentMode_FifoRelaxed: return "FifoRelaxed";
    case WGPUPresentMode_Immediate: return "Immediate";
    case WGPUPresentMode_Mailbox: return "Mailbox";
    default: return "Undefined";
  }
}

std::string_view feature_name(uint32_t f) {
  // The position is the feature's number: 9 gives "timestamp-query", and 23 lies past the end and
  // gives an empty name. Inserting an entry in the middle would rename all those after it.
  static constexpr std::string_view kNames[] = {
      "",                        "core-features-and-limits", "depth-clip-control",
      "depth32float-stencil8",   "texture-compression-bc",   "texture-compression-bc-sliced-3d",
      "texture-compression-etc2", "texture-compression-astc", "texture-compression-astc-sliced-3d",
      "timestamp-query",         "indirect-first-instance",  "shader-f16",
      "rg11b10ufloat-renderable", "bgra8unorm-storage",      "float32-filterable",
      "float32-blendable",       "clip-distances",           "dual-source-blending",
      "subgroups",               "texture-formats-tier1",    "texture-formats-tier2",
      "primitive-index",         "texture-component-swizzle",
  };
  return f < std::size(kNames) ? kNames[f] : "";
}

SurfaceFormatChoice choose_surface_format(std::span<const uint32_t> offered) {
  auto has = [&](uint32_t f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
  for (uint32_t f : offered) {
    uint32_t plain = f;
    if (f == WGPUTextureFormat_RGBA8UnormSrgb) plain = WGPUTextureFormat_RGBA8Unorm;
    if (f == WGPUTextureFormat_BGRA8UnormSrgb) plain = WGPUTextureFormat_BGRA8Unorm;
    if (plain != WGPUTextureFormat_RGBA8Unorm && plain != WGPUTextureFormat_BGRA8Unorm) continue;
    // The surface's order wins over any preference between RGBA and BGRA. Offered BGRA8UnormSrgb
    // then RGBA8Unorm, the first entry decides: BGRA8Unorm is not in the list, so the surface is
    // configured with BGRA8UnormSrgb and viewed as BGRA8Unorm. Had BGRA8Unorm been offered too, it
    // would serve for both.
    return {has(plain) ? plain : f, plain};
  }
  if (offered.empty()) return {WGPUTextureFormat_Undefined, WGPUTextureFormat_Undefined};
  // No 8-bit RGBA or BGRA format was offered; a list of just RGB10A2Unorm gives that format for
  // both uses.
  return {offered[0], offered[0]};
}

uint32_t choose_present_mode(std::span<const uint32_t> offered, bool vsync, uint32_t backend_type) {
  auto has = [&](uint32_t m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
  // Fifo is returned without looking it up, here and as the last resort below, because WebGPU
  // guarantees it for every surface.
  if (vsync) return has(WGPUPresentMode_FifoRelaxed) ? WGPUPresentMode_FifoRelaxed : WGPUPresentMode_Fifo;
  // Without vsync Mailbox comes first, as it does not tear; on Metal it is passed over, leaving
  // Immediate if offered and otherwise Fifo.
  if (has(WGPUPresentMode_Mailbox) && backend_type != WGPUBackendType_Metal) return WGPUPresentMode_Mailbox;
  if (has(WGPUPresentMode_Immediate)) return WGPUPresentMode_Immediate;
  return WGPUPresentMode_Fifo;
}

WGPULimits required_limits(const WGPULimits& adapter, uint32_t immediate_size, WGPUCompatibilityModeLimits* compat) {
  WGPULimits l;
  // Every u32 limit undefined, then every u64 one.
  std::memset(&l, 0xFF, sizeof l);
  // The fill above also set this pointer to all ones, so it must be cleared before anyone follows
  // the chain.
  l.nextInChain = nullptr;
  // A zero from the adapter becomes undefined, which requests the default instead of a limit of
  // zero.
  auto keep = [](uint32_t v) { return v == 0 ? WGPU_LIMIT_U32_UNDEFINED : v; };
  l.maxTextureDimension1D = keep(adapter.maxTextureDimension1D);
  l.maxTextureDimension2D = keep(adapter.maxTextureDimension2D);
  l.maxTextureDimension3D = keep(adapter.maxTextureDimension3D);
  l.maxTextureArrayLayers = keep(adapter.maxTextureArrayLayers);
  l.maxStorageBuffersPerShaderStage = 2;
  // For alignments a smaller value is the stricter demand, so taking the maximum never asks for
  // more than the adapter supports: a reported 16 becomes 64, and 256 stays 256.
  l.minUniformBufferOffsetAlignment = std::max<uint32_t>(adapter.minUniformBufferOffsetAlignment, 64);
  l.minStorageBufferOffsetAlignment = std::max<uint32_t>(adapter.minStorageBufferOffsetAlignment, 16);
  l.maxImmediateSize = immediate_size;
  if (compat) {
    compat->chain = {nullptr, WGPUSType_CompatibilityModeLimits};
    compat->maxStorageBuffersInVertexStage = 2;
    compat->maxStorageTexturesInVertexStage = WGPU_LIMIT_U32_UNDEFINED;
    compat->maxStorageBuffersInFragmentStage = 2;
    compat->maxStorageTexturesInFragmentStage = WGPU_LIMIT_U32_UNDEFINED;
    // The result points into the caller's struct, so `compat` must stay alive until the limits
    // have been used.
    l.nextInChain = &compat->chain;
  }
  return l;
}

}  // namespace corvane::gpu
