// Encoder tasks: GPU work from outside the renderer recorded into the frame's command encoder
// at an exact point between two passes. A caller registers a task type once (any thread) and
// pushes tasks with at most 128 bytes of inline payload (main thread, inside a frame). On the
// render worker the execute callback records into the encoder; the optional completion runs
// after the frame's command buffer was submitted, with its own copy of the payload.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/gfx/records.h"

namespace corvane::gfx {

struct EncoderTaskContext {
  WGPUDevice device;
  WGPUQueue queue;
  WGPUBuffer vertex_buffer, index_buffer, uniform_buffer, storage_buffer;
};
struct CompletionContext {
  WGPUDevice device;
  WGPUQueue queue;
};

using EncoderTaskExecute = void (*)(const EncoderTaskContext* context, WGPUCommandEncoder encoder,
                                    const void* payload, uint32_t size, void* user_data);
using EncoderTaskCompletion = void (*)(const CompletionContext* context, const void* payload, uint32_t size,
                                       void* user_data);

struct EncoderTaskType {
  const char* name = nullptr;
  EncoderTaskExecute execute = nullptr;  // required
  void* user_data = nullptr;
  EncoderTaskCompletion completion = nullptr;
};

struct EncoderTaskLookup {
  EncoderTaskExecute execute;
  void* user_data;
  EncoderTaskCompletion completion;
};

// 0 when execute is null (warned). Handles are (generation << 32) | index, never 0.
uint64_t register_encoder_task_type(const EncoderTaskType& type);
std::optional<EncoderTaskLookup> lookup_encoder_task_type(uint64_t handle);
// False (warned, recording untouched) for handle 0, size > 128, a null payload with a size,
// an unregistered handle, no open pass, or an active offscreen pass.
bool push_encoder_task(uint64_t handle, const void* payload, uint32_t size);
// Renderer shutdown: forgets every type.
void clear_encoder_task_types();

// Render worker: runs one task of the packet (execute, then queues its completion).
void execute_encoder_task(WGPUCommandEncoder encoder, FramePacket& packet, const EncoderTask& task);

}  // namespace corvane::gfx
