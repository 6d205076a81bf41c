// Loading of replacement images away from the render path. The registry queues a load for a
// file or callback source; "Corvane texture worker {}" threads (started with the first queued
// load, so never in a program whose registry stays empty) decode it, gather separately stored
// levels ("{stem}_mip{n}{ext}") and publish it; once per frame `process_completed` turns finished
// images into GPU textures, most recently requested first, within 12 MiB of uploads (always at
// least one), and hands them to the registry's loaded cache. `stop_loading` cancels and joins.
//
// Threads: the queue lock guards the loader's state; decoding, file reads and callbacks run on
// the workers without a lock; GPU textures are made only by `process_completed`, on the thread
// that ends frames, inside an active frame. `enqueue_load` and `drop_queued` are called with the
// registry lock held (the only nesting of the two locks).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/texture/replacement_state.h"

namespace corvane::texture {

inline constexpr uint64_t kFrameUploadBudget = 12ull << 20;
inline constexpr uint32_t kPreloadSide = 64;

// Whether an image of `width` x `height` in the WebGPU `format` is whole texel blocks; when it
// is not, the one warning that every path refusing such an image logs: "texture_replacement:
// failed to load texture NAME because WxH is not aligned to BWxBH texel blocks for format F".
bool whole_blocks_or_logged(const std::string& name, uint32_t width, uint32_t height, uint32_t format);

void enqueue_load(const LoadRequest& request);
void drop_queued(uint64_t source_id);

struct CompletedStats {
  uint64_t outstanding = 0, created = 0, created_bytes = 0;
};
// The frame-end step; the texture cache's frame end calls it first.
CompletedStats process_completed(gx::TextureCache& cache);
// The registry is cleared, queued jobs dropped, running callbacks waited for, workers joined.
// After it a new load starts a new pool.
void stop_loading(gx::TextureCache& cache);

// Returns once every queued job has been taken and its result published (tests).
void wait_until_idle();

// Workers for a machine of `hardware_threads`: half of them (at least 1) below 10, else 4.
uint32_t worker_count(uint32_t hardware_threads);
// The bytes a level chain takes in the frame's upload range (rows padded to 256 bytes).
uint64_t upload_size(const gfx::LoadedImage& image);

// The decoders of a job, exposed for tests: the image with its separately stored levels.
std::optional<gfx::LoadedImage> load_from_file(const LoadRequest& request);
std::optional<gfx::LoadedImage> load_from_virtual(const LoadRequest& request);

}  // namespace corvane::texture
