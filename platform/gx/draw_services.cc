/*
 * Connects draw assembly to the live frame: the calls it makes through its services object are
 * forwarded to the frame recording, the pipeline system and the texture side, and one process-wide
 * assembly is installed as the FIFO processor's draw handler.
 */
#include "platform/gx/draw_services.h"

#include "platform/gfx/recording.h"
#include "platform/gx/fifo_process.h"
#include "platform/gx/pipelines.h"
#include "platform/texture/subsystem.h"

namespace corvane::gx {

gfx::Range FrameDrawServices::push_verts(const void* data, uint64_t size, uint64_t alignment) {
  return gfx::push_verts(data, size, alignment);
}
gfx::Range FrameDrawServices::push_indices(const void* data, uint64_t size, uint64_t alignment) {
  return gfx::push_indices(data, size, alignment);
}
gfx::Range FrameDrawServices::push_storage(const void* data, uint64_t size) { return gfx::push_storage(data, size); }
gfx::Range FrameDrawServices::push_uniform(const void* data, uint64_t size) { return gfx::push_uniform(data, size); }
void FrameDrawServices::push_draw(const gfx::DrawCommand& draw) { gfx::push_draw(draw); }
gfx::DrawCommand* FrameDrawServices::last_draw_command() { return gfx::last_draw_command(); }
void FrameDrawServices::count_merged_draw() { gfx::count_merged_draw(); }
gfx::RenderTargetLayout FrameDrawServices::current_target_layout() { return gfx::current_target_layout(); }

uint64_t FrameDrawServices::resolve_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout) {
  return use_pipeline(config, layout);
}

// The gx:: is needed because inside this class the plain name finds the member, which takes no
// argument.
uint64_t FrameDrawServices::texture_state() { return gx::texture_state(texture::side().cache); }
void FrameDrawServices::bind_textures(const GxState& state, uint32_t sampled_maps) {
  texture::side().bind_textures(state, sampled_maps);
}
// The span views the texture side's own storage, the same array texture_bind_group reads.
std::span<const BoundTexture, kTextureMapCount> FrameDrawServices::bound_textures() {
  return texture::side().bound_textures;
}
uint64_t FrameDrawServices::texture_bind_group(const ShaderInfo& info) {
  return bindings().texture_bind_group(info, texture::side().bound_textures);
}

namespace {

struct ProcessDraws {
  FrameDrawServices services;
  // Built from services, which must stay declared first because members are initialised in
  // declaration order.
  DrawAssembly assembly{services};
};

ProcessDraws& process_draws() {
  // Constructed on the first call and kept at one address until static destruction, so the
  // installed handler pointer stays valid while frames run.
  static ProcessDraws d;
  return d;
}

}  // namespace

void install_draw_assembly() { install_draw_handler(&process_draws().assembly); }
DrawAssembly& draw_assembly() { return process_draws().assembly; }

}  // namespace corvane::gx
