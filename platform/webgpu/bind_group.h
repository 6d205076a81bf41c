// Bind-group layouts and bind groups of the WebGPU C API, for this Dawn build (x86-64 layouts
// checked below). Kept apart from webgpu.h so that code with its own declarations of these
// records can still include webgpu.h.
#pragma once
#include "platform/webgpu/webgpu.h"

// Values for `WGPUBufferBindingLayout::type`. Zero means that the entry is not a buffer binding,
// so a zero-initialised layout entry needs no extra step for the kinds it leaves out.
enum : uint32_t {
  WGPUBufferBindingType_BindingNotUsed = 0,
  WGPUBufferBindingType_Uniform = 2,
  WGPUBufferBindingType_Storage = 3,
  WGPUBufferBindingType_ReadOnlyStorage = 4,
};
// With `hasDynamicOffset` set, the offset for each draw is passed to
// `RenderPassEncoderSetBindGroup` and added to the one in the bind group. A `minBindingSize` of 0
// puts off the size check from pipeline creation to the draw.
struct WGPUBufferBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t type;
  WGPUBool hasDynamicOffset;
  uint64_t minBindingSize;
};
// Four bytes of tail padding after `type` bring this to 16 bytes, which is why `texture` starts at
// 72 when `sampler` starts at 56.
struct WGPUSamplerBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t type;
};
struct WGPUTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t sampleType;
  uint32_t viewDimension;
  WGPUBool multisampled;
};
struct WGPUStorageTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t access;
  uint32_t format;
  uint32_t viewDimension;
};
// Describes one binding slot; exactly one of the four kinds should be filled in. `visibility` is a
// 64-bit flag set at offset 16, so `bindingArraySize` ends at 28 and four bytes of padding put
// `buffer` at 32.
struct WGPUBindGroupLayoutEntry {  // zeroed members: binding kind not used
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUFlags visibility;
  uint32_t bindingArraySize;
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
};
// `entries` points to `entryCount` records that the caller owns; they have to stay valid until the
// create call returns.
struct WGPUBindGroupLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
};
// Supplies the resource for one slot: `binding` must match the number in the layout, and one of
// `buffer`, `sampler` or `textureView` is set. `offset` and `size` apply only to a buffer.
struct WGPUBindGroupEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  uint64_t offset;
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
};
// `layout` must be the one the entries were written for, with one entry for each binding it
// declares.
struct WGPUBindGroupDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
};

// Dawn is a compiled library that reads these records by byte offset, so a member of the wrong
// width or order would be misread at run time with no error from the compiler. These checks stop
// the build instead. For example, 96 for `storageTexture` plus its 24 bytes gives the entry size
// of 120.
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
static_assert(offsetof(WGPUBindGroupLayoutEntry, buffer) == 32);
static_assert(offsetof(WGPUBindGroupLayoutEntry, sampler) == 56);
static_assert(offsetof(WGPUBindGroupLayoutEntry, texture) == 72);
static_assert(offsetof(WGPUBindGroupLayoutEntry, storageTexture) == 96);
static_assert(sizeof(WGPUBindGroupLayoutDescriptor) == 40);
static_assert(sizeof(WGPUBindGroupEntry) == 56);
static_assert(sizeof(WGPUBindGroupDescriptor) == 48);
