/*
 * Creates the renderer's shared GPU buffers and bind groups, and moves the staging buffers through
 * their map states. A buffer goes from idle to pending in start_staging_map, to mapped or back to
 * idle in on_buffer_mapped, and from mapped to idle in unmap_staging. ensure_staging_mapped polls
 * that state until it settles. init_shared_buffers needs a device in the GPU context and starts
 * the render worker before it runs the subsystem hooks; shutdown_shared_buffers stops the worker
 * before it releases what the worker reads.
 */
#include "platform/gfx/shared.h"

#include <fmt/format.h>

#include <string>

#include "platform/base/injected_faults.h"
#include "platform/gfx/bind_cache.h"
#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/frame.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/recording_state.h"
#include "platform/gfx/services.h"
#include "platform/gpu/context.h"
#include "platform/webgpu/string_view.h"
#include "platform/worker/render_worker.h"

namespace corvane::gfx {
namespace {

using detail::kLog;

SharedResources g_shared;
Ref<WGPUBuffer> g_staging[kStagingCount];
std::atomic<uint32_t> g_map_state[kStagingCount];
std::atomic<bool> g_shutting_down{false};
std::atomic<uint32_t> g_frame_counter{0};
InjectedFaults g_cancelled_mappings, g_draw_constants_failures;

// Travels through WebGPU as the callback's userdata: allocated in start_staging_map, deleted at
// the end of on_buffer_mapped, so each request must get exactly one callback.
struct MapRequest {
  uint64_t index;
  uint8_t release_to_pool;
};

const char* map_status_name(uint32_t status) {
  switch (status) {
    case 1: return "Success";
    case 2: return "CallbackCancelled";
    case 3: return "Error";
    case 4: return "Aborted";
    default: return "";
  }
}

// Ends one mapping request. Success makes the buffer mapped; a cancelled or aborted mapping puts
// it back to idle, so it can be requested again; any other status is fatal.
void on_buffer_mapped(uint32_t status, WGPUStringView message, void* userdata, void*) {
  auto* request = static_cast<MapRequest*>(userdata);
  const std::string_view text = webgpu::text_of(message);
  const uint32_t index = static_cast<uint32_t>(request->index);
  if (status == WGPUMapAsyncStatus_Success) {
    // Pairs with the acquire load in ensure_staging_mapped: a thread that sees the mapped state
    // also sees what happened before this store.
    g_map_state[index].store(kMapped, std::memory_order_release);
  } else if (status == wg::kMapAsyncStatus_CallbackCancelled || status == wg::kMapAsyncStatus_Aborted) {
    if (g_shutting_down.load())
      log::debug(kLog, "Buffer mapping {} at shutdown: {}", map_status_name(status), text);
    else
      log::warn(kLog, "Buffer mapping {}: {}", map_status_name(status), text);
    g_map_state[index].store(kMapIdle, std::memory_order_release);
  } else {
    log::fatal(kLog, "Buffer mapping failed: {} {}", map_status_name(status), text);
  }
  // The slot goes back only after the new state is stored; otherwise its next owner could still
  // find the buffer pending from this request.
  if (request->release_to_pool) staging_buffer_pool().release(index);
  delete request;
}


wg::BindGroupLayoutEntry storage_entry(uint32_t binding, WGPUFlags visibility) {
  wg::BindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = visibility;
  e.buffer.type = wg::kBufferBindingType_ReadOnlyStorage;
  return e;
}

}  // namespace

// The label must be null-terminated, because WGPU_STRLEN asks WebGPU to find its length. The
// create call returns a reference that `adopt` takes over without adding another.
Ref<WGPUBuffer> make_buffer(const char* label, uint64_t size, WGPUFlags usage) {
  WGPUBufferDescriptor d{};
  d.label = {label, WGPU_STRLEN};
  d.usage = usage;
  d.size = size;
  return Ref<WGPUBuffer>::adopt(webgpu::api().DeviceCreateBuffer(gpu::context().device, &d));
}

SharedResources& shared_resources() { return g_shared; }
WGPUBuffer staging_buffer(uint32_t index) { return index < kStagingCount ? g_staging[index].get() : nullptr; }
uint32_t map_state(uint32_t index) { return index < kStagingCount ? g_map_state[index].load() : kMapIdle; }
std::atomic<uint32_t>* queued_pipeline_count() { return &g_shared.pipelines_queued; }
uint32_t frame_counter() { return g_frame_counter.load(std::memory_order_acquire); }
void set_frame_counter(uint32_t value) { g_frame_counter.store(value, std::memory_order_release); }
uint32_t surface_format() { return gpu::context().surface_setup.view_format; }
// A sample count of 0 in the surface setup counts as 1, single-sampled.
uint32_t scene_sample_count() { return std::max<uint32_t>(1, gpu::context().surface_setup.sample_count); }
// Declared for tests in platform/gfx/testing/faults.h.
void inject_cancelled_mappings(uint32_t count) { g_cancelled_mappings.set(count); }
void inject_draw_constants_failures(uint32_t count) { g_draw_constants_failures.set(count); }

// `index` must be below kStagingCount; unlike the accessors above, this does not check it.
void start_staging_map(uint32_t index, bool release_to_pool) {
  uint32_t expected = kMapIdle;
  // Only the caller that turns idle into pending goes on. For a pending or mapped buffer the call
  // does nothing, and `release_to_pool` is then ignored too.
  if (!g_map_state[index].compare_exchange_strong(expected, kMapPending)) return;
  auto* request = new MapRequest{index, static_cast<uint8_t>(release_to_pool)};
  if (g_cancelled_mappings.take()) {
    // Runs the real callback at once, with the state already pending. The buffer is idle again on
    // return, so ensure_staging_mapped then reports false.
    on_buffer_mapped(wg::kMapAsyncStatus_CallbackCancelled, {"injected", WGPU_STRLEN}, request, nullptr);
    return;
  }
  WGPUCallbackInfo info{};
  // Spontaneous mode lets WebGPU run the callback on any thread, possibly before BufferMapAsync
  // returns; that is why the state is pending and the request filled in beforehand.
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = reinterpret_cast<void*>(&on_buffer_mapped);
  info.userdata1 = request;
  webgpu::api().BufferMapAsync(g_staging[index].get(), WGPUMapMode_Write, 0, kStagingSize, info);
}

bool ensure_staging_mapped(uint32_t index) {
  start_staging_map(index, false);
  for (;;) {
    switch (g_map_state[index].load(std::memory_order_acquire)) {
      case kMapped: return true;
      // Idle after the request above means that the mapping ended without success. The loop does
      // not retry; the caller decides.
      case kMapIdle: return false;
      default:
        wait_step(1000000);
        break;
    }
  }
}

void unmap_staging(uint32_t index) {
  // Unmapping comes before the idle state, since idle allows another thread to request the next
  // mapping immediately.
  webgpu::api().BufferUnmap(g_staging[index].get());
  g_map_state[index].store(kMapIdle, std::memory_order_release);
}

void init_shared_buffers() {
  // New scene targets make cached bind groups and offscreen targets stale.
  static bool reset_registered = false;
  if (!reset_registered) {
    gpu::add_target_cache_reset(&clear_offscreen_cache);
    reset_registered = true;
  }
  set_frame_counter(0);
  reset_process_events_flag();
  render_worker::start();
  gpu::Context& c = gpu::context();
  g_shared.min_uniform_alignment = c.min_uniform_alignment;
  g_shared.min_storage_alignment = c.min_storage_alignment;
  g_shared.uniform = make_buffer("Shared Uniform Buffer", kSliceSize[kUniformSlice],
                                 WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  g_shared.vertex = make_buffer("Shared Vertex Buffer", kSliceSize[kVertexSlice],
                                WGPUBufferUsage_Storage | WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
  g_shared.index = make_buffer("Shared Index Buffer", kSliceSize[kIndexSlice],
                               WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst);
  g_shared.storage = make_buffer("Shared Storage Buffer", kSliceSize[kStorageSlice],
                                 WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
  g_shutting_down.store(false);
  for (uint32_t i = 0; i < kStagingCount; ++i) {
    std::string label = fmt::format("Staging Buffer {}", i);
    g_staging[i] = make_buffer(label.c_str(), kStagingSize, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc);
  }
  // start_staging_map acts only on idle buffers, so the states are reset before the first mappings
  // are requested.
  for (auto& s : g_map_state) s.store(kMapIdle);
  for (uint32_t i = 0; i < kStagingCount; ++i) start_staging_map(i, false);

  const auto& x = webgpu::api();
  // Binding 0 exposes the vertex buffer as read-only storage to the vertex stage, which is why
  // that buffer is created with Storage usage as well as Vertex. Both bindings cover their whole
  // buffer and take no dynamic offset.
  wg::BindGroupLayoutEntry se[2] = {storage_entry(0, WGPUShaderStage_Vertex),
                                    storage_entry(1, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)};
  wg::BindGroupLayoutDescriptor sld{nullptr, {"Static bind group layout", WGPU_STRLEN}, 2, se};
  g_shared.static_layout = Ref<WGPUBindGroupLayout>::adopt(x.DeviceCreateBindGroupLayout(c.device, &sld));
  wg::BindGroupEntry sge[2]{};
  sge[0].binding = 0;
  sge[0].buffer = g_shared.vertex.get();
  sge[0].size = kSliceSize[kVertexSlice];
  sge[1].binding = 1;
  sge[1].buffer = g_shared.storage.get();
  sge[1].size = kSliceSize[kStorageSlice];
  wg::BindGroupDescriptor sgd{nullptr, {"Static bind group", WGPU_STRLEN}, g_shared.static_layout.get(), 2, sge};
  g_shared.static_group = Ref<WGPUBindGroup>::adopt(x.DeviceCreateBindGroup(c.device, &sgd));

  wg::BindGroupLayoutEntry ue{};
  ue.binding = 0;
  ue.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  ue.buffer.type = wg::kBufferBindingType_Uniform;
  // One bind group serves all draws: each passes its block's offset when it sets the group. The
  // offset must be a multiple of the device's minimum uniform alignment.
  ue.buffer.hasDynamicOffset = 1;
  wg::BindGroupLayoutDescriptor uld{nullptr, {"Uniform bind group layout", WGPU_STRLEN}, 1, &ue};
  g_shared.uniform_layout = Ref<WGPUBindGroupLayout>::adopt(x.DeviceCreateBindGroupLayout(c.device, &uld));
  wg::BindGroupEntry uge{};
  uge.binding = 0;
  uge.buffer = g_shared.uniform.get();
  // WebGPU requires the offset plus this window to stay inside the buffer, however small the
  // draw's block is. With a 25165824-byte buffer and a 3840-byte window, the highest valid offset
  // is 25161984.
  uge.size = kUniformWindow;
  wg::BindGroupDescriptor ugd{nullptr, {"Uniform bind group", WGPU_STRLEN}, g_shared.uniform_layout.get(), 1, &uge};
  g_shared.uniform_group = Ref<WGPUBindGroup>::adopt(x.DeviceCreateBindGroup(c.device, &ugd));
  // Every GX draw reads its block: without them nothing of the game could be drawn.
  if (g_draw_constants_failures.take() ||
      !g_shared.draw_constants.init(c.device, c.immediate_data, kDrawConstantsSlots, c.min_uniform_alignment))
    log::fatal(kLog, "Failed to create the per-draw constants");
  // The hooks run last, when the device, shared buffers and worker exist for them to use.
  if (texture_services().initialize) texture_services().initialize();
  if (pipeline_services().initialize) pipeline_services().initialize();
}

void shutdown_shared_buffers() {
  // Set before anything is released, so mappings cancelled by the shutdown are logged at debug
  // level instead of as warnings.
  g_shutting_down.store(true);
  // Queued work is finished before the worker stops, and nothing below may run earlier, as the
  // worker's draws use these buffers and groups.
  render_worker::wait_idle();
  render_worker::stop();
  reset_process_events_flag();
  // The reverse of the start-up order: pipelines go first, then textures.
  if (pipeline_services().shutdown) pipeline_services().shutdown();
  if (texture_services().shutdown) texture_services().shutdown();
  g_shared.draw_constants.release();
  set_empty_texture_bind_group(nullptr);
  clear_binding_caches();
  clear_encoder_task_types();
  g_shared.vertex.reset();
  g_shared.uniform.reset();
  g_shared.index.reset();
  g_shared.storage.reset();
  for (auto& s : g_staging) s.reset();
  reset_frame_packets();
  reset_recording_state();
  g_shared.static_group.reset();
  g_shared.static_layout.reset();
  g_shared.uniform_group.reset();
  g_shared.uniform_layout.reset();
  // Let Dawn deliver the cancelled mappings now, while their requests are still expected.
  if (gpu::context().instance) webgpu::api().InstanceProcessEvents(gpu::context().instance);
  set_frame_counter(0xFFFFFFFFu);
  // The pools are refilled after the events above, because a delivered callback may still release
  // its own staging slot.
  frame_packet_pool().release_all();
  staging_buffer_pool().release_all();
  for (auto& s : g_map_state) s.store(kMapIdle);
}

}  // namespace corvane::gfx
