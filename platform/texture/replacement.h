// Texture replacement: a registry of sources (raw GX data, image files, images delivered by a
// callback) for texture contents (a ReplacementKey, with wildcards) or texture data addresses;
// the texture cache's two lookups; the replacement textures already made, in a cache of at most
// 4 GiB; and, with the platform's texture diagnostics flag, a log of the keys that have none and
// a DDS dump of each such texture. Loading runs on worker threads (replacement_loader.h).
//
// Nothing in the program registers sources: only `register_source` and the folder registration
// (replacement_folder.h) fill the registry, and only tests call them. With an empty registry
// and the diagnostics flag off every lookup misses after one hash-map probe.
//
// Threads: one process-wide registry behind one lock; every function here takes it itself and
// may be called from any thread. Lookups come from the FIFO processor; GPU textures are made on
// the thread that looks up (raw data) or ends frames (loads). Lock order: the registry lock may
// be held while the loader's queue lock is taken, never the other way.
#pragma once
#include <absl/hash/hash.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/records.h"
#include "platform/texture/loaded_image.h"

namespace corvane::gx {
struct TextureMap;
struct TlutSlot;
struct TextureCache;
}  // namespace corvane::gx

namespace corvane::texture {

inline constexpr uint64_t kAnyTexture = ~uint64_t{0};     // texture_hash of a key: any texture
inline constexpr uint64_t kAnyPalette = ~uint64_t{0} - 1;  // tlut_hash of a key: any palette

struct ReplacementKey {
  uint64_t texture_hash = 0;  // XXH64 of the level-0 texel bytes
  uint64_t tlut_hash = 0;     // XXH64 of the palette entries the texels use, or 0
  uint32_t width = 0, height = 0, format = 0;
  bool has_tlut = false;
  bool operator==(const ReplacementKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const ReplacementKey& k) {
    return H::combine(std::move(h), k.texture_hash, k.tlut_hash, k.width, k.height, k.format, k.has_tlut);
  }
};

// A texture data address (a map's data handle), or a content key. Equal when both hold the
// same alternative with equal fields; hashed over the alternative's index and its fields.
struct LookupKey {
  LookupKey() = default;
  LookupKey(uint64_t data_address) : address(data_address) {}
  LookupKey(const ReplacementKey& content) : by_content(true), key(content) {}
  const ReplacementKey* content() const { return by_content ? &key : nullptr; }
  bool operator==(const LookupKey& o) const {
    return by_content == o.by_content && (by_content ? key == o.key : address == o.address);
  }
  template <typename H>
  friend H AbslHashValue(H h, const LookupKey& k) {
    if (k.by_content) return H::combine(std::move(h), 1, k.key);
    return H::combine(std::move(h), 0, k.address);
  }

 private:
  bool by_content = false;
  uint64_t address = 0;
  ReplacementKey key;
};

// (user, NUL-terminated UTF-8 name, out bytes) -> whether the bytes hold the whole image file.
// Called on a worker thread; may throw (a failed read).
using VirtualReadFn = bool (*)(void* user, const char* name, std::vector<uint8_t>* out);

// The gate all reads of one callback source share: reads never overlap, and clearing the
// registry cancels them and waits for a running one.
struct VirtualReadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  uint32_t busy = 0;
};

enum SourceKind : int32_t { kRawData = 0, kImageFile = 1, kVirtualImage = 2 };

struct ReplacementSource {
  uint64_t id = 0;  // not 0
  int32_t priority = 0;
  uint64_t order = 0;
  int32_t kind = kRawData;
  const uint8_t* data = nullptr;  // kRawData: GX texel bytes, kept alive by the registrant
  uint64_t data_size = 0;
  uint32_t width = 0, height = 0, mip_count = 0, gx_format = 0;
  std::string name;
  std::filesystem::path path;  // kImageFile: ".png" in any case is PNG, anything else DDS
  std::string virtual_name;    // kVirtualImage: its ending chooses PNG or DDS the same way
  VirtualReadFn read_fn = nullptr;
  void* read_user = nullptr;
  std::shared_ptr<VirtualReadState> read_state;
  std::optional<gfx::LoadedImage> preloaded;
  bool preloaded_complete = false;
};

// found: the registry has a source for the key, also when its texture is not there yet (the
// cache then converts the game's texture and drops it once the replacement arrives).
struct LookupResult {
  gfx::TextureRef texture;
  uint64_t source_id = 0;
  bool found = false;
};

// Key lookups run while this is true: replacement is enabled or the diagnostics flag is set.
bool is_active();
// Exact key, then any palette (paletted keys only), then any texture; a miss runs the
// diagnostics. `tlut` is the map's palette slot (null for direct colour), for the dump.
LookupResult find_by_key(gx::TextureCache& cache, const gx::TextureMap& map, const gx::TlutSlot* tlut,
                         const ReplacementKey& key);
// By the map's data address; runs whatever the switches say.
LookupResult find_by_data(gx::TextureCache& cache, const gx::TextureMap& map);
// Empties the registry and its textures (cancelling and waiting for running reads) and asks the
// cache to drop every texture id.
void clear_all(gx::TextureCache& cache);
// "64x32 tex=$ fmt=14", "WxH tex=… tlut=… fmt=…" for paletted keys.
std::string format_key(const ReplacementKey& key);

// ---- Registration (tests only) ------------------------------------------------------------------
void register_source(const LookupKey& key, ReplacementSource source);
// Whether key lookups run without the diagnostics flag; registration leaves it as it is.
void set_replacement_enabled(bool enabled);

struct RegistryCounts {
  size_t entries = 0, loaded = 0, failed = 0;
  uint64_t loaded_bytes = 0;
};
RegistryCounts registry_counts();

}  // namespace corvane::texture
