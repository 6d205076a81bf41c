// The replacement registry: lookups, resolution of a hit into a texture or a queued load, the
// loaded-texture cache and the missing-key diagnostics (replacement.h).
#include <fmt/format.h>

#include <algorithm>

#include "platform/base/config.h"
#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/texture/dds.h"
#include "platform/texture/decode.h"
#include "platform/texture/formats.h"
#include "platform/texture/replacement_loader.h"
#include "platform/texture/static_texture.h"
#include "platform/texture/texture_cache.h"
#include "platform/texture/texture_invalidation.h"
#include "portable/printable_text.h"

namespace corvane::texture {
namespace {

const log::Module kLog{"corvane::texture"};
// Caps the lines that one missing key can add to the log; report_missing counts further candidates
// and sums them up in a single line.
constexpr size_t kCandidatesLogged = 8;
constexpr const char* kDumpFolder = "texture_dumps";

bool diagnostics_on() { return corvane::config().record.log_missing_replacements; }

// The caller passes the wildcard to compare with, because texture and palette hashes each have
// their own. Other values print as 16 digits with leading zeros, so 0x1234 becomes
// 0000000000001234.
std::string hash_text(uint64_t hash, uint64_t wildcard) {
  return hash == wildcard ? std::string("$") : fmt::format("{:016x}", hash);
}

// Null is accepted because best_source returns null for an empty list; the text is then empty.
std::string source_path_text(const ReplacementSource* s) {
  if (!s) return {};
  return s->kind == kVirtualImage ? s->virtual_name : fs::path_text(s->path);
}

// The game's level 0 once more, as RGBA8, written to the dump folder; best effort.
void dump_texture(const gx::TextureMap& map, const gx::TlutSlot* tlut, const ReplacementKey& key) {
  const uint32_t w = key.width, h = key.height, f = key.format;
  const uint64_t size = gx::texture_byte_size(f, w, h, 1);
  if (size == 0 || map.data_handle == 0) return;
  const std::span<const uint8_t> texels(reinterpret_cast<const uint8_t*>(map.data_handle), size);
  gfx::ConvertedTexture rgba;
  if (gx::is_color_indexed(f)) {
    // A paletted texture holds only indices, so without its palette there are no colours to write
    // and the dump is skipped.
    if (!tlut || tlut->data_handle == 0) return;
    rgba = gfx::make_tlut_texture(f, w, h, 1, texels, tlut->format, tlut->entry_count,
                                  {reinterpret_cast<const uint8_t*>(tlut->data_handle), size_t{tlut->entry_count} * 2});
  } else {
    rgba = gfx::convert_texture(f, w, h, 1, texels);
  }
  // The DDS writer gets a plain block of w * h * 4 bytes (2048 for 32x16), so a conversion of
  // another format or size is dropped here.
  if (rgba.format != gfx::kRGBA8Unorm || rgba.data.size() != uint64_t{w} * h * 4) return;
  // Follows the name pattern of the replacement folder, so a dump's name identifies the key it
  // would replace: 32x16, hash 0x1234, format 1 gives tex1_32x16_0000000000001234_1.dds. A
  // paletted key adds the palette hash before the format.
  const std::string name = key.has_tlut ? fmt::format("tex1_{}x{}_{:016x}_{:016x}_{}.dds", w, h, key.texture_hash,
                                                      key.tlut_hash, f)
                                        : fmt::format("tex1_{}x{}_{:016x}_{}.dds", w, h, key.texture_hash, f);
  const std::filesystem::path dir = fs::path_from_utf8(corvane::config().cache_dir) / kDumpFolder;
  gfx::write_dds_rgba8(dir / name, w, h, rgba.data);
}

// The caller has already matched format and palette use. Null means not worth listing: for a
// missing 32x16 key, a 32x8 entry with another hash is "same width/format", while a 64x16 entry
// with another hash gets null.
const char* candidate_label(const ReplacementKey& missing, const ReplacementKey& k) {
  const bool same_hash = k.texture_hash == missing.texture_hash;
  if (k.width == missing.width) {
    if (k.height == missing.height) return same_hash ? "same texture/dimensions" : "same dimensions";
    return same_hash ? "same texture hash" : "same width/format";
  }
  return same_hash ? "same texture hash" : nullptr;
}

void report_missing(RegistryState& r, const gx::TextureMap& map, const gx::TlutSlot* tlut, const ReplacementKey& key) {
  // The insert doubles as the once-per-key guard. Keys stay in the set until clear_all, so a
  // texture looked up every frame is logged and dumped a single time.
  if (!r.missing.insert(key).second) return;
  const std::string text = format_key(key);
  log::warn(kLog, "texture_replacement: missing runtime key {}", text);
  size_t considered = 0;
  uint64_t omitted = 0;
  for (const auto& [lookup, sources] : r.registry) {
    const ReplacementKey* k = lookup.content();
    // Entries without a content key, such as those registered by data address, have nothing to
    // compare with.
    if (!k || k->format != key.format || k->has_tlut != key.has_tlut) continue;
    const char* label = candidate_label(key, *k);
    if (!label) continue;
    // The count goes up for each labelled candidate, printed or not: with ten of them, 0 to 7 are
    // printed and the last two go to omitted.
    if (considered++ < kCandidatesLogged)
      log::warn(kLog, "texture_replacement: candidate ({}) {} path={}", label, format_key(*k),
                zarn::printable_text(source_path_text(best_source(sources))));
    else
      ++omitted;
  }
  if (omitted != 0)
    log::warn(kLog, "texture_replacement: omitted {} additional candidate(s) for missing key {}", omitted, text);
  dump_texture(map, tlut, key);
}

LookupResult lookup_key_locked(gx::TextureCache& cache, RegistryState& r, const gx::TextureMap& map,
                               const gx::TlutSlot* tlut, const ReplacementKey& key) {
  ReplacementKey k = key;
  // A registered key ends the search even if its source has no texture yet, so a broader wildcard
  // does not stand in while the exact one loads.
  if (r.registry.contains(LookupKey(k))) return resolve(cache, r, k);
  if (key.has_tlut) {
    k.tlut_hash = kAnyPalette;
    if (r.registry.contains(LookupKey(k))) return resolve(cache, r, k);
  }
  // Any texture of that size and format; the palette part stays as it is.
  k = key;
  // Starting again from the original key undoes the palette wildcard set above: palette 0xCD is
  // tried as any texture with 0xCD, not as any texture with any palette.
  k.texture_hash = kAnyTexture;
  if (r.registry.contains(LookupKey(k))) return resolve(cache, r, k);
  if (diagnostics_on()) report_missing(r, map, tlut, key);
  return {};
}

// A raw GX data source becomes a texture at once, on the looking-up thread.
LookupResult resolve_raw(gx::TextureCache& cache, RegistryState& r, const LookupKey& key, const ReplacementSource& s) {
  // Reporting found with a null texture tells the caller that an entry exists but cannot be used,
  // which differs from the empty result of an unknown key.
  if (r.failed.contains(s.id)) return {nullptr, s.id, true};
  if (s.data && s.data_size && s.width && s.height && s.mip_count) {
    const std::string name = s.name.empty() ? std::to_string(s.id) : s.name;
    const uint32_t target = gfx::webgpu_format_for(s.gx_format);
    if (whole_blocks_or_logged(name, s.width, s.height, target)) {
      const std::string label = s.name.empty() ? fmt::format("TextureReplacement {}", s.id) : s.name;
      gfx::TextureRef t = gfx::new_static_texture_2d(s.width, s.height, s.mip_count, s.gx_format,
                                                     {s.data, static_cast<size_t>(s.data_size)}, false, label);
      if (t) {
        t->replacement = true;
        // Stored as complete because the raw data is the whole source; resolve then has no reason
        // to queue a load for it.
        store_loaded(cache, r, key, s.id, t, true);
        return {t, s.id, true};
      }
    }
  }
  // Absent fields, part blocks and a failed creation all end here. Remembering the id keeps later
  // lookups from repeating the work and the log line.
  r.failed.insert(s.id);
  return {nullptr, s.id, true};
}

}  // namespace

RegistryState& registry_state() {
  // A function-local static is built on first use, and the language makes that construction
  // thread-safe.
  static RegistryState state;
  return state;
}

// The result points into the vector, so it is valid only while the registry lock keeps that entry
// from growing or being cleared.
const ReplacementSource* best_source(const std::vector<ReplacementSource>& sources) {
  const ReplacementSource* best = nullptr;
  for (const ReplacementSource& s : sources)
    if (!best || s.priority > best->priority || (s.priority == best->priority && s.order > best->order)) best = &s;
  return best;
}

bool sampleable(uint32_t format) {
  const gpu::Context& c = gpu::context();
  const gfx::BlockInfo b = gfx::format_block_info(format);
  if (b.bytes == 0) return false;
  // Tested before the general compressed case, which would otherwise judge ASTC formats by the BC
  // feature.
  if (format >= gfx::kASTC4x4Unorm && format <= gfx::kASTC12x12UnormSrgb) return c.astc_compression;
  if (b.compressed) return c.bc_compression;
  return true;
}

// The values are matched to the fields of LoadRequest by position, so their order must follow its
// declaration.
LoadRequest load_request(const LookupKey& key, const ReplacementSource& s) {
  return {key, s.id, s.kind, s.name, s.path, s.virtual_name, s.read_fn, s.read_user, s.read_state};
}

LookupResult resolve(gx::TextureCache& cache, RegistryState& r, const LookupKey& key) {
  auto entry = r.registry.find(key);
  if (entry == r.registry.end()) return {};
  const ReplacementSource* best = best_source(entry->second);
  if (!best) return {};
  // A loaded texture serves only if it came from the source that is best now. A better source
  // registered later therefore takes over at the next lookup.
  if (auto loaded = r.loaded.find(key); loaded != r.loaded.end() && loaded->second.source_id == best->id) {
    // splice moves the node without invalidating iterators, so the one kept in the loaded entry
    // stays usable.
    r.lru.splice(r.lru.begin(), r.lru, loaded->second.node);
    // The low-resolution texture keeps being returned while the full one is requested, unless that
    // source has already failed.
    if (!loaded->second.complete && !r.failed.contains(best->id)) enqueue_load(load_request(key, *best));
    return {loaded->second.texture, best->id, true};
  }
  erase_loaded(r, key);  // a texture of another source
  if (best->kind == kRawData) return resolve_raw(cache, r, key, *best);
  gfx::TextureRef texture;
  if (best->preloaded && sampleable(best->preloaded->format)) {
    const gfx::LoadedImage& image = *best->preloaded;
    if (whole_blocks_or_logged(best->name, image.width, image.height, image.format)) {
      texture = create_replacement_texture(best->name, best->id, image);
      // An incomplete preload is stored as well, then falls through to the load below, so the
      // caller has something to draw in the meantime.
      store_loaded(cache, r, key, best->id, texture, best->preloaded_complete);
      if (best->preloaded_complete) return {texture, best->id, true};
    }
  }
  if (!r.failed.contains(best->id)) enqueue_load(load_request(key, *best));
  return {texture, best->id, true};
}

void erase_loaded(RegistryState& r, const LookupKey& key) {
  auto it = r.loaded.find(key);
  if (it == r.loaded.end()) return;
  // Clamped so that the unsigned total cannot wrap below zero.
  r.loaded_bytes -= std::min(r.loaded_bytes, it->second.bytes);
  r.lru.erase(it->second.node);
  r.loaded.erase(it);
}

void store_loaded(gx::TextureCache& cache, RegistryState& r, const LookupKey& key, uint64_t source_id,
                  gfx::TextureRef texture, bool complete) {
  // Without this, emplace would leave an existing entry in place while its bytes were counted
  // twice. It also means that a null texture just removes the old entry.
  erase_loaded(r, key);
  if (!texture) return;
  // Measured before the texture is moved into the entry, and kept there so that erase_loaded
  // subtracts the same amount.
  const uint64_t bytes = gfx::mip_chain_size(texture->format, texture->width, texture->height, texture->mip_levels);
  r.lru.push_front(key);
  r.loaded.emplace(key, LoadedEntry{std::move(texture), source_id, bytes, r.lru.begin(), complete});
  r.loaded_bytes += bytes;
  // Evicts from the least recently used end until the total fits. With 3 GiB held and 2 GiB added,
  // the oldest entries leave until at most 4 GiB remains; the new one, at the front, is last in
  // line.
  while (r.loaded_bytes > kLoadedBudget && !r.lru.empty()) {
    const LookupKey victim = r.lru.back();
    uint64_t victim_source = 0;
    if (auto it = r.loaded.find(victim); it != r.loaded.end()) victim_source = it->second.source_id;
    erase_loaded(r, victim);
    if (victim_source != 0) {
      // The texture cache can still hold results from the evicted source, so it is told by source
      // id and asked to refresh.
      gx::invalidate_replacement_source(cache, victim_source);
      gx::request_texture_refresh(cache);
    }
  }
}

gfx::TextureRef create_replacement_texture(const std::string& name, uint64_t source_id, const gfx::LoadedImage& image) {
  const std::string label = name.empty() ? fmt::format("TextureReplacement {}", source_id) : name;
  gfx::TextureRef t = gfx::make_image_texture(image.width, image.height, image.mip_count, image.format, label);
  if (!t) return t;
  t->replacement = true;
  gfx::write_texture(t, {image.data.data(), image.data.size()});
  return t;
}

bool is_active() {
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  // Diagnostics count as active so that missing keys can be collected with replacement switched
  // off.
  return r.enabled != 0 || diagnostics_on();
}

LookupResult find_by_key(gx::TextureCache& cache, const gx::TextureMap& map, const gx::TlutSlot* tlut,
                         const ReplacementKey& key) {
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  // Repeats the test of is_active instead of calling it, because that would lock the same
  // non-recursive mutex twice.
  if (r.enabled == 0 && !diagnostics_on()) return {};
  return lookup_key_locked(cache, r, map, tlut, key);
}

// Looks up by the address of the data instead of its hash. There is no wildcard step, and a miss
// is not reported.
LookupResult find_by_data(gx::TextureCache& cache, const gx::TextureMap& map) {
  if (map.data_handle == 0) return {};
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  const LookupKey key(map.data_handle);
  if (!r.registry.contains(key)) return {};
  return resolve(cache, r, key);
}

// Works in two phases: under the registry lock it cancels the reads and empties the state, then it
// waits for running callbacks with that lock released, so a reader that needs the lock can still
// finish.
void clear_all(gx::TextureCache& cache) {
  RegistryState& r = registry_state();
  std::vector<std::shared_ptr<VirtualReadState>> reads;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& [key, sources] : r.registry)
      for (const ReplacementSource& s : sources) {
        if (s.read_state) {
          {
            std::lock_guard gate(s.read_state->mutex);
            // Set under the read's own mutex so that a thread between checking the flag and
            // waiting cannot miss the notification.
            s.read_state->cancelled = true;
          }
          s.read_state->changed.notify_all();
          // The shared pointer keeps the read state alive after the registry that held it is
          // cleared.
          reads.push_back(s.read_state);
        }
        drop_queued(s.id);
      }
    r.registry.clear();
    r.loaded.clear();
    r.lru.clear();
    r.failed.clear();
    r.missing.clear();
    r.loaded_bytes = 0;
    r.enabled = 0;
    gx::request_texture_cache_clear(cache);
  }
  // No callback of a cleared source runs once this returns.
  for (const auto& read : reads) {
    std::unique_lock gate(read->mutex);
    read->changed.wait(gate, [&] { return read->busy == 0; });
  }
}

std::string format_key(const ReplacementKey& key) {
  const std::string texture = hash_text(key.texture_hash, kAnyTexture);
  if (key.has_tlut)
    return fmt::format("{}x{} tex={} tlut={} fmt={}", key.width, key.height, texture, hash_text(key.tlut_hash, kAnyPalette),
                       key.format);
  return fmt::format("{}x{} tex={} fmt={}", key.width, key.height, texture, key.format);
}

void register_source(const LookupKey& key, ReplacementSource source) {
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  // Sources pile up under a key and best_source chooses at lookup time, so registering needs no
  // sorting and does not touch loaded textures.
  r.registry[key].push_back(std::move(source));
}

void set_replacement_enabled(bool enabled) {
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  r.enabled = enabled ? 1 : 0;
}

RegistryCounts registry_counts() {
  RegistryState& r = registry_state();
  std::lock_guard lock(r.mutex);
  // All four numbers are read under one lock and so describe the same moment.
  return {r.registry.size(), r.loaded.size(), r.failed.size(), r.loaded_bytes};
}

}  // namespace corvane::texture
