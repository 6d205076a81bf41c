// How entries leave the texture cache: the drop commands of the renderer FIFO (by texture id,
// TLUT id or EFB copy destination), the drop by replacement source, ageing at frame end (600
// frames unused), the reset when the render targets are re-created, and the clear at shutdown.
// REQUIRES: the drops run on the FIFO processor thread; frame end, reset and clear on the main
// thread while the FIFO processor is idle (after a flush, or after it was joined).
#pragma once
#include <cstdint>
#include <span>

#include "platform/texture/texture_cache.h"

namespace corvane::gx {

// Drops the id's texture and marks the maps that carry the id stale (no refresh is asked).
void invalidate_texture_by_id(TextureCache& cache, uint32_t texture_id, std::span<TextureMap> maps);
// Drops the TLUT entry with its palette textures and linked ids; marks its slots stale.
void invalidate_tlut_by_id(TextureCache& cache, uint32_t tlut_id, std::span<TlutSlot> slots);
// Drops every copy texture of an EFB copy destination and the palette textures made from them.
void invalidate_texture_by_handle(TextureCache& cache, CopyTables& copies, uint64_t handle);
void invalidate_replacement_source(TextureCache& cache, uint64_t source_id);

void texture_cache_end_frame(TextureCache& cache);
// EFB copies and everything drawn from them depend on the target size; game textures stay.
void reset_texture_cache(TextureCache& cache, CopyTables& copies);
void clear_texture_cache(TextureCache& cache);
void clear_texture_ids(TextureCache& cache);

}  // namespace corvane::gx
