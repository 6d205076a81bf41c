// The texture side's records beside the GX state's texture maps and palette (TLUT) slots: the
// bound-texture record of each map and the two EFB copy tables. Plain data; one set of them
// serves the whole process.
// REQUIRES: the FIFO processor thread (or the main thread while that thread is idle).
#pragma once
#include <absl/container/flat_hash_map.h>

#include <cstdint>

#include "platform/gfx/records.h"
#include "platform/gx/gx_state.h"

namespace corvane::gx {

// Handles below this are not host addresses of texel data (a texture outside guest memory).
inline constexpr uint64_t kFirstDataHandle = 0x10000;

// TextureMap and TlutSlot, with their counts and flags, are the GX state's (gx_state.h).

// What a map was last bound to, with copies of the map fields it was resolved from.
struct BoundTexture {
  gfx::TextureRef texture;
  uint32_t mode0 = 0, mode1 = 0, image0 = 0, image3 = 0;
  uint64_t data_handle = 0;
  uint32_t width = 0, height = 0;
  uint32_t format = 6;  // GX format of the content; 6 when nothing is bound
  uint32_t tlut_slot = 0;
  uint32_t texture_id = 0, texture_version = 0;
  uint8_t flags = 0;
  uint64_t generation = 0;
};

// ---- EFB copy tables ----------------------------------------------------------------------------
struct CopyTargetKey {
  uint64_t handle = 0;
  uint32_t width = 0, height = 0, format = 0;
  bool operator==(const CopyTargetKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const CopyTargetKey& k) {
    return H::combine(std::move(h), k.handle, k.width, k.height, k.format);
  }
};
struct CopyTarget {
  gfx::TextureRef texture;
  uint32_t copy_serial = 0;  // copies made into this texture
};
struct CopyTexture {
  uint64_t handle = 0;
  gfx::TextureRef texture;   // the latest copy made to the handle, whatever its size and format
  uint32_t copy_serial = 0;  // the serial of that copy's target
};
struct CopyTables {
  absl::flat_hash_map<CopyTargetKey, CopyTarget> targets;
  absl::flat_hash_map<uint64_t, CopyTexture> textures;
};

// The identity of a copy texture, which keys its palette entries: the shared record, one per
// GPU texture. A record is only freed after the invalidation or reset that drops its palettes.
inline uint64_t texture_identity(const gfx::TextureRef& t) { return reinterpret_cast<uint64_t>(t.get()); }

}  // namespace corvane::gx
