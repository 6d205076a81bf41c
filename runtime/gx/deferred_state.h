// The state writes the SDK defers, and what they derive: texture coordinate scale registers,
// gen mode, the vertex descriptor with the XF vertex attribute counts, the VAT words, the size of
// a flush-primitive vertex, and the size of one vertex of a format. All write into the stream
// of `g` and update its flags as the SDK's own versions do. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/gx/gx_natives.h"

namespace zarn::gx {

// Every pending write in the SDK's order (scale registers, gen mode, VCD, VAT, flush vertex
// size); dirty = 0 afterwards.
void flush_dirty_state(GxNatives& g);
// When anything is dirty.
inline void flush_if_dirty(GxNatives& g) {
  if (g.state.dirty) flush_dirty_state(g);
}
void flush_vat(GxNatives& g);
void flush_vcd(GxNatives& g);
void flush_texgen_ras(GxNatives& g);
void update_vertex_size(GxNatives& g);
// The flush primitive: 0x98, the count, then zero words for count x flush vertex size bytes.
void send_flush_prim(GxNatives& g);
// Before a draw or display-list call: the flush primitive when neither flag forbids it.
inline void flush_prim_if_needed(GxNatives& g) {
  if (g.state.xf_flush_off == 0 && g.state.no_bp_since_xf == 0) send_flush_prim(g);
}
// Scale words of texture coordinate `coord` from the image and mode words of `map`; both written.
void set_su_regs(GxNatives& g, uint32_t map, uint32_t coord);
// Bytes of one vertex of `format` (& 7) under the current descriptor.
uint32_t vertex_size_of(const NativeGxState& s, uint32_t format);
// The revision bits of every VAT, written as CP 0x80+n, then XF 0x1000, XF 0x1012 and BP 0x58.
void send_revision_bits(GxNatives& g);

// ---- Vertex descriptor and format fields ----------------------------------------------------
// Descriptor of an attribute: 0 none, 1 direct, 2 8-bit index, 3 16-bit index.
enum : uint32_t { kDescNone = 0, kDescDirect = 1, kDescIndex8 = 2, kDescIndex16 = 3 };
// Attribute numbers.
enum : uint32_t {
  kAttrMatrixIndexLast = 8, kAttrPosition = 9, kAttrNormal = 10, kAttrColor0 = 11, kAttrColor1 = 12,
  kAttrTex0 = 13, kAttrTex7 = 20, kAttrNbt = 25, kAttrListEnd = 255,
};
inline uint32_t field(uint32_t word, uint32_t first, uint32_t bits) { return (word >> first) & ((1u << bits) - 1); }
inline uint32_t with_field(uint32_t word, uint32_t first, uint32_t bits, uint32_t value) {
  const uint32_t mask = ((1u << bits) - 1) << first;
  return (word & ~mask) | ((value << first) & mask);
}

}  // namespace zarn::gx
