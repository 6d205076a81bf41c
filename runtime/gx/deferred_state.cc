/*
 * Turns state recorded in NativeGxState into stream words at the moment it is needed. The dirty
 * bits choose which groups flush_dirty_state sends, and vat_dirty chooses the formats within the
 * VAT group. The vertex size is worked out after the descriptor and formats, and send_flush_prim
 * later uses it to size its zero padding. Sending XF data or a flush primitive sets
 * no_bp_since_xf, which keeps flush_prim_if_needed quiet while it stays set.
 */
#include "runtime/gx/deferred_state.h"

#include <bit>

#include "platform/gx/vertex_format.h"

namespace zarn::gx {

namespace {

constexpr uint8_t kCpVcdLow = 0x50, kCpVcdHigh = 0x60, kCpVatA = 0x70, kCpVatB = 0x80, kCpVatC = 0x90;
constexpr uint32_t kXfVertexSpec = 0x1008;
constexpr uint8_t kFlushPrimitive = 0x98;  // a triangle strip of format 0
constexpr uint32_t kVatBRevisionBit = 0x80000000u, kVatARevisionBit = 0x40000000u;

uint32_t tex_descriptor(const NativeGxState& s, uint32_t t) { return field(s.vcd_high, 2 * t, 2); }

}  // namespace

void flush_dirty_state(GxNatives& g) {
  NativeGxState& s = g.state;
  const uint32_t dirty = s.dirty;
  if (dirty & kDirtySuRegs) flush_texgen_ras(g);
  if (dirty & kDirtyGenMode) write_bp(g, s.gen_mode);
  if (dirty & kDirtyVcd) flush_vcd(g);
  if (dirty & kDirtyVat) flush_vat(g);
  if (dirty & (kDirtyVcd | kDirtyVat)) update_vertex_size(g);
  s.dirty = 0;
}

void flush_vcd(GxNatives& g) {
  NativeGxState& s = g.state;
  stream_put_cp(g.stream, kCpVcdLow, s.vcd_low);
  stream_put_cp(g.stream, kCpVcdHigh, s.vcd_high);
  const bool color0 = field(s.vcd_low, 13, 2) != 0, color1 = field(s.vcd_low, 15, 2) != 0;
  // Colour 1 alone still counts as 2, because the count runs to the highest colour present.
  // Coordinates below work the same way: only coordinate 2 present gives 3.
  const uint32_t colors = color1 ? 2 : color0 ? 1 : 0;
  const uint32_t normals = s.has_binormals ? 8 : s.has_normals ? 4 : 0;
  uint32_t coords = 0;
  for (uint32_t t = 0; t < kTexCoords; ++t) {
    if (tex_descriptor(s, t)) coords = t + 1;
  }
  stream_put_xf_word(g.stream, kXfVertexSpec, colors | normals | coords << 4);
  s.no_bp_since_xf = 1;
}

void flush_vat(GxNatives& g) {
  NativeGxState& s = g.state;
  for (uint32_t n = 0; n < kVertexFormats; ++n) {
    if (!(s.vat_dirty & (1u << n))) continue;
    stream_put_cp(g.stream, uint8_t(kCpVatA + n), s.vat_a[n]);
    stream_put_cp(g.stream, uint8_t(kCpVatB + n), s.vat_b[n]);
    stream_put_cp(g.stream, uint8_t(kCpVatC + n), s.vat_c[n]);
  }
  s.vat_dirty = 0;
}

void update_vertex_size(GxNatives& g) {
  NativeGxState& s = g.state;
  // With a count of 0 the flush primitive has no vertex bytes, so its size is not needed.
  if (s.xf_flush_count == 0) return;
  // The flush primitive is a draw of format 0: sized by the rule its reader cuts the stream with.
  s.flush_vertex_size = uint16_t(vertex_size_of(s, 0));
}

void send_flush_prim(GxNatives& g) {
  NativeGxState& s = g.state;
  stream_put_u8(g.stream, kFlushPrimitive);
  stream_put_u16(g.stream, s.xf_flush_count);
  const uint32_t bytes = uint32_t(s.flush_vertex_size) * s.xf_flush_count;
  // Whole words are written, so the byte count rounds up: 3 vertices of 6 bytes take five words.
  for (uint32_t offset = 0; offset < bytes; offset += 4) stream_put_u32(g.stream, 0);
  s.no_bp_since_xf = 1;
}

void set_su_regs(GxNatives& g, uint32_t map, uint32_t coord) {
  NativeGxState& s = g.state;
  const uint32_t image = s.tex_image[map & 7], mode = s.tex_mode[map & 7];
  uint32_t& scale_s = s.coord_scale_s[coord & 7];
  uint32_t& scale_t = s.coord_scale_t[coord & 7];
  // Only the low 17 bits change; the rest, register number included, stays. Image word 0x7C3F
  // gives 0x3F for S and 0x1F for T, and bit 16 is set when that axis has wrap mode 1.
  scale_s = (scale_s & ~0x1FFFFu) | (image & 0x3FF) | uint32_t((mode & 3) == 1) << 16;
  scale_t = (scale_t & ~0x1FFFFu) | ((image >> 10) & 0x3FF) | uint32_t((mode & 0xC) == 4) << 16;
  write_bp(g, scale_s);
  write_bp(g, scale_t);
}

void flush_texgen_ras(GxNatives& g) {
  NativeGxState& s = g.state;
  const uint32_t indirect_stages = field(s.gen_mode, 16, 3);
  for (uint32_t i = 0; i < indirect_stages && i < 4; ++i)
    set_su_regs(g, field(s.indirect_order, 6 * i, 3), field(s.indirect_order, 6 * i + 3, 3));
  const uint32_t last_stage = field(s.gen_mode, 10, 4);
  for (uint32_t stage = 0; stage <= last_stage; ++stage) {
    const uint32_t map = s.stage_map[stage];
    // The test for no map must precede the & 7, which would turn that marker into an ordinary map
    // number.
    if ((map & 0xFF) == kNoTextureMap || !(s.stage_coord_enable & (1u << stage))) continue;
    // One order word serves two stages: stage 5 reads word 2 at bit 15, stage 4 the same word at
    // bit 3.
    const uint32_t order = s.tev_order[stage / 2];
    set_su_regs(g, map & 7, stage & 1 ? field(order, 15, 3) : field(order, 3, 3));
  }
}

uint32_t vertex_size_of(const NativeGxState& s, uint32_t format) {
  const uint32_t f = format & 7;
  return corvane::gx::vertex_size_of_words(s.vcd_low, s.vcd_high, s.vat_a[f], s.vat_b[f], s.vat_c[f]);
}

void send_revision_bits(GxNatives& g) {
  NativeGxState& s = g.state;
  for (uint32_t n = 0; n < kVertexFormats; ++n) {
    // The bits are kept in the stored words too, so a later flush_vat sends them again instead of
    // clearing them.
    s.vat_a[n] |= kVatARevisionBit;
    s.vat_b[n] |= kVatBRevisionBit;
    stream_put_cp(g.stream, uint8_t(kCpVatB + n), s.vat_b[n]);
  }
  stream_put_xf(g.stream, 0x00, 0x3F);
  stream_put_xf(g.stream, 0x12, 1);
  stream_put_bp(g.stream, 0x5800000F);
}

}  // namespace zarn::gx
