// Where the scene image goes in the window: the aspect-keeping fit of a source into a target,
// centred with bars, and the integer scissor that covers a fitted viewport. Pure functions.
#pragma once
#include <cstdint>

namespace corvane::gpu {

struct FittedViewport {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 0;
  bool operator==(const FittedViewport&) const = default;
};
// Any zero argument gives an all-zero viewport.
FittedViewport fit_rect(uint32_t target_width, uint32_t target_height, uint32_t source_width, uint32_t source_height);

struct PixelRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
// floor of the start, ceil of the end, clamped to the surface; non-finite values become 0.
PixelRect scissor_covering(const FittedViewport& v, uint32_t surface_width, uint32_t surface_height);

// What the presentation does with a surface texture status (values of WebGPU's
// SurfaceGetCurrentTextureStatus; `presentable`: the window can show a frame).
enum class SurfaceAction { Present, Reconfigure, TimedOut, Release, Drop, Fail };
SurfaceAction surface_action(uint32_t status, bool presentable);
const char* surface_status_name(uint32_t status);

}  // namespace corvane::gpu
