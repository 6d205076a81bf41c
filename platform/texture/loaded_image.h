// A decoded replacement image as the image readers (DDS, PNG) hand it on: its WebGPU format,
// size and level count with the bytes of all levels one after the other, tightly packed as
// mip_chain_size counts them. Plain data; any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gpu/context.h"

namespace corvane::gfx {

struct LoadedImage {
  uint32_t format = 0;  // WebGPU texture format; 0: no image
  uint32_t width = 0, height = 0, mip_count = 0;
  std::vector<uint8_t> data;
  bool starts_at_level0 = true;  // the limited DDS readers: the chain starts at the file's level 0
  bool valid() const { return format != 0 && !data.empty(); }
};

// The largest image side the readers accept: the device's 2D texture limit. Sizes above it are
// refused before anything is computed from them.
inline uint32_t image_side_limit() { return gpu::context().max_texture_side; }

}  // namespace corvane::gfx
