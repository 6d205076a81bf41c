/*
 * Turns a map's texels and palette into a texture, trying the record under its texture id first,
 * then a replacement, then the content cache, and last a new conversion. The content key hashes
 * the bytes themselves, so equal data under different ids can share one texture. New conversions
 * enter the content cache, whose map and LRU list are changed together. Results are then
 * remembered by id, with reverse links from the palette and the replacement source to the ids that
 * use them. Refresh and clear requests only bump counters, which take effect when
 * apply_texture_invalidations runs.
 */
#include "platform/texture/texture_cache.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>

#include "platform/texture/decode.h"
#include "platform/base/game_data_log.h"
#include "platform/texture/static_texture.h"
#include "portable/byte_order.h"

namespace corvane::gx {
namespace {

const log::Module kLog{"corvane::gfx"};
log::GameDataLog g_unconvertible{"texture map of format {} and size {}x{} cannot be converted; bound as none"};
log::GameDataLog g_bad_tlut{"palette format {} is not supported; the map is bound as none"};

// Data handles are host addresses held as integers, so the memory behind one must stay readable
// while it is hashed or converted.
const uint8_t* host_bytes(uint64_t handle) { return reinterpret_cast<const uint8_t*>(handle); }

Hash128 hash128(const uint8_t* data, size_t size) {
  const XXH128_hash_t h = XXH3_128bits(data, size);
  return {h.low64, h.high64};
}

}  // namespace

// Without an override the format is bits 20 to 23 of image0: 0x00900000 gives format 9.
uint32_t map_format(const TextureMap& m) { return m.format != kNoFormat ? m.format : (m.image0 >> 20) & 0xF; }
// The maximum LOD is bits 8 to 15 of mode1 in sixteenths of a level. A field of 72 is LOD 4.5,
// truncated to 4, which makes 5 levels counting level 0, before the clamp to what the size allows.
uint32_t map_levels(const TextureMap& m) {
  if (!(m.flags & kMapMipmapped)) return 1;
  const float max_lod = static_cast<float>((m.mode1 >> 8) & 0xFF);
  const uint32_t levels = static_cast<uint32_t>(std::trunc(max_lod * 0.0625f)) + 1;
  const TexelSize size = map_size(m);
  return clamp_mip_levels(levels, size.width, size.height);
}

// Reads every level of the texels, and the whole palette when there is one, so the format and size
// must already have passed convertible. The replacement part is filled only on request and takes
// no part in key comparison.
TextureKey make_texture_key(TextureCache& cache, const TextureMap& map, const TlutSlot* tlut, bool with_replacement) {
  TextureKey key;
  const TexelSize size = map_size(map);
  key.width = size.width;
  key.height = size.height;
  key.format = map_format(map);
  key.levels = map_levels(map);
  const uint8_t* texels = host_bytes(map.data_handle);
  key.data_hash = hash128(texels, texture_byte_size(key.format, key.width, key.height, key.levels));
  const IndexRange* range = nullptr;
  if (with_replacement) {
    // The index scan and the level 0 hash are done once per content and shape, then reused from
    // index_ranges.
    const IndexRangeKey shape{key.data_hash, key.width, key.height, key.format};
    auto it = cache.index_ranges.find(shape);
    if (it == cache.index_ranges.end()) {
      const uint64_t level0 = texture_byte_size(key.format, key.width, key.height, 1);
      IndexRange r;
      // The replacement key hashes level 0 only, unlike data_hash, which covers the whole chain.
      r.key = {XXH64(texels, level0, 0), 0, key.width, key.height, key.format, is_color_indexed(key.format)};
      auto widen = [&](uint32_t v) {
        r.smallest = std::min(r.smallest, v);
        r.largest = std::max(r.largest, v);
      };
      if (key.format == GX_TF_CI4) {
        // Each byte holds two 4-bit indices: 0x3A widens the range with 3 and 10.
        for (uint64_t i = 0; i < level0; ++i) widen(texels[i] >> 4), widen(texels[i] & 0xF);
      } else if (key.format == GX_TF_CI8) {
        for (uint64_t i = 0; i < level0; ++i) widen(texels[i]);
      } else if (key.format == GX_TF_CI14X2) {
        // Indices are big-endian 16-bit values of which the low 14 bits count. The i + 1 test
        // keeps the load inside level 0.
        for (uint64_t i = 0; i + 1 < level0; i += 2) widen(zarn::portable::load_be16(&texels[i]) & 0x3FFF);
      }
      // The whole table is dropped at the limit, before the insert, so the iterator taken from
      // emplace stays valid for the rest of the call.
      if (cache.index_ranges.size() >= kIndexRangeLimit) cache.index_ranges.clear();
      it = cache.index_ranges.emplace(shape, r).first;
    }
    range = &it->second;
    key.replacement = range->key;
    key.replacement.tlut_hash = 0;
    key.replacement_valid = 1;
  }
  if (tlut) {
    const uint8_t* entries = host_bytes(tlut->data_handle);
    key.tlut_data_hash = hash128(entries, size_t{tlut->entry_count} * 2);
    key.tlut_format = tlut->format;
    key.tlut_entries = tlut->entry_count;
    // smallest still has its initial value when no index was scanned, as for direct-colour
    // formats; tlut_hash then stays 0.
    if (range && range->smallest != 0xFFFFFFFFu) {
      // Only the palette part between the smallest and largest index is hashed, so unused entries
      // do not affect the match. Indices 3 to 10 use 8 entries, 16 bytes from byte 6, and need a
      // palette of at least 11 entries; a shorter one leaves tlut_hash 0.
      const uint64_t used = (uint64_t{range->largest} - range->smallest + 1) * 2;
      if (uint64_t{tlut->entry_count} * 2 >= uint64_t{range->smallest} * 2 + used)
        key.replacement.tlut_hash = XXH64(entries + size_t{range->smallest} * 2, used, 0);
    }
  }
  return key;
}

// Does not count as a use: the LRU order is unchanged. The pointer goes into a flat hash map, so a
// later insert or erase can invalidate it.
const ContentEntry* content_cache_find(TextureCache& cache, const TextureKey& key) {
  auto it = cache.content.find(key);
  return it == cache.content.end() ? nullptr : &it->second;
}

void content_cache_insert(TextureCache& cache, const TextureKey& key, gfx::TextureRef texture) {
  if (!texture) return;
  const uint64_t bytes = gfx::mip_chain_size(texture->format, texture->width, texture->height, texture->mip_levels);
  // A texture larger than the whole budget is not cached, as making room for it would evict
  // everything else.
  if (bytes == 0 || bytes > cache.content_budget) return;
  auto it = cache.content.find(key);
  if (it != cache.content.end()) {
    // Already cached: the older texture stays and becomes the most recent.
    cache.content_lru.splice(cache.content_lru.begin(), cache.content_lru, it->second.node);
    return;
  }
  // The list node comes first because the map entry stores an iterator to it. List iterators
  // survive splices and rehashing of the map.
  cache.content_lru.push_front(key);
  cache.content.emplace(key, ContentEntry{std::move(texture), bytes, cache.content_lru.begin()});
  cache.content_bytes += bytes;
  // Evicts from the least recently used end until the total fits. The new entry is at the front
  // and fits the budget alone, so the loop stops before reaching it.
  while (cache.content_bytes > cache.content_budget && !cache.content_lru.empty()) {
    auto victim = cache.content.find(cache.content_lru.back());
    if (victim != cache.content.end()) {
      cache.content_bytes -= victim->second.bytes;
      cache.content.erase(victim);
    }
    cache.content_lru.pop_back();
  }
}

namespace {

// A content hit moves the entry to the front of the LRU list.
gfx::TextureRef content_hit(TextureCache& cache, const TextureKey& key) {
  auto it = cache.content.find(key);
  if (it == cache.content.end()) return nullptr;
  cache.content_lru.splice(cache.content_lru.begin(), cache.content_lru, it->second.node);
  return it->second.texture;
}

// A replacement (by data, then by key), else a cached conversion of the map (also when the
// replacement has no texture yet). `key` is left set for inserting a new conversion.
gfx::TextureRef find_existing(TextureCache& cache, const TextureMap& map, const TlutSlot* tlut, TextureKey* key,
                              uint64_t* source_id) {
  gfx::TextureRef texture;
  // A match by data skips the index scan, so its key is made without the replacement part. That
  // key still finds the same content entry, since comparison ignores that part.
  if (texture::LookupResult m = texture::find_by_data(cache, map); m.found) {
    texture = std::move(m.texture);
    *source_id = m.source_id;
    *key = make_texture_key(cache, map, tlut, false);
  } else {
    *key = make_texture_key(cache, map, tlut, texture::is_active());
    if (key->replacement_valid) {
      if (texture::LookupResult k = texture::find_by_key(cache, map, tlut, key->replacement); k.found) {
        texture = std::move(k.texture);
        *source_id = k.source_id;
      }
    }
  }
  return texture ? texture : content_hit(cache, *key);
}

// A byte size of 0 marks a refused size. Callers test this before any texel is read.
bool convertible(const TextureMap& map, uint32_t format, uint32_t w, uint32_t h, uint32_t levels) {
  if (is_texture_format(format) && texture_byte_size(format, w, h, levels) != 0) return true;
  g_unconvertible.report(kLog, GXTexFmt(format), w, h);
  return false;
}

}  // namespace

gfx::TextureRef get_texture(TextureCache& cache, const TextureMap& map) {
  if (map.texture_id != 0) {
    auto it = cache.texture_ids.find(map.texture_id);
    // The id alone is not enough: the version must match, and a record made with a palette does
    // not serve a direct-colour lookup.
    if (it != cache.texture_ids.end() && it->second.texture && it->second.texture_version == map.texture_version &&
        it->second.tlut_id == 0) {
      it->second.last_frame = cache.cache_frame;
      return it->second.texture;
    }
  }
  const auto [w, h] = map_size(map);
  const uint32_t f = map_format(map), levels = map_levels(map);
  if (!convertible(map, f, w, h, levels)) return nullptr;
  uint64_t source_id = 0;
  TextureKey key;
  gfx::TextureRef texture = find_existing(cache, map, nullptr, &key, &source_id);
  // Replacements and content hits skip this block, so only new conversions are inserted under the
  // key.
  if (!texture) {
    const uint64_t size = texture_byte_size(f, w, h, levels);
    texture = gfx::new_static_texture_2d(w, h, levels, f, {host_bytes(map.data_handle), size}, false,
                                         "GX Static Texture");
    content_cache_insert(cache, key, texture);
  }
  // A stale map is not remembered by id, so its next lookup goes by content again.
  if (!(map.flags & kStale)) remember_texture_id(cache, map, texture, 0, 0, source_id);
  return texture;
}

// Works like get_texture, but an id hit also needs the same palette id and version, and the
// palette is converted into the texels on the CPU.
gfx::TextureRef get_palette_texture(TextureCache& cache, const TextureMap& map, const TlutSlot& tlut) {
  if (map.texture_id != 0) {
    auto it = cache.texture_ids.find(map.texture_id);
    if (it != cache.texture_ids.end() && it->second.texture && it->second.texture_version == map.texture_version &&
        it->second.tlut_id == tlut.tlut_id && it->second.tlut_version == tlut.tlut_version) {
      it->second.last_frame = cache.cache_frame;
      // The palette entry is refreshed along with the id record, so that both carry the current
      // frame.
      if (TlutEntry* e = find_tlut_entry(cache, it->second.tlut_id)) e->last_frame = cache.cache_frame;
      return it->second.texture;
    }
  }
  const auto [w, h] = map_size(map);
  const uint32_t f = map_format(map), levels = map_levels(map);
  if (!convertible(map, f, w, h, levels)) return nullptr;
  if (!is_tlut_format(tlut.format)) {
    g_bad_tlut.report(kLog, GXTlutFmt(tlut.format));
    return nullptr;
  }
  uint64_t source_id = 0;
  TextureKey key;
  gfx::TextureRef texture = find_existing(cache, map, &tlut, &key, &source_id);
  if (!texture) {
    const uint64_t size = texture_byte_size(f, w, h, levels);
    gfx::ConvertedTexture pixels = gfx::make_tlut_texture(f, w, h, levels, {host_bytes(map.data_handle), size},
                                                          tlut.format, tlut.entry_count,
                                                          {host_bytes(tlut.data_handle), size_t{tlut.entry_count} * 2});
    // A failed conversion returns before anything is cached or remembered.
    if (pixels.data.empty()) return nullptr;
    // The level count comes from the conversion result, not from the map.
    texture = gfx::new_static_texture_2d(w, h, pixels.mip_count, GX_TF_RGBA8_PC,
                                         {pixels.data.data(), pixels.data.size()}, false, "GX Static Palette Texture");
    if (texture) texture->custom_mips = pixels.custom_mips;
    content_cache_insert(cache, key, texture);
  }
  // Either side being stale is enough to keep the result out of the id records.
  if (!(map.flags & kStale) && !(tlut.flags & kStale))
    remember_texture_id(cache, map, texture, tlut.tlut_id, tlut.tlut_version, source_id);
  return texture;
}

void remember_texture_id(TextureCache& cache, const TextureMap& map, gfx::TextureRef texture, uint32_t tlut_id,
                         uint32_t tlut_version, uint64_t source_id) {
  if (map.texture_id == 0) return;
  TextureIdEntry& e = cache.texture_ids[map.texture_id];
  // The old reverse links go before the fields naming them are overwritten. A new record has both
  // ids 0, so nothing is unlinked. The unlink does not touch texture_ids, so e stays valid.
  if (e.tlut_id != tlut_id || e.source_id != source_id) unlink_texture_id(cache, map.texture_id, e.tlut_id, e.source_id);
  e.texture = std::move(texture);
  e.texture_version = map.texture_version;
  e.tlut_id = tlut_id;
  e.tlut_version = tlut_version;
  e.source_id = source_id;
  e.last_frame = cache.cache_frame;
  if (tlut_id != 0) {
    TlutEntry& t = tlut_entry(cache, tlut_id);
    t.texture_ids.insert(map.texture_id);
    t.last_frame = cache.cache_frame;
  }
  if (source_id != 0) cache.replacement_sources[source_id].insert(map.texture_id);
}

// Removes the reverse links only; the record in texture_ids is left to the caller. An id of 0 for
// the palette or source skips that side.
void unlink_texture_id(TextureCache& cache, uint32_t texture_id, uint32_t tlut_id, uint64_t source_id) {
  if (texture_id == 0) return;
  if (tlut_id != 0) {
    auto it = cache.tlut_entries.find(tlut_id);
    if (it != cache.tlut_entries.end()) {
      it->second.texture_ids.erase(texture_id);
      // A palette entry holding no texture, conversions or ids is erased, so references to it must
      // not be used after this call.
      if (!it->second.tlut_texture && it->second.palettes.empty() && it->second.texture_ids.empty())
        cache.tlut_entries.erase(it);
    }
  }
  if (source_id != 0) {
    auto it = cache.replacement_sources.find(source_id);
    if (it != cache.replacement_sources.end()) {
      it->second.erase(texture_id);
      if (it->second.empty()) cache.replacement_sources.erase(it);
    }
  }
}

TlutEntry* find_tlut_entry(TextureCache& cache, uint32_t tlut_id) {
  auto it = cache.tlut_entries.find(tlut_id);
  return it == cache.tlut_entries.end() ? nullptr : &it->second;
}
// Inserting can move other entries, so do not keep an earlier reference across a call with a new
// id.
TlutEntry& tlut_entry(TextureCache& cache, uint32_t tlut_id) { return cache.tlut_entries[tlut_id]; }

void request_texture_refresh(TextureCache& cache) { cache.refresh_requests.fetch_add(1, std::memory_order_relaxed); }
void request_texture_cache_clear(TextureCache& cache) { cache.clear_requests.fetch_add(1, std::memory_order_relaxed); }

void apply_texture_invalidations(TextureCache& cache) {
  // The exchange takes each request once; one that arrives later stays counted for the next call.
  const uint64_t c = cache.clear_requests.exchange(0, std::memory_order_relaxed);
  const uint64_t r = cache.refresh_requests.exchange(0, std::memory_order_relaxed);
  // A clear forgets the id records and their reverse links, while converted content and palette
  // textures stay. A refresh only moves the generation.
  if (c != 0) {
    cache.texture_ids.clear();
    cache.replacement_sources.clear();
    for (auto& [id, entry] : cache.tlut_entries) entry.texture_ids.clear();
  }
  // Generation 7 with one clear and two refreshes becomes 10. A sum that wraps to 0 becomes 1.
  const uint64_t g = cache.texture_generation + c + r;
  cache.texture_generation = g == 0 ? 1 : g;
}

// Pending requests are applied first, so the returned value already includes them.
uint64_t texture_state(TextureCache& cache) {
  apply_texture_invalidations(cache);
  return cache.texture_generation;
}

}  // namespace corvane::gx
