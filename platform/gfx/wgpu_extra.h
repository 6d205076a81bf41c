// WebGPU declarations the renderer core needs beyond platform/webgpu: bind groups and their
// layouts, buffer and texture copies, render-pass state, reference additions. Resolved from the
// same Dawn library that platform/webgpu loaded (found through one of its functions), once, on
// first use after `corvane::webgpu::load` succeeded. Any thread may call `wx()` afterwards.
#pragma once
#include "platform/webgpu/loader.h"

// Declared in our own namespace so they never collide with platform/webgpu as it grows.
namespace corvane::gfx::wg {

inline constexpr uint32_t kBufferBindingType_Uniform = 2;
inline constexpr uint32_t kBufferBindingType_Storage = 3;
inline constexpr uint32_t kBufferBindingType_ReadOnlyStorage = 4;
inline constexpr uint32_t kSamplerBindingType_Filtering = 2;
inline constexpr uint32_t kTextureSampleType_Float = 2;
inline constexpr uint32_t kIndexFormat_Uint16 = 1;
inline constexpr uint32_t kIndexFormat_Uint32 = 2;
inline constexpr uint32_t kMapAsyncStatus_CallbackCancelled = 2;
inline constexpr uint32_t kMapAsyncStatus_Error = 3;
inline constexpr uint32_t kMapAsyncStatus_Aborted = 4;
inline constexpr uint32_t kLoadOp_Undefined = 0;
inline constexpr uint32_t kStoreOp_Undefined = 0;
inline constexpr uint32_t kSurfaceGetCurrentTextureStatus_Timeout = 3;
inline constexpr uint32_t kSurfaceGetCurrentTextureStatus_Outdated = 4;
inline constexpr uint32_t kSurfaceGetCurrentTextureStatus_Lost = 5;
inline constexpr uint32_t kSurfaceGetCurrentTextureStatus_Error = 6;


struct BufferBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t type;
  WGPUBool hasDynamicOffset;
  uint64_t minBindingSize;
};
struct SamplerBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t type;
};
struct TextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t sampleType;
  uint32_t viewDimension;
  WGPUBool multisampled;
};
struct StorageTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t access;
  uint32_t format;
  uint32_t viewDimension;
};
struct BindGroupLayoutEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUFlags visibility;
  uint32_t bindingArraySize;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  StorageTextureBindingLayout storageTexture;
};
struct BindGroupLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const BindGroupLayoutEntry* entries;
};
struct BindGroupEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  uint64_t offset;
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
};
struct BindGroupDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const BindGroupEntry* entries;
};
static_assert(sizeof(BindGroupLayoutEntry) == 120 && offsetof(BindGroupLayoutEntry, sampler) == 56 &&
              offsetof(BindGroupLayoutEntry, texture) == 72 && offsetof(BindGroupLayoutEntry, storageTexture) == 96);
static_assert(sizeof(BindGroupEntry) == 56 && offsetof(BindGroupEntry, textureView) == 48);
static_assert(sizeof(BindGroupDescriptor) == 48 && offsetof(BindGroupDescriptor, entries) == 40);
static_assert(sizeof(BindGroupLayoutDescriptor) == 40);

}  // namespace corvane::gfx::wg

#define CORVANE_WGPU_EXTRA_FUNCTIONS(X)                                                                 \
  X(WGPUBindGroupLayout, DeviceCreateBindGroupLayout, (WGPUDevice, const corvane::gfx::wg::BindGroupLayoutDescriptor*)) \
  X(WGPUBindGroup, DeviceCreateBindGroup, (WGPUDevice, const corvane::gfx::wg::BindGroupDescriptor*))                \
  X(void, BindGroupLayoutAddRef, (WGPUBindGroupLayout))                                                \
  X(void, BindGroupLayoutRelease, (WGPUBindGroupLayout))                                               \
  X(void, BindGroupAddRef, (WGPUBindGroup))                                                            \
  X(void, BindGroupRelease, (WGPUBindGroup))                                                           \
  X(void, BufferAddRef, (WGPUBuffer))                                                                  \
  X(void, TextureAddRef, (WGPUTexture))                                                                \
  X(void, TextureViewAddRef, (WGPUTextureView))                                                        \
  X(void, SamplerAddRef, (WGPUSampler))                                                                \
  X(void, QueueAddRef, (WGPUQueue))                                                                    \
  X(void, RenderPipelineAddRef, (WGPURenderPipeline))                                                  \
  X(void, CommandEncoderAddRef, (WGPUCommandEncoder))                                                  \
  X(void, CommandEncoderCopyBufferToBuffer, (WGPUCommandEncoder, WGPUBuffer, uint64_t, WGPUBuffer, uint64_t, uint64_t)) \
  X(void, CommandEncoderCopyBufferToTexture,                                                           \
    (WGPUCommandEncoder, const WGPUTexelCopyBufferInfo*, const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)) \
  X(void, CommandEncoderCopyTextureToTexture,                                                          \
    (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)) \
  X(void, RenderPassEncoderSetViewport, (WGPURenderPassEncoder, float, float, float, float, float, float)) \
  X(void, RenderPassEncoderSetScissorRect, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t)) \
  X(void, RenderPassEncoderSetBindGroup, (WGPURenderPassEncoder, uint32_t, WGPUBindGroup, size_t, const uint32_t*)) \
  X(void, RenderPassEncoderSetIndexBuffer, (WGPURenderPassEncoder, WGPUBuffer, uint32_t, uint64_t, uint64_t)) \
  X(void, RenderPassEncoderSetBlendConstant, (WGPURenderPassEncoder, const WGPUColor*))                \
  X(void, RenderPassEncoderDrawIndexed, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, int32_t, uint32_t)) \
  X(void, RenderPassEncoderPushDebugGroup, (WGPURenderPassEncoder, WGPUStringView))                    \
  X(void, RenderPassEncoderPopDebugGroup, (WGPURenderPassEncoder))

namespace corvane::gfx {

struct ExtraApi {
#define CORVANE_WGPU_EXTRA_MEMBER(ret, name, params) ret(*name) params = nullptr;
  CORVANE_WGPU_EXTRA_FUNCTIONS(CORVANE_WGPU_EXTRA_MEMBER)
#undef CORVANE_WGPU_EXTRA_MEMBER
};

// The table; every pointer is null when Dawn is not loaded or lacks one of the functions (the
// first call logs which).
const ExtraApi& wx();
// True when both tables are complete.
bool wx_ready();

}  // namespace corvane::gfx
