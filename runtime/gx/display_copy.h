// Display copies on the host's side: the bridge hands every EFB-to-XFB copy to the host's
// per-image step as a DisplayCopy (fifo_bridge.h); the host derives the game's EFB size from it
// (GameEfbSize) and, when its filter setting is on and the copy clears the EFB, reproduces the
// console's 7-tap vertical copy filter and gamma curve on the GPU (DisplayCopyFilterPass: an
// encoder task "zarn XFB filter" that reads a snapshot of the pass and writes the scene's render
// texture). Nothing is ever written to the XFB in guest RAM.
//
// Threads: GameEfbSize and DisplayCopyFilterPass::queue run on the game thread inside a renderer
// frame; the task runs on the render worker. The job queue is guarded by a mutex; the pipeline
// and its layout are made and used only on the render worker.
// Ownership: the host owns one DisplayCopyFilterPass for the process and keeps it until after
// the renderer shut down (the registered task points at it).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/handle.h"
#include "runtime/gx/fifo_bridge.h"

namespace zarn::gx {

// The copy filter of one display copy: seven weights out of 64 (6 bits each, BP 0x53 bits 0-23
// then BP 0x54 bits 0-17), the gamma index (0 to 3), the copy's lines and whether the bottom
// line clamps to the copied region (clamp bit 1).
struct DisplayCopyFilter {
  uint8_t coefficients[7] = {};
  uint8_t gamma = 0;
  uint32_t destination_height = 0;
  uint8_t clamp_bottom = 0;
};
DisplayCopyFilter display_copy_filter(const DisplayCopy& copy);
// Unblended (ZARN_COPY_FILTER other than "full"): the whole weight on the centre line, so only
// the gamma curve remains. Full: the filter as the game set it.
DisplayCopyFilter fold_copy_filter(const DisplayCopyFilter& filter, bool unblended);

// The pass's parameter block (32 bytes of the frame's uniform range).
struct FilterParams {
  float coef[4];  // above (c0 + c1), centre (c2 + c3 + c4), below (c5 + c6), 0
  float misc[4];  // 1 / gamma, step between source lines, last source line, 0
};
static_assert(sizeof(FilterParams) == 32);
// True when the filter leaves every pixel as it is (nothing to queue).
bool is_identity(const DisplayCopyFilter& filter);
FilterParams filter_params(const DisplayCopyFilter& filter, uint32_t region_height, uint32_t snapshot_height);

class DisplayCopyFilterPass {
 public:
  DisplayCopyFilterPass() = default;
  ~DisplayCopyFilterPass();
  DisplayCopyFilterPass(const DisplayCopyFilterPass&) = delete;
  DisplayCopyFilterPass& operator=(const DisplayCopyFilterPass&) = delete;

  // Queues the filter over the current pass: false (nothing queued) for an identity filter, a
  // multisampled scene, no open pass, a refused push, or once the filter was disabled (its task
  // or pipeline could not be made; logged once).
  bool queue(const DisplayCopyFilter& filter);
  bool disabled() const { return disabled_.load(std::memory_order_acquire); }

 private:
  struct Job {
    uint64_t id;
    corvane::gfx::Ref<WGPUTextureView> source, target;
    uint64_t uniform_range;
    uint32_t width, height;
  };
  static void task(const corvane::gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder, const void* payload,
                   uint32_t size, void* user);
  void run(const corvane::gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder, uint64_t id);
  // On the context's device (the render worker's, that of the task).
  bool make_pipeline();

  uint64_t task_type_ = 0;  // game thread
  uint32_t logged_width_ = 0, logged_height_ = 0;
  std::mutex jobs_mutex_;
  std::deque<Job> jobs_;  // guarded by jobs_mutex_
  uint64_t next_id_ = 0;  // guarded by jobs_mutex_
  std::atomic<bool> disabled_{false};
  // Render worker only.
  bool pipeline_tried_ = false;
  corvane::gfx::Ref<WGPURenderPipeline> pipeline_;
  corvane::gfx::Ref<WGPUBindGroupLayout> layout_;
};

// The EFB size the game addresses, and the larger one the renderer draws into: at least the
// host's minimum height (ZARN_EFB_HEIGHT: the console's 528 lines, or 0 for the copy's own).
struct GameEfbSize {
  uint32_t width = 0, displayed_height = 0, rendered_height = 0;
  // The host calls it at every display copy with the copy's size; a change sets the render mode
  // and the game render size and logs "game EFB: ...". True when something changed.
  bool update(uint32_t copy_width, uint32_t copy_height, uint32_t minimum_height);
};

}  // namespace zarn::gx
