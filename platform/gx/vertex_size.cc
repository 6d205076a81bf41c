/*
 * Walks the attributes of one VAT in stream order to find a vertex's size, its layout or an
 * unreadable attribute; only vertex_size changes the state, by filling its cache.
 */
#include "platform/gx/vertex_size.h"

#include "platform/gx/gx_enums.h"
#include "platform/gx/vertex_format.h"

namespace corvane::gx {

uint16_t vertex_layout(const GxState& state, uint32_t vat, VertexLayout* layout) {
  const VatEntry* formats = state.vat[vat & 7];
  uint32_t size = 0;
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) {
    const uint32_t bytes = attribute_size(a, state.vcd[a], formats[a]);
    // The offset is the sum of the sizes before this attribute; absent ones get size 0.
    if (layout) (*layout)[a] = {static_cast<uint16_t>(size), static_cast<uint16_t>(bytes)};
    size += bytes;
  }
  return static_cast<uint16_t>(size);
}

uint16_t vertex_size(GxState& state, uint32_t vat) {
  state.vertex_size_cache = vertex_size(state.vcd, state.vat[vat & 7]);
  state.vertex_size_vat = vat;
  return state.vertex_size_cache;
}

int32_t undecodable_attribute(const GxState& state, uint32_t vat) {
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a)
    if (state.vcd[a] == 1 && comp_type_size(a, state.vat[vat & 7][a].comp_type) == 0) return static_cast<int32_t>(a);
  return -1;
}

}  // namespace corvane::gx
