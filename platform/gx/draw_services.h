// The draw assembly of the running renderer: its services over the frame recording of the
// renderer core, the process's pipelines and the texture side, and its installation as the GX
// machine's draw handler. `install_draw_assembly` runs on the main thread in corvane_initialize,
// before the FIFO processor starts; the services run on the FIFO processor thread.
#pragma once
#include "platform/gx/draw_assembly.h"

namespace corvane::gx {

class FrameDrawServices final : public DrawServices {
 public:
  gfx::Range push_verts(const void* data, uint64_t size, uint64_t alignment) override;
  gfx::Range push_indices(const void* data, uint64_t size, uint64_t alignment) override;
  gfx::Range push_storage(const void* data, uint64_t size) override;
  gfx::Range push_uniform(const void* data, uint64_t size) override;
  void push_draw(const gfx::DrawCommand& draw) override;
  gfx::DrawCommand* last_draw_command() override;
  void count_merged_draw() override;
  gfx::RenderTargetLayout current_target_layout() override;
  uint64_t resolve_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout) override;
  uint64_t texture_state() override;
  void bind_textures(const GxState& state, uint32_t sampled_maps) override;
  std::span<const BoundTexture, kTextureMapCount> bound_textures() override;
  uint64_t texture_bind_group(const ShaderInfo& info) override;
};

void install_draw_assembly();
// The process's draw assembly (diagnostics and the benchmark read its counters).
DrawAssembly& draw_assembly();

}  // namespace corvane::gx
