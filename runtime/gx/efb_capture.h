// EFB captures: what the game has rendered into the current pass, saved as a PNG file. A request
// (game thread, inside a renderer frame) snapshots the pass's colour and pushes the encoder task
// "zarn EFB capture", which copies the snapshot into a readback buffer on the render worker; after
// the frame's submission the buffer is mapped, the pixels are converted to RGBA, and the game
// thread writes the finished captures at its next image (write_finished) or at exit (finish_all,
// which waits a bounded time). Readback buffers are pooled by size.
//
// Threads: request, write_finished, count and finish_all on the game thread; the task on the render
// worker; the map callback wherever the platform delivers it. The capture list, the next id and the
// pool are guarded by one mutex; a capture's state is atomic and its pixels are written only before
// it leaves 0. Ownership: the host owns one EfbCapture and keeps it until after the renderer shut
// down (the registered task and pending map callbacks point at it).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/handle.h"

namespace zarn::gx {

struct Capture {
  enum State : int32_t { pending = 0, read = 1, failed = -1 };
  uint64_t id = 0;
  std::string path;
  corvane::gfx::Ref<WGPUTexture> source;  // handed to the task, released there
  uint32_t format = 0;
  corvane::gfx::Ref<WGPUBuffer> readback;
  uint32_t width = 0, height = 0;  // the snapshot scaled down to the EFB
  uint32_t bytes_per_row = 0;      // width x 4 rounded up to 256, as buffer copies need
  std::atomic<int32_t> state{pending};
  std::vector<uint8_t> pixels;  // width x height RGBA, rows top to bottom, alpha 255
};

// Bytes per row of a capture `width` texels wide.
constexpr uint32_t capture_bytes_per_row(uint32_t width) { return (width * 4 + 255) & ~255u; }

class EfbCapture {
 public:
  struct Totals {
    uint64_t requested, buffers_created, read, failed;
  };

  EfbCapture() = default;
  ~EfbCapture();
  EfbCapture(const EfbCapture&) = delete;
  EfbCapture& operator=(const EfbCapture&) = delete;

  // False (logged under the vi trace bit) without an open pass, for a colour format other than
  // RGBA8 or BGRA8 (either unorm or sRGB), or when the task could not be pushed.
  bool request(const std::string& path);
  // Writes every capture whose readback finished; returns how many PNG files were written. A file
  // that cannot be written, or a failed readback, is logged and not counted.
  size_t write_finished();
  size_t count();  // captures not yet written
  // At exit: writes what finishes within `limit_seconds`, pumping the GPU's events; returns how
  // many PNG files were written. `all_finished` (may be null) is false when captures were still
  // pending then (they are logged and dropped).
  size_t finish_all(double limit_seconds, bool* all_finished = nullptr);
  Totals totals() const;

 private:
  static void task(const corvane::gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder, const void* payload,
                   uint32_t size, void* user);
  static void after_submit(const corvane::gfx::CompletionContext* context, const void* payload, uint32_t size,
                           void* user);
  static void mapped(uint32_t status, WGPUStringView message, void* capture, void* user);
  std::shared_ptr<Capture> find(const void* payload, uint32_t size);

  uint64_t task_type_ = 0;  // game thread
  std::mutex mutex_;
  std::vector<std::shared_ptr<Capture>> captures_;          // guarded by mutex_
  uint64_t next_id_ = 0;                                    // guarded by mutex_
  std::vector<corvane::gfx::Ref<WGPUBuffer>> pool_;         // guarded by mutex_; each bytes_per_row x height
  std::vector<uint64_t> pool_sizes_;                        // guarded by mutex_
  std::atomic<uint64_t> requested_{0}, buffers_created_{0}, read_{0}, failed_{0};
};

}  // namespace zarn::gx
