#include "platform/gx/vertex_size.h"

#include "platform/gx/gx_enums.h"

namespace corvane::gx {
namespace {

constexpr uint32_t kNbt3 = 2;  // normal count code: normal, binormal and tangent, one index each

}  // namespace

uint16_t vertex_size(GxState& state, uint32_t vat) {
  const VatEntry* formats = state.vat[vat & 7];
  uint32_t size = 0;
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) {
    const bool three_indices = a == kAttrNormal && formats[a].count == kNbt3;
    if (state.vcd[a] == 3) {
      size += three_indices ? 6 : 2;
    } else if (state.vcd[a] == 2) {
      size += three_indices ? 3 : 1;
    } else if (state.vcd[a] == 1) {
      const uint32_t component = comp_type_size(a, formats[a].comp_type);
      if (component == 0) {  // one unsized attribute leaves the whole vertex unsized
        size = 0;
        break;
      }
      size += component * comp_cnt_count(a, formats[a].count);
    }
  }
  state.vertex_size_cache = static_cast<uint16_t>(size);
  state.vertex_size_vat = vat;
  return state.vertex_size_cache;
}

int32_t unsized_attribute(const GxState& state, uint32_t vat) {
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a)
    if (state.vcd[a] == 1 && comp_type_size(a, state.vat[vat & 7][a].comp_type) == 0) return static_cast<int32_t>(a);
  return -1;
}

}  // namespace corvane::gx
