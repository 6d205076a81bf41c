// The WebGPU functions the platform layer resolves from Dawn: X(return type, name, parameters).
// Adding a function here adds it to the table of loader.h; loading fails when Dawn lacks it.
#pragma once
#include "platform/webgpu/webgpu.h"

// The list is expanded by passing a macro as X. Parameters stay in their own parentheses so that
// their commas do not split the macro argument, and X can place them directly after a name: `R
// (*N)P;` turns the first row into `WGPUInstance (*CreateInstance)(const
// WGPUInstanceDescriptor*);`. Each signature must match Dawn's C declaration exactly, because
// looking up a symbol by name checks no types and a wrong row would fail only when called. Every
// row but the last needs its trailing backslash, and a line comment inside the list would swallow
// the rows after it. Objects obtained from Create calls are given back with the matching Release.
#define CORVANE_WGPU_FUNCTIONS(X)                                                                      \
  X(WGPUInstance, CreateInstance, (const WGPUInstanceDescriptor*))                                     \
  X(void, InstanceRelease, (WGPUInstance))                                                             \
  X(WGPUFuture, InstanceRequestAdapter, (WGPUInstance, const WGPURequestAdapterOptions*, WGPUCallbackInfo)) \
  X(uint32_t, InstanceWaitAny, (WGPUInstance, size_t, WGPUFutureWaitInfo*, uint64_t))                  \
  X(void, InstanceProcessEvents, (WGPUInstance))                                                       \
  X(WGPUSurface, InstanceCreateSurface, (WGPUInstance, const WGPUSurfaceDescriptor*))                  \
  X(void, AdapterRelease, (WGPUAdapter))                                                               \
  X(uint32_t, AdapterGetInfo, (WGPUAdapter, WGPUAdapterInfo*))                                         \
  X(void, AdapterInfoFreeMembers, (WGPUAdapterInfo))                                                   \
  X(uint32_t, AdapterGetLimits, (WGPUAdapter, WGPULimits*))                                            \
  X(void, AdapterGetFeatures, (WGPUAdapter, WGPUSupportedFeatures*))                                   \
  X(WGPUBool, AdapterHasFeature, (WGPUAdapter, uint32_t))                                              \
  X(void, SupportedFeaturesFreeMembers, (WGPUSupportedFeatures))                                       \
  X(WGPUFuture, AdapterRequestDevice, (WGPUAdapter, const WGPUDeviceDescriptor*, WGPUCallbackInfo))    \
  X(void, DeviceRelease, (WGPUDevice))                                                                 \
  X(void, DeviceAddRef, (WGPUDevice))                                                                  \
  X(WGPUQueue, DeviceGetQueue, (WGPUDevice))                                                           \
  X(WGPUBool, DeviceHasFeature, (WGPUDevice, uint32_t))                                                \
  X(uint32_t, DeviceGetLimits, (WGPUDevice, WGPULimits*))                                              \
  X(void, DeviceSetLoggingCallback, (WGPUDevice, WGPUCallbackInfoNoMode))                              \
  X(void, DevicePushErrorScope, (WGPUDevice, uint32_t))                                                \
  X(WGPUFuture, DevicePopErrorScope, (WGPUDevice, WGPUCallbackInfo))                                   \
  X(WGPUBuffer, DeviceCreateBuffer, (WGPUDevice, const WGPUBufferDescriptor*))                         \
  X(WGPUTexture, DeviceCreateTexture, (WGPUDevice, const WGPUTextureDescriptor*))                      \
  X(WGPUSampler, DeviceCreateSampler, (WGPUDevice, const WGPUSamplerDescriptor*))                      \
  X(WGPUShaderModule, DeviceCreateShaderModule, (WGPUDevice, const WGPUShaderModuleDescriptor*))       \
  X(WGPUPipelineLayout, DeviceCreatePipelineLayout, (WGPUDevice, const WGPUPipelineLayoutDescriptor*)) \
  X(WGPURenderPipeline, DeviceCreateRenderPipeline, (WGPUDevice, const WGPURenderPipelineDescriptor*)) \
  X(WGPUBindGroupLayout, DeviceCreateBindGroupLayout, (WGPUDevice, const WGPUBindGroupLayoutDescriptor*)) \
  X(WGPUBindGroup, DeviceCreateBindGroup, (WGPUDevice, const WGPUBindGroupDescriptor*))                \
  X(void, BindGroupLayoutRelease, (WGPUBindGroupLayout))                                               \
  X(void, BindGroupRelease, (WGPUBindGroup))                                                           \
  X(void, RenderPassEncoderSetBindGroup,                                                               \
    (WGPURenderPassEncoder, uint32_t, WGPUBindGroup, size_t, const uint32_t*))                         \
  X(WGPUCommandEncoder, DeviceCreateCommandEncoder, (WGPUDevice, const WGPUCommandEncoderDescriptor*)) \
  X(void, QueueRelease, (WGPUQueue))                                                                   \
  X(void, QueueSubmit, (WGPUQueue, size_t, const WGPUCommandBuffer*))                                  \
  X(void, QueueWriteBuffer, (WGPUQueue, WGPUBuffer, uint64_t, const void*, size_t))                    \
  X(WGPUFuture, QueueOnSubmittedWorkDone, (WGPUQueue, WGPUCallbackInfo))                               \
  X(void, BufferRelease, (WGPUBuffer))                                                                 \
  X(void, BufferDestroy, (WGPUBuffer))                                                                 \
  X(WGPUFuture, BufferMapAsync, (WGPUBuffer, WGPUFlags, size_t, size_t, WGPUCallbackInfo))             \
  X(const void*, BufferGetConstMappedRange, (WGPUBuffer, size_t, size_t))                              \
  X(void*, BufferGetMappedRange, (WGPUBuffer, size_t, size_t))                                         \
  X(void, BufferUnmap, (WGPUBuffer))                                                                   \
  X(void, TextureRelease, (WGPUTexture))                                                               \
  X(void, TextureDestroy, (WGPUTexture))                                                               \
  X(uint32_t, TextureGetWidth, (WGPUTexture))                                                          \
  X(uint32_t, TextureGetHeight, (WGPUTexture))                                                         \
  X(WGPUTextureView, TextureCreateView, (WGPUTexture, const WGPUTextureViewDescriptor*))               \
  X(void, TextureViewRelease, (WGPUTextureView))                                                       \
  X(void, SamplerRelease, (WGPUSampler))                                                               \
  X(void, ShaderModuleRelease, (WGPUShaderModule))                                                     \
  X(void, PipelineLayoutRelease, (WGPUPipelineLayout))                                                 \
  X(void, RenderPipelineRelease, (WGPURenderPipeline))                                                 \
  X(void, CommandEncoderRelease, (WGPUCommandEncoder))                                                 \
  X(WGPURenderPassEncoder, CommandEncoderBeginRenderPass, (WGPUCommandEncoder, const WGPURenderPassDescriptor*)) \
  X(void, CommandEncoderCopyTextureToBuffer,                                                           \
    (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyBufferInfo*, const WGPUExtent3D*)) \
  X(WGPUCommandBuffer, CommandEncoderFinish, (WGPUCommandEncoder, const WGPUCommandBufferDescriptor*)) \
  X(void, CommandBufferRelease, (WGPUCommandBuffer))                                                   \
  X(void, RenderPassEncoderRelease, (WGPURenderPassEncoder))                                           \
  X(void, RenderPassEncoderSetPipeline, (WGPURenderPassEncoder, WGPURenderPipeline))                   \
  X(void, RenderPassEncoderSetImmediateData, (WGPURenderPassEncoder, uint32_t, const void*, size_t))  \
  X(void, RenderPassEncoderDraw, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t))      \
  X(void, RenderPassEncoderEnd, (WGPURenderPassEncoder))                                               \
  X(void, SurfaceRelease, (WGPUSurface))                                                               \
  X(uint32_t, SurfaceGetCapabilities, (WGPUSurface, WGPUAdapter, WGPUSurfaceCapabilities*))            \
  X(void, SurfaceCapabilitiesFreeMembers, (WGPUSurfaceCapabilities))                                   \
  X(void, SurfaceConfigure, (WGPUSurface, const WGPUSurfaceConfiguration*))                            \
  X(void, SurfaceUnconfigure, (WGPUSurface))                                                           \
  X(void, SurfaceGetCurrentTexture, (WGPUSurface, WGPUSurfaceTexture*))                                \
  X(void, SurfacePresent, (WGPUSurface))
