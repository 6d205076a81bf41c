/*
 * Takes entries out of the texture cache and keeps its cross-links in step: a texture id can be
 * linked to a TLUT entry and a replacement source, and both hold sets of ids. The drops by id or
 * TLUT erase the cache entry, unlink it through `drop_id` and mark the maps or slots that carry
 * the id stale. The drop by handle starts from the copy tables and follows texture identities into
 * the palette textures. Frame end advances the frame counter that ages are measured by, then
 * removes old texture ids before old TLUT entries, because a TLUT entry can go only once no id is
 * linked to it.
 */
#include "platform/texture/texture_invalidation.h"

#include <vector>

#include "platform/texture/replacement_loader.h"

namespace corvane::gx {
namespace {

// The first test keeps the unsigned subtraction from wrapping: an entry stamped at or after `now`
// counts as fresh. The limit itself is still fresh: with 600 frames, an entry last used in frame
// 100 stays at frame 700 and is aged at 701.
bool aged(uint64_t last_frame, uint64_t now) { return last_frame < now && now - last_frame > kAgeLimitFrames; }

// Drops a texture-id entry and unlinks it from the TLUT and source it was linked to (`tlut_id`
// may be 0 to leave the TLUT entry's set alone, as the callers that drop that set do).
void drop_id(TextureCache& cache, uint32_t id, bool unlink_tlut) {
  auto it = cache.texture_ids.find(id);
  if (it == cache.texture_ids.end()) return;
  // Both link ids are read before the erase, which destroys the entry they are stored in.
  const uint32_t tlut_id = unlink_tlut ? it->second.tlut_id : 0;
  const uint64_t source_id = it->second.source_id;
  cache.texture_ids.erase(it);
  unlink_texture_id(cache, id, tlut_id, source_id);
}

}  // namespace

// The maps are marked even when the cache holds no entry for the id, so a map that names it is
// stale either way. Several maps may carry one id: with id 7 in maps 0 and 3, both are flagged.
void invalidate_texture_by_id(TextureCache& cache, uint32_t texture_id, std::span<TextureMap> maps) {
  drop_id(cache, texture_id, true);
  for (TextureMap& m : maps)
    if (m.texture_id == texture_id) m.flags |= kStale;
}

void invalidate_tlut_by_id(TextureCache& cache, uint32_t tlut_id, std::span<TlutSlot> slots) {
  auto it = cache.tlut_entries.find(tlut_id);
  if (it != cache.tlut_entries.end()) {
    // The ids are copied out so that the loop does not depend on the linked set while entries are
    // being dropped. `drop_id` gets false because the whole set goes with the TLUT entry just
    // after.
    const std::vector<uint32_t> ids(it->second.texture_ids.begin(), it->second.texture_ids.end());
    for (uint32_t id : ids) drop_id(cache, id, false);
    cache.tlut_entries.erase(tlut_id);
  }
  // Slots are marked and the refresh is requested even if no TLUT entry was found, since a slot
  // can name an id that has no entry in the cache.
  for (TlutSlot& s : slots)
    if (s.tlut_id == tlut_id) s.flags |= kStale;
  request_texture_refresh(cache);
}

void invalidate_texture_by_handle(TextureCache& cache, CopyTables& copies, uint64_t handle) {
  // Identities of the copy textures, gathered before their records are erased; they are the only
  // link from a copy to the palette textures made from it. A texture found in both tables is held
  // once.
  absl::flat_hash_set<uint64_t> dropped;
  if (auto it = copies.textures.find(handle); it != copies.textures.end()) {
    dropped.insert(texture_identity(it->second.texture));
    copies.textures.erase(it);
  }
  // Targets are keyed by more than the handle, so one destination can have several: copies of
  // 64x64 and 128x128 to the same handle both go here. The iterator steps on before the erase,
  // which invalidates the erased position.
  for (auto it = copies.targets.begin(); it != copies.targets.end();) {
    if (it->first.handle == handle) {
      dropped.insert(texture_identity(it->second.texture));
      copies.targets.erase(it++);
    } else {
      ++it;
    }
  }
  // Palette textures of one copy may sit under different TLUT entries, so all entries are
  // searched. An entry left without palettes stays until it ages out.
  for (auto& [id, entry] : cache.tlut_entries)
    absl::erase_if(entry.palettes, [&](const auto& p) { return dropped.contains(p.first.copy_identity); });
  request_texture_refresh(cache);
}

void invalidate_replacement_source(TextureCache& cache, uint64_t source_id) {
  auto it = cache.replacement_sources.find(source_id);
  if (it == cache.replacement_sources.end()) return;
  // The set is moved out and its entry erased first, so the loop walks a local set that no
  // unlinking can change. That is also why `unlink_texture_id` gets source 0 below: the source's
  // set is already gone, and only the TLUT link is left to undo.
  const absl::flat_hash_set<uint32_t> ids = std::move(it->second);
  cache.replacement_sources.erase(it);
  for (uint32_t id : ids) {
    auto e = cache.texture_ids.find(id);
    // An id in the source's set may have no cache entry any more, for example after
    // `clear_texture_ids`, which leaves these sets as they are.
    if (e == cache.texture_ids.end()) continue;
    const uint32_t tlut_id = e->second.tlut_id;
    cache.texture_ids.erase(e);
    unlink_texture_id(cache, id, tlut_id, 0);
  }
}

void texture_cache_end_frame(TextureCache& cache) {
  texture::process_completed(cache);
  cache.cache_frame += 1;
  apply_texture_invalidations(cache);
  const uint64_t now = cache.cache_frame;
  // Old ids are collected first because `drop_id` erases from the map being walked.
  std::vector<uint32_t> old;
  for (const auto& [id, e] : cache.texture_ids)
    if (aged(e.last_frame, now)) old.push_back(id);
  for (uint32_t id : old) drop_id(cache, id, true);
  // This runs after the id drops, so a TLUT entry whose last linked texture has just aged out can
  // go in the same frame. Old palettes are removed first for the same reason. An old entry that
  // still has a linked id or a fresh palette is kept.
  for (auto it = cache.tlut_entries.begin(); it != cache.tlut_entries.end();) {
    TlutEntry& t = it->second;
    absl::erase_if(t.palettes, [&](const auto& p) { return aged(p.second.last_frame, now); });
    if (aged(t.last_frame, now) && t.texture_ids.empty() && t.palettes.empty())
      cache.tlut_entries.erase(it++);
    else
      ++it;
  }
}

// Palette textures are cleared in each TLUT entry while the entries and their linked texture ids
// stay, so textures that do not come from EFB copies survive a change of target size.
void reset_texture_cache(TextureCache& cache, CopyTables& copies) {
  copies.textures.clear();
  copies.targets.clear();
  for (auto& [id, entry] : cache.tlut_entries) entry.palettes.clear();
  request_texture_refresh(cache);
}

// Only the id map is emptied; the sets in TLUT entries and replacement sources keep their ids.
// `drop_id` and `invalidate_replacement_source` skip ids they cannot find.
void clear_texture_ids(TextureCache& cache) { cache.texture_ids.clear(); }

// Empties the cache and puts its counters back to their starting values. The copy tables are not
// touched, so the caller has to clear them itself, as `TextureSide::clear` does through
// `reset_texture_cache`.
void clear_texture_cache(TextureCache& cache) {
  clear_texture_ids(cache);
  cache.tlut_entries.clear();
  cache.replacement_sources.clear();
  cache.content.clear();
  cache.content_lru.clear();
  // The byte count goes to zero together with the content and its LRU list, so that the three
  // agree.
  cache.content_bytes = 0;
  cache.index_ranges.clear();
  cache.content_budget = kContentBudget;
  // Frame stamps are compared with this counter, so it restarts only after the texture-id and TLUT
  // maps, which hold such stamps, have been emptied.
  cache.cache_frame = 0;
  cache.texture_generation = 1;
  cache.refresh_requests.store(0);
  cache.clear_requests.store(0);
}

}  // namespace corvane::gx
