/*
 * Resolves each sampled map to a texture and writes it, with the map state it came from, into that
 * map's record. An EFB copy at the map's data handle comes before texels in memory: a
 * direct-colour copy is bound as it is, a colour-indexed one goes through a conversion queued on
 * the GPU, and the rest comes from the texture cache. A record is kept while its texture id,
 * version and the cache generation match, so pending invalidations are applied before the loop.
 * Kept records still refresh the ages of the cache entries behind them.
 */
#include "platform/texture/texture_binding.h"

#include "platform/gfx/recording.h"
#include "platform/texture/palette_conversion.h"
#include "platform/texture/formats.h"
#include "platform/texture/static_texture.h"

namespace corvane::gx {
namespace {

// The colours of a copy texture whose texels are palette indices, converted on the GPU when the
// copy was made again or the palette changed since the last conversion.
gfx::TextureRef palette_applied_copy(TextureCache& cache, const TextureMap& map, const TlutSlot& slot,
                                     const CopyTexture& copy) {
  // Checked before any entry is touched, so an unsupported palette format leaves the cache as it
  // was.
  if (!is_tlut_format(slot.format)) return nullptr;  // logged where the palette is converted
  gfx::TextureRef loaded;
  if (slot.tlut_id != 0) {
    TlutEntry& e = tlut_entry(cache, slot.tlut_id);
    e.last_frame = cache.cache_frame;
    // The uploaded palette is reused only while its version equals the slot's. A slot with tlut_id
    // 0 skips this lookup and uploads its palette on each call.
    if (e.tlut_texture && e.tlut_version == slot.tlut_version) {
      loaded = e.tlut_texture;
    } else {
      // A new palette: everything converted through the old one goes.
      e.palettes.clear();
      // unlink_texture_id gets tlut_id 0 here so that it leaves this palette entry alone: with the
      // real id it would erase from texture_ids during the loop. source_id is copied out first
      // because the erase ends the record it lives in.
      for (uint32_t id : e.texture_ids) {
        auto it = cache.texture_ids.find(id);
        if (it == cache.texture_ids.end()) continue;
        const uint64_t source_id = it->second.source_id;
        cache.texture_ids.erase(it);
        unlink_texture_id(cache, id, 0, source_id);
      }
      e.texture_ids.clear();
    }
  }
  if (!loaded) {
    // The palette becomes a texture one texel high with two bytes per entry: 256 entries give
    // 256x1 texels from 512 bytes.
    loaded = gfx::new_static_texture_2d(slot.entry_count, 1, 1, tlut_texture_format(slot.format),
                                        {reinterpret_cast<const uint8_t*>(slot.data_handle), size_t{slot.entry_count} * 2},
                                        true, "Loaded TLUT");
    if (!loaded) return nullptr;
    if (slot.tlut_id != 0) {
      TlutEntry& e = tlut_entry(cache, slot.tlut_id);
      e.tlut_texture = loaded;
      e.tlut_version = slot.tlut_version;
      e.last_frame = cache.cache_frame;
    }
  }
  TlutEntry& e = tlut_entry(cache, slot.tlut_id);
  e.last_frame = cache.cache_frame;
  const uint32_t format = map_format(map);
  const TexelSize size = map_size(map);
  // The key holds the size and format the map reads the copy with, so one copy read in two formats
  // gets two converted textures.
  PaletteEntry& p = e.palettes[{texture_identity(copy.texture), size.width, size.height, format}];
  p.last_frame = cache.cache_frame;
  if (!p.texture) {
    p.texture = gfx::make_target_texture(copy.texture->width, copy.texture->height, GX_TF_RGBA8,
                                         "GX Dynamic Palette Texture");
    if (!p.texture) return nullptr;
  }
  // A new copy serial or a new palette version queues another conversion into the same target;
  // otherwise the earlier result is returned without GPU work.
  if (p.copy_serial != copy.copy_serial || p.tlut_version != slot.tlut_version) {
    gfx::PaletteConversion c;
    c.variant = format == GX_TF_CI4 ? gfx::tex_palette_conv::kFromFloat4 : gfx::tex_palette_conv::kFromFloat8;
    c.source = copy.texture;
    c.destination = p.texture;
    c.palette = loaded;
    gfx::push_palette_conversion(std::move(c));
    p.copy_serial = copy.copy_serial;
    p.tlut_version = slot.tlut_version;
  }
  return p.texture;
}

// The content format recorded for a bound texture.
uint32_t bound_format(const gfx::TextureRef& t) {
  if (!t) return GX_TF_RGBA8;
  return t->gx_format == kNoTexFormat ? GX_TF_RGBA8_PC : t->gx_format;
}

}  // namespace

void bind_textures(TextureCache& cache, const CopyTables& copies, std::span<const TextureMap, kTextureMapCount> maps,
                   std::span<const TlutSlot, kTlutSlotCount> tluts, std::span<BoundTexture, kTextureMapCount> bound,
                   uint32_t sampled_maps) {
  apply_texture_invalidations(cache);
  for (uint32_t n = 0; n < kTextureMapCount; ++n) {
    if (!(sampled_maps & (1u << n))) continue;
    const TextureMap& map = maps[n];
    BoundTexture& r = bound[n];
    const uint32_t format = map_format(map);
    auto copy = copies.textures.find(map.data_handle);
    const bool is_copy = copy != copies.textures.end();
    // A texture_id of 0 never matches, so such a map is resolved again on each call that samples
    // it.
    if (r.generation == cache.texture_generation && map.texture_id != 0 && map.texture_id == r.texture_id &&
        map.texture_version == r.texture_version) {
      // Unchanged id: keep the record, refresh the ages.
      if (auto it = cache.texture_ids.find(map.texture_id); it != cache.texture_ids.end()) {
        it->second.last_frame = cache.cache_frame;
        if (it->second.tlut_id != 0)
          if (TlutEntry* t = find_tlut_entry(cache, it->second.tlut_id)) t->last_frame = cache.cache_frame;
      }
      // Palette-applied copies are not remembered by texture id, so their age is refreshed through
      // the palette entry. The key must be built exactly as in palette_applied_copy, and the find
      // calls insert nothing.
      if (is_color_indexed(format) && map.tlut_slot < kTlutSlotCount && is_copy) {
        if (TlutEntry* t = find_tlut_entry(cache, tluts[map.tlut_slot].tlut_id)) {
          t->last_frame = cache.cache_frame;
          const TexelSize size = map_size(map);
          auto p = t->palettes.find({texture_identity(copy->second.texture), size.width, size.height, format});
          if (p != t->palettes.end()) p->second.last_frame = cache.cache_frame;
        }
      }
      continue;
    }
    // Stays empty, and is recorded as no texture, when the handle is too low, the palette slot is
    // out of range or unset, or the conversion fails.
    gfx::TextureRef texture;
    if (!is_color_indexed(format)) {
      if (is_copy) texture = copy->second.texture;
      else if (map.data_handle >= kFirstDataHandle) texture = get_texture(cache, map);
    } else if (map.tlut_slot < kTlutSlotCount && tluts[map.tlut_slot].data_handle != 0) {
      const TlutSlot& slot = tluts[map.tlut_slot];
      if (is_copy) texture = palette_applied_copy(cache, map, slot, copy->second);
      else if (map.data_handle >= kFirstDataHandle) texture = get_palette_texture(cache, map, slot);
    }
    // The format is taken before the next line moves the texture away.
    r.format = bound_format(texture);
    r.texture = std::move(texture);
    r.mode0 = map.mode0;
    r.mode1 = map.mode1;
    r.image0 = map.image0;
    r.image3 = map.image3;
    r.data_handle = map.data_handle;
    r.width = map.width;
    r.height = map.height;
    r.tlut_slot = map.tlut_slot;
    r.texture_id = map.texture_id;
    r.texture_version = map.texture_version;
    r.flags = map.flags;
    r.generation = cache.texture_generation;
  }
}

}  // namespace corvane::gx
