/*
 * Finds or creates the texture for a copy, queues the copy and publishes the texture under its
 * destination handle. Textures are kept per handle, size and format, so a repeated copy reuses one
 * and only raises its serial.
 */
#include "platform/texture/efb_copy.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/texture/formats.h"
#include "platform/texture/static_texture.h"

namespace corvane::gx {

void copy_texture_size(const CopyRequest& r, uint32_t* width, uint32_t* height) {
  uint32_t w = r.dst_width, h = r.dst_height;
  if (r.scale_mode != kUnscaledMode && r.target_width && r.target_height && r.current_width && r.current_height) {
    // A 320 wide copy with a current width of 1280 against a target width of 640 becomes 640. The
    // lower bound keeps a tiny copy from rounding to zero.
    w = static_cast<uint32_t>(std::max(1l, std::lroundf(static_cast<float>(w) * static_cast<float>(r.current_width) /
                                                        static_cast<float>(r.target_width))));
    h = static_cast<uint32_t>(std::max(1l, std::lroundf(static_cast<float>(h) * static_cast<float>(r.current_height) /
                                                        static_cast<float>(r.target_height))));
  }
  *width = std::max(1u, w);
  *height = std::max(1u, h);
}

void get_copy_target(CopyTables& copies, TextureCache& cache, const CopyRequest& r) {
  uint32_t w, h;
  copy_texture_size(r, &w, &h);
  CopyTarget& target = copies.targets[{r.handle, w, h, r.format}];
  if (!target.texture) {
    target.texture = gfx::copy_conversion_exists(r.format)
                         ? gfx::make_target_texture(w, h, r.format, "Copy Conv Texture")
                         : gfx::make_resolve_texture(w, h, GX_TF_RGBA8, "Resolved Texture");
    target.copy_serial = 0;
    if (!target.texture) {  // a size the device cannot make: nothing to copy into
      // Removes the entry the lookup just added; target must not be used afterwards.
      copies.targets.erase({r.handle, w, h, r.format});
      return;
    }
  }
  // Flips to the renderer's reversed depth: 0xFFFFFF becomes 0, the far end.
  const float depth = 1.0f - static_cast<float>(r.clear_depth) / 16777215.0f;
  gfx::queue_efb_copy(target.texture, r.source, r.clear && r.color_update,
                      r.clear && r.alpha_update && r.pixel_format == 1, r.clear && r.z_update, r.clear_color, depth,
                      r.format, r.pixel_format);
  target.copy_serial += 1;
  // Keyed by handle alone, so the newest copy wins whatever its size or format.
  CopyTexture& latest = copies.textures[r.handle];
  latest.handle = r.handle;
  latest.texture = target.texture;
  latest.copy_serial = target.copy_serial;
  request_texture_refresh(cache);
}

}  // namespace corvane::gx
