/*
 * Keeps a table of task types behind a mutex and records tasks that refer to them by handle. A
 * push ends the open pass, places the task after it in the frame's op list and opens a
 * continuation pass, so the task runs between the two. On execution the handle is looked up again,
 * the execute callback runs at once, and a completion is queued on the packet for after
 * submission.
 */
#include "platform/gfx/encoder_tasks.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/frame.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/recording_state.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"

namespace corvane::gfx {
namespace {

using detail::kLog;

struct Entry {
  std::string name;
  EncoderTaskExecute execute = nullptr;
  void* user_data = nullptr;
  EncoderTaskCompletion completion = nullptr;
  // Starting at 1 keeps the first handle, with index 0, from being 0, the value that means
  // failure.
  uint32_t generation = 1;
};

std::mutex g_mutex;
std::vector<Entry> g_types;
std::vector<uint32_t> g_free;  // never filled: types live until shutdown

}  // namespace

uint64_t register_encoder_task_type(const EncoderTaskType& type) {
  if (!type.execute) {
    log::warn(kLog, "register_encoder_task_type: callback is null");
    return 0;
  }
  std::lock_guard lock(g_mutex);
  // Copies the name, so the caller's string may go away after registration; user_data stays a bare
  // pointer and must outlive the tasks that use it.
  Entry e{type.name ? type.name : "", type.execute, type.user_data, type.completion, 1};
  uint32_t index;
  if (!g_free.empty()) {
    index = g_free.back();
    g_free.pop_back();
    e.generation = g_types[index].generation + 1;
    g_types[index] = std::move(e);
  } else {
    index = static_cast<uint32_t>(g_types.size());
    g_types.push_back(std::move(e));
  }
  // The first type gets generation 1 and index 0, giving 0x100000000; the second gets 0x100000001.
  return (uint64_t{g_types[index].generation} << 32) | index;
}

// Returns the callbacks by value, so they run after the mutex is released and may themselves
// register or look up types.
std::optional<EncoderTaskLookup> lookup_encoder_task_type(uint64_t handle) {
  std::lock_guard lock(g_mutex);
  if (handle == 0) return std::nullopt;
  const uint32_t index = static_cast<uint32_t>(handle);
  if (index >= g_types.size()) return std::nullopt;
  const Entry& e = g_types[index];
  if (e.generation != static_cast<uint32_t>(handle >> 32) || !e.execute) return std::nullopt;
  return EncoderTaskLookup{e.execute, e.user_data, e.completion};
}

// Handles must not be kept across this call: numbering restarts, and the next type registered gets
// 0x100000000 again.
void clear_encoder_task_types() {
  std::lock_guard lock(g_mutex);
  g_types.clear();
  g_free.clear();
}

bool push_encoder_task(uint64_t handle, const void* payload, uint32_t size) {
  if (handle == 0) {
    log::warn(kLog, "push_encoder_task: invalid encoder task type");
    return false;
  }
  if (size > kTaskPayloadSize) {
    log::warn(kLog, "push_encoder_task: payload size {} exceeds inline payload size {}", size, kTaskPayloadSize);
    return false;
  }
  if (size != 0 && !payload) {
    log::warn(kLog, "push_encoder_task: non-zero payload size with null payload");
    return false;
  }
  if (!lookup_encoder_task_type(handle)) {
    log::warn(kLog, "push_encoder_task: unregistered encoder task type {:#x}", handle);
    return false;
  }
  // Comes before the packet and pass are read, so that they reflect whatever the flush records.
  fifo_flush();
  FramePacket* packet = recording_packet();
  RenderPass* p = current_pass();
  if (!packet || !p) {
    log::warn(kLog, "push_encoder_task: called outside an active render pass");
    return false;
  }
  if (is_offscreen_active()) {
    log::warn(kLog, "push_encoder_task: unsupported while an offscreen pass is active");
    return false;
  }
  // A pass with nothing to do is marked before it is sealed, so the worker does not begin an empty
  // render pass for it.
  if (detail::pass_is_idle(*p)) p->skip = 1;
  // Order matters from here: sealing puts the pass into the op list, the task's op follows, and
  // only then does the next pass open.
  seal_current_pass(packet, current_pass_index());
  EncoderTask& task = packet->tasks.emplace_back();
  task.type = handle;
  task.size = size;
  if (size) std::memcpy(task.payload, payload, size);
  // The op's index is the task's position in packet->tasks.
  push_frame_op(packet, make_frame_op(packet, kTaskOp, static_cast<uint32_t>(packet->tasks.size() - 1)));
  enqueue_op(packet, static_cast<uint32_t>(packet->ops.size() - 1));
  reopen_efb_pass();
  return true;
}

void execute_encoder_task(WGPUCommandEncoder encoder, FramePacket& packet, const EncoderTask& task) {
  auto type = lookup_encoder_task_type(task.type);
  if (!type) return;  // the type went away between push and execution
  gpu::Context& c = gpu::context();
  const SharedResources& r = shared_resources();
  // The callbacks get plain handles valid for the call; the context and the shared buffers
  // outlive every frame, so no extra references are needed around it.
  EncoderTaskContext context{c.device, c.queue, r.vertex.get(), r.index.get(), r.uniform.get(), r.storage.get()};
  type->execute(&context, encoder, task.payload, task.size, type->user_data);
  if (type->completion) {
    // The completion runs after this function has returned, so the closure owns a copy of the
    // payload and does not refer to the packet's task.
    EncoderTask copy = task;
    auto completion = type->completion;
    void* user_data = type->user_data;
    packet.post_submit.push_back([copy, completion, user_data] {
      gpu::Context& c = gpu::context();
      CompletionContext cc{c.device, c.queue};
      completion(&cc, copy.payload, copy.size, user_data);
    });
  }
}

}  // namespace corvane::gfx
