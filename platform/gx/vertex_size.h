// The byte size of one vertex of a VAT under the current vertex descriptor, with the one-entry
// cache that the GX state keeps (vertex_size_cache for vertex_size_vat; the vertex-format
// register writes reset vertex_size_vat to kNoVat). FIFO processor thread (it reads GxState).
#pragma once
#include <array>
#include <cstdint>

#include "platform/gx/gx_state.h"

namespace corvane::gx {

// Where attribute a (0-20) lies in a vertex: its byte offset and size (size 0: absent).
struct AttributeSpan {
  uint16_t offset = 0, size = 0;
};
using VertexLayout = std::array<AttributeSpan, kVertexAttributeCount>;

// The vertex size of `vat` (the one rule of vertex_format.h) and, when `layout` is given, each
// attribute's place.
uint16_t vertex_layout(const GxState& state, uint32_t vat, VertexLayout* layout);

// Computes the size afresh and caches it.
uint16_t vertex_size(GxState& state, uint32_t vat);

// The cached size when `vat` is the cached VAT, else vertex_size.
inline uint16_t cached_vertex_size(GxState& state, uint32_t vat) {
  return vat == state.vertex_size_vat ? state.vertex_size_cache : vertex_size(state, vat);
}

// The first direct attribute of `vat` whose component type or colour format the renderer cannot
// read (comp_type_size 0); -1 when it reads every one. Such a vertex still has its size, so its
// draw is consumed whole, but nothing is drawn from it.
int32_t undecodable_attribute(const GxState& state, uint32_t vat);

}  // namespace corvane::gx
