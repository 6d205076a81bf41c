// The texture side of the GX machine: the TextureHandler through which the command processor
// reaches the textures (palette refreshes, the three drop commands, depth peeks, EFB-to-texture
// copies), and the per-draw binding the draw path calls, over one texture cache, the EFB copy
// tables and the eight bound-texture records it owns.
//
// REQUIRES: the FIFO processor thread while it decodes; the main thread while that thread is
// idle (after a flush, or before it starts / after it was joined) for `end_frame`,
// `reset_targets` and `clear`. Copies and bindings need a recorded frame (they queue GPU work
// into it); outside one the copy texture is still made, and the copy itself is dropped.
#pragma once
#include <array>
#include <cstdint>

#include "platform/gx/gx_context.h"
#include "platform/texture/efb_copy.h"
#include "platform/texture/records.h"
#include "platform/texture/texture_cache.h"

namespace corvane::gx {

// The copy a BP 0x52 write asks for, from the GX state's copy parameters: the source rectangle
// converted to target pixels, the target sizes the copy texture is scaled by.
CopyRequest copy_request(GxContext& gx, bool clear);

class TextureSide final : public TextureHandler {
 public:
  void request_texture_refresh(GxContext& gx) override;
  void invalidate_texture_by_id(GxContext& gx, uint32_t id) override;
  void invalidate_tlut_by_id(GxContext& gx, uint32_t id) override;
  void invalidate_texture_by_handle(GxContext& gx, uint64_t handle) override;
  void request_depth_peek(GxContext& gx) override;
  void copy_efb_to_texture(GxContext& gx, bool clear) override;

  // Binds the maps of `sampled_maps` (bit n: map n) for the state's maps and palette slots into
  // `bound_textures`; the other records stay as they are.
  void bind_textures(const GxState& state, uint32_t sampled_maps);
  // Render targets re-created: EFB copies and what was converted from them go.
  void reset_targets();
  // Shutdown: every texture is released and the cache starts anew.
  void clear();

  TextureCache cache;
  CopyTables copies;
  std::array<BoundTexture, kTextureMapCount> bound_textures{};
};

}  // namespace corvane::gx
