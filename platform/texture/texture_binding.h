// Per-draw texture binding: for every texture map a draw samples, the texture it binds (an EFB
// copy, a palette-applied EFB copy converted on the GPU, a converted game texture from the
// cache, or none), written into the map's bound-texture record. The draw path calls it when the
// texture state changed, the sampled set changed, or texture_state() moved on; it then builds
// the texture bind group from the records.
// REQUIRES: the FIFO processor thread inside a recorded frame (palette conversions are queued
// into the current render pass).
#pragma once
#include <cstdint>
#include <span>

#include "platform/texture/records.h"
#include "platform/texture/texture_cache.h"

namespace corvane::gx {

// `sampled_maps`: bit n set when map n is sampled. Maps outside the set keep their records.
void bind_textures(TextureCache& cache, const CopyTables& copies, std::span<const TextureMap, kTextureMapCount> maps,
                   std::span<const TlutSlot, kTlutSlotCount> tluts, std::span<BoundTexture, kTextureMapCount> bound,
                   uint32_t sampled_maps);

}  // namespace corvane::gx
