#include "platform/gfx/services.h"

#include <mutex>
#include <unordered_map>

namespace corvane::gfx {
namespace {

struct PipelineEntry {
  Ref<WGPURenderPipeline> pipeline, prepass;
};
std::mutex g_mutex;
std::unordered_map<uint64_t, PipelineEntry> g_pipelines;
uint64_t g_next_id = 1;
ClearResolver g_clear_resolver = nullptr;
GxFrameState g_gx;
std::mutex g_empty_mutex;
Ref<WGPUBindGroup> g_empty_textures;
void (*g_fifo_flush)() = nullptr;
TextureServices g_texture_services;

}  // namespace

uint64_t register_pipeline(WGPURenderPipeline pipeline, WGPURenderPipeline prepass) {
  std::lock_guard lock(g_mutex);
  uint64_t id = g_next_id++;
  g_pipelines[id] = {Ref<WGPURenderPipeline>::share(pipeline), Ref<WGPURenderPipeline>::share(prepass)};
  return id;
}

bool get_compiled_pipeline(uint64_t id, CompiledPipeline* out) {
  std::lock_guard lock(g_mutex);
  auto it = g_pipelines.find(id);
  if (it == g_pipelines.end() || !it->second.pipeline) return false;
  out->pipeline = it->second.pipeline.get();
  out->prepass = it->second.prepass.get();
  return true;
}

void clear_pipelines() {
  std::lock_guard lock(g_mutex);
  g_pipelines.clear();
}

void set_clear_resolver(ClearResolver resolver) { g_clear_resolver = resolver; }
uint64_t resolve_clear_pipeline_for(const ClearConfig& config, const RenderTargetLayout& layout) {
  return g_clear_resolver ? g_clear_resolver(config, layout) : 0;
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
  Ref<WGPUBindGroup> next = Ref<WGPUBindGroup>::share(group);
  std::lock_guard lock(g_empty_mutex);
  g_empty_textures = std::move(next);  // the old reference is released here, under the lock
}

Ref<WGPUBindGroup> empty_texture_bind_group() {
  std::lock_guard lock(g_empty_mutex);
  return g_empty_textures;
}

void set_fifo_flush(void (*flush)()) { g_fifo_flush = flush; }
void fifo_flush() {
  if (g_fifo_flush) g_fifo_flush();
}

}  // namespace corvane::gfx
