// The vertex formats of the CP registers as the renderer reads them: the vertex descriptor words
// (CP 0x50, 0x60) and the three attribute table words of a VAT (CP 0x70+n, 0x80+n, 0x90+n)
// decoded into per-attribute types and formats, and the bytes each attribute takes in a vertex.
// The command processor stores these into the GX state; the graphics bridge sizes the draws it
// forwards with the same functions, so both always agree on where a draw's vertex bytes end.
// Pure functions; any thread.
#pragma once
#include <cstdint>

#include "platform/gx/gx_state.h"

namespace corvane::gx {

// `vcd` and `formats` have kAttributeCount entries; each call writes only its own attributes.
void decode_vcd_low(uint32_t value, uint32_t* vcd);   // matrix indices, position, normal, colours
void decode_vcd_high(uint32_t value, uint32_t* vcd);  // texture coordinates 0-7
void decode_vat_a(uint32_t value, VatEntry* formats);
void decode_vat_b(uint32_t value, VatEntry* formats);
void decode_vat_c(uint32_t value, VatEntry* formats);

// A normal with count code 2 carries three indices (normal, binormal, tangent), one per vector.
constexpr uint32_t kNbt3 = 2;
inline bool three_normal_indices(uint32_t attribute, const VatEntry& format) {
  return attribute == kAttrNormal && format.count == kNbt3;
}

// The one rule for the bytes of a vertex, shared by the GX natives (the draw they open and the
// flush primitive), the graphics bridge (where a draw's bytes end in the stream) and the renderer
// (the vertex stride it reads): every VAT value has a size, whether or not the renderer can read
// it. A component of type 0-1 is 1 byte, 2-3 2 bytes, 4-7 4 bytes; a colour of format 0-7 takes
// 2, 3, 4, 2, 3, 4, 4, 4 bytes; a matrix index 1 byte.
uint32_t component_bytes(uint32_t attribute, uint32_t comp_type);

// Bytes attribute `attribute` (0-20) of descriptor type `type` (0 none, 1 direct, 2 8-bit index,
// 3 16-bit index) takes in a vertex.
uint32_t attribute_size(uint32_t attribute, uint32_t type, const VatEntry& format);

// Sum of the attribute sizes of one vertex.
uint16_t vertex_size(const uint32_t* vcd, const VatEntry* formats);

// The same from the CP register words of one vertex format, as the natives and the bridge keep
// them: VCD low and high, VAT A, B and C.
uint16_t vertex_size_of_words(uint32_t vcd_low, uint32_t vcd_high, uint32_t vat_a, uint32_t vat_b, uint32_t vat_c);

}  // namespace corvane::gx
