// One EFB-to-texture copy on the FIFO processor: the copy texture's size (scaled with the render
// target unless the scaling mode is unscaled) and format, its reuse per destination, size and
// format, the copy queued into the current frame, and the copy tables the per-draw binding
// reads. REQUIRES: the FIFO processor thread, inside a recorded frame.
#pragma once
#include <cstdint>

#include "platform/texture/records.h"
#include "platform/texture/texture_cache.h"

namespace corvane::gx {

inline constexpr uint32_t kUnscaledMode = 2;

// The GX state's copy parameters, with the source rectangle already in target pixels.
struct CopyRequest {
  uint64_t handle = 0;  // host address of the destination
  bool clear = false;   // bit 11 of the copy-execute register
  int32_t source[4]{};  // x, y, width, height in target pixels
  uint32_t dst_width = 0, dst_height = 0;
  uint32_t format = 0;        // GX copy format
  uint32_t pixel_format = 0;  // EFB pixel format
  bool color_update = true, alpha_update = true, z_update = true;
  float clear_color[4]{};
  uint32_t clear_depth = 0xFFFFFF;
  uint32_t scale_mode = 0;
  // The GX target size and the current target's size in the same units; a zero disables scaling.
  uint32_t target_width = 0, target_height = 0, current_width = 0, current_height = 0;
};

// The copy texture's size for a request (at least 1 on each side).
void copy_texture_size(const CopyRequest& request, uint32_t* width, uint32_t* height);
void get_copy_target(CopyTables& copies, TextureCache& cache, const CopyRequest& request);

}  // namespace corvane::gx
