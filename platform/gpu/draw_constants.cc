/*
 * Hands each draw its 64-byte block, either straight into the render pass or through a uniform
 * buffer with one slot per draw. On the uniform path set copies blocks into CPU memory and binds
 * the slot's offset, and upload later sends the filled slots in one write. used_ links the two: it
 * is the next free slot for set and the number of slots upload sends.
 */
#include "platform/gpu/draw_constants.h"

#include <algorithm>
#include <cstring>

#include "platform/base/log.h"
#include "platform/webgpu/bind_group.h"
#include "platform/webgpu/loader.h"

namespace corvane::gpu {
namespace {

constexpr log::Module kLog{"corvane::gpu"};
const webgpu::Api& wgpu() { return webgpu::api(); }

}  // namespace

DrawConstants::~DrawConstants() { release(); }

bool DrawConstants::init(WGPUDevice device, bool use_immediate, uint32_t slots, uint32_t alignment) {
  release();
  device_ = device;
  immediate_ = use_immediate;
  if (immediate_) return true;
  // A power of two shares no bit with itself minus one: 256 & 255 is 0, but 48 & 47 is 32 and is
  // refused. This keeps the stride below a multiple of the alignment: 32 gives a stride of 64, 256
  // one of 256.
  if (slots == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 65536) {
    log::error(kLog, "Draw constants: bad slot count {} or alignment {}", slots, alignment);
    return false;
  }
  slots_ = slots;
  stride_ = std::max<uint32_t>(alignment, kBlockSize);
  staging_.assign(static_cast<size_t>(slots_) * stride_, 0);

  WGPUBindGroupLayoutEntry entry{};
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  entry.buffer.type = WGPUBufferBindingType_Uniform;
  entry.buffer.hasDynamicOffset = 1;
  entry.buffer.minBindingSize = kBlockSize;
  WGPUBindGroupLayoutDescriptor ld{};
  ld.label = {"Draw constants layout", WGPU_STRLEN};
  ld.entryCount = 1;
  ld.entries = &entry;
  layout_ = wgpu().DeviceCreateBindGroupLayout(device, &ld);
  WGPUBufferDescriptor bd{};
  bd.label = {"Draw constants", WGPU_STRLEN};
  bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  bd.size = staging_.size();
  buffer_ = wgpu().DeviceCreateBuffer(device, &bd);
  if (!layout_ || !buffer_) {
    log::error(kLog, "Draw constants: buffer or layout not created");
    release();
    return false;
  }
  WGPUBindGroupEntry be{};
  be.binding = 0;
  be.buffer = buffer_;
  // The binding covers one block, not the whole buffer; the dynamic offset given in set moves it
  // to the draw's slot.
  be.size = kBlockSize;
  WGPUBindGroupDescriptor gd{};
  gd.label = {"Draw constants", WGPU_STRLEN};
  gd.layout = layout_;
  gd.entryCount = 1;
  gd.entries = &be;
  group_ = wgpu().DeviceCreateBindGroup(device, &gd);
  return group_ != nullptr;
}

void DrawConstants::release() {
  if (group_) wgpu().BindGroupRelease(group_);
  if (buffer_) wgpu().BufferRelease(buffer_);
  if (layout_) wgpu().BindGroupLayoutRelease(layout_);
  // Nulled handles let release run twice, as when the destructor follows an explicit call.
  group_ = nullptr;
  buffer_ = nullptr;
  layout_ = nullptr;
  staging_.clear();
  slots_ = used_ = 0;
}

std::string draw_constants_declaration(bool immediate, uint32_t group, const std::string& name, const std::string& type) {
  if (immediate) return "var<immediate> " + name + " : " + type + ";\n";
  return "@group(" + std::to_string(group) + ") @binding(0) var<uniform> " + name + " : " + type + ";\n";
}

std::string DrawConstants::wgsl_declaration(uint32_t group, const std::string& name, const std::string& type) const {
  return draw_constants_declaration(immediate_, group, name, type);
}

bool DrawConstants::set(WGPURenderPassEncoder pass, uint32_t group, const void* block) {
  if (immediate_) {
    wgpu().RenderPassEncoderSetImmediateData(pass, 0, block, kBlockSize);
    return true;
  }
  if (!group_) return false;
  if (used_ >= slots_) {
    if (!warned_) log::warn(kLog, "Draw constants: all {} slots of the frame used; draw skipped", slots_);
    warned_ = true;
    return false;
  }
  // At a stride of 256 the third draw of a frame finds used_ at 2 and gets offset 512.
  uint32_t offset = used_ * stride_;
  std::memcpy(staging_.data() + offset, block, kBlockSize);
  wgpu().RenderPassEncoderSetBindGroup(pass, group, group_, 1, &offset);
  ++used_;
  return true;
}

void DrawConstants::upload(WGPUQueue queue) {
  if (immediate_ || used_ == 0 || !buffer_) return;
  // A queue write takes effect before command buffers submitted after it, so passes already
  // recorded still read these bytes if their submit comes later.
  wgpu().QueueWriteBuffer(queue, buffer_, 0, staging_.data(), static_cast<size_t>(used_) * stride_);
  warned_ = false;
}

}  // namespace corvane::gpu
