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

// The vertex size of `vat` and, when `layout` is given, each attribute's place; the size is 0
// when a direct attribute has no size (the layout then stops at it).
uint16_t vertex_layout(const GxState& state, uint32_t vat, VertexLayout* layout);

// Computes the size afresh and caches it. 0 when a direct attribute has a component type or
// colour format without a size (see unsized_attribute): such a vertex cannot be read, its draws
// are skipped, and the writer of the stream must send no vertex bytes for them.
uint16_t vertex_size(GxState& state, uint32_t vat);

// The cached size when `vat` is the cached VAT, else vertex_size.
inline uint16_t cached_vertex_size(GxState& state, uint32_t vat) {
  return vat == state.vertex_size_vat ? state.vertex_size_cache : vertex_size(state, vat);
}

// The first direct attribute of `vat` whose type has no size; -1 when every one has a size.
int32_t unsized_attribute(const GxState& state, uint32_t vat);

}  // namespace corvane::gx
