/*
 * Holds the hooks the pipeline and texture subsystems install, and forwards calls to them. A hook
 * left null gives a fallback (false, 0 or no call), so the renderer can run before or without a
 * subsystem. The services and GX state are plain globals without a lock; only the empty texture
 * bind group is guarded by a mutex.
 */
#include "platform/gfx/services.h"

#include <mutex>

namespace corvane::gfx {
namespace {

PipelineServices g_pipeline_services;
GxFrameState g_gx;
std::mutex g_empty_mutex;
Ref<WGPUBindGroup> g_empty_textures;
void (*g_fifo_flush)() = nullptr;
TextureServices g_texture_services;

}  // namespace

void set_pipeline_services(const PipelineServices& services) { g_pipeline_services = services; }
const PipelineServices& pipeline_services() { return g_pipeline_services; }

bool get_compiled_pipeline(uint64_t id, CompiledPipeline& out) {
  // The null test comes first, so without a hook `out` stays as the caller passed it.
  return g_pipeline_services.get_compiled && g_pipeline_services.get_compiled(id, out);
}

uint64_t resolve_clear_pipeline_for(const clear::PipelineConfig& config, const RenderTargetLayout& layout) {
  return g_pipeline_services.use_clear ? g_pipeline_services.use_clear(config, layout) : 0;
}

GxFrameState& gx_frame_state() { return g_gx; }

void set_texture_services(const TextureServices& services) { g_texture_services = services; }
const TextureServices& texture_services() { return g_texture_services; }
bool copy_conversion_exists(uint32_t f) {
  return g_texture_services.has_copy_conversion && g_texture_services.has_copy_conversion(f);
}
bool depth_snapshot_supported() {
  return g_texture_services.depth_snapshot_supported && g_texture_services.depth_snapshot_supported();
}
bool is_depth_copy_format(uint32_t f) {
  switch (f) {
    case 0x11: case 0x13: case 0x16: case 0x30: case 0x39: case 0x3A: case 0x3C: return true;
    default: return false;
  }
}

void set_empty_texture_bind_group(WGPUBindGroup group) {
  // The new reference is taken before locking, which keeps the locked part short.
  Ref<WGPUBindGroup> next = Ref<WGPUBindGroup>::share(group);
  std::lock_guard lock(g_empty_mutex);
  g_empty_textures = std::move(next);  // the old reference is released here, under the lock
}

// Returns a counted reference copied under the lock, so the group stays alive for the caller even
// if another thread replaces it right after.
Ref<WGPUBindGroup> empty_texture_bind_group() {
  std::lock_guard lock(g_empty_mutex);
  return g_empty_textures;
}

void set_fifo_flush(void (*flush)()) { g_fifo_flush = flush; }
void fifo_flush() {
  if (g_fifo_flush) g_fifo_flush();
}

}  // namespace corvane::gfx
