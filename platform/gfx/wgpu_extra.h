// WebGPU declarations the renderer core needs beyond platform/webgpu: buffer and texture copies,
// render-pass state, reference additions (bind-group records come from platform/webgpu). Resolved
// from the same Dawn library that platform/webgpu loaded (found through one of its functions),
// once, on first use after `corvane::webgpu::load` succeeded. Any thread may call `wx()` afterwards.
#pragma once
#include "platform/webgpu/bind_group.h"
#include "platform/webgpu/loader.h"

// Compute pipelines and passes (the depth peek), in this Dawn build's layouts.
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
struct WGPUComputeState {
  const WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const void* constants;
};
struct WGPUComputePipelineDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;
  WGPUComputeState compute;
};
struct WGPUComputePassDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  const void* timestampWrites;
};
static_assert(sizeof(WGPUComputePipelineDescriptor) == 80);
static_assert(sizeof(WGPUComputePassDescriptor) == 32);

// Constants declared in our own namespace so they never collide with platform/webgpu as it grows.
namespace corvane::gfx::wg {

inline constexpr uint32_t kBufferBindingType_Uniform = WGPUBufferBindingType_Uniform;
inline constexpr uint32_t kBufferBindingType_Storage = WGPUBufferBindingType_Storage;
inline constexpr uint32_t kBufferBindingType_ReadOnlyStorage = WGPUBufferBindingType_ReadOnlyStorage;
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

// The records themselves are platform/webgpu's; these names keep the renderer's spelling.
using BindGroupLayoutEntry = ::WGPUBindGroupLayoutEntry;
using BindGroupLayoutDescriptor = ::WGPUBindGroupLayoutDescriptor;
using BindGroupEntry = ::WGPUBindGroupEntry;
using BindGroupDescriptor = ::WGPUBindGroupDescriptor;

// Shader compilation messages (wgpuShaderModuleGetCompilationInfo); type 1 error, 2 warning, 3 info.
struct CompilationMessage {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView message;
  uint32_t type;
  uint64_t line_num, line_pos, offset, length;
};
struct CompilationInfo {
  const WGPUChainedStruct* nextInChain;
  size_t message_count;
  const CompilationMessage* messages;
};
static_assert(sizeof(CompilationMessage) == 64 && offsetof(CompilationMessage, line_num) == 32);
static_assert(sizeof(CompilationInfo) == 24 && offsetof(CompilationInfo, messages) == 16);
// void(u32 status, const CompilationInfo*, void* userdata1, void* userdata2)
using CompilationInfoCallback = void (*)(uint32_t, const CompilationInfo*, void*, void*);

}  // namespace corvane::gfx::wg

#define CORVANE_WGPU_EXTRA_FUNCTIONS(X)                                                                 \
  X(void, BindGroupLayoutAddRef, (WGPUBindGroupLayout))                                                \
  X(void, BindGroupAddRef, (WGPUBindGroup))                                                            \
  X(void, BufferAddRef, (WGPUBuffer))                                                                  \
  X(void, TextureAddRef, (WGPUTexture))                                                                \
  X(void, TextureViewAddRef, (WGPUTextureView))                                                        \
  X(void, SamplerAddRef, (WGPUSampler))                                                                \
  X(void, QueueAddRef, (WGPUQueue))                                                                    \
  X(void, RenderPipelineAddRef, (WGPURenderPipeline))                                                  \
  X(void, ShaderModuleAddRef, (WGPUShaderModule))                                                      \
  X(void, PipelineLayoutAddRef, (WGPUPipelineLayout))                                                  \
  X(void, CommandEncoderAddRef, (WGPUCommandEncoder))                                                  \
  X(void, CommandEncoderCopyBufferToBuffer, (WGPUCommandEncoder, WGPUBuffer, uint64_t, WGPUBuffer, uint64_t, uint64_t)) \
  X(void, CommandEncoderCopyBufferToTexture,                                                           \
    (WGPUCommandEncoder, const WGPUTexelCopyBufferInfo*, const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)) \
  X(void, CommandEncoderCopyTextureToTexture,                                                          \
    (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)) \
  X(void, RenderPassEncoderSetViewport, (WGPURenderPassEncoder, float, float, float, float, float, float)) \
  X(void, RenderPassEncoderSetScissorRect, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t)) \
  X(void, RenderPassEncoderSetIndexBuffer, (WGPURenderPassEncoder, WGPUBuffer, uint32_t, uint64_t, uint64_t)) \
  X(void, RenderPassEncoderSetBlendConstant, (WGPURenderPassEncoder, const WGPUColor*))                \
  X(void, RenderPassEncoderDrawIndexed, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, int32_t, uint32_t)) \
  X(void, RenderPassEncoderPushDebugGroup, (WGPURenderPassEncoder, WGPUStringView))                    \
  X(void, RenderPassEncoderPopDebugGroup, (WGPURenderPassEncoder))                                    \
  X(WGPUFuture, ShaderModuleGetCompilationInfo, (WGPUShaderModule, WGPUCallbackInfo))                 \
  X(WGPUComputePipeline, DeviceCreateComputePipeline, (WGPUDevice, const WGPUComputePipelineDescriptor*)) \
  X(void, ComputePipelineRelease, (WGPUComputePipeline))                                               \
  X(WGPUComputePassEncoder, CommandEncoderBeginComputePass, (WGPUCommandEncoder, const WGPUComputePassDescriptor*)) \
  X(void, ComputePassEncoderSetPipeline, (WGPUComputePassEncoder, WGPUComputePipeline))                \
  X(void, ComputePassEncoderSetBindGroup, (WGPUComputePassEncoder, uint32_t, WGPUBindGroup, size_t, const uint32_t*)) \
  X(void, ComputePassEncoderDispatchWorkgroups, (WGPUComputePassEncoder, uint32_t, uint32_t, uint32_t)) \
  X(void, ComputePassEncoderEnd, (WGPUComputePassEncoder))                                             \
  X(void, ComputePassEncoderRelease, (WGPUComputePassEncoder))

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
