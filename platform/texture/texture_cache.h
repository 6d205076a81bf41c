// The texture cache: converted game textures found by texture id or by content (an XXH3-128
// hash of the texels and palette) within a 128 MiB budget with least-recently-used eviction,
// palette textures and palette-applied EFB copies per TLUT id, colour-index ranges for texture
// replacement, and the generation counter that tells the draw path to bind textures again.
// Invalidation, frame ageing, reset and clear are in texture_invalidation.h.
//
// REQUIRES: the FIFO processor thread, or the main thread while that thread is idle; no lock is
// taken. Only the two request counters are atomic and may be bumped from any thread.
// Game data never ends the process: a map of a format the decoder lacks, or of a size that is
// refused, resolves to no texture.
#pragma once
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <cstdint>
#include <list>

#include "platform/texture/records.h"
#include "platform/texture/replacement.h"

namespace corvane::gx {

inline constexpr uint64_t kContentBudget = 128ull << 20;
inline constexpr size_t kIndexRangeLimit = 16384;
inline constexpr uint64_t kAgeLimitFrames = 600;

struct Hash128 {
  uint64_t low = 0, high = 0;
  bool operator==(const Hash128&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const Hash128& v) {
    return H::combine(std::move(h), v.low, v.high);
  }
};

struct TextureKey {
  Hash128 data_hash;
  uint32_t width = 0, height = 0, format = 0, levels = 0;
  Hash128 tlut_data_hash;
  uint32_t tlut_format = 0;
  uint16_t tlut_entries = 0;
  texture::ReplacementKey replacement;
  uint8_t replacement_valid = 0;

  // The content cache compares and hashes data_hash .. tlut_entries only.
  bool operator==(const TextureKey& o) const {
    return data_hash == o.data_hash && width == o.width && height == o.height && format == o.format &&
           levels == o.levels && tlut_data_hash == o.tlut_data_hash && tlut_format == o.tlut_format &&
           tlut_entries == o.tlut_entries;
  }
  template <typename H>
  friend H AbslHashValue(H h, const TextureKey& k) {
    return H::combine(std::move(h), k.data_hash, k.width, k.height, k.format, k.levels, k.tlut_data_hash,
                      k.tlut_format, k.tlut_entries);
  }
};

struct TextureIdEntry {
  gfx::TextureRef texture;
  uint32_t texture_version = 0, tlut_id = 0, tlut_version = 0;
  uint64_t source_id = 0;
  uint64_t last_frame = 0;
};

struct PaletteKey {
  uint64_t copy_identity = 0;
  uint32_t width = 0, height = 0, format = 0;
  bool operator==(const PaletteKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const PaletteKey& k) {
    return H::combine(std::move(h), k.copy_identity, k.width, k.height, k.format);
  }
};
struct PaletteEntry {
  gfx::TextureRef texture;
  uint32_t copy_serial = 0, tlut_version = 0;
  uint64_t last_frame = 0;
};
struct TlutEntry {
  gfx::TextureRef tlut_texture;  // "Loaded TLUT", may be empty
  uint32_t tlut_version = 0;
  absl::flat_hash_map<PaletteKey, PaletteEntry> palettes;
  absl::flat_hash_set<uint32_t> texture_ids;
  uint64_t last_frame = 0;
};

struct ContentEntry {
  gfx::TextureRef texture;
  uint64_t bytes = 0;
  std::list<TextureKey>::iterator node;
};

// Index ranges are kept per content and shape: the same bytes read as another size or format
// are another texture with a replacement key of its own.
struct IndexRangeKey {
  Hash128 data_hash;
  uint32_t width = 0, height = 0, format = 0;
  bool operator==(const IndexRangeKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const IndexRangeKey& k) {
    return H::combine(std::move(h), k.data_hash, k.width, k.height, k.format);
  }
};
struct IndexRange {
  texture::ReplacementKey key;  // tlut_hash 0
  uint32_t smallest = 0xFFFFFFFFu, largest = 0;
};

struct TextureCache {
  absl::flat_hash_map<uint32_t, TextureIdEntry> texture_ids;
  absl::flat_hash_map<uint32_t, TlutEntry> tlut_entries;
  absl::flat_hash_map<TextureKey, ContentEntry> content;
  std::list<TextureKey> content_lru;  // most recently used first
  uint64_t content_bytes = 0;
  uint64_t content_budget = kContentBudget;
  absl::flat_hash_map<IndexRangeKey, IndexRange> index_ranges;
  absl::flat_hash_map<uint64_t, absl::flat_hash_set<uint32_t>> replacement_sources;
  std::atomic<uint64_t> refresh_requests{0}, clear_requests{0};
  uint64_t texture_generation = 1;  // never 0
  uint64_t cache_frame = 0;
};

// Effective format and level count of a map (overrides first; levels clamped to the chain); its
// size is map_size (gx_state.h).
uint32_t map_format(const TextureMap& map);
uint32_t map_levels(const TextureMap& map);

TextureKey make_texture_key(TextureCache& cache, const TextureMap& map, const TlutSlot* tlut, bool with_replacement);
// Direct-colour maps; empty when the map names no convertible texture.
gfx::TextureRef get_texture(TextureCache& cache, const TextureMap& map);
// Colour-indexed maps with their palette applied.
gfx::TextureRef get_palette_texture(TextureCache& cache, const TextureMap& map, const TlutSlot& tlut);

const ContentEntry* content_cache_find(TextureCache& cache, const TextureKey& key);
void content_cache_insert(TextureCache& cache, const TextureKey& key, gfx::TextureRef texture);

void remember_texture_id(TextureCache& cache, const TextureMap& map, gfx::TextureRef texture, uint32_t tlut_id,
                         uint32_t tlut_version, uint64_t source_id);
void unlink_texture_id(TextureCache& cache, uint32_t texture_id, uint32_t tlut_id, uint64_t source_id);
TlutEntry* find_tlut_entry(TextureCache& cache, uint32_t tlut_id);
TlutEntry& tlut_entry(TextureCache& cache, uint32_t tlut_id);  // find or insert

void request_texture_refresh(TextureCache& cache);
void request_texture_cache_clear(TextureCache& cache);
void apply_texture_invalidations(TextureCache& cache);
uint64_t texture_state(TextureCache& cache);

}  // namespace corvane::gx
