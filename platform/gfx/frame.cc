/*
 * Turns each frame into tasks for the render worker. begin_frame waits for a packet and a staging
 * slot, points the packet's ranges at mapped memory and posts the creation of the encoder.
 * Recorded ops follow under the packet's sequence number, and end_frame posts the closing task
 * that presents and frees the packet. The encoder field is set and used on the worker even while
 * the packet is still recording.
 */
#include "platform/gfx/frame.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/gfx/bind_cache.h"
#include "platform/gfx/execute.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/worker/render_worker.h"

namespace corvane::gfx {
namespace {

FramePacket g_packets[2];
// True from the post of an event task until it has run, so threads polling together queue just
// one.
std::atomic<bool> g_process_events_pending{false};
std::atomic<uint64_t> g_sequence{0};
std::atomic<uint32_t> g_in_flight{0}, g_max_in_flight{0};

void process_events_now() {
  if (gpu::context().instance) webgpu::api().InstanceProcessEvents(gpu::context().instance);
}

}  // namespace

// A flag left true by a task that never ran would stop enqueue_process_events from posting again.
void reset_process_events_flag() { g_process_events_pending.store(false); }
void reset_frame_packets() {
  for (auto& p : g_packets) p.reset();
}
uint32_t max_packets_in_flight() { return g_max_in_flight.load(); }

void enqueue_process_events() {
  if (!render_worker::is_idle()) return;  // the worker processes events at every frame end
  if (render_worker::is_worker_thread()) {
    process_events_now();
    return;
  }
  bool expected = false;
  if (!g_process_events_pending.compare_exchange_strong(expected, true)) return;
  render_worker::post([] {
    process_events_now();
    g_process_events_pending.store(false);
  });
}

void wait_step(uint64_t nanoseconds) {
  enqueue_process_events();
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

bool begin_frame() {
  std::optional<size_t> packet_slot, staging_slot;
  while (!(packet_slot = frame_packet_pool().acquire())) wait_step(100000);
  while (!(staging_slot = staging_buffer_pool().acquire())) wait_step(100000);
  const uint32_t staging = static_cast<uint32_t>(*staging_slot);
  // The skipped frame gives both slots back before the in-flight count or the sequence number has
  // moved.
  if (!ensure_staging_mapped(staging)) {
    staging_buffer_pool().release(staging);
    frame_packet_pool().release(*packet_slot);
    return false;
  }
  // fetch_add returns the old count, so a second frame gets 1 + 1 = 2. A failed exchange reloads
  // seen, and the loop ends once the stored maximum is no lower.
  const uint32_t flight = g_in_flight.fetch_add(1) + 1;
  uint32_t seen = g_max_in_flight.load();
  while (flight > seen && !g_max_in_flight.compare_exchange_weak(seen, flight)) {
  }
  FramePacket* packet = &g_packets[*packet_slot];
  packet->reset();
  packet->sequence = g_sequence.fetch_add(1);
  packet->staging_index = staging;
  for (uint32_t i = 0; i < kSliceCount; ++i) {
    StagingRange& r = packet->ranges[i];
    r.release();
    r.data = static_cast<uint8_t*>(webgpu::api().BufferGetMappedRange(staging_buffer(staging), kSliceOffset[i], kSliceSize[i]));
    r.used = 0;
    // A slice without a mapped range gets capacity 0.
    r.capacity = r.data ? kSliceSize[i] : 0;
    r.owned = false;
  }
  begin_recording(packet, static_cast<uint32_t>(*packet_slot));
  if (pipeline_services().begin_frame) pipeline_services().begin_frame();
  render_worker::submit_begin_frame(packet->sequence, [packet] {
    shared_resources().draw_constants.begin_frame();
    // On a lost device the frame records nothing (see gpu::Context::lost).
    if (!gpu::lost())
      packet->encoder = Ref<WGPUCommandEncoder>::adopt(
          webgpu::api().DeviceCreateCommandEncoder(gpu::context().device, nullptr));
  });
  return true;
}

void end_frame(PresentCallback present) {
  auto [packet, index] = end_recording();
  if (!packet) return;
  if (pipeline_services().compile_pending) pipeline_services().compile_pending();
  set_frame_counter(frame_counter() + 1);
  const uint32_t staging = static_cast<uint32_t>(packet->staging_index);
  render_worker::submit_end_frame(packet->sequence, [packet, index, staging, present = std::move(present)] {
    // WebGPU rejects a submit that uses a mapped buffer, so this comes before present.
    unmap_staging(staging);
    // The frame's per-draw blocks reach the queue before the commands that read them.
    shared_resources().draw_constants.upload(gpu::context().queue);
    // Moved out because the packet is reset before present runs.
    Ref<WGPUCommandEncoder> encoder = std::move(packet->encoder);
    std::vector<std::function<void()>> callbacks = std::move(packet->post_submit);
    packet->reset();
    if (present) present(encoder, std::move(callbacks));
    if (const auto map_peek = texture_services().depth_peek_map) map_peek();
    // The count drops before the slot is freed; otherwise a waiting begin_frame could take the
    // slot and count 3 with two packets. The packet must not be touched after the release.
    g_in_flight.fetch_sub(1);
    frame_packet_pool().release(index);
    prune_bind_groups();
    start_staging_map(staging, true);
    process_events_now();
  });
}

// The used sizes and uploads run from the frame's start: ops made at 6 and then 12 index bytes
// hold 6 and 12. An index out of range leaves pass and task null, and enqueue_op's task then does
// nothing.
FrameOp make_frame_op(FramePacket* packet, uint8_t kind, uint32_t index) {
  FrameOp op;
  op.kind = kind;
  op.index = index;
  if (kind == kPassOp && index < packet->passes.size()) op.pass = &packet->passes[index];
  if (kind == kTaskOp && index < packet->tasks.size()) op.task = &packet->tasks[index];
  for (uint32_t i = 0; i < kSliceCount; ++i) op.used[i] = static_cast<uint32_t>(packet->ranges[i].used);
  op.upload_count = packet->uploads.size();
  op.uploads.reserve(packet->uploads.size());
  for (auto& u : packet->uploads) op.uploads.push_back(&u);
  return op;
}

FrameOp& push_frame_op(FramePacket* packet, FrameOp op) {
  packet->ops.push_back(std::move(op));
  return packet->ops.back();
}

void enqueue_op(FramePacket* packet, uint32_t op_index) {
  if (op_index >= packet->ops.size()) return;
  // The task holds its own copy of the op, but the pointers in it lead into the packet, which must
  // not be reset before the task runs.
  render_worker::submit_op(packet->sequence, op_index, [packet, op = packet->ops[op_index]] {
    // Without an encoder (recording outside the frame loop) there is nothing to record into; a
    // frame begun before the device was lost records no more.
    if ((op.pass || op.task) && packet->encoder && !gpu::lost()) execute_op(packet->encoder.get(), *packet, op);
  });
}

}  // namespace corvane::gfx
