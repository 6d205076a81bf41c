// The bind groups every GX pipeline shares: group 0 the renderer's static group (vertex and
// array storage), group 1 its uniform group, group 2 the GX texture group (texture map n at
// binding 2n, its sampler at 2n + 1), and where the device lacks 64 bytes of immediate data,
// group 3 the per-draw block. Owns the texture group's layout, the default sampler, the 1x1
// empty texture, the "GX Empty Texture Bind Group" every pass starts with, and the GX pipeline
// layout; builds a draw's texture bind group from the bound-texture records.
//
// `initialize` and `shutdown`: the thread that starts and stops the renderer, while no FIFO
// processing or compilation runs. `texture_bind_group`: the FIFO processor thread (the bind-group
// and sampler caches lock themselves).
#pragma once
#include <cstdint>
#include <span>

#include "platform/gfx/handle.h"
#include "platform/gx/shader_info.h"
#include "platform/texture/records.h"

namespace corvane::gx {

class GxBindings {
 public:
  // Creates the objects (replacing earlier ones) and installs the empty group as the one render
  // passes start with. False when one could not be created (logged).
  bool initialize();
  // Uninstalls the empty group and releases every object.
  void shutdown();

  // The texture bind group of a draw: the bind-group cache's id, or 0 when the shader samples no
  // map. Maps in neither set, and maps whose record holds no texture, get the empty texture with
  // the default sampler.
  uint64_t texture_bind_group(const ShaderInfo& info, std::span<const BoundTexture, kTextureMapCount> bound) const;

  WGPUPipelineLayout pipeline_layout() const { return pipeline_layout_.get(); }
  WGPUBindGroupLayout texture_layout() const { return texture_layout_.get(); }
  WGPUBindGroup empty_group() const { return empty_group_.get(); }

 private:
  gfx::Ref<WGPUBindGroupLayout> texture_layout_;
  gfx::Ref<WGPUSampler> default_sampler_;
  gfx::Ref<WGPUTexture> empty_texture_;
  gfx::Ref<WGPUTextureView> empty_view_;
  gfx::Ref<WGPUBindGroup> empty_group_;
  gfx::Ref<WGPUPipelineLayout> pipeline_layout_;
};

}  // namespace corvane::gx
