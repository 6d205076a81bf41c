#include "runtime/gx/deferred_state.h"

#include <bit>

namespace zarn::gx {

namespace {

constexpr uint8_t kCpVcdLow = 0x50, kCpVcdHigh = 0x60, kCpVatA = 0x70, kCpVatB = 0x80, kCpVatC = 0x90;
constexpr uint32_t kXfVertexSpec = 0x1008;
constexpr uint8_t kFlushPrimitive = 0x98;  // a triangle strip of format 0
constexpr uint32_t kVatBRevisionBit = 0x80000000u, kVatARevisionBit = 0x40000000u;

uint32_t component_size(uint32_t type) { return type <= 1 ? 1 : type <= 3 ? 2 : 4; }

// Bytes of one attribute by its descriptor, with the size of its direct form.
uint32_t by_descriptor(uint32_t desc, uint32_t direct, uint32_t index8, uint32_t index16) {
  switch (desc) {
    case kDescDirect: return direct;
    case kDescIndex8: return index8;
    case kDescIndex16: return index16;
    default: return 0;
  }
}

uint32_t tex_descriptor(const NativeGxState& s, uint32_t t) { return field(s.vcd_high, 2 * t, 2); }

// Count bit and type field of texture coordinate t in the VAT words of one format.
void tex_format(const NativeGxState& s, uint32_t f, uint32_t t, uint32_t* count, uint32_t* type) {
  const uint32_t a = s.vat_a[f], b = s.vat_b[f], c = s.vat_c[f];
  switch (t) {
    case 0: *count = field(a, 21, 1), *type = field(a, 22, 3); return;
    case 1: *count = field(b, 0, 1), *type = field(b, 1, 3); return;
    case 2: *count = field(b, 9, 1), *type = field(b, 10, 3); return;
    case 3: *count = field(b, 18, 1), *type = field(b, 19, 3); return;
    case 4: *count = field(b, 27, 1), *type = field(b, 28, 3); return;
    case 5: *count = field(c, 5, 1), *type = field(c, 6, 3); return;
    case 6: *count = field(c, 14, 1), *type = field(c, 15, 3); return;
    default: *count = field(c, 23, 1), *type = field(c, 24, 3); return;
  }
}

constexpr uint32_t kColorSize[8] = {2, 3, 4, 2, 3, 4, 4, 4};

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
  if (s.xf_flush_count == 0) return;
  uint32_t size = uint32_t(std::popcount(s.vcd_low & 0x1FF));
  size += by_descriptor(field(s.vcd_low, 9, 2), 12, 1, 2);
  size += by_descriptor(field(s.vcd_low, 11, 2), 12, 1, 2) * (field(s.vat_a[0], 9, 1) ? 3 : 1);
  size += by_descriptor(field(s.vcd_low, 13, 2), 4, 1, 2);
  size += by_descriptor(field(s.vcd_low, 15, 2), 4, 1, 2);
  for (uint32_t t = 0; t < kTexCoords; ++t) size += by_descriptor(tex_descriptor(s, t), 8, 1, 2);
  s.flush_vertex_size = uint16_t(size);
}

void send_flush_prim(GxNatives& g) {
  NativeGxState& s = g.state;
  stream_put_u8(g.stream, kFlushPrimitive);
  stream_put_u16(g.stream, s.xf_flush_count);
  const uint32_t bytes = uint32_t(s.flush_vertex_size) * s.xf_flush_count;
  for (uint32_t offset = 0; offset < bytes; offset += 4) stream_put_u32(g.stream, 0);
  s.no_bp_since_xf = 1;
}

void set_su_regs(GxNatives& g, uint32_t map, uint32_t coord) {
  NativeGxState& s = g.state;
  const uint32_t image = s.tex_image[map & 7], mode = s.tex_mode[map & 7];
  uint32_t& scale_s = s.coord_scale_s[coord & 7];
  uint32_t& scale_t = s.coord_scale_t[coord & 7];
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
    if ((map & 0xFF) == kNoTextureMap || !(s.stage_coord_enable & (1u << stage))) continue;
    const uint32_t order = s.tev_order[stage / 2];
    set_su_regs(g, map & 7, stage & 1 ? field(order, 15, 3) : field(order, 3, 3));
  }
}

uint32_t vertex_size_of(const NativeGxState& s, uint32_t format) {
  const uint32_t f = format & 7;
  const uint32_t a = s.vat_a[f];
  uint32_t size = uint32_t(std::popcount(s.vcd_low & 0x1FF));
  const uint32_t position = (field(a, 0, 1) ? 3 : 2) * component_size(field(a, 1, 3));
  size += by_descriptor(field(s.vcd_low, 9, 2), position, 1, 2);
  const uint32_t normal_size = component_size(field(a, 10, 3));
  if (field(a, 9, 1)) {  // normal, binormal and tangent
    const bool three_indices = field(a, 31, 1);
    size += by_descriptor(field(s.vcd_low, 11, 2), 9 * normal_size, three_indices ? 3 : 1, three_indices ? 6 : 2);
  } else {
    size += by_descriptor(field(s.vcd_low, 11, 2), 3 * normal_size, 1, 2);
  }
  size += by_descriptor(field(s.vcd_low, 13, 2), kColorSize[field(a, 14, 3)], 1, 2);
  size += by_descriptor(field(s.vcd_low, 15, 2), kColorSize[field(a, 18, 3)], 1, 2);
  for (uint32_t t = 0; t < kTexCoords; ++t) {
    uint32_t count, type;
    tex_format(s, f, t, &count, &type);
    size += by_descriptor(tex_descriptor(s, t), (count ? 2 : 1) * component_size(type), 1, 2);
  }
  return size;
}

void send_revision_bits(GxNatives& g) {
  NativeGxState& s = g.state;
  for (uint32_t n = 0; n < kVertexFormats; ++n) {
    s.vat_a[n] |= kVatARevisionBit;
    s.vat_b[n] |= kVatBRevisionBit;
    stream_put_cp(g.stream, uint8_t(kCpVatB + n), s.vat_b[n]);
  }
  stream_put_xf(g.stream, 0x00, 0x3F);
  stream_put_xf(g.stream, 0x12, 1);
  stream_put_bp(g.stream, 0x5800000F);
}

}  // namespace zarn::gx
