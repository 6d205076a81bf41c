// Depth peek: the frame's EFB depth as 24-bit GX depth values in CPU memory, sampled at the
// game's render size (per axis the larger of the EFB size and the size the game renders at).
// A request (the FIFO's depth-peek command) is taken at most once per 1/30 s, right after the
// frame's last render pass: a compute pass samples the depth target into a storage buffer that
// is copied into one of three read-back buffers, mapped once the frame has been submitted.
// Needs the device feature CoreFeaturesAndLimits; without it every call does nothing.
//
// Threads: `request` from the FIFO processor, `record_pass` and `map_readback` on the render
// worker, the mapping completion on any thread, `last_result` anywhere; one mutex guards the
// request, the timing, the slots and the result, and no WebGPU call is made with it held.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/webgpu/webgpu.h"

namespace corvane::gfx::depth_peek {

inline constexpr int64_t kMinInterval = 33333333;  // ns: at most 30 peeks a second

void initialize();
void shutdown();
void request();
// After the frame's last pass ended, with that pass's depth view, target size and sample count.
void record_pass(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t width, uint32_t height,
                 uint32_t sample_count);
// Once per frame, after the frame's command buffer was submitted.
void map_readback();

// The latest completed peek: width x height values, row by row, GX depth in bits 0-23.
struct Result {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> depth;
};
Result last_result();

// The source position of destination pixel 0 and the source pixels per destination pixel for a
// scaling mode (0 fit keeping the aspect, 1 stretch, 2 unscaled).
struct Mapping {
  float offset[2]{0, 0}, scale[2]{1, 1};
};
Mapping mapping(uint32_t scale_mode, uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height);

}  // namespace corvane::gfx::depth_peek
