// The renderer's long-lived GPU resources: the four shared buffers draws read, their two bind
// groups, the five mappable staging buffers (one per frame in flight or re-mapping) with their
// map states, and the start-up and shutdown of the renderer core (which also starts and stops
// the render worker). init/shutdown: main thread. Accessors: any thread between them; the
// objects do not change in that time. Map states change by compare-exchange and atomic stores
// from whichever thread WebGPU delivers the map callback on.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/gfx/records.h"
#include "platform/gpu/draw_constants.h"

namespace corvane::gfx {

// The bind group of the per-draw block where the device lacks 64 bytes of immediate data.
constexpr uint32_t kDrawConstantsGroup = 3;
// Draws per frame on that path (one 64-byte block each, at the uniform offset alignment).
constexpr uint32_t kDrawConstantsSlots = 16384;

struct SharedResources {
  Ref<WGPUBuffer> vertex, uniform, index, storage;
  Ref<WGPUBindGroupLayout> static_layout;
  Ref<WGPUBindGroup> static_group;
  Ref<WGPUBindGroupLayout> uniform_layout;
  Ref<WGPUBindGroup> uniform_group;
  uint32_t min_uniform_alignment = 256, min_storage_alignment = 256;
  // Per-draw blocks: set by the worker's draw replay, uploaded before the frame's submit.
  gpu::DrawConstants draw_constants;
  std::atomic<uint32_t> pipelines_queued{0}, pipelines_created{0};
};

enum MapState : uint32_t { kMapIdle = 0, kMapPending = 1, kMapped = 2 };

// A buffer on the device. Any thread, once the device exists.
Ref<WGPUBuffer> make_buffer(const char* label, uint64_t size, WGPUFlags usage);

void init_shared_buffers();
void shutdown_shared_buffers();
SharedResources& shared_resources();
WGPUBuffer staging_buffer(uint32_t index);
uint32_t map_state(uint32_t index);
std::atomic<uint32_t>* queued_pipeline_count();
uint32_t frame_counter();
void set_frame_counter(uint32_t value);  // end_frame increments it
uint32_t surface_format();
uint32_t scene_sample_count();

// Makes sure staging buffer `index` is mapped, waiting while a mapping is pending; false when
// the mapping was cancelled or aborted (the buffer stays idle).
bool ensure_staging_mapped(uint32_t index);
// Starts a mapping when the buffer is idle; `release_to_pool` returns its staging slot once
// the mapping finished (either way).
void start_staging_map(uint32_t index, bool release_to_pool);
// The end of a frame on the worker: unmap and mark idle.
void unmap_staging(uint32_t index);

}  // namespace corvane::gfx
