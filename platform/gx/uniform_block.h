// The per-draw data of a generated GX shader apart from the vertex bytes: the uniform block
// (`Uniform`, group 1 binding 0, members in the order of `for_each_uniform_member`) written from
// the GX state, and the 64-byte per-draw block (`Immediate`) that the draw assembly fills.
//
// UniformBuilder: one per draw path, on the FIFO processor thread (it reads the GX state); its
// staging bytes are reused, so building a block allocates nothing once the largest block has
// been seen. Not for concurrent use.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gfx/pushes.h"
#include "platform/gx/gx_state.h"
#include "platform/gx/shader_info.h"
#include "platform/texture/records.h"

namespace corvane::gx {

// The per-draw block. On a device with 64 bytes of immediate data it is `var<immediate>`;
// otherwise it goes through gpu::DrawConstants as a uniform at group kDrawConstantsGroup.
struct ImmediateBlock {
  uint32_t vtx_start = 0;       // byte offset in vbuf of the draw's first vertex
  uint32_t current_pnmtx = 0;   // matrix index / 3 when the vertex has no matrix index attribute
  uint32_t fog_range_base = 0;  // word index in abuf of the draw's fog range table
  uint32_t pad = 0;
  // Byte offsets in abuf of the arrays of indexed attributes 9-20: attribute a uses element
  // a - 9 (position, normal, colour 0, colour 1, texture coordinates 0-7).
  uint32_t array_start[12]{};
};
static_assert(sizeof(ImmediateBlock) == 64 && offsetof(ImmediateBlock, fog_range_base) == 8 &&
              offsetof(ImmediateBlock, array_start) == 16);

constexpr uint32_t kDrawConstantsGroup = 3;

class UniformBuilder {
 public:
  using BoundTextures = std::span<const BoundTexture, kTextureMapCount>;
  // The block's bytes (info.uniform_size of them) for the current state; the texture members
  // come from the maps' bound-texture records. The view stays valid until the next call.
  const std::vector<uint8_t>& write(const ShaderInfo& info, const GxState& state, BoundTextures bound);
  // write, then push the bytes into the current frame's uniform range (0 outside a frame).
  gfx::Range build_uniform(const ShaderInfo& info, const GxState& state, BoundTextures bound);

 private:
  void append(const void* data, size_t size);
  std::vector<uint8_t> bytes_;
};

}  // namespace corvane::gx
