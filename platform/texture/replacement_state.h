// The replacement registry's state and the steps that run with its lock held, shared by the
// registry (replacement_registry.cc) and the loader (replacement_loader.cc). Not for other
// callers: they use replacement.h and replacement_loader.h.
#pragma once
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <list>

#include "platform/texture/replacement.h"

namespace corvane::texture {

inline constexpr uint64_t kLoadedBudget = 4ull << 30;

struct LoadedEntry {
  gfx::TextureRef texture;
  uint64_t source_id = 0;
  uint64_t bytes = 0;
  std::list<LookupKey>::iterator node;
  bool complete = false;  // false: made from a low-resolution preload
};

struct RegistryState {
  std::mutex mutex;
  absl::flat_hash_map<LookupKey, std::vector<ReplacementSource>> registry;
  absl::flat_hash_map<LookupKey, LoadedEntry> loaded;
  std::list<LookupKey> lru;  // most recently used first
  uint64_t loaded_bytes = 0;
  absl::flat_hash_set<uint64_t> failed;
  absl::flat_hash_set<ReplacementKey> missing;
  uint32_t enabled = 0;
};

RegistryState& registry_state();

// The source a lookup uses: the highest priority, then the highest order, then the first.
const ReplacementSource* best_source(const std::vector<ReplacementSource>& sources);

// REQUIRES: the registry lock held.
LookupResult resolve(gx::TextureCache& cache, RegistryState& r, const LookupKey& key);
void store_loaded(gx::TextureCache& cache, RegistryState& r, const LookupKey& key, uint64_t source_id,
                  gfx::TextureRef texture, bool complete);
void erase_loaded(RegistryState& r, const LookupKey& key);

// What a load job knows of its source (a copy made by `resolve`).
struct LoadRequest {
  LookupKey key;
  uint64_t id = 0;
  int32_t kind = kImageFile;
  std::string name;
  std::filesystem::path path;
  std::string virtual_name;
  VirtualReadFn read_fn = nullptr;
  void* read_user = nullptr;
  std::shared_ptr<VirtualReadState> read_state;
};
LoadRequest load_request(const LookupKey& key, const ReplacementSource& source);

// A GPU texture of a decoded image with all its levels; needs an active frame for the upload.
gfx::TextureRef create_replacement_texture(const std::string& name, uint64_t source_id, const gfx::LoadedImage& image);
// Whether the device can sample the format (BC and ASTC need their features).
bool sampleable(uint32_t webgpu_format);

}  // namespace corvane::texture
