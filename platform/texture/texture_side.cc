/*
 * Connects the GX command side to the texture cache: each handler call is passed on to a free
 * function together with the cache, the copy tables or the maps and slots of the GX state that it
 * needs. The cache, copies and bound records live in the `TextureSide` object, while the maps and
 * palette slots belong to the GX state, so a drop command changes both. An EFB copy first gathers
 * the copy registers into a self-contained request, then looks up or makes its target from that.
 */
#include "platform/texture/texture_side.h"

#include <algorithm>

#include "platform/gx/scaling.h"
#include "platform/texture/depth_peek.h"
#include "platform/texture/texture_binding.h"
#include "platform/texture/texture_invalidation.h"

namespace corvane::gx {

// Takes a snapshot of the copy state, with the source already in target pixels but the destination
// size still in EFB texels; `copy_texture_size` scales that later from the target sizes and scale
// mode stored here. With a 1280x960 target, a 640x480 EFB and mode 0, source (10, 20, 320, 240)
// becomes (20, 40, 640, 480), and a 320x240 destination ends up as a 640x480 texture.
CopyRequest copy_request(GxContext& gx, bool clear) {
  const GxState& s = gx.state;
  CopyRequest r;
  r.handle = s.copy_dst_handle;
  r.clear = clear;
  const GxRect efb{static_cast<int32_t>(s.copy_src[0]), static_cast<int32_t>(s.copy_src[1]),
                   static_cast<int32_t>(s.copy_src[2]), static_cast<int32_t>(s.copy_src[3])};
  const GxRect source = scale_scissor_to_target(gx, efb);
  r.source[0] = source.x;
  r.source[1] = source.y;
  r.source[2] = source.width;
  r.source[3] = source.height;
  r.dst_width = s.copy_dst_width;
  r.dst_height = s.copy_dst_height;
  r.format = s.copy_format;
  r.pixel_format = s.pixel_format;
  r.color_update = s.color_update != 0;
  r.alpha_update = s.alpha_update != 0;
  r.z_update = s.z_update != 0;
  std::copy(std::begin(s.clear_color), std::end(s.clear_color), r.clear_color);
  r.clear_depth = s.clear_depth;
  // The scale mode is atomic; a relaxed load is enough because only the value itself is needed and
  // no other data is ordered by it.
  r.scale_mode = s.scale_mode.load(std::memory_order_relaxed);
  // Two sizes are kept: the logical size, and the size of the target in use now, converted by
  // `to_target_size`.
  const Size logical = target_size(gx);
  const Size current = to_target_size(gx, gx.target->current_target_size());
  r.target_width = logical.first;
  r.target_height = logical.second;
  r.current_width = current.first;
  r.current_height = current.second;
  return r;
}

// The `gx::` qualifier is needed here and in the methods below: an unqualified call would find the
// member of the same name and hide the free function. A parameter named `gx` does no harm, since
// lookup before `::` ignores variables.
void TextureSide::request_texture_refresh(GxContext&) { gx::request_texture_refresh(cache); }

void TextureSide::invalidate_texture_by_id(GxContext& gx, uint32_t id) {
  gx::invalidate_texture_by_id(cache, id, gx.state.texture_maps);
}

// The palette slots come from the GX state, so every slot that carries the id is marked stale
// along with the drop in the cache.
void TextureSide::invalidate_tlut_by_id(GxContext& gx, uint32_t id) {
  gx::invalidate_tlut_by_id(cache, id, gx.state.tluts);
}

void TextureSide::invalidate_texture_by_handle(GxContext&, uint64_t handle) {
  gx::invalidate_texture_by_handle(cache, copies, handle);
}

void TextureSide::request_depth_peek(GxContext&) { gfx::depth_peek::request(); }

// The request is built at the moment of the call, so the copy uses the registers as the stream has
// set them up to this command.
void TextureSide::copy_efb_to_texture(GxContext& gx, bool clear) {
  get_copy_target(copies, cache, copy_request(gx, clear));
}

void TextureSide::bind_textures(const GxState& state, uint32_t sampled_maps) {
  gx::bind_textures(cache, copies, state.texture_maps, state.tluts, bound_textures, sampled_maps);
}

void TextureSide::reset_targets() { reset_texture_cache(cache, copies); }

// The order matters: `reset_texture_cache` empties the copy tables but also requests a refresh,
// and `clear_texture_cache` then puts the generation and request counters back to their starting
// values. The bound records are replaced by empty ones in between, so they keep no hold on
// textures from before the clear.
void TextureSide::clear() {
  reset_texture_cache(cache, copies);
  bound_textures = {};
  clear_texture_cache(cache);
}

}  // namespace corvane::gx
