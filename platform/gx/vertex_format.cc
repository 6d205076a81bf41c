/*
 * Unpacks CP vertex descriptor and attribute table words into per-attribute types and formats, and
 * adds up the bytes they take in a vertex. The decoders each fill only their own attributes, so a
 * complete format needs both descriptor words and all three table words; vertex_size_of_words runs
 * them in turn on local arrays and passes these to vertex_size.
 */
#include "platform/gx/vertex_format.h"

#include "platform/gx/gx_enums.h"
#include "platform/gx/register_table.h"

namespace corvane::gx {
namespace {

using detail::bits;

void set_format(VatEntry& e, uint32_t count, uint32_t comp_type, uint32_t frac) {
  e.count = count;
  e.comp_type = comp_type;
  e.frac = static_cast<uint8_t>(frac);
}

}  // namespace

void decode_vcd_low(uint32_t v, uint32_t* vcd) {
  for (uint32_t a = 0; a <= 8; ++a) vcd[a] = bits(v, a, 1);  // matrix indices: direct or none
  // Two bits each from bit 9: position 9-10, normal 11-12, colour 0 13-14, colour 1 15-16.
  for (uint32_t a = kAttrPosition; a <= kAttrColor1; ++a) vcd[a] = bits(v, 9 + 2 * (a - kAttrPosition), 2);
}

void decode_vcd_high(uint32_t v, uint32_t* vcd) {
  for (uint32_t t = 0; t < 8; ++t) vcd[kAttrTex0 + t] = bits(v, 2 * t, 2);
}

void decode_vat_a(uint32_t v, VatEntry* f) {
  set_format(f[kAttrPosition], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  const uint32_t normal_type = bits(v, 10, 3);
  // Normals have no fraction field; it follows from the type, so an 8-bit 64 and a 16-bit 16384
  // both mean 1.0.
  const uint32_t normal_frac = normal_type <= 1 ? 6 : normal_type <= 3 ? 14 : 0;
  // The three-index bit (31) means something only for a normal with binormal and tangent (bit 9):
  // the SDK sets both together, and a normal without bit 9 stays three components, one index.
  set_format(f[kAttrNormal], bits(v, 9, 1) ? (bits(v, 31, 1) ? kNbt3 : 1) : 0, normal_type, normal_frac);
  set_format(f[kAttrColor0], bits(v, 13, 1), bits(v, 14, 3), 0);
  set_format(f[kAttrColor1], bits(v, 17, 1), bits(v, 18, 3), 0);
  set_format(f[kAttrTex0], bits(v, 21, 1), bits(v, 22, 3), bits(v, 25, 5));
}

void decode_vat_b(uint32_t v, VatEntry* f) {
  set_format(f[kAttrTex0 + 1], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  set_format(f[kAttrTex0 + 2], bits(v, 9, 1), bits(v, 10, 3), bits(v, 13, 5));
  set_format(f[kAttrTex0 + 3], bits(v, 18, 1), bits(v, 19, 3), bits(v, 22, 5));
  // Set field by field, so that a fraction already written from VAT C survives.
  f[kAttrTex0 + 4].count = bits(v, 27, 1);  // its fraction is in VAT C
  f[kAttrTex0 + 4].comp_type = bits(v, 28, 3);
}

void decode_vat_c(uint32_t v, VatEntry* f) {
  f[kAttrTex0 + 4].frac = static_cast<uint8_t>(bits(v, 0, 5));
  set_format(f[kAttrTex0 + 5], bits(v, 5, 1), bits(v, 6, 3), bits(v, 9, 5));
  set_format(f[kAttrTex0 + 6], bits(v, 14, 1), bits(v, 15, 3), bits(v, 18, 5));
  set_format(f[kAttrTex0 + 7], bits(v, 23, 1), bits(v, 24, 3), bits(v, 27, 5));
}

uint32_t component_bytes(uint32_t attribute, uint32_t comp_type) {
  // The decoder's sizes, and 4 bytes for the types it cannot read.
  const uint32_t bytes = comp_type_size(attribute, comp_type & 7);
  // Never 0, so an unreadable type still advances the stream.
  return bytes ? bytes : 4;
}

uint32_t attribute_size(uint32_t attribute, uint32_t type, const VatEntry& format) {
  const bool three_indices = three_normal_indices(attribute, format);
  switch (type) {
    case 3: return three_indices ? 6 : 2;
    case 2: return three_indices ? 3 : 1;
    // A direct f32 xyz position takes 4 * 3 = 12 bytes. An index, by contrast, ignores the
    // component type altogether.
    case 1: return component_bytes(attribute, format.comp_type) * comp_cnt_count(attribute, format.count);
    default: return 0;
  }
}

uint16_t vertex_size(const uint32_t* vcd, const VatEntry* formats) {
  uint32_t size = 0;
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) size += attribute_size(a, vcd[a], formats[a]);
  return static_cast<uint16_t>(size);
}

uint16_t vertex_size_of_words(uint32_t vcd_low, uint32_t vcd_high, uint32_t vat_a, uint32_t vat_b, uint32_t vat_c) {
  uint32_t vcd[kAttributeCount]{};
  // Zeroed, so an attribute no decoder writes counts as absent.
  VatEntry formats[kAttributeCount];
  decode_vcd_low(vcd_low, vcd);
  decode_vcd_high(vcd_high, vcd);
  decode_vat_a(vat_a, formats);
  decode_vat_b(vat_b, formats);
  decode_vat_c(vat_c, formats);
  return vertex_size(vcd, formats);
}

}  // namespace corvane::gx
