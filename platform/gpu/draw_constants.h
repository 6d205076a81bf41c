// The 64-byte block of per-draw data behind one interface. Where the device offers 64 bytes of
// immediate data the block goes in with the render pass's immediate call; otherwise (this
// machine's lavapipe offers 16) each draw's block takes one slot of a uniform buffer, bound as
// group `group` binding 0 with a dynamic offset. Shaders declare the block with
// `wgsl_declaration()`; pipeline layouts take `bind_group_layout()` (null with immediate data)
// and `immediate_size()`.
// Frame use (one thread at a time, the render worker): `begin_frame`, then `set` before each
// draw, then `upload` before the queue submit that runs those draws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/webgpu/webgpu.h"

namespace corvane::gpu {

// WGSL declaring `name` as the per-draw block of type `type`: immediate data, or a uniform at
// `group` binding 0. Pure; shader generators call it without an instance.
std::string draw_constants_declaration(bool immediate, uint32_t group, const std::string& name, const std::string& type);

class DrawConstants {
 public:
  static constexpr uint32_t kBlockSize = 64;

  DrawConstants() = default;
  ~DrawConstants();
  DrawConstants(const DrawConstants&) = delete;
  DrawConstants& operator=(const DrawConstants&) = delete;

  // `use_immediate`: the device takes 64 bytes of immediate data. `slots`: draws per frame on
  // the uniform path; `alignment`: the device's minUniformBufferOffsetAlignment.
  bool init(WGPUDevice device, bool use_immediate, uint32_t slots, uint32_t alignment);
  void release();

  bool uses_immediate() const { return immediate_; }
  WGPUBindGroupLayout bind_group_layout() const { return layout_; }
  uint32_t immediate_size() const { return immediate_ ? kBlockSize : 0; }
  // WGSL declaring `name` as the block of type `type` for this path.
  std::string wgsl_declaration(uint32_t group, const std::string& name, const std::string& type) const;

  void begin_frame() { used_ = 0; }
  // Gives the next draw of `pass` its block. False (logged once per frame) when the frame has
  // used every slot: the caller skips that draw.
  bool set(WGPURenderPassEncoder pass, uint32_t group, const void* block);
  void upload(WGPUQueue queue);
  uint32_t used() const { return used_; }

 private:
  WGPUDevice device_ = nullptr;
  bool immediate_ = false;
  uint32_t slots_ = 0, stride_ = 0, used_ = 0;
  bool warned_ = false;
  WGPUBindGroupLayout layout_ = nullptr;
  WGPUBuffer buffer_ = nullptr;
  WGPUBindGroup group_ = nullptr;
  std::vector<uint8_t> staging_;
};

}  // namespace corvane::gpu
