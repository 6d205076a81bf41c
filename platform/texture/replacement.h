// The texture replacement registry as the cache and the frame end see it. Nothing in this
// system fills the registry, so every lookup answers "none" and nothing is ever loaded; the
// interfaces are those the registry will keep. Any thread.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gx {
struct TextureMap;
}

namespace corvane::texture {

struct ReplacementKey {
  uint64_t texture_hash = 0;  // XXH64 of the level-0 texel bytes
  uint64_t tlut_hash = 0;     // XXH64 of the palette entries the texels use, or 0
  uint32_t width = 0, height = 0, format = 0;
  bool has_tlut = false;
  bool operator==(const ReplacementKey&) const = default;
};

struct ReplacementMatch {
  bool found = false;
  gfx::TextureRef texture;  // may be empty even when found (a load in flight)
  uint64_t source_id = 0;
};

inline bool is_active() { return false; }
inline ReplacementMatch find_by_data(const gx::TextureMap&) { return {}; }
inline ReplacementMatch find_by_key(const gx::TextureMap&, const ReplacementKey&) { return {}; }
// Publishes finished loads at frame end; none exist.
inline void process_completed() {}

}  // namespace corvane::texture
