// The frame loop: two frame packets alternate, one recording while the other executes on the
// render worker. begin_frame takes a packet and a mapped staging buffer (skipping the frame when
// the mapping was cancelled); end_frame hands the packet to the worker, which unmaps the staging
// buffer, calls the presentation callback with the frame's encoder and post-submit callbacks,
// returns the packet and starts re-mapping the staging buffer.
// begin_frame and end_frame: main thread. make_frame_op/push_frame_op/enqueue_op: the recording
// thread. enqueue_process_events and wait_step: any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/records.h"

namespace corvane::gfx {

// Finishes and submits the frame's work (or drops it when empty).
using PresentCallback = std::function<void(Ref<WGPUCommandEncoder> encoder, std::vector<std::function<void()>> callbacks)>;

bool begin_frame();
void end_frame(PresentCallback present);

FrameOp make_frame_op(FramePacket* packet, uint8_t kind, uint32_t index);
FrameOp& push_frame_op(FramePacket* packet, FrameOp op);
void enqueue_op(FramePacket* packet, uint32_t op_index);

void enqueue_process_events();
// One step of every frame-loop wait: let WebGPU deliver callbacks, then sleep.
void wait_step(uint64_t nanoseconds);
void reset_process_events_flag();
// Shutdown: both packets replaced by empty ones.
void reset_frame_packets();
// The most packets that were ever out of the pool at once (recording plus executing).
uint32_t max_packets_in_flight();

}  // namespace corvane::gfx
